#include "detail_artwork.h"

#include "cover_image.h"

#include <QGraphicsDropShadowEffect>

DetailArtwork::DetailArtwork(const QByteArray& data, const QString& cacheKey, const QString& accessibilityLabel,
    CoverSpineMode spineMode, QWidget* parent)
    : QWidget(parent)
    , m_cover(new CoverImage(this))
{
    setFixedSize(frameWidth, frameHeight);
    // An effect draws beyond the widget's own rect, so the shadow below the cover is not cut off.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.18 * 255)));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 5);
    setGraphicsEffect(shadow);
    setAccessibleName(accessibilityLabel);
    m_cover->setAccessibleName(accessibilityLabel);
    m_cover->setStyle(CoverStyle { CoverContentMode::fit, 6, true, spineMode });
    connect(m_cover, &CoverImage::imageLoaded, this, [this] { placeCover(); });
    setCover(data, cacheKey);
}

void DetailArtwork::setCover(const QByteArray& data, const QString& cacheKey)
{
    m_cover->setCover(data, cacheKey);
    placeCover();
}

void DetailArtwork::setCache(ArtworkImageCache* cache)
{
    m_cover->setCache(cache);
    placeCover();
}

void DetailArtwork::placeCover()
{
    // The fitted cover sits at the top of the frame; the placeholder fills it.
    const QImage image = m_cover->image();
    QRect frame(0, 0, frameWidth, frameHeight);
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        const QRectF fitted = CoverPainting::imageRect(QSizeF(frame.size()), QSizeF(image.size()), CoverContentMode::fit);
        frame = QRect(qRound(fitted.left()), 0, qRound(fitted.width()), qRound(fitted.height()));
    }
    m_cover->setGeometry(frame);
    update();
}
