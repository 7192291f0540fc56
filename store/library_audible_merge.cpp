// Brings the user's Audible library into audible_books: one all-or-nothing merge that matches each
// item by ASIN, or by title and author, and fills matched audiobooks without overwriting them.
#include "library_store.h"

#include "date_parser.h"
#include "failure_injector.h"
#include "import_validator.h"
#include "reliability_error.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace {

// The stage is a temporary table that only this connection sees. Dropping it first clears one left
// by an earlier merge that ended before its own drop. The asin primary key makes an exactly
// repeated ASIN fail its insert.
const QString createStage = QStringLiteral(
    "DROP TABLE IF EXISTS temp.quorvel_audible_stage;\n"
    "CREATE TEMP TABLE quorvel_audible_stage (\n"
    "    asin TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL,\n"
    "    status TEXT NOT NULL\n"
    ");");

const QString insertStage = QStringLiteral("INSERT INTO quorvel_audible_stage (asin, title, status) VALUES (?, ?, ?)");
const QString countStage = QStringLiteral("SELECT COUNT(*) FROM quorvel_audible_stage");
const QString dropStage = QStringLiteral("DROP TABLE IF EXISTS temp.quorvel_audible_stage");

// Every audiobook is read once per merge; titles and authors are then normalized in memory, not in
// SQL.
const QString selectCandidates = QStringLiteral("SELECT id, asin, title, author FROM audible_books");

// What the library holds wins; a title is only filled where it is empty. Progress and
// ownership never go down, and a finished or abandoned audiobook keeps its status.
const QString updateMatched = QStringLiteral(
    "UPDATE audible_books SET\n"
    "    author = CASE WHEN author IS NOT NULL AND author <> '' THEN author ELSE ? END,\n"
    "    narrator = CASE WHEN narrator IS NOT NULL AND narrator <> '' THEN narrator ELSE ? END,\n"
    "    series = CASE WHEN series IS NOT NULL AND series <> '' THEN series ELSE ? END,\n"
    "    book_number = COALESCE(book_number, ?),\n"
    "    cover_url = CASE WHEN cover_url IS NOT NULL AND cover_url <> '' THEN cover_url ELSE ? END,\n"
    "    audible_url = CASE WHEN audible_url IS NOT NULL AND audible_url <> '' THEN audible_url ELSE ? END,\n"
    "    description = CASE WHEN description IS NOT NULL AND description <> '' THEN description ELSE ? END,\n"
    "    runtime_minutes = COALESCE(runtime_minutes, ?),\n"
    "    release_date = CASE WHEN release_date IS NOT NULL AND release_date <> '' THEN release_date ELSE ? END,\n"
    "    purchase_date = CASE WHEN purchase_date IS NOT NULL AND purchase_date <> '' THEN purchase_date ELSE ? END,\n"
    "    average_rating = COALESCE(average_rating, ?),\n"
    "    performance_rating = COALESCE(performance_rating, ?),\n"
    "    story_rating = COALESCE(story_rating, ?),\n"
    "    review_count = COALESCE(review_count, ?),\n"
    "    listening_progress = MAX(COALESCE(listening_progress, 0), ?),\n"
    "    audible_owned = MAX(COALESCE(audible_owned, 0), ?),\n"
    "    status = CASE\n"
    "        WHEN status IN ('read', 'did-not-finish') THEN status\n"
    "        WHEN ? = 'read' THEN ?\n"
    "        WHEN status = 'reading' AND ? = 'to-read' THEN 'reading'\n"
    "        ELSE ?\n"
    "    END,\n"
    "    finished_at = CASE\n"
    "        WHEN finished_at IS NOT NULL THEN finished_at\n"
    "        WHEN ? = 'read' THEN COALESCE(?, datetime('now'))\n"
    "        ELSE finished_at\n"
    "    END,\n"
    "    last_audible_sync = datetime('now'),\n"
    "    date_synced = datetime('now')\n"
    "WHERE id = ?");

// notes starts as an empty text, and date_synced and last_audible_sync take the current time;
// date_added and finished_at are bound by the caller.
const QString insertNew = QStringLiteral(
    "INSERT INTO audible_books (asin, title, author, narrator, series, book_number, cover_url, audible_url,\n"
    "    date_added, date_synced, finished_at, description, status, notes, runtime_minutes, release_date,\n"
    "    purchase_date, average_rating, performance_rating, story_rating, review_count, listening_progress,\n"
    "    audible_owned, last_audible_sync)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'), ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))");

// An absent URL is bound as SQL NULL; a present one is bound as its fully encoded text.
SQLiteValue urlText(const std::optional<QUrl>& url)
{
    return url ? SQLiteValue(url->toString(QUrl::FullyEncoded)) : SQLiteValue();
}

