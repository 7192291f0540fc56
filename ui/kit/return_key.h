#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

// Return and Enter in a form window, by the desktop's dialog rule: a focused button takes them
// itself and is pressed; a one-line field, a check box or a closed pop-up list leaves them to the
// window's default action. Multi-line fields keep them before the window sees them.
namespace ReturnKey {

// Return, or Enter on the main keyboard or the keypad, whatever the modifiers.
bool isReturn(const QKeyEvent* event);

// The button that Return presses while it holds the focus: any button but a check box or a
// radio button, whose own key is Space. Null for every other control.
QAbstractButton* pressedButton(QWidget* focus);

// Call from the window's keyPressEvent, which sees only keys its focused control left unused:
// presses the focused button inside window for Return and accepts the key. False when the key
// is the window's own (not Return, or no such button has the focus).
bool pressFocusedButton(QWidget* window, QKeyEvent* event);

}
