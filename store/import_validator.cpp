/*
 * Checks a whole batch of Goodreads or Audible records with one template. Each public function
 * passes accessors for the identifier and the title, plus its own three messages. The first check
 * that fails throws invalidImport with that message, before anything reaches the library.
 * Identifiers are compared after trimming and NFC normalization, so two spellings of the same text
 * count as a duplicate.
 */
#include "import_validator.h"

#include "reliability_error.h"

#include <QSet>
#include <QString>

namespace {

struct Messages {
    const char* missingIdentifier;
    const char* duplicateIdentifier;
    const char* missingTitle;
};

[[noreturn]] void refuse(const char* message)
{
    throw QuorvelReliabilityError::invalidImport(QString::fromUtf8(message));
}

// Each check runs over the whole batch before the next, so the message names the first check
// that fails rather than the first bad record.
template <class Record, class Identifier, class Title>
void validate(const QList<Record>& records, Identifier identifier, Title title, const Messages& messages)
{
    // The trimmed identifiers are kept so the duplicate pass reuses them without trimming again.
    QList<QString> identifiers;
    identifiers.reserve(records.size());
    for (const Record& record : records) {
        const QString trimmed = identifier(record).trimmed();
        if (trimmed.isEmpty())
            refuse(messages.missingIdentifier);
        identifiers.append(trimmed);
    }

    // Canonically equivalent texts are the same identifier; letter case still tells them apart.
    QSet<QString> distinct;
    distinct.reserve(identifiers.size());
    for (const QString& trimmed : identifiers)
        distinct.insert(trimmed.normalized(QString::NormalizationForm_C));
    // A set smaller than the list means two identifiers collapsed to one form; an empty batch
    // passes every check.
    if (distinct.size() < identifiers.size())
        refuse(messages.duplicateIdentifier);

    for (const Record& record : records) {
        if (title(record).trimmed().isEmpty())
            refuse(messages.missingTitle);
    }
}

}

namespace QuorvelImportValidator {

void validateGoodreads(const QList<GoodreadsFeedBook>& books)
{
    validate(
        books, [](const GoodreadsFeedBook& book) -> const QString& { return book.goodreadsID; },
        [](const GoodreadsFeedBook& book) -> const QString& { return book.title; },
        { "a Goodreads record had no identifier", "Goodreads returned duplicate identifiers",
            "a Goodreads record had no title" });
}

void validateAudible(const QList<AudibleLibraryItem>& items)
{
    validate(
        items, [](const AudibleLibraryItem& item) -> const QString& { return item.asin; },
        [](const AudibleLibraryItem& item) -> const QString& { return item.title; },
        { "an Audible record had no ASIN", "Audible returned duplicate ASINs", "an Audible record had no title" });
}

}
