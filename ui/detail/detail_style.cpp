/*
 * Picks prominent-button text by accent luminance; secondary text is ink at 0.6 alpha.
 */
#include "detail_style.h"

namespace DetailStyle {

QColor prominentText(const Theme& theme)
{
    return theme.luminance() > 0.68 ? ink() : QColor(Qt::white);
}

QColor secondary()
{
    QColor color = ink();
    color.setAlphaF(0.6f);
    return color;
}

}
