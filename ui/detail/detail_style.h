#pragma once

#include "theme.h"

#include <QColor>
#include <QFont>

class QWidget;

// Colours and fonts of the title sheets, over the kit's theme.
namespace DetailStyle {

// The theme of widget's window.
inline Theme paletteOf(const QWidget* widget)
{
    return Theme::of(widget);
}

// Ink above an accent luminance of 0.68, else white: the text of a prominent control button.
QColor prominentText(const Theme& theme);

// The dark foreground.
inline const QColor& ink()
{
    return quorvelInk();
}
// The secondary label colour.
QColor secondary();

// The interface font of widget's window at size pixels, following theme changes.
inline void setFont(QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal)
{
    setQuorvelFont(widget, size, weight);
}

}
