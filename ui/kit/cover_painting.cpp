/*
 * Geometry and painting for one cover. imageRect places the image: fit centres the scaled image,
 * fill takes the whole view. spineRect derives the spine strip from that rect. paintCover draws
 * the backdrop, then the rounded, clipped image or placeholder, then the spine shading when
 * showsSpine allows it. paintCover and paintSpine save and restore the painter, so the caller's
 * clip and hints are left as they were.
 */
#include "cover_painting.h"

#include "symbol_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace CoverPainting {

bool showsSpine(CoverSpineMode mode, QSizeF imageSize)
{
    if (imageSize.height() <= 0)
        return false;
    switch (mode) {
    case CoverSpineMode::none:
        return false;
    case CoverSpineMode::always:
        return true;
    case CoverSpineMode::portraitOnly:
        // Example: 600 x 900 gives 0.667, so the spine shows; 860 x 1000 gives exactly 0.86, not
        // below, so it does not.
        return imageSize.width() / imageSize.height() < 0.86;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

QRectF imageRect(QSizeF viewSize, QSizeF imageSize, CoverContentMode mode)
{
    const qreal w = imageSize.width();
    const qreal h = imageSize.height();
    if (w > 0 && h > 0 && mode == CoverContentMode::fit) {
        // Example: a 100 x 150 view and a 200 x 200 image give scale min(0.5, 0.75) = 0.5, shown
        // as 100 x 100 at (0, 25).
        const qreal scale = std::min(viewSize.width() / w, viewSize.height() / h);
        const QSizeF shown(w * scale, h * scale);
        return QRectF(QPointF((viewSize.width() - shown.width()) / 2, (viewSize.height() - shown.height()) / 2), shown);
    }
    // Fill, or an image without width or height, takes the whole view; for fill, paintCover crops
    // the source instead.
    return QRectF(QPointF(0, 0), viewSize);
}

qreal spineWidth(qreal imageWidth)
{
    // Example: width 100 gives 7.5; 50 gives 3.75, raised to 6; 200 gives 15, cut to 11.
    return std::min(std::max(0.075 * imageWidth, 6.0), 11.0);
}

QRectF spineRect(QSizeF viewSize, QSizeF imageSize, CoverContentMode mode)
{
    const QRectF image = imageRect(viewSize, imageSize, mode);
    return QRectF(image.left(), image.top(), spineWidth(image.width()), image.height());
}

void paintSpine(QPainter& painter, const QRectF& strip, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Left corners follow the cover's rounding, right corners stay square.
    QPainterPath clip;
    // Capped at the strip's width and half its height, so the two corner curves never cross.
    const qreal radius = std::min({ cornerRadius, strip.width(), strip.height() / 2 });
    clip.moveTo(strip.right(), strip.top());
    clip.lineTo(strip.left() + radius, strip.top());
    // The corner point as control point gives a quadratic curve in place of a circular arc.
    clip.quadTo(strip.topLeft(), QPointF(strip.left(), strip.top() + radius));
    clip.lineTo(strip.left(), strip.bottom() - radius);
    clip.quadTo(strip.bottomLeft(), QPointF(strip.left() + radius, strip.bottom()));
    clip.lineTo(strip.right(), strip.bottom());
    clip.closeSubpath();
    painter.setClipPath(clip, Qt::IntersectClip);

    QLinearGradient gradient(strip.left(), 0, strip.right(), 0);
    gradient.setColorAt(0.0, QColor(0, 0, 0, qRound(0.38 * 255)));
    gradient.setColorAt(0.25, QColor(0, 0, 0, qRound(0.15 * 255)));
    gradient.setColorAt(0.5, QColor(255, 255, 255, qRound(0.20 * 255)));
    gradient.setColorAt(0.75, QColor(0, 0, 0, qRound(0.05 * 255)));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillRect(strip, gradient);
    painter.fillRect(QRectF(strip.left() + 4, strip.top(), 0.7, strip.height()), QColor(255, 255, 255, qRound(0.22 * 255)));
    painter.restore();
}

void paintPlaceholder(QPainter& painter, const QRectF& rect, const Theme& theme)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, theme.wash(0.09));
    gradient.setColorAt(1, theme.wash(0.30));
    painter.fillRect(rect, gradient);
    QColor ink = quorvelInk();
    ink.setAlphaF(0.35f);
    const qreal side = std::min<qreal>({ 34.0, rect.width(), rect.height() });
    const QRectF symbol(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    SymbolIcons::paint(painter, symbol, QStringLiteral("book.closed"), ink, 300);
}

void paintCover(QPainter& painter, const QRectF& rect, const QImage& image, const CoverStyle& style,
    const Theme& theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect, Qt::IntersectClip);
    // With an image and clearsLoadedBackground set, nothing is painted behind the image, so the
    // margins left by fit stay unpainted.
    if (image.isNull() || !style.clearsLoadedBackground)
        painter.fillRect(rect, theme.wash(0.09));

    const qreal radius = style.cornerRadius;
    if (image.isNull()) {
        QPainterPath shape;
        shape.addRoundedRect(rect, radius, radius);
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        paintPlaceholder(painter, rect, theme);
        painter.restore();
    } else {
        const QSizeF imageSize = image.size();
        const QRectF shown = CoverPainting::imageRect(rect.size(), imageSize, style.contentMode).translated(rect.topLeft());
        QRectF source(QPointF(0, 0), imageSize);
        if (style.contentMode == CoverContentMode::fill) {
            // Cover the frame, aspect kept: crop the middle of the image.
            const qreal scale = std::max(rect.width() / imageSize.width(), rect.height() / imageSize.height());
            const QSizeF visible(rect.width() / scale, rect.height() / scale);
            source = QRectF(QPointF((imageSize.width() - visible.width()) / 2, (imageSize.height() - visible.height()) / 2), visible);
        }
        QPainterPath shape;
        shape.addRoundedRect(shown, radius, radius);
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.drawImage(shown, image, source);
        painter.restore();
        // The portrait test uses the image's own size; the strip follows the shown rect.
        if (showsSpine(style.spineMode, imageSize))
            paintSpine(painter, spineRect(rect.size(), imageSize, style.contentMode).translated(rect.topLeft()), radius);
    }
    painter.restore();
}

}
