#pragma once

class QMessageBox;
class QString;

// Gives a message box its text and informative text, both shown as plain text: Qt shows the
// informative text as rich text wherever it looks like markup, whatever the box's text format.
void setPlainMessage(QMessageBox& box, const QString& text, const QString& informativeText);
