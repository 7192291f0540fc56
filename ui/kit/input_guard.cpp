#include "input_guard.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QScopedValueRollback>
#include <QShortcutEvent>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

// No desktop lets a held key start repeating sooner (milliseconds).
constexpr quint64 shortestRepeatDelay = 100;
// No one aims at what appeared under the pointer sooner than this, nor within a double-click's
// time of it (milliseconds).
constexpr quint64 longestUnseenTime = 500;

// How long keys wait at most for a press that the window system named in their state but has
// not delivered (a press on a window manager's frame never comes; milliseconds).
constexpr int longestAwaitedPress = 1000;

// How much earlier than a press after a drag's end the drag's own events may be stamped when the
// window system hands them on after that press (milliseconds).
constexpr quint64 longestOutOfOrder = 10000;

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

// The keys that press a focused button.
bool pressesButton(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
}

// Pointer and key events; the window system stamps them on one clock.
bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

// The buttons an X11 key event's state holds down (Button1Mask and the two after it).
Qt::MouseButtons buttonsHeldWith(const QKeyEvent& key)
{
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11)
        return {};
    const quint32 state = key.nativeModifiers();
    Qt::MouseButtons buttons;
    buttons.setFlag(Qt::LeftButton, state & (1u << 8));
    buttons.setFlag(Qt::MiddleButton, state & (1u << 9));
    buttons.setFlag(Qt::RightButton, state & (1u << 10));
    return buttons;
}

// A widget that takes a drop takes the focus, as by a click on it.
void takeFocusForDrop(QWidget* target)
{
    QWidget* taker = target;
    while (taker->focusProxy())
        taker = taker->focusProxy();
    if (taker->isEnabled() && (taker->focusPolicy() & Qt::ClickFocus) && !taker->hasFocus())
        taker->setFocus(Qt::MouseFocusReason);
}

bool isMouseEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// The drag image's window, which holds no widgets, grabs the pointer while a drag runs: X11 hands
// it the clicks the user made after the drop until the program has let the grab go.
bool cameToDragImage(const QObject* window, const QEvent& event)
{
    return isMouseEvent(event.type()) && event.spontaneous() && !window->inherits("QWidgetWindow");
}

