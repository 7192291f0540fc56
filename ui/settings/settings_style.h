#pragma once

#include "choices.h"

#include <QColor>
#include <QFont>
#include <QString>

// The colour and type rules the settings, insights and help screens share: the ink colour, the
// accent washes, the readable accent, the secondary text colour and the interface font.
namespace SettingsStyle {

// Opaque sRGB 0.18, 0.15, 0.15.
QColor ink();
// Dimmed text.
QColor secondaryText();
// The opaque colour whose components are each 1 - (1 - c) * strength.
QColor wash(const QColor& accent, double strength);
// Ink in place of an accent whose luminance is above 0.82, else the accent.
QColor readableAccent(const QColor& accent);
// 0.2126 r + 0.7152 g + 0.0722 b of the sRGB components.
double luminance(const QColor& accent);
// The interface font at a pixel size and weight.
QFont font(InterfaceFontChoice choice, qreal size, QFont::Weight weight);
// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& colour, double opacity = 1.0);

}
