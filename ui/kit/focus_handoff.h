#pragma once

class QWidget;

// Enabling and disabling a control that may hold the keyboard focus. Qt hands the focus of a
// control disabled under it to the next Tab stop, where the next key acts unexpectedly; here it
// goes to a harmless place the caller names (the harbour) instead. When the control is enabled
// again and the focus is still on the harbour, untouched (no key, input-method text or click
// there, not moved away), the control takes it back.
namespace FocusHandoff {

// harbour: where the focus goes; null, hidden or disabled leaves the choice to Qt.
void setEnabled(QWidget* control, bool enabled, QWidget* harbour);

}