// Input that must come after a release its widget missed, wherever it is sent.
bool followsMissedRelease(QEvent::Type type)
{
    return type == QEvent::ShortcutOverride
        || (isInputEvent(type) && type != QEvent::MouseButtonRelease && type != QEvent::KeyRelease);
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

void InputGuard::uninstall()
{
    if (InputGuard* guard = guardInstance())
        delete guard;
}

void InputGuard::noteScreenChange()
{
    InputGuard* guard = guardInstance();
    if (!guard)
        return;
    // What a held key changes from the widget it types into (a search's results) is what the
    // user does with it: its repeats go on there.
    std::optional<HeldKey>& held = guard->m_held;
    const bool fromHeldKeysWidget = held && !held->changed && guard->heldKeyKeepsItsWidget();
    guard->shown();
    if (fromHeldKeysWidget)
        held->changed = false;
}

void InputGuard::noteAppearing(QAbstractAnimation* appearing)
{
    if (InputGuard* guard = guardInstance()) {
        guard->shown();
        guard->m_appearing = appearing;
        guard->newlyShown(qobject_cast<QWidget*>(appearing->parent()));
    }
}

void InputGuard::noteRemoval()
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

void InputGuard::newlyShown(QWidget* widget)
{
    m_newlyShown = widget;
    m_newlyShownAt = m_shownAt;
}

void InputGuard::shown()
{
    changed();
    // Timed on the input's own clock, which the presses are compared on: the last input event
    // came at the latest when the change did, so the time never reaches past what the user saw.
    m_shownAt = m_lastInputEvent;
}

bool InputGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // Only the program's own: a window the window manager minimises or restores is not new.
        if (!event->spontaneous() && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (!replacesWhatIsUnderInput(widget))
                return false;
            // A menu is the user's own doing; what a hidden window covered was in view before.
            if (event->type() == QEvent::Show && widget->windowType() != Qt::Popup) {
                shown();
                newlyShown(widget);
            } else
                changed();
        }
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
    case QEvent::FocusIn:
        // Focus moved for the program's own reason (a sheet giving its first control the focus),
        // not by a click, Tab or a shortcut.
        if (watched->isWidgetType())
            m_placedFocus = static_cast<QFocusEvent*>(event)->reason() == Qt::OtherFocusReason
                ? static_cast<QWidget*>(watched)
                : nullptr;
        return false;
    case QEvent::Drop:
        // Dropped text is where the user looks next, as after a click there: the widget that
        // takes the drop takes the focus, and keys after the drag go on from its caret, not from
        // the one the drag's source had before.
        if (watched->isWidgetType())
            takeFocusForDrop(static_cast<QWidget*>(watched));
        return false;
    case QEvent::Shortcut: {
        // A held key's repeats trigger no shortcut: one held Ctrl+W closes one window.
        const QKeySequence& keys = static_cast<QShortcutEvent*>(event)->key();
        const bool repeat
            = m_offered && m_offered->repeat && !keys.isEmpty() && keys[keys.count() - 1].key() == m_offered->key;
        m_offered.reset();
        if (!repeat)
            return false;
        event->accept();
        return true;
    }
    default:
        break;
    }
    if (watched->isWindowType() && !m_replaying) {
        if (comesOutOfOrder(*event)) {
            event->accept();
            return true;
        }
        noteAwaitedPress(*event);
        if (waitsForTheDragToEnd(*event) || cameToDragImage(watched, *event)) {
            holdUntilTheDragEnds(watched, event);
            return true;
        }
    }
    if (m_pressReceiver && followsMissedRelease(event->type()) && !dragLoopRuns())
        releaseMissedPress();
    // Input is judged where it enters, at the window, ahead of every widget and of the focus.
    if (!watched->isWindowType()) {
        if (watched->isWidgetType()) {
            if (event->type() == QEvent::MouseButtonPress && m_pressInFlight) {
                m_pressInFlight = false;
                m_pressReceiver = static_cast<QWidget*>(watched);
                m_pressLoopLevel = QThread::currentThread()->loopLevel();
            } else if (event->type() == QEvent::MouseButtonRelease && watched == m_pressReceiver) {
                m_pressReceiver = nullptr;
            }
        }
        return false;
    }
    bool taken = false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        taken = filterShortcutOverride(event);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        taken = filterKey(event);
        break;
    case QEvent::MouseButtonPress:
        if (!m_replaying)
            m_pressAfterDrag.reset();
        taken = filterPress(event);
        ++m_presses;
        // A press that a drag's loop runs (a drag that missed its release ends at the next
        // click) leaves the widget the drag began in waiting for its release.
        if (dragLoopRuns())
            break;
        m_pressReceiver = nullptr;
        m_pressButton = static_cast<QMouseEvent*>(event)->button();
        m_pressInFlight = !taken;
        break;
    case QEvent::MouseButtonDblClick:
        taken = swallow(event, static_cast<QMouseEvent*>(event)->button());
        break;
    case QEvent::MouseMove:
        taken = swallow(event, static_cast<QMouseEvent*>(event)->buttons());
        break;
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (placeTakenRelease(static_cast<QWindow*>(watched), event))
            return true;
        taken = swallow(event, button);
        m_swallowed &= ~Qt::MouseButtons(button);
        if (!taken && m_pressReceiver && button == m_pressButton)
            followPress(static_cast<QWindow*>(watched), *static_cast<QMouseEvent*>(event));
        break;
    }
    default:
        break;
    }
    // After the judgement: a change this event brings about is timed on it. A key press that a
    // shortcut takes comes only as its offer.
    if ((event->spontaneous() && isInputEvent(event->type())) || event->type() == QEvent::ShortcutOverride)
        m_lastInputEvent = static_cast<QInputEvent*>(event)->timestamp();
    return taken;
}

bool InputGuard::filterPress(QEvent* event)
{
    auto* press = static_cast<QMouseEvent*>(event);
    // A button's mark ends with its next press, as with its release; a release lost elsewhere
    // leaves nothing held.
    m_swallowed &= press->buttons() & ~Qt::MouseButtons(press->button());
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool unseen = arrivesUnseen(press->timestamp(), m_shownAt);
    const bool continues = m_chain && press->timestamp() >= m_chain->lastPress
        && press->timestamp() - m_chain->lastPress < quint64(hints->mouseDoubleClickInterval())
        && (press->globalPosition() - m_chain->lastGlobal).manhattanLength() <= hints->mouseDoubleClickDistance();
    if (!continues) {
        // Begun after the change, the chain is held back only while its presses come too soon.
        m_chain = Chain { press->timestamp(), press->globalPosition(), false };
    } else {
        m_chain->lastPress = press->timestamp();
        m_chain->lastGlobal = press->globalPosition();
    }
    if (!unseen && !m_chain->changed)
        return false;
    m_swallowed |= press->button();
    event->accept();
    return true;
}

