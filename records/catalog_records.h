#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

// Values that carry catalog results, imported titles, new books, artwork requests and publishing outcomes
// between the services, the store and the screens.

// One product found by the Audible catalog search; identified by asin.
struct AudibleCatalogBook final {
    QString asin;
    QString title;
    std::optional<QString> author {};
    std::optional<QString> narrator {};
    std::optional<QString> series {};
    std::optional<qint64> bookNumber {};
    std::optional<QUrl> coverURL {};
    std::optional<QUrl> audibleURL {};
    std::optional<QString> year {};
    std::optional<QString> summary {};

    const QString& id() const { return asin; }

    bool operator==(const AudibleCatalogBook&) const = default;
};

// One work found by the book catalog search; identified by workID.
struct BookCatalogBook final {
    QString workID;
    QString title;
    QString author;
    std::optional<QString> isbn {};
    std::optional<int> numberOfPages {};
    std::optional<int> publishedYear {};
    std::optional<QUrl> coverURL {};

    const QString& id() const { return workID; }

    bool operator==(const BookCatalogBook&) const = default;
};

// One title read from the Audible app's library, ready to be merged.
struct AudibleLibraryItem final {
    QString asin;
    QString title;
    std::optional<QString> author {};
    std::optional<QString> narrator {};
    std::optional<QString> series {};
    std::optional<int> bookNumber {};
    std::optional<QUrl> coverURL {};
    std::optional<QUrl> audibleURL {};
    std::optional<QString> summary {};
    std::optional<int> runtimeMinutes {};
    std::optional<QString> releaseDate {};
    std::optional<QString> purchaseDate {};
    std::optional<double> averageRating {};
    std::optional<double> performanceRating {};
    std::optional<double> storyRating {};
    std::optional<int> reviewCount {};
    double listeningProgress;
    bool isStarted;
    bool isFinished;
    bool ownedIndefinitely;

    // The listening status the library reports: "read" when finished, "reading" when started or
    // partly heard, else "to-read".
    QString derivedStatus() const;

    bool operator==(const AudibleLibraryItem&) const = default;
};

// A book to be added by hand or from the book catalog.
struct ManualBookDraft final {
    QString title;
    QString author;
    std::optional<QString> isbn {};
    QString shelf;
    double userRating;
    std::optional<qint64> numberOfPages {};
    std::optional<QString> summary {};
    std::optional<qint64> publishedYear {};
    QString notes;
    std::optional<QString> sourceID {};
    std::optional<QUrl> sourceCoverURL {};
};

// Whether an artwork request is for a book or an audiobook; text form "book" / "audiobook".
class ArtworkKind final {
public:
    enum Value { book, audiobook };

    constexpr ArtworkKind() = default;
    constexpr ArtworkKind(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<ArtworkKind> fromRawValue(QStringView text);

private:
    Value m_value {};
};

// A title whose cover must be downloaded, or drawn when there is no address.
struct ArtworkRequest final {
    ArtworkKind kind;
    qint64 id;
    QString title;
    std::optional<QUrl> sourceURL {};
    // Which library the row was read from (LibraryStore::libraryInstance()).
    quint64 library {};
};

// The outcome of one publishing run: at most one error per failed channel, local first.
struct PublishResult final {
    bool localSucceeded;
    bool onlineSucceeded;
    std::optional<QUrl> localPath {};
    std::optional<QUrl> siteURL {};
    QStringList errors;
};

size_t qHash(const AudibleCatalogBook& book, size_t seed = 0);
size_t qHash(const BookCatalogBook& book, size_t seed = 0);
size_t qHash(const AudibleLibraryItem& item, size_t seed = 0);
size_t qHash(ArtworkKind kind, size_t seed = 0);
