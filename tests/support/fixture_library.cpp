/*
 * Generates test libraries: sample lists of book and audiobook entries, cached generated JPEG
 * covers, and a prepared LibraryStore filled with those entries through SQL. Each row's cover
 * comes from its explicit bytes if set, otherwise from a cover generated at its size with the row
 * id as seed, otherwise it gets none.
 */
#include "fixture_library.h"

#include "sqlite_database.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimeZone>

#include <array>
#include <utility>

namespace FixtureLibrary {

namespace {

// Start and end colours of the cover gradient; jpegCover picks one pair by the seed taken modulo
// the array size.
constexpr std::array<std::pair<QRgb, QRgb>, 6> hues { {
    { qRgb(182, 64, 52), qRgb(242, 176, 88) },
    { qRgb(40, 84, 140), qRgb(120, 188, 220) },
    { qRgb(46, 110, 70), qRgb(170, 214, 130) },
    { qRgb(96, 52, 130), qRgb(214, 150, 200) },
    { qRgb(70, 70, 76), qRgb(200, 196, 184) },
    { qRgb(160, 120, 30), qRgb(250, 226, 140) },
} };

// Explicit bytes win even when a size is also set; with neither, the row gets no cover data.
std::optional<QByteArray> coverOf(const std::optional<QByteArray>& bytes, const std::optional<QSize>& size, int seed)
{
    if (bytes)
        return bytes;
    if (!size)
        return std::nullopt;
    return jpegCover(*size, seed);
}

}

QByteArray jpegCover(QSize size, int seed)
{
    // Covers repeat across large fixtures; encode each shape and hue once.
    static QHash<QString, QByteArray> made;
    // Wraps any seed, including negative ones, into 0..5: seed 7 gives 1, and seed -1 gives (-1 +
    // 6) % 6 = 5.
    const int hue = ((seed % int(hues.size())) + int(hues.size())) % int(hues.size());
    // The key holds the size and the hue, not the seed, so seeds 1 and 7 at 300 × 450 share the
    // entry "300x450-1".
    const QString key = QStringLiteral("%1x%2-%3").arg(size.width()).arg(size.height()).arg(hue);
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;

    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(hues[hue].first));
    gradient.setColorAt(1, QColor(hues[hue].second));
    painter.fillRect(image.rect(), gradient);
    // Each band is an eighth of the height and at least one pixel: 56 for a cover 450 high, 1 for
    // any cover under 16 high.
    const int band = qMax(1, size.height() / 8);
    painter.fillRect(QRect(0, 0, size.width(), band), QColor(20, 20, 24));
    painter.fillRect(QRect(0, size.height() - band, size.width(), band), QColor(245, 240, 230));
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    made.insert(key, bytes);
    return bytes;
}

QList<BookEntry> sampleBooks(int count)
{
    const std::array<std::optional<QSize>, 4> shapes { QSize(300, 450), QSize(450, 300), QSize(400, 400), std::nullopt };
    QList<BookEntry> books;
    books.reserve(count);
    for (int index = 1; index <= count; ++index) {
        BookEntry book;
        book.title = QStringLiteral("Book %1").arg(index);
        // Ratings cycle through 1..5 and then 0, so books 6 and 12 have rating 0.
        book.userRating = index % 6;
        // Each number is added one hour after the previous one, so higher numbers sort as more
        // recent.
        book.dateAdded = QDateTime(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC)
                             .addSecs(qint64(index) * 3600)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Book 1 is portrait, book 2 landscape, book 3 square, book 4 has no cover, and book 5
        // starts the cycle again.
        book.cover = shapes[(index - 1) % shapes.size()];
        books.append(book);
    }
    return books;
}

QList<AudiobookEntry> sampleAudiobooks(int count, bool withCovers)
{
    QList<AudiobookEntry> audiobooks;
    audiobooks.reserve(count);
    for (int index = 1; index <= count; ++index) {
        AudiobookEntry audiobook;
        audiobook.title = QStringLiteral("Audio %1").arg(index);
        audiobook.dateAdded = QDate(2020, 1, 1).addDays(index).toString(Qt::ISODate);
        // The test for sevens comes first, so audiobook 35 has no cover; audiobook 10 gets a
        // portrait cover, and the rest keep the default square size.
        if (!withCovers || index % 7 == 0)
            audiobook.cover = std::nullopt;
        else if (index % 5 == 0)
            audiobook.cover = QSize(300, 450);
        audiobooks.append(audiobook);
    }
    return audiobooks;
}

std::unique_ptr<LibraryStore> create(
    const QString& directory, const QList<BookEntry>& books, const QList<AudiobookEntry>& audiobooks)
{
    auto library = std::make_unique<LibraryStore>(directory);
    library->prepare(false);
    SQLiteDatabase writer(library->databaseLocation(), false);
    // Inserts of both kinds run inside one immediate transaction.
    writer.immediateTransaction([&] {
        qint64 id = 0;
        for (const BookEntry& book : books) {
            ++id;
            // The id is also the cover seed and forms goodreads_id, for example "fixture:3" for
            // the third book.
            writer.execute(QStringLiteral("INSERT INTO goodreads_books (id, goodreads_id, title, author, shelf, "
                                          "user_rating, date_added, cover_data, hidden) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { id, QStringLiteral("fixture:%1").arg(id), book.title, book.author, book.shelf, book.userRating,
                    book.dateAdded, coverOf(book.coverBytes, book.cover, int(id)), book.hidden ? 1 : 0 });
        }
        // Audiobook ids restart at 1, whatever the number of books.
        id = 0;
        for (const AudiobookEntry& audiobook : audiobooks) {
            ++id;
            writer.execute(QStringLiteral("INSERT INTO audible_books (id, asin, title, author, status, date_added, "
                                          "cover_data) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                { id, QStringLiteral("FIXTURE%1").arg(id), audiobook.title, audiobook.author, audiobook.status,
                    audiobook.dateAdded, coverOf(audiobook.coverBytes, audiobook.cover, int(id)) });
        }
    });
    return library;
}

}