void InputGuard::followPress(QWindow* window, const QMouseEvent& release)
{
    // A release that comes to another window of the program (a menu the press opened) is not
    // the press's. The drag image's window holds no widgets.
    QWidget* pressed = m_pressReceiver;
    if (window != pressed->window()->windowHandle() && window->inherits("QWidgetWindow")) {
        m_pressReceiver = nullptr;
        return;
    }
    // Qt sends a release to its press's widget unless it forgot that widget meanwhile, as a drag
    // that ends does: the widget would go on as if its button were down, and start the drag
    // anew. Once the release has gone its way, a widget it missed gets its own, at the latest
    // before the next input, so that keys typed at once land after it.
    m_missedRelease = MissedRelease { pressed, m_presses, release.globalPosition(), release.button(),
        release.modifiers(), release.pointingDevice() };
    QMetaObject::invokeMethod(this, &InputGuard::followTheDragsEnd, Qt::QueuedConnection);
}

bool InputGuard::dragLoopRuns() const
{
    return m_pressReceiver && QThread::currentThread()->loopLevel() > m_pressLoopLevel;
}

bool InputGuard::releaseTakenOnTheWay() const
{
    // A window a dialog blocks waits for nothing.
    QWidget* pressed = m_pressReceiver;
    return pressed && !QGuiApplication::mouseButtons().testFlag(m_pressButton) && pressed->isActiveWindow();
}

void InputGuard::noteAwaitedPress(const QEvent& event)
{
    const QEvent::Type type = event.type();
    if (type == QEvent::MouseButtonPress) {
        m_awaitedSeen |= static_cast<const QMouseEvent&>(event).button() & m_awaited;
        return;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return;
    // A window manager that takes a click on its way (to raise or focus the window) holds the
    // pointer's events back until it lets the click go on, while keys typed meanwhile come at
    // once: a key pressed with a button down that no press to this program has shown yet
    // overtook that press. It waits until the press, its release and any drag have come.
    const Qt::MouseButtons held = buttonsHeldWith(static_cast<const QKeyEvent&>(event));
    // A button up again whose press never came was pressed elsewhere (the window manager's frame):
    // the window system sends a press it lets go on ahead of anything after it.
    m_awaited &= held | m_awaitedSeen;
    const Qt::MouseButtons onTheWay = held & ~QGuiApplication::mouseButtons() & ~m_awaitedSeen;
    if (!onTheWay)
        return;
    if (!m_awaited)
        m_awaitedUntil = QDeadlineTimer(longestAwaitedPress);
    m_awaited |= onTheWay;
}

bool InputGuard::awaitsPress() const
{
    if (!m_awaited || m_awaitedUntil.hasExpired())
        return false;
    return (m_awaitedSeen & m_awaited) != m_awaited || (QGuiApplication::mouseButtons() & m_awaited);
}

bool InputGuard::waitsForTheDragToEnd(const QEvent& event) const
{
    const QEvent::Type type = event.type();
    if (!isInputEvent(type) && type != QEvent::ShortcutOverride)
        return false;
    // The release a drag posts for after its loop goes its way: it ends the drag.
    if (type == QEvent::MouseButtonRelease && !event.spontaneous())
        return false;
    // Keys wait for a press the window system still holds back; the pointer's events go on.
    if (m_awaited) {
        const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
        if (key)
            return true;
        if (m_heldInput.empty() || awaitsPress())
            return false;
    }
    // Nothing overtakes what waits.
    if (!m_heldInput.empty())
        return true;
    // The button pressed again while a drag's loop runs was released in between, even when the
    // window system delivers that release later (X11 may hand on a drag's release after the
    // click that followed it): the loop would take the press's own release as the drag's.
    if (type == QEvent::MouseButtonPress && event.spontaneous() && dragLoopRuns())
        return true;
    // A loop begun since the press runs the input, and the press's release never came to a
    // window: a drag has taken the release and is ending.
    return dragLoopRuns() && releaseTakenOnTheWay();
}

void InputGuard::holdUntilTheDragEnds(QObject* window, QEvent* event)
{
    // Held, a key is no shortcut's: it acts as a key, in its order, on the focus.
    event->accept();
    if (event->type() == QEvent::ShortcutOverride)
        return;
    if (m_heldInput.empty())
        QMetaObject::invokeMethod(this, &InputGuard::followTheDragsEnd, Qt::QueuedConnection);
    if (event->type() == QEvent::MouseButtonPress && event->spontaneous())
        m_pressAfterDrag = static_cast<QMouseEvent*>(event)->timestamp();
    HeldInput held { window, std::unique_ptr<QEvent>(event->clone()), {}, {} };
    if (isMouseEvent(event->type())) {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        held.position = mouse->position();
        held.global = mouse->globalPosition();
    }
    m_heldInput.push_back(std::move(held));
}

void InputGuard::sendHeld(HeldInput& held)
{
    if (!isMouseEvent(held.event->type())) {
        if (held.window)
            QCoreApplication::sendEvent(held.window, held.event.get());
        return;
    }
    QPointer<QObject> window = held.window;
    QPointF position = held.position;
    if (!window || !window->inherits("QWidgetWindow")) {
        // The drag is over and its image gone: what the user aimed at is what is under the pointer.
        // A window a dialog blocks takes nothing, as when the click had come to it.
        QWindow* under = QGuiApplication::topLevelAt(held.global.toPoint());
        const QWidget* modal = QApplication::activeModalWidget();
        if (!under || !under->inherits("QWidgetWindow") || (modal && modal->windowHandle() != under))
            return;
        window = under;
        position = under->mapFromGlobal(held.global);
    }
    const auto* mouse = static_cast<const QMouseEvent*>(held.event.get());
    QMouseEvent sent(mouse->type(), position, position, held.global, mouse->button(), mouse->buttons(),
        mouse->modifiers(), mouse->pointingDevice());
    sent.setTimestamp(mouse->timestamp());
    QCoreApplication::sendEvent(window, &sent);
}

bool InputGuard::placeTakenRelease(QWindow* window, QEvent* event)
{
    // The drag's loop took the release of a press that followed the drag's end for its own and
    // hands it on after the loop, placed in the window where it came but on the screen where the
    // drag ended: the press's widget would take it as a release outside it.
    auto* release = static_cast<QMouseEvent*>(event);
    if (event->spontaneous() || m_replaying || !m_pressAfterDrag || !m_pressReceiver
        || release->button() != m_pressButton)
        return false;
    const QPointF global = window->mapToGlobal(release->position());
    if (global == release->globalPosition() && release->scenePosition() == release->position())
        return false;
    QMouseEvent placed(QEvent::MouseButtonRelease, release->position(), release->position(), global,
        release->button(), release->buttons(), release->modifiers(), release->pointingDevice());
    placed.setTimestamp(release->timestamp());
    const QScopedValueRollback<bool> replaying(m_replaying, true);
    QCoreApplication::sendEvent(window, &placed);
    event->accept();
    return true;
}

bool InputGuard::comesOutOfOrder(const QEvent& event) const
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    if (!m_pressAfterDrag || !event.spontaneous())
        return false;
    // Only just before it: the clock wraps.
    const quint64 stamped = static_cast<const QMouseEvent&>(event).timestamp();
    return stamped < *m_pressAfterDrag && *m_pressAfterDrag - stamped < longestOutOfOrder;
}

