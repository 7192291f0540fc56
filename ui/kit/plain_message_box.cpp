/*
 * Sets a message box's texts and makes each of its labels plain text, the informative text's label
 * included.
 */
#include "plain_message_box.h"

#include <QLabel>
#include <QMessageBox>

void setPlainMessage(QMessageBox& box, const QString& text, const QString& informativeText)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informativeText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}
