/*
 * Shows only a bounded prefix of a text, and sets one-line labels that never widen their layout.
 */
#include "layout_text.h"

#include <QLabel>

namespace LayoutText {

QString shownPart(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // text[length] is the first character cut off; a low surrogate there means length-1 holds its
    // high half, which goes too.
    return text.left(text[length].isLowSurrogate() ? length - 1 : length);
}

void setLine(QLabel* label, const QString& text)
{
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    label->setText(shownPart(text));
}

}