void InputGuard::followTheDragsEnd()
{
    // Not while the drag's loop still runs: its widget takes up after the loop as if the button
    // were down (a text edit's scrolling), which only a release after that ends. Nor before a
    // press the keys overtook has come and gone.
    if (dragLoopRuns() || awaitsPress()) {
        QTimer::singleShot(10, this, &InputGuard::followTheDragsEnd);
        return;
    }
    m_awaited = {};
    m_awaitedSeen = {};
    // The drag is over: its widget's release first, then what came after it, as it came.
    releaseMissedPress();
    m_replaying = true;
    while (!m_heldInput.empty()) {
        HeldInput held = std::move(m_heldInput.front());
        m_heldInput.pop_front();
        sendHeld(held);
    }
    m_replaying = false;
}

void InputGuard::releaseMissedPress()
{
    // The drag's own release, posted for after its loop, has not come yet: input that finds the
    // press's button up follows a release sent from here, where the pointer is.
    if (!m_missedRelease && releaseTakenOnTheWay())
        m_missedRelease = MissedRelease { m_pressReceiver, m_presses, QCursor::pos(), m_pressButton,
            QGuiApplication::keyboardModifiers(), QPointingDevice::primaryPointingDevice() };
    const std::optional<MissedRelease> missed = std::exchange(m_missedRelease, std::nullopt);
    if (!missed)
        return;
    QWidget* pressed = missed->widget;
    if (!pressed || pressed != m_pressReceiver || missed->press != m_presses || !pressed->isVisible())
        return;
    m_pressReceiver = nullptr;
    const QPointF global = missed->global;
    QMouseEvent followed(QEvent::MouseButtonRelease, pressed->mapFromGlobal(global),
        pressed->window()->mapFromGlobal(global), global, missed->button,
        QGuiApplication::mouseButtons() & ~Qt::MouseButtons(missed->button), missed->modifiers, missed->device);
    QCoreApplication::sendEvent(pressed, &followed);
}

