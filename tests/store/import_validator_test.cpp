/*
 * Checks that the Goodreads and Audible import validators refuse the same batches for the same
 * reasons. Each table case holds identifier and title pairs, which are turned into records of both
 * kinds and validated. Each validator is expected either to pass or to throw an invalid-import
 * reliability error whose payload names the refusal. The cases show that blank identifiers are
 * checked before duplicates, and duplicates before blank titles, whatever order the records come
 * in.
 */
#include "import_validator.h"
#include "reliability_error.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Identifier and title of each record; both validators see the same batch.
using Batch = QList<std::pair<QString, QString>>;

// Each value except none maps to one Goodreads message and one Audible message in the switch
// below.
enum class Refusal { none, missingIdentifier, duplicateIdentifier, missingTitle };

struct ValidationCase {
    const char* name;
    Batch batch;
    Refusal refusal;

    // Lets GoogleTest print the case name, not the bytes of the struct, when a case fails.
    friend void PrintTo(const ValidationCase& value, std::ostream* out) { *out << value.name; }
};

// Every field except the identifier and the title is filled with the same valid value, so only the
// table decides whether the batch is refused.
QList<GoodreadsFeedBook> goodreadsBatch(const Batch& batch)
{
    QList<GoodreadsFeedBook> books;
    for (const auto& [id, title] : batch)
        books.append({ .goodreadsID = id,
            .title = title,
            .author = u"Author"_s,
            .shelf = u"read"_s,
            .userRating = 0,
            .goodreadsURL = QUrl(u"https://www.goodreads.com/book/show/1"_s) });
    return books;
}

// Only asin and title vary. The progress fields are zero and unstarted in every record, so no
// other check can refuse the batch.
QList<AudibleLibraryItem> audibleBatch(const Batch& batch)
{
    QList<AudibleLibraryItem> items;
    for (const auto& [asin, title] : batch)
        items.append({ .asin = asin,
            .title = title,
            .listeningProgress = 0,
            .isStarted = false,
            .isFinished = false,
            .ownedIndefinitely = true });
    return items;
}

// Returns nullopt when validate throws nothing. Otherwise it returns the error's payload. The kind
// check uses EXPECT rather than ASSERT, so a wrong kind is reported and the message is still
// compared.
std::optional<QString> messageOf(const std::function<void()>& validate)
{
    const auto error = errorOf<QuorvelReliabilityError>(validate);
    if (!error)
        return std::nullopt;
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::invalidImport);
    return error->payload();
}

class ImportValidatorTest : public ::testing::TestWithParam<ValidationCase> { };

TEST_P(ImportValidatorTest, RefusesTheBatchWithTheFirstFailingCheck)
{
    const ValidationCase& each = GetParam();
    // The same batch goes to both validators, so the two outcomes can be checked against one
    // expected refusal.
    const auto goodreads = messageOf([&] { QuorvelImportValidator::validateGoodreads(goodreadsBatch(each.batch)); });
    const auto audible = messageOf([&] { QuorvelImportValidator::validateAudible(audibleBatch(each.batch)); });

    switch (each.refusal) {
    case Refusal::none:
        EXPECT_EQ(goodreads, std::nullopt);
        EXPECT_EQ(audible, std::nullopt);
        break;
    case Refusal::missingIdentifier:
        EXPECT_EQ(goodreads, u"a Goodreads record had no identifier"_s);
        EXPECT_EQ(audible, u"an Audible record had no ASIN"_s);
        break;
    case Refusal::duplicateIdentifier:
        EXPECT_EQ(goodreads, u"Goodreads returned duplicate identifiers"_s);
        EXPECT_EQ(audible, u"Audible returned duplicate ASINs"_s);
        break;
    case Refusal::missingTitle:
        EXPECT_EQ(goodreads, u"a Goodreads record had no title"_s);
        EXPECT_EQ(audible, u"an Audible record had no title"_s);
        break;
    }
}

// Identifiers are compared after trimming and canonical normalization but with case kept: "42" and
// " 42" clash, and so do precomposed and decomposed "café", while "B0abc" and "B0ABC" do not.
// Blank covers non-breaking spaces and line ends. Blank identifiers are checked before duplicates:
// in {7, 7, ""} the empty one is named. Duplicates are checked before blank titles: in {"1":"   ",
// "2", "2"} the duplicate is named.
INSTANTIATE_TEST_SUITE_P(Batches, ImportValidatorTest,
    ::testing::Values(ValidationCase { "empty", {}, Refusal::none },
        ValidationCase { "untrimmed but distinct", { { u" 1"_s, u"One\n"_s }, { u"2"_s, u"\tTwo"_s } }, Refusal::none },
        ValidationCase {
            "case tells identifiers apart", { { u"B0abc"_s, u"A"_s }, { u"B0ABC"_s, u"B"_s } }, Refusal::none },
        ValidationCase {
            "empty identifier", { { u"1"_s, u"A"_s }, { QString(), u"B"_s } }, Refusal::missingIdentifier },
        ValidationCase {
            "identifier of white space and a line end", { { u" \u00a0\r\n"_s, u"A"_s } }, Refusal::missingIdentifier },
        ValidationCase { "empty identifier after a duplicate pair",
            { { u"7"_s, u"A"_s }, { u"7"_s, u"B"_s }, { u""_s, u"C"_s } }, Refusal::missingIdentifier },
        ValidationCase { "same identifier once with a leading space", { { u"42"_s, u"A"_s }, { u" 42"_s, u"B"_s } },
            Refusal::duplicateIdentifier },
        ValidationCase { "canonically equivalent identifiers",
            { { u"caf\u00e9"_s, u"A"_s }, { u"cafe\u0301"_s, u"B"_s } }, Refusal::duplicateIdentifier },
        ValidationCase { "title of spaces after a duplicate pair",
            { { u"1"_s, u"   "_s }, { u"2"_s, u"B"_s }, { u"2"_s, u"C"_s } }, Refusal::duplicateIdentifier },
        ValidationCase {
            "title of a tab and a line feed", { { u"1"_s, u"A"_s }, { u"2"_s, u"\t\n"_s } }, Refusal::missingTitle },
        ValidationCase { "empty title", { { u"1"_s, QString() } }, Refusal::missingTitle }));

}
