/*
 * Exposes LibraryGridCanvas to the accessibility layer as a list whose children are its painted
 * cards. A factory registered once maps the canvas to a LibraryGridAccessible. That interface gets
 * per-card LibraryCardAccessible objects through LibraryGridCanvas::accessibleCard, which
 * registers and caches one per card id. Each card interface holds only the canvas and its card id,
 * and looks up its current index on every query. A card that has left the grid or whose canvas is
 * gone therefore reports invalid and does nothing.
 */
#include "library_grid_accessible.h"

#include "library_grid_canvas.h"

#include <QWidget>
#include <QWindow>

namespace {

// Matched by class name, and checked to be a widget before the static_cast; any other object gets
// null so other factories can answer.
QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("LibraryGridCanvas") && object && object->isWidgetType())
        return new LibraryGridAccessible(static_cast<LibraryGridCanvas*>(object));
    return nullptr;
}

}

void installLibraryGridAccessibility()
{
    // The static's initializer runs once per process, so repeated calls install the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Interfaces are cached by card id, not index, so the same card keeps the same interface across
// reorders; setCards and the destructor delete the registered ones.
QAccessibleInterface* LibraryGridCanvas::accessibleCard(qsizetype index)
{
    if (index < 0 || index >= m_cards.size())
        return nullptr;
    const qint64 id = m_cards[index].id;
    if (const auto found = m_accessibleCards.constFind(id); found != m_accessibleCards.cend())
        return QAccessible::accessibleInterface(*found);
    auto* card = new LibraryCardAccessible(this, id);
    // Registration hands the interface to the accessibility layer, which keeps it by the returned
    // id.
    m_accessibleCards.insert(id, QAccessible::registerAccessibleInterface(card));
    return card;
}

LibraryGridAccessible::LibraryGridAccessible(LibraryGridCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::List)
{
}

LibraryGridCanvas* LibraryGridAccessible::canvas() const
{
    return static_cast<LibraryGridCanvas*>(widget());
}

int LibraryGridAccessible::childCount() const
{
    return int(canvas()->cards().size());
}

QAccessibleInterface* LibraryGridAccessible::child(int index) const
{
    return canvas()->accessibleCard(index);
}

int LibraryGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Only a Button whose parent is this grid is cast to a card interface; anything else gets -1.
    if (!child || child->role() != QAccessible::Button || child->parent() != this)
        return -1;
    return canvas()->indexOfCard(static_cast<const LibraryCardAccessible*>(child)->id());
}

QAccessibleInterface* LibraryGridAccessible::childAt(int x, int y) const
{
    // x and y are screen coordinates; they are mapped to the canvas first, and a miss gives index
    // -1 and so null.
    return canvas()->accessibleCard(canvas()->indexAt(canvas()->mapFromGlobal(QPoint(x, y))));
}

QAccessibleInterface* LibraryGridAccessible::focusChild() const
{
    // No focused child unless the canvas itself has focus.
    if (!canvas()->hasFocus())
        return nullptr;
    return canvas()->accessibleCard(canvas()->currentIndex());
}

LibraryCardAccessible::LibraryCardAccessible(LibraryGridCanvas* canvas, qint64 id)
    : m_canvas(canvas)
    , m_id(id)
{
}

// -1 once the canvas is destroyed or the card id is no longer in it, which every query below
// treats as invalid.
qsizetype LibraryCardAccessible::index() const
{
    return m_canvas ? m_canvas->indexOfCard(m_id) : -1;
}

bool LibraryCardAccessible::isValid() const
{
    return index() >= 0;
}

QWindow* LibraryCardAccessible::window() const
{
    return m_canvas ? m_canvas->window()->windowHandle() : nullptr;
}

QAccessibleInterface* LibraryCardAccessible::parent() const
{
    return m_canvas ? QAccessible::queryAccessibleInterface(m_canvas.data()) : nullptr;
}

// Only the name is provided; every other text is empty.
QString LibraryCardAccessible::text(QAccessible::Text t) const
{
    const qsizetype at = index();
    if (at < 0 || t != QAccessible::Name)
        return {};
    return m_canvas->cards()[at].accessibleName();
}

QRect LibraryCardAccessible::rect() const
{
    const qsizetype at = index();
    if (at < 0)
        return {};
    const QRect local = m_canvas->cardRect(at);
    // The card rect is mapped to screen coordinates, as accessibility rects are expected in.
    return QRect(m_canvas->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State LibraryCardAccessible::state() const
{
    QAccessible::State state;
    const qsizetype at = index();
    if (at < 0) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    // Focused only while the canvas has focus and this card is its current one.
    state.focused = m_canvas->hasFocus() && m_canvas->currentIndex() == at;
    state.invisible = !m_canvas->isVisible();
    state.hasPopup = m_canvas->cards()[at].hasMenu();
    return state;
}

void* LibraryCardAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Only the action interface is offered.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList LibraryCardAccessible::actionNames() const
{
    const qsizetype at = index();
    if (at < 0)
        return {};
    QStringList names { pressAction() };
    if (m_canvas->cards()[at].hasMenu())
        names << showMenuAction();
    return names;
}

// Both actions make the card current first, so focus follows the card that was acted on; an
// unknown name does nothing.
void LibraryCardAccessible::doAction(const QString& actionName)
{
    const qsizetype at = index();
    if (at < 0)
        return;
    if (actionName == pressAction()) {
        m_canvas->setCurrentIndex(at);
        m_canvas->activate(at);
    } else if (actionName == showMenuAction()) {
        m_canvas->setCurrentIndex(at);
        m_canvas->requestMenu(at);
    }
}

QStringList LibraryCardAccessible::keyBindingsForAction(const QString&) const
{
    return {};
}
