#include "detail_style.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace DetailStyle {

namespace {

constexpr const char* paletteProperty = "quorvelDetailPalette";

double clamped(double component)
{
    return std::isfinite(component) ? std::clamp(component, 0.0, 1.0) : 0.0;
}

}

QColor Palette::accent() const
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

double Palette::luminance() const
{
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

QColor Palette::wash(double strength) const
{
    auto mix = [strength](double c) { return float(1 - (1 - c) * strength); };
    return QColor::fromRgbF(mix(red), mix(green), mix(blue));
}

QColor Palette::buttonTint() const
{
    return luminance() > 0.82 ? ink() : accent();
}

QColor Palette::prominentText() const
{
    return luminance() > 0.68 ? ink() : QColor(Qt::white);
}

Palette Palette::of(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return Palette { clamped(rgb.redF()), clamped(rgb.greenF()), clamped(rgb.blueF()) };
}

const QColor& ink()
{
    static const QColor color = QColor::fromRgbF(0.18f, 0.15f, 0.15f);
    return color;
}

QColor secondary()
{
    QColor color = ink();
    color.setAlphaF(0.6f);
    return color;
}

Palette paletteOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant stored = w->property(paletteProperty);
        if (stored.isValid())
            return Palette::of(stored.value<QColor>());
    }
    return Palette {};
}

void setPalette(QWidget* window, const Palette& palette)
{
    window->setProperty(paletteProperty, QVariant::fromValue(palette.accent()));
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>())
        child->update();
}

QFont font(qreal size, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

void setFont(QWidget* widget, qreal size, QFont::Weight weight)
{
    widget->setFont(font(size, weight));
}

}