// Example: "Smith, A.B." and "A. B. Smith" both normalize to the words {smith, a, b}, so their
// order and punctuation don't matter.
QSet<QString> authorWords(const std::optional<QString>& author)
{
    const QStringList words = LibraryStore::normalizedText(author.value_or(QString())).split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

// With no author on either side the titles alone decide.
bool authorsAgree(const QSet<QString>& stored, const QSet<QString>& offered)
{
    // One shared word is enough: "Ann Lee" agrees with "Lee".
    return stored.isEmpty() || offered.isEmpty() || stored.intersects(offered);
}

// The audiobooks an item may match, in row order, with each title and author normalized once:
// normalizing while comparing would cost a merge of thousands of items millions of folds.
class Candidates final {
public:
    // Rows come in whatever order SQLite returns for this unordered select, and that order decides
    // which of several same-title audiobooks an item matches.
    explicit Candidates(SQLiteDatabase& database)
    {
        const SQLiteRows rows = database.query(selectCandidates);
        m_entries.reserve(size_t(rows.size()));
        for (const SQLiteRow& row : rows) {
            append(row.value(u"id").intValue().value_or(0), row.string(u"asin", QString()),
                row.string(u"title", QString()), row.optionalString(u"author"));
        }
    }

    void append(qint64 id, const QString& asin, const QString& title, const std::optional<QString>& author)
    {
        // The index is taken before push_back, so it names the entry being added.
        const qsizetype index = qsizetype(m_entries.size());
        m_entries.push_back({ id, authorWords(author) });
        // When two audiobooks share an ASIN, the first one appended keeps it.
        if (!m_byAsin.contains(asin))
            m_byAsin.insert(asin, index);
        // A title of only punctuation or symbols says nothing about which book it is.
        const QString key = LibraryStore::normalizedText(title);
        if (!key.isEmpty())
            m_byTitle[key].append(index);
    }

    // The id of the audiobook the item belongs to: the one with its ASIN, else the first in
    // row order whose title and author agree with the item's.
    std::optional<qint64> match(const AudibleLibraryItem& item) const
    {
        // The ASIN lookup is exact, with no trimming or normalization, and it wins even when the
        // title and author differ.
        if (const auto found = m_byAsin.constFind(item.asin); found != m_byAsin.cend())
            return m_entries[size_t(*found)].id;
        const auto sameTitle = m_byTitle.constFind(LibraryStore::normalizedText(item.title));
        if (sameTitle == m_byTitle.cend())
            return std::nullopt;
        const QSet<QString> offered = authorWords(item.author);
        // Same-title entries are tried in the order they were appended, so the first whose authors
        // agree is the match.
        for (const qsizetype index : *sameTitle) {
            const Entry& entry = m_entries[size_t(index)];
            if (authorsAgree(entry.authorWords, offered))
                return entry.id;
        }
        return std::nullopt;
    }

private:
    struct Entry {
        qint64 id;
        QSet<QString> authorWords;
    };

    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_byAsin;
    QHash<QString, QList<qsizetype>> m_byTitle;
};

// Binds values in the order of updateMatched's placeholders. status fills the four placeholders in
// the status CASE and one in finished_at. purchaseDate follows as the finish time, and the id
// comes last. Example: a stored 'reading' audiobook offered as 'read' becomes 'read', and an empty
// finished_at takes the purchase date, or now when there is none.
bool refreshMatched(const AudibleLibraryItem& item, const QString& status, qint64 id, SQLiteDatabase& database)
{
    const qint64 changed = database.execute(updateMatched,
        { item.author, item.narrator, item.series, item.bookNumber, urlText(item.coverURL), urlText(item.audibleURL),
            item.summary, item.runtimeMinutes, item.releaseDate, item.purchaseDate, item.averageRating,
            item.performanceRating, item.storyRating, item.reviewCount, item.listeningProgress,
            item.ownedIndefinitely ? 1 : 0, status, status, status, status, status, item.purchaseDate, id });
    // No changed row (the id is gone) is not counted as refreshed, though the caller still records
    // provenance for it.
    return changed > 0;
}

qint64 insertItem(const AudibleLibraryItem& item, const QString& status, SQLiteDatabase& database)
{
    // One instant for both, so a finished title added today was added and finished at once.
    const QString addedAt = item.purchaseDate ? *item.purchaseDate : DateParser::timestampNow();
    database.execute(insertNew,
        { item.asin, item.title, item.author, item.narrator, item.series, item.bookNumber, urlText(item.coverURL),
            urlText(item.audibleURL), addedAt, item.isFinished ? SQLiteValue(addedAt) : SQLiteValue(), item.summary,
            status, item.runtimeMinutes, item.releaseDate, item.purchaseDate, item.averageRating,
            item.performanceRating, item.storyRating, item.reviewCount, item.listeningProgress,
            item.ownedIndefinitely ? 1 : 0 });
    // last_insert_rowid is per connection, so it names the row just inserted here; a missing value
    // reads as 0.
    const std::optional<SQLiteValue> id = database.scalar(QStringLiteral("SELECT last_insert_rowid()"));
    return id ? id->intValue().value_or(0) : 0;
}

// Removes the marks that decomposition splits off letters (accents, cedillas, dots).
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text, UErrorCode& status)
{
    // NFD splits accents into separate code points. On an ICU failure the text comes back
    // unchanged with status failed, which normalizedText checks.
    const icu::UnicodeString decomposed = icu::Normalizer2::getNFDInstance(status)->normalize(text, status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString bare;
    for (int32_t at = 0; at < decomposed.length();) {
        const UChar32 c = decomposed.char32At(at);
        // Only nonspacing marks are dropped; spacing and enclosing marks stay. Example: "é"
        // decomposes to "e" plus U+0301 and leaves "e".
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
        at += U16_LENGTH(c);
    }
    // Recomposing leaves any sequences that remain in NFC.
    return icu::Normalizer2::getNFCInstance(status)->normalize(bare, status);
}

}

