/*
 * Records where each library field value came from, one field_provenance row per entity, field and
 * source, storing only a SHA-256 hex digest of the value's text. recordAudibleProvenance turns an
 * Audible item into named text fields, leaving out optional ones that are absent, and hands them
 * to recordProvenance. recordProvenance upserts one row per field through the database it is
 * given.
 */
#include "library_store.h"

#include "number_text.h"
#include "sha256.h"

namespace {

// A key is made once; later writes keep its first time and never lower the applied flag.
const QString upsertProvenance = QStringLiteral(
    "INSERT INTO field_provenance (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at,"
    " last_value_hash, applied) VALUES (?, ?, ?, ?, datetime('now'), datetime('now'), ?, ?)"
    " ON CONFLICT (entity_kind, entity_id, field_name, source) DO UPDATE SET"
    " last_seen_at = excluded.last_seen_at, last_value_hash = excluded.last_value_hash,"
    " applied = max(field_provenance.applied, excluded.applied)");

// The digest is taken over the UTF-8 bytes, so equal text always gives the same stored hash.
QString digestOf(const QString& value)
{
    return Sha256::hex(value.toUtf8());
}

}

void LibraryStore::recordProvenance(const QString& entityKind, qint64 entityID, const QMap<QString, QString>& fields,
    const QString& source, bool applied, SQLiteDatabase& database)
{
    // QMap iterates in ascending name order, so rows are written in field-name order.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Each field is a separate upsert, and an empty map writes nothing; the applied flag is
        // bound as 1 or 0.
        database.execute(
            upsertProvenance, { entityKind, entityID, it.key(), source, digestOf(it.value()), applied ? 1 : 0 });
    }
}

void LibraryStore::recordAudibleProvenance(
    const AudibleLibraryItem& item, qint64 entityID, bool applied, SQLiteDatabase& database)
{
    // These five fields are recorded for every item; for example, ownedIndefinitely true becomes
    // the text "1".
    QMap<QString, QString> fields {
        { QStringLiteral("asin"), item.asin },
        { QStringLiteral("title"), item.title },
        { QStringLiteral("status"), item.derivedStatus() },
        { QStringLiteral("listening_progress"), shortestNumberText(item.listeningProgress) },
        { QStringLiteral("audible_owned"), item.ownedIndefinitely ? QStringLiteral("1") : QStringLiteral("0") },
    };
    // An absent optional adds no entry at all, so no provenance row for that field is created or
    // refreshed.
    const auto addPresent = [&](const QString& name, const auto& value) {
        if (value)
            fields.insert(name, *value);
    };
    // Turns an optional int into decimal text and keeps absence; for example, 7 becomes "7".
    const auto number = [](const std::optional<int>& value) {
        return value ? std::optional<QString>(QString::number(*value)) : std::nullopt;
    };
    addPresent(QStringLiteral("author"), item.author);
    addPresent(QStringLiteral("narrator"), item.narrator);
    addPresent(QStringLiteral("series"), item.series);
    addPresent(QStringLiteral("book_number"), number(item.bookNumber));
    // The cover address is hashed in its fully encoded form.
    addPresent(QStringLiteral("cover_url"),
        item.coverURL ? std::optional<QString>(item.coverURL->toString(QUrl::FullyEncoded)) : std::nullopt);
    addPresent(QStringLiteral("description"), item.summary);
    addPresent(QStringLiteral("runtime_minutes"), number(item.runtimeMinutes));
    addPresent(QStringLiteral("release_date"), item.releaseDate);
    addPresent(QStringLiteral("purchase_date"), item.purchaseDate);
    // Every field here is recorded under entity kind "audiobook" and source "audible".
    recordProvenance(QStringLiteral("audiobook"), entityID, fields, QStringLiteral("audible"), applied, database);
}
