/*
 * Turns book and audiobook records into grid cards and paints them. TitleCard::of copies a
 * record's id, title, cover bytes and hidden flag, and the card then supplies its cache keys,
 * cover style and menu text. TitleCardPainter::prepare scales a thumbnail once to its fitted size
 * in a card-sized tile, and paint draws the shadow, the cover or placeholder, and the focus ring.
 * Shadows are cached per size and pixel ratio, while a single placeholder is kept for the last
 * theme, size and ratio.
 */
#include "title_card.h"

#include "artwork_image_cache.h"
#include "focus_ring.h"
#include "layout_text.h"
#include "library_grid_layout.h"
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
    // Audiobooks are never hidden, so their cards never offer the restore text.
    return TitleCard { .kind = Kind::audiobook,
        .id = audiobook.id,
        .title = audiobook.title,
        .coverData = audiobook.coverData.value_or(QByteArray()),
        .isHidden = false };
}

QString TitleCard::cacheKey() const
{
    // The kind picks the key builder, so a book and an audiobook with the same id still get
    // different keys.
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
    return QStringLiteral("View details for %1").arg(LayoutText::shownPart(title));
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

// Example: a 142 x 218 tile and a 300 x 400 image give scale min(0.473, 0.545) = 0.473, so a 142 x
// 189.3 rect whose bottom sits on the tile's bottom. An empty or negative size returns the whole
// tile.
QRectF coverRect(const QRectF& tile, QSizeF imageSize)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return tile;
    const qreal scale = std::min(tile.width() / imageSize.width(), tile.height() / imageSize.height());
    const QSizeF size(imageSize.width() * scale, imageSize.height() * scale);
    return QRectF(QPointF(tile.left(), tile.bottom() - size.height()), size);
}

}

namespace {

constexpr qreal shadowBlur = 7;
const QPointF shadowOffset(0, 4);
// The shadow pixmap is padded by this on every side so the blur is not clipped; paint draws it
// shifted back by the same amount.
constexpr int shadowMargin = 14;

QColor shadowColor()
{
    return QColor::fromRgbF(0, 0, 0, 0.15f);
}

}

TitleCardPainter::Cover TitleCardPainter::prepare(const QImage& thumbnail, qreal devicePixelRatio)
{
    // A null Cover makes paint draw the placeholder.
    if (thumbnail.isNull() || thumbnail.width() <= 0 || thumbnail.height() <= 0)
        return {};
    const QRectF shown = TitleCardPainting::coverRect(
        QRectF(0, 0, LibraryGridLayout::cardWidth, LibraryGridLayout::cardHeight), thumbnail.size());
    // Example: 142 x 189.3 at ratio 2 becomes 284 x 379, because toSize rounds. The result is
    // never smaller than 1 x 1.
    const QSize pixels = (shown.size() * devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    // A thumbnail already at the target size is used as is, keeping its own format.
    QImage scaled = thumbnail.size() == pixels
        ? thumbnail
        : thumbnail.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, deviceIndependentSize gives the logical size that paint uses for
    // placement.
    scaled.setDevicePixelRatio(devicePixelRatio);
    return Cover { scaled, thumbnail.size() };
}

const QPixmap& TitleCardPainter::placeholder(const Theme& theme, QSize size, qreal devicePixelRatio)
{
    // Only one pixmap is kept, so a change of theme, ratio or size rebuilds it.
    if (m_placeholder.isNull() || m_placeholderTheme != theme || m_placeholder.devicePixelRatio() != devicePixelRatio
        || m_placeholder.deviceIndependentSize().toSize() != size) {
        QPixmap pixmap(size * devicePixelRatio);
        pixmap.setDevicePixelRatio(devicePixelRatio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        CoverPainting::paintCover(painter, QRectF(QPointF(0, 0), QSizeF(size)), QImage(),
            CoverStyle { .contentMode = CoverContentMode::fit,
                .cornerRadius = TitleCardPainting::coverCornerRadius,
                .clearsLoadedBackground = true,
                .spineMode = CoverSpineMode::none },
            theme);
        painter.end();
        m_placeholder = pixmap;
        m_placeholderTheme = theme;
    }
    return m_placeholder;
}

const QPixmap& TitleCardPainter::shadow(QSizeF coverSize, qreal devicePixelRatio)
{
    const QSize size = coverSize.toSize();
    // The key uses the rounded size, so covers whose sizes round alike share a shadow.
    const QString key = QStringLiteral("%1x%2@%3").arg(size.width()).arg(size.height()).arg(devicePixelRatio);
    auto found = m_shadows.find(key);
    if (found == m_shadows.end()) {
        const QSize padded = size + QSize(2 * shadowMargin, 2 * shadowMargin);
        QPixmap pixmap(padded * devicePixelRatio);
        pixmap.setDevicePixelRatio(devicePixelRatio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintSoftShadow(painter, QRectF(QPointF(shadowMargin, shadowMargin), QSizeF(size)),
            TitleCardPainting::coverCornerRadius, shadowColor(), shadowBlur, shadowOffset);
        painter.end();
        // Landscape and portrait covers come in few sizes; keep the set small all the same.
        if (m_shadows.size() > 64)
            m_shadows.clear();
        found = m_shadows.insert(key, pixmap);
    }
    // The reference points into the hash and stays valid only until the next insert or clear;
    // paint uses it at once.
    return *found;
}

void TitleCardPainter::paint(QPainter& painter, const QRectF& tile, const Cover& cover, const TitleCard& card,
    const Theme& theme, qreal lift, bool focused)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (lift > 0) {
        // Lift is clamped, so 0.5 gives 1.0125 and anything above 1 gives 1.025.
        const qreal scale = 1 + (TitleCardPainting::hoverScale - 1) * std::clamp(lift, 0.0, 1.0);
        const QPointF centre = tile.center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QRectF rect = TitleCardPainting::coverRect(tile, cover.isNull() ? QSizeF() : QSizeF(cover.sourceSize));
    // The scaled image's own logical size is used, for example 379 / 2 = 189.5, so the pixmap is
    // drawn without resampling.
    const QRectF aligned(rect.topLeft(), cover.isNull() ? rect.size() : cover.image.deviceIndependentSize());
    painter.drawPixmap(aligned.topLeft() - QPointF(shadowMargin, shadowMargin), shadow(aligned.size(), ratio));
    if (cover.isNull()) {
        painter.drawPixmap(aligned.topLeft(), placeholder(theme, aligned.size().toSize(), ratio));
    } else {
        // The spine follows the thumbnail's own proportions, not the rounded scaled copy's.
        CoverStyle style = card.coverStyle();
        // The spine is decided once from the source proportions, then forced on or off for
        // paintCover.
        style.spineMode = CoverPainting::showsSpine(style.spineMode, QSizeF(cover.sourceSize)) ? CoverSpineMode::always
                                                                                               : CoverSpineMode::none;
        CoverPainting::paintCover(painter, aligned, cover.image, style, theme);
    }
    if (focused) {
        // The grid lies on the window's wash.
        const QColor gridBackground = theme.wash(0.012);
        painter.setPen(QPen(FocusRing::color(theme.readableAccent(), gridBackground), 2.5));
        painter.setBrush(Qt::NoBrush);
        // The ring sits 3 px outside the tile, and its radius grows by the same 3 so its corners
        // follow the cover's.
        painter.drawRoundedRect(tile.adjusted(-3, -3, 3, 3), TitleCardPainting::coverCornerRadius + 3,
            TitleCardPainting::coverCornerRadius + 3);
    }
    painter.restore();
}
