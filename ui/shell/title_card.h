#pragma once

#include "cover_painting.h"
#include "library_records.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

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

// Where the cover shows in its tile: a loaded cover fitted to the tile and sitting on its bottom
// edge, flush left; without one the placeholder fills the tile.
QRectF coverRect(const QRectF& tile, const QImage& image);

// The card into its tile: shadow, cover (or placeholder) and spine, scaled about the tile's
// centre by 1 + 0.025 x lift (lift 0...1), and the focus ring when focused.
void paint(QPainter& painter, const QRectF& tile, const QImage& image, const TitleCard& card,
    const Theme& theme, qreal lift, bool focused);

}
