#pragma once

#include "app_records.h"
#include "library_records.h"

#include <QDateTime>
#include <QList>

// What one publishing run shows: the statistics and the three lists, already chosen and ordered
// by the app model, and the moment the snapshot was taken.
struct PublishingSnapshot final {
    GoodreadsStatistics statistics;
    QList<Book> currentlyReading;
    QList<Book> booksRead;
    QList<Audiobook> ratedAudiobooks;
    QDateTime generatedAt;

    bool operator==(const PublishingSnapshot&) const = default;
};
