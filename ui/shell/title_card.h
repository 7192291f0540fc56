#pragma once

#include "cover_painting.h"
#include "library_records.h"

#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

// One tile of the library grid: a book's or an audiobook's cover, 142 x 218, clickable anywhere,
// lifting slightly under the pointer. A card shows no text; its title is its accessible name.
struct TitleCard final {
    enum class Kind { book, audiobook };

    static TitleCard of(const Book& book);
    static TitleCard of(const Audiobook& audiobook);

    Kind kind = Kind::book;
    // The title's row id: the card's identity across reloads and re-sorts.
    qint64 id = 0;
    QString title;
    QByteArray coverData;
    bool isHidden = false;

    // "book-<id>" or "audio-<id>".
    QString cacheKey() const;
    // The cache key with the cover's byte length: "<cacheKey>-<bytes>".
    QString resolvedCacheKey() const;
    // Fit, corner radius 6, no backdrop behind a loaded cover; books always show the spine,
    // audiobooks only on portrait covers.
    CoverStyle coverStyle() const;
    QString accessibleName() const;

    // Book cards have a context menu of one item that hides or restores the book.
    bool hasMenu() const { return kind == Kind::book; }
    QString menuText() const;
    QString menuSymbol() const;
};

namespace TitleCardPainting {

inline constexpr qreal hoverScale = 1.025;
inline constexpr int hoverDurationMs = 150;
inline constexpr qreal coverCornerRadius = 6;

// Where the cover shows in its tile: a loaded cover of this pixel size fitted to the tile and
// sitting on its bottom edge, flush left; without one (an empty size) the placeholder fills the tile.
QRectF coverRect(const QRectF& tile, QSizeF imageSize);

}

// Paints title cards, keeping what every card shares (the placeholder, the shadows of each cover
// size) and drawing covers that were scaled once to their size in the tile, so a frame of a
// scrolling grid only copies pixels. Main thread only.
class TitleCardPainter final {
public:
    // A cover ready to draw: the thumbnail scaled to its size in the tile, and the thumbnail's
    // own size, which decides the spine and the placement.
    struct Cover {
        QImage image;
        QSize sourceSize;
        bool isNull() const { return image.isNull(); }
    };
    static Cover prepare(const QImage& thumbnail, qreal devicePixelRatio);

    // The card into its 142 x 218 tile: shadow, cover (or placeholder) and spine, scaled about the
    // tile's centre by 1 + 0.025 x lift (lift 0...1), and the focus ring when focused.
    void paint(QPainter& painter, const QRectF& tile, const Cover& cover, const TitleCard& card, const Theme& theme,
        qreal lift, bool focused);

private:
    const QPixmap& placeholder(const Theme& theme, QSize size, qreal devicePixelRatio);
    const QPixmap& shadow(QSizeF coverSize, qreal devicePixelRatio);

    QPixmap m_placeholder;
    std::optional<Theme> m_placeholderTheme;
    QHash<QString, QPixmap> m_shadows;
};
