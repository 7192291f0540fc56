/*
 * Tests the Book, Audiobook and TagCount records: their encoded QVariantMap form, decoding that
 * goes through a binary property list, which keys decoding requires, and that every field counts
 * for equality and qHash. throughPropertyList runs a record through encoded, PropertyList::encode,
 * PropertyList::decode and Record::decoded. A single round-trip check therefore covers the
 * record's keyed form as well as the binary writer and reader.
 */
#include "library_records.h"
#include "property_list.h"

#include "sample_records.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Each record type must provide encoded() and a static decoded(QVariantMap).
template <class Record> Record throughPropertyList(const Record& record)
{
    return Record::decoded(PropertyList::decode(PropertyList::encode(record.encoded())));
}

// Only required fields are set and every optional is absent, so encoded() writes exactly the nine
// required keys.
Book bareBook()
{
    return Book { .id = -42,
        .goodreadsID = "manual:1",
        .title = "T",
        .author = "A",
        .shelf = "to-read",
        .userRating = 0,
        .notes = "",
        .tags = {},
        .isHidden = false };
}

TEST(LibraryRecordsTest, FullRecordsRoundTripThroughABinaryPropertyList)
{
    // The ids sit past the 32-bit range and at the qint64 minimum, so the round trip must keep
    // full 64-bit integers.
    const Book book = SampleRecords::book(-9'000'000'000);
    EXPECT_EQ(throughPropertyList(book), book);
    const Audiobook audiobook = SampleRecords::audiobook(std::numeric_limits<qint64>::min());
    EXPECT_EQ(throughPropertyList(audiobook), audiobook);
    const TagCount tag { "science fiction", 3 };
    EXPECT_EQ(throughPropertyList(tag), tag);
}

TEST(LibraryRecordsTest, BookWithOnlyRequiredFieldsWritesExactlyNineKeys)
{
    const Book book = bareBook();
    const QVariantMap container = book.encoded();
    const QStringList expected { "id", "goodreadsID", "title", "author", "shelf", "userRating", "notes", "tags",
        "isHidden" };
    EXPECT_EQ(QSet<QString>(container.keyBegin(), container.keyEnd()), QSet<QString>(expected.begin(), expected.end()));
    EXPECT_EQ(throughPropertyList(book), book);
}

TEST(LibraryRecordsTest, BookDecodingFailsForEachMissingOrMistypedRequiredKey)
{
    const QVariantMap full = SampleRecords::book(1).encoded();
    // Two kinds are used so that every key has at least one wrong kind. When a wrong kind equals
    // the key's real kind (true for isHidden, text for the string keys), it is skipped.
    const QVariant wrongKinds[] = { QVariant(QString("text")), QVariant(true) };
    for (const QString key :
        { "id", "goodreadsID", "title", "author", "shelf", "userRating", "notes", "tags", "isHidden" }) {
        QVariantMap missing = full;
        missing.remove(key);
        // Streaming the key labels a failure with the key that decoded anyway.
        EXPECT_THROW(Book::decoded(missing), PropertyListError) << key.toStdString();
        for (const QVariant& wrong : wrongKinds) {
            if (wrong.typeId() == full[key].typeId())
                continue;
            QVariantMap mistyped = full;
            mistyped[key] = wrong;
            EXPECT_THROW(Book::decoded(mistyped), PropertyListError) << key.toStdString();
        }
    }
    // An optional key may be missing, but not hold the wrong kind of value.
    QVariantMap mistypedOptional = full;
    mistypedOptional["coverData"] = QString("not bytes");
    EXPECT_THROW(Book::decoded(mistypedOptional), PropertyListError);
}

TEST(LibraryRecordsTest, AudiobookRequiresStatusAndOwnershipButNotARating)
{
    const QVariantMap full = SampleRecords::audiobook(7).encoded();
    for (const QString key : { "status", "audibleOwned" }) {
        QVariantMap missing = full;
        missing.remove(key);
        EXPECT_THROW(Audiobook::decoded(missing), PropertyListError) << key.toStdString();
    }
    QVariantMap unrated = full;
    unrated.remove("userRating");
    // The unknown key shows that decoding ignores keys it does not know, while the missing
    // userRating decodes as nullopt.
    unrated.insert("somethingNewer", QString("ignored"));
    const Audiobook decoded = Audiobook::decoded(unrated);
    EXPECT_EQ(decoded.userRating, std::nullopt);
    Audiobook expected = SampleRecords::audiobook(7);
    expected.userRating.reset();
    EXPECT_EQ(decoded, expected);
}

TEST(LibraryRecordsTest, EveryFieldTakesPartInEqualityAndHashing)
{
    const Book book = SampleRecords::book(3);
    Book otherCover = book;
    // The new cover is eight bytes with an explicit length, so only the bytes differ from the
    // sample.
    otherCover.coverData = QByteArray("\x89PNG\r\n\x1a\x0b", 8);
    EXPECT_NE(book, otherCover);
    EXPECT_NE(qHash(book), qHash(otherCover));

    // Absent and present-but-empty are different values.
    Book emptyIsbn = book;
    // The ISBN is present but empty here and absent below; equality and hashing must tell the two
    // apart.
    emptyIsbn.isbn = QString();
    Book noIsbn = book;
    noIsbn.isbn.reset();
    EXPECT_NE(emptyIsbn, noIsbn);
    EXPECT_NE(qHash(emptyIsbn), qHash(noIsbn));

    Audiobook audiobook = SampleRecords::audiobook(3);
    Audiobook otherProgress = audiobook;
    otherProgress.listeningProgress = 99.5;
    EXPECT_NE(audiobook, otherProgress);
    EXPECT_NE(qHash(audiobook), qHash(otherProgress));
    // Two separately built equal records must hash alike, so the hash depends on field values
    // only.
    EXPECT_EQ(qHash(audiobook), qHash(SampleRecords::audiobook(3)));
}

TEST(LibraryRecordsTest, TagCountsShareIdentityByTagButCompareByCount)
{
    // Same tag with different counts: id() follows the tag alone, while equality also compares the
    // count.
    const TagCount one { "poetry", 1 };
    const TagCount two { "poetry", 2 };
    EXPECT_EQ(one.id(), two.id());
    EXPECT_NE(one, two);
}

}
