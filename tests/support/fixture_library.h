#pragma once

#include "library_store.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// A real library on disk for screen tests and benchmarks: books and audiobooks with generated
// JPEG covers of chosen shapes, written through SQL into a prepared store.
namespace FixtureLibrary {

// A book row. Hidden books show on the hidden shelf only.
struct BookEntry final {
    QString title;
    QString author = QStringLiteral("Mara Quell");
    QString shelf = QStringLiteral("read");
    double userRating = 0;
    // Stored text; newer titles come first under the recent order.
    QString dateAdded = QStringLiteral("2024-01-01 10:00:00");
    bool hidden = false;
    // The cover's pixel size; none: no cover data.
    std::optional<QSize> cover = QSize(300, 450);
    // Raw cover bytes, used instead of a generated cover when set (for example bytes that are no image).
    std::optional<QByteArray> coverBytes {};
};

// An audiobook row.
struct AudiobookEntry final {
    QString title;
    QString author = QStringLiteral("Mara Quell");
    QString status = QStringLiteral("read");
    QString dateAdded = QStringLiteral("2024-01-01");
    std::optional<QSize> cover = QSize(500, 500);
    std::optional<QByteArray> coverBytes {};
};

// A JPEG of the size: a diagonal gradient in one of a few hues picked by seed, a darker band at
// the top and a lighter one at the bottom, so shape and placement show in screenshots and pixel
// samples. Equal arguments give equal bytes.
QByteArray jpegCover(QSize size, int seed = 0);

// `count` books titled "Book 1", "Book 2", ... with covers cycling through portrait 300 × 450,
// landscape 450 × 300, square 400 × 400 and none; the later the number, the more recent.
QList<BookEntry> sampleBooks(int count);
// `count` audiobooks titled "Audio 1", ... with square 500 × 500 covers, every fifth portrait
// 300 × 450 and every seventh without a cover.
QList<AudiobookEntry> sampleAudiobooks(int count, bool withCovers = true);

// Prepares a library in `directory` and stores the titles (ids 1, 2, ... in list order per kind).
// The returned store is prepared and open.
std::unique_ptr<LibraryStore> create(
    const QString& directory, const QList<BookEntry>& books, const QList<AudiobookEntry>& audiobooks = {});

}
