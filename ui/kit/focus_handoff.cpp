#include "focus_handoff.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Kept on the control while its focus waits on the harbour; anything the user does there, or a
// move of the focus away from it, ends the wait.
class PendingReturn final : public QObject {
public:
    PendingReturn(QWidget* control, QWidget* harbour)
        : QObject(control)
        , m_harbour(harbour)
    {
        setObjectName(QStringLiteral("focusHandoffPendingReturn"));
        harbour->installEventFilter(this);
    }
    ~PendingReturn() override
    {
        if (m_harbour)
            m_harbour->removeEventFilter(this);
    }

    // The harbour, while the focus may still go back from it.
    QWidget* untouchedHarbour() const { return m_touched ? nullptr : m_harbour.data(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        // Text from an input method (a commit, or a preedit alone) comes with no key press.
        // Its queries are the system's own and touch nothing.
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
            m_touched = true;
            break;
        case QEvent::FocusOut: {
            // Another window taking the focus (a notice, a menu) leaves it where it was.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                m_touched = true;
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> m_harbour;
    bool m_touched = false;
};

PendingReturn* pendingReturn(QWidget* control)
{
    // Found by its name: the class has no meta-object of its own to cast by.
    return static_cast<PendingReturn*>(
        control->findChild<QObject*>(QStringLiteral("focusHandoffPendingReturn"), Qt::FindDirectChildrenOnly));
}

// The window's focus widget, whether or not the window is active now.
bool holdsWindowFocus(const QWidget* widget)
{
    return widget->window()->focusWidget() == widget;
}

}

namespace FocusHandoff {

void setEnabled(QWidget* control, bool enabled, QWidget* harbour)
{
    if (!enabled) {
        const bool handsOver = control->isEnabled() && holdsWindowFocus(control) && harbour && harbour != control
            && harbour->isVisible() && harbour->isEnabled() && harbour->window() == control->window();
        if (handsOver) {
            delete pendingReturn(control);
            harbour->setFocus(Qt::OtherFocusReason);
            new PendingReturn(control, harbour);
        }
        control->setEnabled(false);
        return;
    }
    control->setEnabled(true);
    if (PendingReturn* pending = pendingReturn(control); pending && control->isEnabled()) {
        QWidget* waiting = pending->untouchedHarbour();
        delete pending;
        if (waiting && holdsWindowFocus(waiting) && control->isVisible())
            control->setFocus(Qt::OtherFocusReason);
    }
}

}
