#pragma once

#include "cover_painting.h"

#include <QWidget>

class ArtworkImageCache;
class CoverImage;

// The detail sheets' large cover: 190 x 286 px, the fitted cover aligned to the top, a soft shadow.
class DetailArtwork : public QWidget {
    Q_OBJECT

public:
    static constexpr int frameWidth = 190;
    static constexpr int frameHeight = 286;

    DetailArtwork(const QByteArray& data, const QString& cacheKey, const QString& accessibilityLabel,
        CoverSpineMode spineMode, QWidget* parent = nullptr);

    void setCover(const QByteArray& data, const QString& cacheKey);
    void setCache(ArtworkImageCache* cache);
    CoverImage* cover() const { return m_cover; }

private:
    void placeCover();

    CoverImage* m_cover;
};
