#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// Colours and fonts of the title sheets, read from the theme of the sheet's window.
namespace DetailStyle {

// The accent's sRGB components, from which every derived colour is computed.
struct Palette final {
    double red = 66.0 / 255;
    double green = 111.0 / 255;
    double blue = 131.0 / 255;

    QColor accent() const;
    // 0.2126 R + 0.7152 G + 0.0722 B.
    double luminance() const;
    // The components 1 - (1 - c) * k, opaque.
    QColor wash(double strength) const;
    // Ink above a luminance of 0.82, else the accent: the tint of filled buttons.
    QColor buttonTint() const;
    // Ink above a luminance of 0.68, else white: the text of a prominent control button.
    QColor prominentText() const;

    static Palette of(const QColor& color);
};

// The dark foreground: opaque sRGB 0.18, 0.15, 0.15.
const QColor& ink();
// The secondary label colour.
QColor secondary();

// The palette of widget's window; the fjord accent when the window has none.
Palette paletteOf(const QWidget* widget);
// Gives window (a top-level widget or an overlay's host) its palette and repaints it.
void setPalette(QWidget* window, const Palette& palette);

// The interface font at size pixels.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
void setFont(QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal);

}
