/*
 * Colour and font helpers shared by the settings screens; each one is a pure function of its
 * arguments, built on CustomAccentColor's sRGB components.
 */
#include "settings_style.h"

namespace SettingsStyle {

QColor ink()
{
    return QColor::fromRgbF(0.18f, 0.15f, 0.15f);
}

QColor secondaryText()
{
    return QColor(60, 60, 67, 153);
}

QColor wash(const QColor& accent, double strength)
{
    const CustomAccentColor rgb(accent);
    // A strength of 1 keeps the component and 0 gives white. For example, c = 0.4 at strength 0.25
    // gives 1 - 0.6 × 0.25 = 0.85.
    auto component = [strength](double c) { return float(1.0 - (1.0 - c) * strength); };
    return QColor::fromRgbF(component(rgb.red()), component(rgb.green()), component(rgb.blue()));
}

double luminance(const QColor& accent)
{
    const CustomAccentColor rgb(accent);
    return 0.2126 * rgb.red() + 0.7152 * rgb.green() + 0.0722 * rgb.blue();
}

QColor readableAccent(const QColor& accent)
{
    // For example, a pale accent with luminance 0.9 comes back as ink, while a mid-tone accent of
    // 0.5 is returned unchanged.
    return luminance(accent) > 0.82 ? ink() : accent;
}

QFont font(InterfaceFontChoice choice, qreal size, QFont::Weight weight)
{
    return choice.font(size, weight);
}

QString css(const QColor& colour, double opacity)
{
    const QColor rgb = colour.toRgb();
    // Alpha is the colour's own alpha times opacity, with three decimals. For example,
    // secondaryText at opacity 1 gives 153/255, written as 0.600.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(rgb.red())
        .arg(rgb.green())
        .arg(rgb.blue())
        .arg(QString::number(rgb.alphaF() * opacity, 'f', 3));
}

}
