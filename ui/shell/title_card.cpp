#include "title_card.h"

#include "artwork_image_cache.h"
#include "status_overlays.h"

#include <QPainter>
#include <QPainterPath>

TitleCard TitleCard::of(const Book& book)
{
    return TitleCard { .kind = Kind::book,
        .id = book.id,
        .title = book.title,
        .coverData = book.coverData.value_or(QByteArray()),
        .isHidden = book.isHidden };
}

TitleCard TitleCard::of(const Audiobook& audiobook)
{
    return TitleCard { .kind = Kind::audiobook,
        .id = audiobook.id,
        .title = audiobook.title,
        .coverData = audiobook.coverData.value_or(QByteArray()),
        .isHidden = false };
}

QString TitleCard::cacheKey() const
{
    return kind == Kind::book ? bookCoverKey(id) : audiobookCoverKey(id);
}

QString TitleCard::resolvedCacheKey() const
{
    return resolvedCoverKey(cacheKey(), coverData);
}

CoverStyle TitleCard::coverStyle() const
{
    return CoverStyle { .contentMode = CoverContentMode::fit,
        .cornerRadius = TitleCardPainting::coverCornerRadius,
        .clearsLoadedBackground = true,
        .spineMode = kind == Kind::book ? CoverSpineMode::always : CoverSpineMode::portraitOnly };
}

QString TitleCard::accessibleName() const
{
    return QStringLiteral("View details for %1").arg(title);
}

QString TitleCard::menuText() const
{
    return isHidden ? QStringLiteral("Restore to Library") : QStringLiteral("Hide from Library");
}

QString TitleCard::menuSymbol() const
{
    return isHidden ? QStringLiteral("eye") : QStringLiteral("eye.slash");
}

namespace TitleCardPainting {

QRectF coverRect(const QRectF& tile, const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return tile;
    const qreal scale = std::min(tile.width() / image.width(), tile.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    return QRectF(QPointF(tile.left(), tile.bottom() - size.height()), size);
}

void paint(QPainter& painter, const QRectF& tile, const QImage& image, const TitleCard& card,
    const Theme& theme, qreal lift, bool focused)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (lift > 0) {
        const qreal scale = 1 + (hoverScale - 1) * std::clamp(lift, 0.0, 1.0);
        const QPointF centre = tile.center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
    }
    const QRectF cover = coverRect(tile, image);
    paintSoftShadow(painter, cover, coverCornerRadius, QColor::fromRgbF(0, 0, 0, 0.15f), 7, QPointF(0, 4));
    CoverPainting::paintCover(painter, cover, image, card.coverStyle(), theme);
    if (focused) {
        QPen ring(theme.readableAccent(), 2.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(-3, -3, 3, 3), coverCornerRadius + 3, coverCornerRadius + 3);
    }
    painter.restore();
}

}
