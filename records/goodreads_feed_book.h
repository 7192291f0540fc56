#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One book read from a Goodreads shelf feed, as handed to the library's staged import. Optional
// fields start absent; the others have no initialiser, as in the library records.
struct GoodreadsFeedBook final {
    QString goodreadsID;
    QString title;
    QString author;
    std::optional<QString> isbn {};
    QString shelf;
    double userRating;
    std::optional<double> averageRating {};
    std::optional<qint64> numberOfPages {};
    std::optional<QString> summary {};
    QUrl goodreadsURL;
    std::optional<qint64> publishedYear {};
    std::optional<QUrl> coverURL {};
    std::optional<QUrl> goodreadsImageURL {};
    std::optional<QString> readAt {};
    std::optional<QString> dateAdded {};

    bool operator==(const GoodreadsFeedBook&) const = default;
};

size_t qHash(const GoodreadsFeedBook& book, size_t seed = 0);
