#include "return_key.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>

namespace ReturnKey {

bool isReturn(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

QAbstractButton* pressedButton(QWidget* focus)
{
    auto* button = qobject_cast<QAbstractButton*>(focus);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return nullptr;
    return button;
}

bool pressFocusedButton(QWidget* window, QKeyEvent* event)
{
    if (!isReturn(event))
        return false;
    QWidget* focus = QApplication::focusWidget();
    QAbstractButton* button = focus && window->isAncestorOf(focus) ? pressedButton(focus) : nullptr;
    if (!button)
        return false;
    // A held key presses once: a repeat would undo a rating half or start a second backup. The
    // application's input guard holds back the repeats that X11 sends unmarked.
    if (button->isEnabled() && !event->isAutoRepeat())
        button->click();
    event->accept();
    return true;
}

}