bool InputGuard::arrivesUnseen(quint64 timestamp, std::optional<quint64> shownAt) const
{
    if (m_appearing && m_appearing->state() != QAbstractAnimation::Stopped)
        return true;
    if (!shownAt || timestamp < *shownAt)
        return false;
    const quint64 unseenTime
        = std::min(quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval()), longestUnseenTime);
    return timestamp - *shownAt < unseenTime;
}

bool InputGuard::actsUnseen(const QKeyEvent& press) const
{
    // Return acts on any control (a field's search or default action); Space only presses a
    // button, elsewhere it is typed.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus != m_placedFocus || !pressesButton(press)
        || (press.key() == Qt::Key_Space && !qobject_cast<QAbstractButton*>(focus)))
        return false;
    // Only a control of a sheet or window just shown: focus handed on within what the user sees
    // already (a rebuilt card of the same title) is where the user's keys went before.
    QWidget* shown = m_newlyShown;
    return shown && (shown == focus || shown->isAncestorOf(focus)) && arrivesUnseen(press.timestamp(), m_newlyShownAt);
}

bool InputGuard::repeatsHeldKey(const QKeyEvent& press) const
{
    if (!m_held || m_held->key != press.key())
        return false;
    if (press.isAutoRepeat())
        return true;
    // Under X11 most repeats come unmarked, as a release and a press at the same instant, which
    // no person's hand makes, once the key has been down for the repeat delay. Only the window
    // system's keys carry that instant: keys the program makes (no key code) are stamped when
    // they are sent, so after a slow step a release and the next press can share one.
    return press.nativeScanCode() != 0 && m_held->releasedAt && *m_held->releasedAt == press.timestamp()
        && press.timestamp() >= m_held->pressedAt + shortestRepeatDelay;
}

bool InputGuard::heldKeyKeepsItsWidget() const
{
    return m_held && m_held->receiver == QApplication::focusWidget();
}

bool InputGuard::heldKeyFallsOnNothing() const
{
    return m_held && (m_held->changed || !heldKeyKeepsItsWidget());
}

bool InputGuard::notePress(const QKeyEvent& press)
{
    m_chain.reset();
    if (!repeatsHeldKey(press)) {
        m_held = HeldKey { press.key(), press.timestamp(), false, std::nullopt, QApplication::focusWidget() };
        return false;
    }
    m_held->releasedAt.reset();
    return true;
}

bool InputGuard::filterShortcutOverride(QEvent* event)
{
    // The shortcut map offers a press here first and, when a shortcut takes it, the window never
    // sees the press itself: the held key is learnt here.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool repeat = notePress(*key);
    m_offered = OfferedPress { key->key(), key->timestamp(), repeat };
    // A swallowed repeat must not reach a shortcut either: claimed here, it comes to the window
    // as a key press and is swallowed there.
    if (!repeat || !heldKeyFallsOnNothing())
        return false;
    event->accept();
    return true;
}

bool InputGuard::filterKey(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress) {
        bool repeat;
        if (m_offered && m_offered->key == key->key() && m_offered->timestamp == key->timestamp()) {
            repeat = m_offered->repeat;
            m_offered.reset();
        } else {
            // Delivered without the shortcut map's offer.
            repeat = notePress(*key);
        }
        // A key meant for what was there before (the cover the sheet opened from) acts on
        // nothing: its repeats and release go nowhere either.
        if (!repeat && actsUnseen(*key)) {
            m_held->changed = true;
            event->accept();
            return true;
        }
        if (!repeat)
            return false;
        // A held key presses the focused button once. Return acts on each press; a button takes
        // each release of Space that X11 sends unmarked as a click, but only while it is down,
        // which a swallowed press leaves it not.
        if (!heldKeyFallsOnNothing()
            && !(pressesButton(*key) && qobject_cast<QAbstractButton*>(QApplication::focusWidget())))
            return false;
        event->accept();
        return true;
    }
    if (!m_held || m_held->key != key->key())
        return false;
    // A release the held key's next press does not follow at once is its real one.
    if (!key->isAutoRepeat())
        m_held->releasedAt = key->timestamp();
    // The key's press went elsewhere: its repeats and its release are swallowed alike.
    if (!heldKeyFallsOnNothing())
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
