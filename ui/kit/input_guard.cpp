#include "input_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>

namespace {

// No desktop lets a held key start repeating sooner (milliseconds).
constexpr quint64 shortestRepeatDelay = 100;

QPointer<InputGuard>& guardInstance()
{
    static QPointer<InputGuard> guard;
    return guard;
}

// Windows a user aims into; a tooltip coming or going replaces nothing under the pointer.
bool replacesWhatIsUnderInput(const QWidget* widget)
{
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Popup:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

}

void InputGuard::install()
{
    QPointer<InputGuard>& guard = guardInstance();
    if (guard)
        return;
    guard = new InputGuard(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(guard);
}

void InputGuard::noteScreenChange()
{
    if (InputGuard* guard = guardInstance())
        guard->changed();
}

void InputGuard::changed()
{
    if (m_chain)
        m_chain->changed = true;
    if (m_held)
        m_held->changed = true;
}

bool InputGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // Only the program's own: a window the window manager minimises or restores is not new.
        if (!event->spontaneous() && watched->isWidgetType()
            && replacesWhatIsUnderInput(static_cast<QWidget*>(watched)))
            changed();
        return false;
    case QEvent::Polish:
        // Nor does the wheel give a picker the focus, where keys would change it.
        if (auto* picker = qobject_cast<QComboBox*>(watched); picker && picker->focusPolicy() == Qt::WheelFocus)
            picker->setFocusPolicy(Qt::StrongFocus);
        return false;
    case QEvent::Wheel:
        // A picker changes only by a choice from its menu or by keys: the wheel goes on to its
        // parents, so a scrolling page around it scrolls.
        if (qobject_cast<QComboBox*>(watched)) {
            event->ignore();
            return true;
        }
        return false;
    case QEvent::ShortcutOverride:
        // A swallowed repeat must not reach a shortcut either: claimed here, it comes to the
        // window as a key press and is swallowed there.
        if (m_held && m_held->changed && repeatsHeldKey(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    default:
        break;
    }
    // Input is judged where it enters, at the window, ahead of every widget and of the focus.
    if (!watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return filterKey(event);
    case QEvent::MouseButtonPress:
        return filterPress(event);
    case QEvent::MouseButtonDblClick:
        return swallow(event, static_cast<QMouseEvent*>(event)->button());
    case QEvent::MouseMove:
        return swallow(event, static_cast<QMouseEvent*>(event)->buttons());
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        const bool swallowed = swallow(event, button);
        m_swallowed &= ~Qt::MouseButtons(button);
        return swallowed;
    }
    default:
        return false;
    }
}

bool InputGuard::filterPress(QEvent* event)
{
    auto* press = static_cast<QMouseEvent*>(event);
    // A button's mark ends with its next press, as with its release; a release lost elsewhere
    // leaves nothing held.
    m_swallowed &= press->buttons() & ~Qt::MouseButtons(press->button());
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool continues = m_chain && press->timestamp() >= m_chain->lastPress
        && press->timestamp() - m_chain->lastPress < quint64(hints->mouseDoubleClickInterval())
        && (press->globalPosition() - m_chain->lastGlobal).manhattanLength() <= hints->mouseDoubleClickDistance();
    if (!continues) {
        m_chain = Chain { press->timestamp(), press->globalPosition(), false };
        return false;
    }
    m_chain->lastPress = press->timestamp();
    m_chain->lastGlobal = press->globalPosition();
    if (!m_chain->changed)
        return false;
    m_swallowed |= press->button();
    event->accept();
    return true;
}

bool InputGuard::repeatsHeldKey(const QKeyEvent& press) const
{
    if (!m_held || m_held->key != press.key())
        return false;
    if (press.isAutoRepeat())
        return true;
    // Under X11 most repeats come unmarked, as a release and a press at the same instant, which
    // no person's hand makes, once the key has been down for the repeat delay.
    return m_held->releasedAt && *m_held->releasedAt == press.timestamp()
        && press.timestamp() >= m_held->pressedAt + shortestRepeatDelay;
}

bool InputGuard::filterKey(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress) {
        m_chain.reset();
        if (!repeatsHeldKey(*key)) {
            m_held = HeldKey { key->key(), key->timestamp(), false, std::nullopt };
            return false;
        }
        m_held->releasedAt.reset();
    } else {
        if (!m_held || m_held->key != key->key())
            return false;
        // A release the held key's next press does not follow at once is its real one.
        if (!key->isAutoRepeat())
            m_held->releasedAt = key->timestamp();
    }
    // The key's press went elsewhere: its repeats and its release are swallowed alike.
    if (!m_held->changed)
        return false;
    event->accept();
    return true;
}

bool InputGuard::swallow(QEvent* event, Qt::MouseButtons buttons)
{
    if (!m_swallowed.testAnyFlags(buttons))
        return false;
    event->accept();
    return true;
}