// Builds the key that titles and author words are compared by. "&" becomes "and", case is folded
// and diacritics are stripped. Each run of letters, marks and digits becomes a word, and single
// spaces join the words; every other character only separates them. Example: "Café & Crème: Vol.
// 2!" gives "cafe and creme vol 2". A text of only punctuation gives an empty key.
QString LibraryStore::normalizedText(const QString& text)
{
    QString replaced = text;
    replaced.replace(u'&', QStringLiteral(" and "));

    icu::UnicodeString folded(reinterpret_cast<const char16_t*>(replaced.constData()), int32_t(replaced.size()));
    // Lower-casing in the user's locale first lets a locale's own letters (a Turkish dotted I) fold
    // its way; full case folding then also joins forms like ß and ss.
    folded.toLower(icu::Locale::getDefault()).foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString bare = withoutDiacritics(folded, status);
    // If ICU fails, the folded text keeps its diacritics rather than being lost.
    const icu::UnicodeString& source = U_SUCCESS(status) ? bare : folded;

    QString result;
    result.reserve(source.length());
    bool inWord = false;
    // The slice units + at of length copies the whole code point, surrogate pairs included.
    const char16_t* units = source.getBuffer();
    for (int32_t at = 0; at < source.length();) {
        const UChar32 c = source.char32At(at);
        const int32_t length = U16_LENGTH(c);
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) {
            inWord = false;
        } else {
            // A space goes only between two words, never at the start, at the end or twice in a
            // row.
            if (!inWord && !result.isEmpty())
                result.append(u' ');
            inWord = true;
            result.append(QStringView(units + at, length));
        }
        at += length;
    }
    return result;
}

void LibraryStore::stageAudibleItems(const QList<AudibleLibraryItem>& items, SQLiteDatabase& database)
{
    database.executeScript(createStage);
    for (const AudibleLibraryItem& item : items)
        database.execute(insertStage, { item.asin, item.title, item.derivedStatus() });
    const std::optional<SQLiteValue> staged = database.scalar(countStage);
    // A count other than the item count means rows were lost or merged on the way in, so the merge
    // stops before any audiobook is touched.
    if (!staged || staged->intValue() != qint64(items.size()))
        throw QuorvelReliabilityError::invalidImport(QStringLiteral("the staged Audible record count did not match"));
}

AudibleSyncResult LibraryStore::mergeAudibleLibraryItems(const QList<AudibleLibraryItem>& items)
{
    // Validation runs before the writable database is requested, so a bad batch is refused without
    // touching the library.
    QuorvelImportValidator::validateAudible(items);
    SQLiteDatabase& database = requireWritableDatabase();

    int added = 0;
    int refreshed = 0;
    database.immediateTransaction([&] {
        stageAudibleItems(items, database);
        // A crash at this point leaves only the temporary stage behind; no audiobook row has
        // changed yet.
        QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::audibleAfterStaging);

        // Candidates are read inside the transaction, after staging, so they reflect the library
        // as it stands under this write.
        Candidates candidates(database);
        for (const AudibleLibraryItem& item : items) {
            const QString status = item.derivedStatus();
            if (const std::optional<qint64> matched = candidates.match(item)) {
                if (refreshMatched(item, status, *matched, database))
                    ++refreshed;
                recordAudibleProvenance(item, *matched, false, database);
            } else {
                const qint64 id = insertItem(item, status, database);
                ++added;
                recordAudibleProvenance(item, id, true, database);
                // A newly added audiobook joins the candidates at once, so a later item with the
                // same title and author updates it instead of adding a second row.
                candidates.append(id, item.asin, item.title, item.author);
            }
        }
        database.executeScript(dropStage);
    });
    // The total counts every item; items that matched but changed no row fall under neither added
    // nor refreshed.
    return { int(items.size()), added, refreshed };
}
