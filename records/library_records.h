#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// The values in which the library travels through the program. Dates stay as the text that was stored
// or received; DateParser turns them into instants where needed. Equality and hashing cover every field.
// The keyed form (encoded/decoded) is the launch cache's: keys are the field names, absent fields are
// left out, and decoding throws PropertyListError for a missing required key or a value of the wrong type.
// Optional fields start absent; the others have no initialiser, so leaving one out of a designated
// initialiser draws a warning.

// One book of the library; identified by id.
struct Book final {
    qint64 id {};
    QString goodreadsID;
    QString title;
    QString author;
    std::optional<QString> isbn {};
    QString shelf;
    double userRating {};
    std::optional<double> averageRating {};
    std::optional<qint64> numberOfPages {};
    std::optional<QString> summary {};
    std::optional<QUrl> goodreadsURL {};
    std::optional<qint64> publishedYear {};
    std::optional<QUrl> coverURL {};
    std::optional<QUrl> goodreadsImageURL {};
    std::optional<QByteArray> coverData {};
    std::optional<QString> readAt {};
    std::optional<QString> dateAdded {};
    std::optional<QString> dateSynced {};
    std::optional<QString> dateModified {};
    QString notes;
    QStringList tags;
    bool isHidden {};
    // Which library the row was read from (LibraryStore::libraryInstance()); not stored.
    quint64 library {};

    // When the book was finished, else added, else the distant past.
    QDateTime recencyDate() const;

    QVariantMap encoded() const;
    static Book decoded(const QVariantMap& container);

    bool operator==(const Book&) const = default;
};

// One audiobook of the library; identified by id.
struct Audiobook final {
    qint64 id {};
    QString asin;
    QString title;
    std::optional<QString> author {};
    std::optional<QString> narrator {};
    std::optional<QString> series {};
    std::optional<qint64> bookNumber {};
    std::optional<QUrl> coverURL {};
    std::optional<QByteArray> coverData {};
    std::optional<QUrl> audibleURL {};
    std::optional<QString> dateAdded {};
    std::optional<QString> dateSynced {};
    QString notes;
    std::optional<double> userRating {};
    std::optional<QString> finishedAt {};
    std::optional<QString> summary {};
    QString status;
    std::optional<int> runtimeMinutes {};
    std::optional<QString> releaseDate {};
    std::optional<QString> purchaseDate {};
    std::optional<double> averageRating {};
    std::optional<double> performanceRating {};
    std::optional<double> storyRating {};
    std::optional<int> reviewCount {};
    std::optional<double> listeningProgress {};
    bool audibleOwned {};
    std::optional<QString> lastAudibleSync {};
    // Which library the row was read from (LibraryStore::libraryInstance()); not stored.
    quint64 library {};

    // When the title was finished, else added, else the distant past.
    QDateTime recencyDate() const;

    QVariantMap encoded() const;
    static Audiobook decoded(const QVariantMap& container);

    bool operator==(const Audiobook&) const = default;
};

// A tag with the number of books that carry it; identified by the tag.
struct TagCount final {
    QString tag;
    int count;

    const QString& id() const { return tag; }

    QVariantMap encoded() const;
    static TagCount decoded(const QVariantMap& container);

    bool operator==(const TagCount&) const = default;
};

size_t qHash(const Book& book, size_t seed = 0);
size_t qHash(const Audiobook& audiobook, size_t seed = 0);
size_t qHash(const TagCount& tagCount, size_t seed = 0);

// Hashing of records field by field, in order. An absent optional hashes apart from every present value.
namespace RecordHash {

template <class T> size_t field(size_t seed, const T& value)
{
    // The mixing step of boost::hash_combine.
    return seed ^ (qHash(value) + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

template <class T> size_t field(size_t seed, const std::optional<T>& value)
{
    seed = field(seed, value.has_value());
    return value ? field(seed, *value) : seed;
}

template <class... Fields> size_t combine(size_t seed, const Fields&... fields)
{
    ((seed = field(seed, fields)), ...);
    return seed;
}

}
