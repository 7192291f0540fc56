/*
 * Keyboard-focus helpers for containers and scroll areas. setHome attaches a finder for a
 * container's default focus target, which home() finds again by object name from any descendant.
 * TabbedFocus is an application-wide filter, installed once by bringTabbedFocusIntoView; it
 * scrolls each enclosing QScrollArea to a widget that gets focus by Tab or Backtab. The other
 * functions measure how much of a widget shows inside its ancestors (shownPart, inView,
 * pageHeight) and pick a tab stop or a card index to focus.
 */
#include "focus_placement.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QWidget>

namespace {

// Kept on the widget that registered a home, found by its name.
class Home final : public QObject {
public:
    // Parented to root, so it is deleted with root and found among root's direct children.
    Home(QWidget* root, std::function<QWidget*()> home)
        : QObject(root)
        , find(std::move(home))
    {
        setObjectName(QStringLiteral("focusPlacementHome"));
    }

    std::function<QWidget*()> find;
};

// Watches every focus change of the application for the ones Tab and Backtab make.
class TabbedFocus final : public QObject {
public:
    explicit TabbedFocus(QObject* parent)
        : QObject(parent)
    {
        setObjectName(QStringLiteral("focusPlacementTabbed"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                bringIntoView(static_cast<QWidget*>(watched));
        }
        // Never consumes the event, so the focus change goes ahead.
        return QObject::eventFilter(watched, event);
    }

private:
    // Qt's scroll area does this only for Tab pressed inside it.
    static void bringIntoView(QWidget* control)
    {
        // Stops at the window; each enclosing scroll area whose content holds the control scrolls,
        // innermost first.
        for (QWidget* ancestor = control->parentWidget(); ancestor && !ancestor->isWindow();
             ancestor = ancestor->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(ancestor);
            // Skips scroll areas whose content widget does not hold the control.
            if (!area || !area->widget() || !area->widget()->isAncestorOf(control))
                continue;
            const QSize view = area->viewport()->size();
            // A control larger than the viewport is left where it is, since it could not show
            // whole.
            if (control->width() <= view.width() && control->height() <= view.height())
                area->ensureWidgetVisible(control);
        }
    }
};

}

namespace FocusPlacement {

bool scrollsIntoView(Qt::FocusReason focusReason)
{
    switch (focusReason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    default:
        return false;
    }
}

bool takesFocus(const QWidget* widget)
{
    // Needs the TabFocus bit, so a widget that takes focus only by click is no tab stop.
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

QWidget* firstTabStop(QWidget* container)
{
    if (takesFocus(container))
        return container;
    // Follows the focus chain until it wraps back to the container. Widgets outside it are
    // skipped, and so are widgets with a focus proxy.
    for (QWidget* widget = container->nextInFocusChain(); widget && widget != container;
         widget = widget->nextInFocusChain()) {
        if (container->isAncestorOf(widget) && takesFocus(widget) && !widget->focusProxy())
            return widget;
    }
    return nullptr;
}

bool holdsFocus(const QWidget* container)
{
    const QWidget* focused = container->window()->focusWidget();
    return focused && (focused == container || container->isAncestorOf(focused));
}

QRect shownPart(const QWidget* widget)
{
    if (!widget->isVisible())
        return {};
    QRect shown = widget->rect();
    QPoint offset;
    // Intersects with each ancestor's rect in the widget's own coordinates, up to the window.
    // Example: a child 100 wide at x 10 in a parent 80 wide gives a shown rect from x 0 to 70.
    for (const QWidget* child = widget; !child->isWindow() && child->parentWidget(); child = child->parentWidget()) {
        offset += child->pos();
        shown &= child->parentWidget()->rect().translated(-offset);
    }
    return shown;
}

bool inView(const QWidget* widget)
{
    if (!widget)
        return false;
    const QRect shown = shownPart(widget);
    if (shown.isEmpty())
        return false;
    if (shown == widget->rect())
        return true;
    // Taller than the view it scrolls in, it can only ever show in part.
    return widget->height() > pageHeight(widget);
}

int pageHeight(const QWidget* widget)
{
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(ancestor))
            return area->viewport()->height();
    }
    // Outside any scroll area, the page is the widget's visible height.
    return shownPart(widget).height();
}

qsizetype cardToFocus(const QWidget* holder, qsizetype preferred, qsizetype count,
    const std::function<QRect(qsizetype)>& rectOf)
{
    const QRect shown = shownPart(holder);
    if (shown.isEmpty())
        return -1;
    // The preferred card stays while any part of it shows; else the first card shown whole; -1
    // when there is none or the holder is hidden.
    if (preferred >= 0 && preferred < count && shown.intersects(rectOf(preferred)))
        return preferred;
    for (qsizetype index = 0; index < count; ++index) {
        if (shown.contains(rectOf(index)))
            return index;
    }
    return -1;
}

bool give(QWidget* target)
{
    // Refuses only NoFocus, so unlike takesFocus it also accepts a widget that takes focus by
    // click only.
    if (!target || !target->isVisible() || !target->isEnabled() || target->focusPolicy() == Qt::NoFocus)
        return false;
    target->setFocus(reason);
    return true;
}

void bringTabbedFocusIntoView()
{
    QCoreApplication* application = QCoreApplication::instance();
    // Found by name, so the filter is installed at most once per application.
    if (!application || application->findChild<QObject*>(QStringLiteral("focusPlacementTabbed"), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new TabbedFocus(application));
}

void setHome(QWidget* root, std::function<QWidget*()> home)
{
    new Home(root, std::move(home));
}

QWidget* home(const QWidget* from)
{
    for (const QWidget* widget = from; widget; widget = widget->parentWidget()) {
        // Found by its name: the class has no meta-object of its own to cast by.
        if (QObject* found = widget->findChild<QObject*>(QStringLiteral("focusPlacementHome"), Qt::FindDirectChildrenOnly)) {
            const auto& find = static_cast<Home*>(found)->find;
            // The nearest ancestor with a home decides, even when its finder is empty or returns
            // null; outer homes are not consulted.
            return find ? find() : nullptr;
        }
    }
    return nullptr;
}

bool giveHome(const QWidget* from)
{
    return give(home(from));
}

}
