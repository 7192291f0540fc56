/*
 * Builds Book and Audiobook records with every field set, where the text fields that identify a
 * record carry the id. Tests that compare records get distinct values per id, plus non-ASCII text
 * and multi-line text.
 */
#pragma once

#include "library_records.h"

#include <QByteArray>
#include <QString>

// Library records with every field filled, distinct per id, for tests that need realistic values.
namespace SampleRecords {

// The id goes into the text fields: id 3 gives goodreadsID "gr-3" and isbn "9780000003". Even ids
// are hidden. The default cover is a fixed short byte array; pass other bytes to test cover
// handling.
inline Book book(qint64 id, QByteArray cover = QByteArray("\x89PNG\r\n\x1a\n", 8))
{
    const QString n = QString::number(id);
    return Book {
        .id = id,
        .goodreadsID = "gr-" + n,
        .title = "Title " + n + " – Ünïcode 📚",
        .author = "Author " + n,
        .isbn = "978000000" + n,
        .shelf = "read",
        .userRating = 4,
        .averageRating = 3.87,
        .numberOfPages = 320,
        .summary = "A summary\nover two lines.",
        .goodreadsURL = QUrl("https://www.goodreads.com/book/show/" + n),
        .publishedYear = 1999,
        .coverURL = QUrl("https://covers.example.com/" + n + ".jpg"),
        .goodreadsImageURL = QUrl("https://images.example.com/" + n + "._SX98_.jpg"),
        .coverData = std::move(cover),
        .readAt = "2024-03-05",
        .dateAdded = "2023-01-01 10:00:00",
        .dateSynced = "2024-03-06T08:00:00.000Z",
        .dateModified = "2024-03-07 09:30:00",
        .notes = "notes " + n,
        .tags = { "fiction", "favourites" },
        .isHidden = id % 2 == 0,
    };
}

// Only asin, title, author, narrator and the two URLs depend on the id, so id 7 gives asin "B07".
// notes is left as an empty QString, and every other field is the same for every id.
inline Audiobook audiobook(qint64 id, QByteArray cover = QByteArray("\xff\xd8\xff\xe0", 4))
{
    const QString n = QString::number(id);
    return Audiobook {
        .id = id,
        .asin = "B0" + n,
        .title = "Audio " + n,
        .author = "Author " + n,
        .narrator = "Narrator " + n,
        .series = "Series",
        .bookNumber = 2,
        .coverURL = QUrl("https://m.media-amazon.example/" + n + ".jpg"),
        .coverData = std::move(cover),
        .audibleURL = QUrl("https://www.audible.example/pd/" + n),
        .dateAdded = "2023-05-01",
        .dateSynced = "2024-01-01 00:00:00",
        .notes = QString(),
        .userRating = 4.5,
        .finishedAt = "2024-02-02",
        .summary = "Summary",
        .status = "read",
        .runtimeMinutes = 615,
        .releaseDate = "2020-10-10",
        .purchaseDate = "2021-01-01",
        .averageRating = 4.6,
        .performanceRating = 4.7,
        .storyRating = 4.4,
        .reviewCount = 12034,
        .listeningProgress = 100,
        .audibleOwned = true,
        .lastAudibleSync = "2024-03-01T12:00:00.000Z",
    };
}

}
