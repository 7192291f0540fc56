/*
 * Reads the Audible app's SQLite library into AudibleLibraryItem records and merges them into the
 * program's library store. synchronize takes the library path and bookmark from the store's
 * settings and resolves where it may read. While bookmark access is held, it locates the database
 * with databaseIn, copies it and its write-ahead log into a private temporary folder, and reads
 * that copy through libraryQuery and map. It then backs up, merges and records the sync time
 * through the store actor. JSON columns go through decode, which turns the internal Unreadable
 * exception into an absent or empty value. Two ScopeExit guards remove the snapshot and end
 * bookmark access on every exit, including errors and cancellation.
 */
#include "audible_library_import.h"

#include "audible_catalog_search.h"
#include "audible_snapshot_folder.h"
#include "date_parser.h"
#include "html_text.h"
#include "library_store_actor.h"
#include "private_folder.h"
#include "security_bookmark.h"
#include "service_error.h"
#include "transport_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace AudibleLibraryService {

namespace {

// databaseIn matches this suffix case-sensitively against the access URL's file name to decide
// whether the URL is the database itself rather than a folder to search.
const QString librarySuffix = QStringLiteral("-library.sqlite");

// json_valid guards every json_extract: one malformed document would otherwise fail the whole
// query; such a row counts as not archived with no progress.
const QString libraryQuery = QStringLiteral(
    "SELECT p.asin AS asin, p.title AS title, p.authors AS authors, p.narrators AS narrators, "
    "p.relationships AS relationships, p.productImages AS productImages, "
    "p.publisherSummary AS publisherSummary, p.runtimeLength AS runtimeLength, "
    "p.releaseDate AS releaseDate, p.rating AS rating, l.purchaseDate AS purchaseDate, "
    "COALESCE(CASE WHEN json_valid(l.json_data) THEN json_extract(l.json_data, '$.percentComplete') END, 0) "
    "AS percentComplete, "
    "COALESCE(u.isStarted, 0) AS isStarted, COALESCE(u.isFinished, 0) AS isFinished, "
    "COALESCE(u.customerEntitlements_consumableIndefinitely, 0) AS ownedIndefinitely "
    "FROM library_item l "
    "JOIN products p ON p.asin = l.asin "
    "LEFT JOIN user_products u ON u.asin = l.asin "
    "WHERE p.contentType = 'Product' "
    "AND COALESCE(CASE WHEN json_valid(l.json_data) THEN json_extract(l.json_data, '$.isArchived') END, 0) = 0 "
    "ORDER BY COALESCE(l.purchaseDate, '') ASC, p.title ASC");

// Any shape other than the expected one makes the whole document unreadable.
struct Unreadable final { };

// One element of a product's relationships array. Each field is absent when its member is missing
// or null; map uses the first entry whose type is "series".
struct Relationship final {
    std::optional<QString> relationshipType;
    std::optional<qint64> sort;
    std::optional<QString> title;
};

// The review count plus the averageRating of the overall, performance and story groups, each
// absent on its own when missing.
struct Rating final {
    std::optional<qint64> numberOfReviews;
    std::optional<double> overall;
    std::optional<double> performance;
    std::optional<double> story;
};

// Missing and null members are absent; a member of another type is Unreadable.
std::optional<QJsonValue> member(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

// An empty string comes back as an empty value, not as absent; a number, bool, array or object
// throws Unreadable.
std::optional<QString> textMember(const QJsonObject& object, const QString& key)
{
    const auto value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        throw Unreadable();
    return value->toString();
}

// Only whole JSON numbers within int range pass, even though the result is qint64. For example,
// 3.0 gives 3, while 3.5 or 3e10 throw Unreadable and so discard the whole relationships list or
// rating.
std::optional<qint64> integerMember(const QJsonObject& object, const QString& key)
{
    const auto value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        throw Unreadable();
    const double number = value->toDouble();
    if (number != std::trunc(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        throw Unreadable();
    return qint64(number);
}

QJsonObject asObject(const QJsonValue& value)
{
    if (!value.isObject())
        throw Unreadable();
    return value.toObject();
}

// The group key is missing or null, or its averageRating is missing or null: absent. A group that
// is not an object, or an average that is not a number: Unreadable. For example,
// {"overall":{"averageRating":4.5}} read with "overall" gives 4.5.
std::optional<double> averageRatingOf(const QJsonObject& rating, const QString& key)
{
    const auto group = member(rating, key);
    if (!group)
        return std::nullopt;
    const auto average = member(asObject(*group), QStringLiteral("averageRating"));
    if (!average)
        return std::nullopt;
    if (!average->isDouble())
        throw Unreadable();
    return average->toDouble();
}

// The document's root, or absent when the text is absent, empty or no JSON.
template <class Result, class Reader>
std::optional<Result> decode(const std::optional<QString>& text, Reader reader)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // Wraps the parsed array or object in one QJsonValue so each reader checks the shape it
    // expects. An Unreadable thrown anywhere inside reader discards everything it had built.
    const QJsonValue root = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    try {
        return reader(root);
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

// A single element that is not an object makes the whole array unreadable, not just that element.
QList<QJsonObject> objectsOf(const QJsonValue& root)
{
    if (!root.isArray())
        throw Unreadable();
    QList<QJsonObject> objects;
    for (const QJsonValue& element : root.toArray())
        objects.append(asObject(element));
    return objects;
}

// A contributor without a name keeps its place as an absent entry; joinedNames drops it later. An
// unreadable column gives an empty list.
QList<std::optional<QString>> decodeNames(const std::optional<QString>& text)
{
    return decode<QList<std::optional<QString>>>(text, [](const QJsonValue& root) {
        QList<std::optional<QString>> names;
        for (const QJsonObject& contributor : objectsOf(root))
            names.append(textMember(contributor, QStringLiteral("name")));
        return names;
    }).value_or(QList<std::optional<QString>>());
}

QList<Relationship> decodeRelationships(const std::optional<QString>& text)
{
    return decode<QList<Relationship>>(text, [](const QJsonValue& root) {
        QList<Relationship> relationships;
        for (const QJsonObject& object : objectsOf(root)) {
            relationships.append({ textMember(object, QStringLiteral("relationshipType")),
                integerMember(object, QStringLiteral("sort")), textMember(object, QStringLiteral("title")) });
        }
        return relationships;
    }).value_or(QList<Relationship>());
}

std::optional<Rating> decodeRating(const std::optional<QString>& text)
{
    return decode<Rating>(text, [](const QJsonValue& root) {
        const QJsonObject object = asObject(root);
        return Rating { integerMember(object, QStringLiteral("numberOfReviews")),
            averageRatingOf(object, QStringLiteral("overall")), averageRatingOf(object, QStringLiteral("performance")),
            averageRatingOf(object, QStringLiteral("story")) };
    });
}

// Key and text pairs from a JSON object; largestImage reads the keys as sizes. Null values are
// skipped, but any other non-string value makes the whole object unreadable and gives an empty
// list.
QList<std::pair<QString, QString>> decodeImages(const std::optional<QString>& text)
{
    using Images = QList<std::pair<QString, QString>>;
    return decode<Images>(text, [](const QJsonValue& root) {
        const QJsonObject object = asObject(root);
        Images images;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isNull())
                continue;
            if (!it.value().isString())
                throw Unreadable();
            images.append({ it.key(), it.value().toString() });
        }
        return images;
    }).value_or(Images());
}

// Drops absent and empty names and joins the rest with ", ". For example, ["Ann", absent, "",
// "Bo"] gives "Ann, Bo"; a list with nothing left gives absent.
std::optional<QString> joinedNames(const QList<std::optional<QString>>& names)
{
    QStringList kept;
    for (const auto& name : names) {
        if (name && !name->isEmpty())
            kept.append(*name);
    }
    return kept.isEmpty() ? std::nullopt : std::optional(kept.join(QStringLiteral(", ")));
}

// Keys must parse as base-10 integers, and values must be non-empty, strictly valid URLs; other
// entries are skipped. The first usable entry is always taken, whatever its size. After that, only
// a strictly larger size replaces it, so on equal sizes the earlier entry wins. For example,
// {"500": a, "1024": b} gives b.
std::optional<QUrl> largestImage(const QList<std::pair<QString, QString>>& images)
{
    std::optional<QUrl> best;
    qint64 bestSize = 0;
    for (const auto& [key, value] : images) {
        bool isNumber = false;
        const qint64 size = key.toLongLong(&isNumber, 10);
        const QUrl url(value, QUrl::StrictMode);
        if (!isNumber || value.isEmpty() || !url.isValid())
            continue;
        if (!best || size > bestSize) {
            best = url;
            bestSize = size;
        }
    }
    return best;
}

// Out-of-range values become absent rather than being truncated.
std::optional<int> toInt(std::optional<qint64> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// Only a stored 1 counts as true; 0, 2 or -1 give false.
bool isExactlyOne(const SQLiteRow& row, QAnyStringView name)
{
    return row.value(name).intValue() == 1;
}

// A URL already ending in librarySuffix is returned as is, without checking that the file exists.
// Otherwise the URL must be a readable folder, and its entries, not descending into subfolders,
// are handed to bestLibraryDatabase, which does the name filtering.
std::optional<QString> databaseIn(const QUrl& access)
{
    if (access.fileName().endsWith(librarySuffix, Qt::CaseSensitive))
        return access.toLocalFile();
    const QFileInfo info(access.toLocalFile());
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    QList<QUrl> entries;
    for (const QFileInfo& entry :
        QDir(info.filePath()).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        entries.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    const auto best = bestLibraryDatabase(entries);
    return best ? std::optional(best->toLocalFile()) : std::nullopt;
}

// Runs its action when the scope ends, however it ends.
template <class Action>
class ScopeExit final {
public:
    explicit ScopeExit(Action action)
        : m_action(std::move(action))
    {
    }
    ~ScopeExit() { m_action(); }
    // Copying is forbidden so that the action cannot run twice from two copies.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action m_action;
};

// The integrity check runs before any query, so a damaged copy fails with a clear message instead
// of producing partial rows. Rows without an asin or title are dropped. The rest keep the query's
// order: purchase date ascending, with missing dates first because they become '', then title.
QList<AudibleLibraryItem> readLibrary(const QString& database)
{
    SQLiteDatabase connection(database, false);
    if (!connection.quickCheck())
        throw ServiceError::message(QStringLiteral("Audible’s local library did not pass its integrity check."));
    QList<AudibleLibraryItem> items;
    for (const SQLiteRow& row : connection.query(libraryQuery)) {
        if (auto item = map(row))
            items.append(std::move(*item));
    }
    return items;
}

}

LibrarySnapshot makeReadableSnapshot(const QString& database)
{
    const QString folder = QDir(QDir::tempPath()).filePath(AudibleSnapshotFolder::newName());
    // The folder is made before any copy. If it cannot be made, the error leaves nothing on disk
    // to remove.
    makePrivateFolder(folder);
    const QString copy = QDir(folder).filePath(QFileInfo(database).fileName());

    // On failure, the whole folder is removed here. The caller's cleanup guard exists only once a
    // snapshot has been returned, so nothing else would delete it.
    const auto copyFile = [&folder](const QString& from, const QString& to) {
        QFile source(from);
        if (!source.copy(to)) {
            const QString reason = source.errorString();
            QDir(folder).removeRecursively();
            throw ServiceError::message(
                QStringLiteral("Quorvel could not create a read-only snapshot of Audible’s library: ") + reason);
        }
    };
    copyFile(database, copy);
    // The write-ahead log holds changes not yet checkpointed into the main file. Copying it beside
    // the copy lets readers of the snapshot see the app's latest writes.
    const QString wal = database + QStringLiteral("-wal");
    if (QFileInfo::exists(wal))
        copyFile(wal, copy + QStringLiteral("-wal"));
    return { folder, copy };
}

// The JSON columns are decoded on their own. An unreadable authors, images, relationships or
// rating value only leaves its fields empty and never drops the row.
std::optional<AudibleLibraryItem> map(const SQLiteRow& row)
{
    const QString asin = row.string(u"asin");
    const QString title = row.string(u"title");
    if (asin.isEmpty() || title.isEmpty())
        return std::nullopt;

    const auto relationships = decodeRelationships(row.optionalString(u"relationships"));
    const auto rating = decodeRating(row.optionalString(u"rating"));

    AudibleLibraryItem item {
        .asin = asin,
        .title = title,
        .author = joinedNames(decodeNames(row.optionalString(u"authors"))),
        .narrator = joinedNames(decodeNames(row.optionalString(u"narrators"))),
        .coverURL = largestImage(decodeImages(row.optionalString(u"productImages"))),
        .audibleURL = AudibleService::productPageURL(asin),
        .runtimeMinutes = toInt(row.value(u"runtimeLength").intValue()),
        .releaseDate = row.optionalString(u"releaseDate"),
        .purchaseDate = row.optionalString(u"purchaseDate"),
        .listeningProgress = 0,
        .isStarted = isExactlyOne(row, u"isStarted"),
        .isFinished = isExactlyOne(row, u"isFinished"),
        .ownedIndefinitely = isExactlyOne(row, u"ownedIndefinitely"),
    };

    // The relationship type is compared ignoring case, so "Series" and "SERIES" both match. A sort
    // value outside int range leaves the book number absent while keeping the series title.
    const auto series = std::find_if(relationships.begin(), relationships.end(), [](const Relationship& entry) {
        return entry.relationshipType
            && entry.relationshipType->compare(QLatin1StringView("series"), Qt::CaseInsensitive) == 0;
    });
    if (series != relationships.end()) {
        item.series = series->title;
        item.bookNumber = toInt(series->sort);
    }

    // The publisher summary is stored as HTML and converted to plain text. A summary that is empty
    // after trimming leaves item.summary unset.
    const QString summary = HTMLText::plainText(row.string(u"publisherSummary")).trimmed();
    if (!summary.isEmpty())
        item.summary = summary;

    // An absent rating, from an empty or unreadable column, leaves all four rating fields at their
    // defaults.
    if (rating) {
        item.averageRating = rating->overall;
        item.performanceRating = rating->performance;
        item.storyRating = rating->story;
        item.reviewCount = toInt(rating->numberOfReviews);
    }

    // NaN becomes 0 and other values are clamped to 0–100. For example, 134.2 gives 100 and -5
    // gives 0.
    const double progress = row.optionalDouble(u"percentComplete").value_or(0);
    item.listeningProgress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 100.0);
    return item;
}

AudibleSyncResult synchronize(LibraryStoreActor& store, const QStringList& applicationPaths, const CancellationToken& cancellation)
{
    // Cancellation is only checked between steps. A copy, read or store call already running is
    // not interrupted by it.
    const auto stopIfCancelled = [&cancellation] {
        if (cancellation.isCancelled())
            throw TransportError(TransportError::Kind::cancelled);
    };
    stopIfCancelled();
    // The settings are read through the store actor, blocking until the result arrives.
    const QMap<QString, QString> settings = store.run([](LibraryStore& library) { return library.settings(); }).result();
    const auto setting = [&settings](const QString& key) {
        const auto found = settings.constFind(key);
        return found == settings.cend() ? std::nullopt : std::optional(*found);
    };
    const auto libraryPath = setting(QStringLiteral("audibleLibraryPath"));
    const auto bookmark = setting(QStringLiteral("audibleLibraryBookmark"));

    // The access URL is resolved first, but the user sees the missing-app error before the
    // missing-access one.
    const auto access = resolvedAccessURL(libraryPath, bookmark);
    if (!availability(libraryPath, bookmark, applicationPaths).isInstalled())
        throw ServiceError::message(
            QStringLiteral("Install Audible from the Mac App Store, open it, and sign in before syncing."));
    if (!access)
        throw ServiceError::message(QStringLiteral(
            "Quorvel found Audible, but needs access to its local library. Use Grant Access in Settings."));

    const QString accessPath = access->toLocalFile();
    // Only a successful start is paired with stopAccessing; a failed start is not undone.
    const bool accessing = QuorvelSecurityBookmark::startAccessing(accessPath);
    // Declared before the snapshot guard, so it is destroyed after it. The snapshot folder is
    // removed while access is still held, then access ends.
    const ScopeExit endAccess([&] {
        if (accessing)
            QuorvelSecurityBookmark::stopAccessing(accessPath);
    });

    // The database is located only while access is active, because the folder may be readable only
    // under the bookmark.
    const auto database = databaseIn(*access);
    if (!database)
        throw ServiceError::message(
            QStringLiteral("The selected Audible folder does not contain the local library database."));

    stopIfCancelled();
    const LibrarySnapshot snapshot = makeReadableSnapshot(*database);
    // From here on, the temporary copy is removed on every exit, including cancellation and errors
    // from the read or the merge.
    const ScopeExit removeSnapshot([&snapshot] { QDir(snapshot.folder).removeRecursively(); });

    stopIfCancelled();
    // The read comes from the copy, never from the live file the app may be writing.
    QList<AudibleLibraryItem> items = readLibrary(snapshot.database);
    stopIfCancelled();
    // The backup finishes before the merge starts, so it holds the library as it was before this
    // import.
    store.run([](LibraryStore& library) { library.backUpDatabaseIfDue(); }).waitForFinished();
    stopIfCancelled();
    // The items are moved into the store task, and result() blocks until the merge is done or
    // rethrows its error.
    const AudibleSyncResult result
        = store.run([items = std::move(items)](LibraryStore& library) { return library.mergeAudibleLibraryItems(items); })
              .result();
    // The time is taken and recorded only after the merge returned without throwing; no
    // cancellation check sits between the two.
    const QString syncedAt = DateParser::timestampNow();
    store.run([syncedAt](LibraryStore& library) { library.setSetting(QStringLiteral("audibleLastSync"), syncedAt); })
        .waitForFinished();
    return result;
}

}
