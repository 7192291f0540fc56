/*
 * Builds the sidebar's default colours once, as a function-local static, and returns that same
 * instance on every call; each translucent shade is a copy of ink or black with its alpha
 * replaced.
 */
#include "sidebar_palette.h"

#include "theme.h"

namespace {

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

}

const QuorvelSidebarPalette& QuorvelSidebarPalette::defaults()
{
    static const QuorvelSidebarPalette palette {
        quorvelInk(),
        withOpacity(quorvelInk(), 0.62),
        quorvelInk(),
        withOpacity(quorvelInk(), 0.55),
        QColor(Qt::white),
        withOpacity(Qt::black, 0.08),
        withOpacity(Qt::black, 0.06),
        withOpacity(Qt::black, 0.035),
    };
    return palette;
}
