/*
 * Tests the PropertyList binary encoder and decoder and the KeyedEncoder/KeyedDecoder containers.
 * Helper functions build binary lists byte by byte, for shapes the encoder never writes: an array
 * root, keys holding U+0000, and a dictionary long enough to need an extended count.
 * LibplistReference provides the cross-check: lists written here must read in libplist the same as
 * libplist's own encoding. On damaged bytes, both readers must agree on whether to accept the list
 * and on the values they read.
 */
#include "property_list.h"

#include "libplist_reference.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// A binary property list whose root object is an empty array: header, one object, offset table, trailer.
QByteArray arrayRootedPropertyList()
{
    // The header, then marker 0xA0 (an array of zero items) at offset 8, then the offset table's
    // single entry 8. In the trailer, bytes 6 and 7 give one-byte offsets and references, bytes 8
    // to 15 give one object, bytes 16 to 23 give root object 0, and bytes 24 to 31 give the offset
    // table's start, 9.
    QByteArray bytes("bplist00");
    bytes.append(char(0xA0));
    bytes.append(char(8));
    const char trailer[32]
        = { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 };
    bytes.append(trailer, sizeof trailer);
    return bytes;
}

// A binary property list of these objects with object 0 at the root, one-byte offsets and references.
QByteArray binaryPropertyList(const QList<QByteArray>& objects)
{
    // Offsets are written as single bytes, so all the objects together must end before byte 256.
    // The object count fills only the trailer's last count byte, so there must be fewer than 256
    // objects. The offset table starts right after the last object.
    QByteArray bytes("bplist00");
    QByteArray offsets;
    for (const QByteArray& object : objects) {
        offsets.append(char(bytes.size()));
        bytes.append(object);
    }
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(objects.size());
    trailer[31] = char(bytes.size());
    return bytes + offsets + trailer;
}

// A short text object: UTF-16 big-endian, or single bytes when ascii.
QByteArray textObject(const QString& text, bool ascii = false)
{
    // The marker's high nibble is 0x5 for single-byte text or 0x6 for UTF-16, and its low nibble
    // is the length, so texts must be shorter than 15 units. For example, "ü" becomes 0x61 0x00
    // 0xFC.
    QByteArray object(1, char((ascii ? 0x50 : 0x60) | text.size()));
    for (const QChar c : text) {
        if (!ascii)
            object.append(char(c.unicode() >> 8));
        object.append(char(c.unicode() & 0xFF));
    }
    return object;
}

// A dictionary object with the given key and value references.
QByteArray dictionaryObject(const QList<int>& keys, const QList<int>& values)
{
    // Below 15 entries the count sits in the marker's low nibble. From 15 on, the nibble 0xF says
    // the count follows as a one-byte integer object, marker 0x10 and then the count. The key
    // references come first, then the value references, one byte each.
    QByteArray object;
    if (keys.size() < 15) {
        object.append(char(0xD0 | keys.size()));
    } else {
        object.append(char(0xDF));
        object.append(char(0x10));
        object.append(char(keys.size()));
    }
    for (const int key : keys)
        object.append(char(key));
    for (const int value : values)
        object.append(char(value));
    return object;
}

// 0x09 is the binary property list's true object.
const QByteArray trueObject(1, char(0x09));

TEST(PropertyListTest, RoundTripsEveryValueKind)
{
    // The explicit length of 10 keeps the NUL and 0xFF bytes in the data.
    QByteArray binary("\x00\x01\xff\x00 bytes", 10);
    const QVariantMap root {
        { "true", true },
        { "false", false },
        { "int", -7 },
        { "minimum", std::numeric_limits<qint64>::min() },
        { "maximum", std::numeric_limits<qint64>::max() },
        { "minusOne", qint64(-1) },
        { "real", 0.1 },
        { "whole", 4.0 },
        { "negative", -12345.678 },
        { "text", QString("Ångström – 読書 📚") },
        { "empty", QString() },
        { "data", binary },
        { "noData", QByteArray() },
        { "strings", QStringList { "a", "ü", "" } },
        { "nested", QVariantList { QVariantMap { { "inner", qint64(3) } }, QVariantList {}, 2.5 } },
        { "map", QVariantMap {} },
        { "ключ", QString("non-ASCII key") },
    };

    const QByteArray bytes = PropertyList::encode(root);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    const QVariantMap decoded = PropertyList::decode(bytes);

    // QVariantMap keeps its keys sorted, so equal key lists mean the same set of keys.
    ASSERT_EQ(decoded.keys(), root.keys());
    EXPECT_EQ(decoded["true"], QVariant(true));
    EXPECT_EQ(decoded["false"], QVariant(false));
    // An int goes in, but the decoder hands back every integer as qint64.
    EXPECT_EQ(decoded["int"], QVariant(qint64(-7)));
    EXPECT_EQ(decoded["minimum"].toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(decoded["maximum"].toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(decoded["minusOne"], QVariant(qint64(-1)));
    EXPECT_EQ(decoded["real"], QVariant(0.1));
    // 4.0 must stay a Double and not come back as an integer.
    EXPECT_EQ(decoded["whole"].typeId(), QMetaType::Double);
    EXPECT_EQ(decoded["negative"], QVariant(-12345.678));
    EXPECT_EQ(decoded["text"], root["text"]);
    // A null QString reads back as an empty string.
    EXPECT_EQ(decoded["empty"], QVariant(QString("")));
    EXPECT_EQ(decoded["data"], QVariant(binary));
    EXPECT_EQ(decoded["noData"].typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(decoded["noData"].toByteArray().isEmpty());
    // A QStringList reads back as a QVariantList of strings.
    EXPECT_EQ(decoded["strings"], QVariant(QVariantList { "a", "ü", "" }));
    EXPECT_EQ(decoded["nested"], root["nested"]);
    EXPECT_EQ(decoded["map"], QVariant(QVariantMap {}));
    EXPECT_EQ(decoded["ключ"], root["ключ"]);
}

// Every width the format chooses by size: integers, lengths that take an integer object of their own,
// references and offsets of one, two and four bytes.
TEST(PropertyListTest, WrittenListsReadInLibplistAsItsOwnEncoderWritesThem)
{
    // The pairs straddle each integer width: 0xFF and 0x100 cross from one byte to two, 0xFFFF and
    // 0x10000 from two to four, and 0xFFFFFFFF and 0x100000000 from four to eight. The negative
    // values are included too.
    QVariantList integers;
    for (const qint64 number : { qint64(0), qint64(0xFF), qint64(0x100), qint64(0xFFFF), qint64(0x10000),
             qint64(0xFFFFFFFF), qint64(0x100000000), qint64(-1), std::numeric_limits<qint64>::min(),
             std::numeric_limits<qint64>::max() })
        integers.append(number);
    QVariantList manyObjects;
    // These maps supply enough objects that the full list needs four-byte references, and its
    // first 300 need two-byte ones.
    for (int i = 0; i < 22000; ++i)
        manyObjects.append(QVariantMap { { "n", i }, { "t", QString::number(i) } });

    const struct {
        const char* name;
        QVariantMap root;
        int referenceSize = 1;
    } cases[] {
        { "empty", {} },
        { "scalars",
            { { "integers", integers }, { "reals", QVariantList { 0.1, -0.0, 1e300, -12345.678 } },
                { "flags", QVariantList { true, false } } } },
        { "texts",
            { { "ascii", QString(300, 'a') }, { "utf16", QString("Ångström – 読書 📚").repeated(20) },
                { "empty", QString() }, { "strings", QStringList { "a", "ü", "", "fifteen chars!!" } },
                { "schlüssel", QString("non-ASCII key") } } },
        { "data",
            { { "none", QByteArray() }, { "short", QByteArray("\x00\x01", 2) }, { "long", QByteArray(70000, '\xAB') } } },
        { "two-byte references", { { "items", manyObjects.mid(0, 300) } }, 2 },
        { "four-byte references and offsets", { { "items", manyObjects } }, 4 },
        { "nested", { { "a", QVariantList { QVariantMap { { "b", QVariantList { QVariantMap {} } } }, QVariantList {} } } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray ours = PropertyList::encode(c.root);
        // The trailer is the last 32 bytes, and its byte 7 holds the reference size, so it sits at
        // size - 32 + 7 = size - 25.
        EXPECT_EQ(ours.at(ours.size() - 25), c.referenceSize) << "the trailer's reference size";
        const std::string read = LibplistReference::xmlOf(ours);
        ASSERT_FALSE(read.empty());
        // The check compares libplist's reading of both encodings rather than the bytes, so the
        // layouts may differ while the values must agree.
        EXPECT_EQ(read, LibplistReference::xmlOf(LibplistReference::encode(c.root)));
        const QVariantMap decoded = PropertyList::decode(ours);
        // Feeding the decoded map back through libplist's encoder must give the same XML, which
        // shows the reader recovered every value.
        EXPECT_EQ(LibplistReference::xmlOf(LibplistReference::encode(decoded)), read) << "our reader gives the same values";
    }
}

// The reader takes the lists libplist takes, with the same values: every byte of a small list changed
// in turn (a changed length, reference, offset, marker or trailer field), each read both ways.
TEST(PropertyListTest, ReadsDamagedListsAsLibplistDoes)
{
    // Sixteen items push the array past the marker nibble into an extended count. Strings ("Å📚" is
    // three UTF-16 units, repeated up to 14 times) alternate with integers shifted left 40 bits,
    // which need eight-byte integers.
    QVariantList sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.append(i % 2 ? QVariant(qint64(i) << 40) : QVariant(QString("Å📚").repeated(i)));
    const QVariantMap roots[] {
        {
            { "list", QVariantList { qint64(-3), 2.5, true, QString("ü"), QByteArray("xy"), qint64(70000) } },
            { "text", QString("a longer text of some length") },
            { "nested", QVariantMap { { "k", QStringList { "x" } } } },
        },
        { { "sixteen", sixteen }, { "data", QByteArray(20, 'd') } },
    };
    int taken = 0;
    for (const QVariantMap& root : roots) {
        const QByteArray valid = PropertyList::encode(root);
        for (qsizetype at = 0; at < valid.size(); ++at) {
            // Each byte is XORed with four single-bit masks and with 0xFF, one damaged copy per
            // mask.
            for (const int change : { 0x01, 0x02, 0x10, 0x80, 0xFF }) {
                QByteArray damaged = valid;
                damaged[at] = char(damaged[at] ^ change);
                const std::optional<std::string> theirs = LibplistReference::describeBinary(damaged);
                std::optional<QVariantMap> ours;
                try {
                    ours = PropertyList::decode(damaged);
                } catch (const PropertyListError&) {
                }
                SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << change);
                ASSERT_EQ(ours.has_value(), theirs.has_value());
                if (!ours)
                    continue;
                ++taken;
                // Both sides are compared as key-sorted described text, so only the values matter.
                EXPECT_EQ(LibplistReference::describe(QVariant(*ours)), *theirs);
            }
        }
    }
    // Requiring more than ten accepted lists keeps the test from passing by both readers rejecting
    // everything.
    EXPECT_GT(taken, 10);
}

TEST(PropertyListTest, RejectsBytesThatAreNotADictionaryRootedBinaryList)
{
    // The cases are empty bytes, plain text, a bare header, a list cut 10 bytes short (into its
    // trailer), the XML form, and a binary list whose root is an array.
    const QByteArray valid = PropertyList::encode({ { "key", QString("value") } });
    const QList<QByteArray> cases {
        QByteArray(),
        QByteArray("not a property list"),
        QByteArray("bplist00"),
        valid.left(valid.size() - 10),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"),
        arrayRootedPropertyList(),
    };
    for (const QByteArray& bytes : cases)
        EXPECT_THROW(PropertyList::decode(bytes), PropertyListError) << bytes.toHex().toStdString();
}

// libplist aborts the process when asked for a dictionary key that holds U+0000.
TEST(PropertyListTest, DictionaryKeyHoldingNulMakesTheListUnreadable)
{
    // Fifteen keys force the 0xDF extended count. Object 0 is the dictionary, objects 1 to 14 are
    // "k1" to "k14", object 15 is "last" followed by U+0000, and all fifteen values refer to
    // object 16, the single true.
    QList<QByteArray> fifteenKeys { dictionaryObject({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
        QList<int>(15, 16)) };
    for (int key = 1; key < 15; ++key)
        fifteenKeys.append(textObject(QString("k%1").arg(key), true));
    fifteenKeys << textObject(QString::fromUtf16(u"last\0", 5)) << trueObject;
    QFile fixture(QUORVEL_TEST_FIXTURES "/key_with_nul.plist"); // {"é\0x": true}
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] {
        { "the stored fixture", fixture.readAll() },
        { "leading U+0000", binaryPropertyList({ dictionaryObject({ 1 }, { 2 }), textObject(QString::fromUtf16(u"\0A", 2)), trueObject }) },
        { "U+0000 after a lone surrogate",
            binaryPropertyList({ dictionaryObject({ 1 }, { 2 }), textObject(QString::fromUtf16(u"\xD800\0", 2)), trueObject }) },
        { "single-byte key", binaryPropertyList({ dictionaryObject({ 1 }, { 2 }), textObject(QString::fromUtf16(u"a\0b", 3), true), trueObject }) },
        { "nested in an array",
            binaryPropertyList({ dictionaryObject({ 1 }, { 2 }), textObject("list", true), QByteArray(1, char(0xA1)) + char(3),
                dictionaryObject({ 4 }, { 5 }), textObject(QString::fromUtf16(u"x\0", 2)), trueObject }) },
        { "fifteenth key of a long dictionary", binaryPropertyList(fifteenKeys) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(PropertyList::decode(c.bytes), PropertyListError);
    }

    // Only keys are refused: a text value holding U+0000 still reads in full.
    const QVariantMap value = PropertyList::decode(
        binaryPropertyList({ dictionaryObject({ 1 }, { 2 }), textObject("k", true), textObject(QString::fromUtf16(u"é\0x", 3)) }));
    EXPECT_EQ(value.value("k"), QVariant(QString::fromUtf16(u"é\0x", 3)));
    // The same long dictionary with the NUL dropped from its last key reads with all 15 entries,
    // so the refusal comes from the NUL and not from the extended count.
    fifteenKeys[15] = textObject("last");
    EXPECT_EQ(PropertyList::decode(binaryPropertyList(fifteenKeys)).size(), 15);
}

TEST(PropertyListTest, RefusesValuesItCannotWriteFaithfully)
{
    // The cases are an invalid QVariant, a date, text with an embedded NUL (the explicit length 9
    // keeps it), and a URL nested in a list.
    const QList<QVariant> cases {
        QVariant(),
        QVariant(QDateTime::currentDateTimeUtc()),
        QVariant(QString::fromUtf8("cut\0short", 9)),
        QVariant(QVariantList { QVariant(QUrl("https://example.com")) }),
    };
    for (const QVariant& value : cases)
        EXPECT_THROW(PropertyList::encode({ { "key", value } }), PropertyListError) << value.typeName();
    // A key holding NUL is refused as well as a value holding one.
    EXPECT_THROW(PropertyList::encode(QVariantMap { { QString::fromUtf8("k\0y", 3), true } }), PropertyListError);
}

TEST(KeyedContainerTest, UrlsRoundTripThroughTheirKeyedForm)
{
    const QList<QUrl> urls {
        QUrl("https://www.goodreads.com/book/show/12345.Title?from=feed#top"),
        QUrl("https://images.example.com/covers/a%20b.jpg"),
        QUrl("https://bücher.example/übersicht"),
        QUrl::fromLocalFile("/home/reader/Reading List.md"),
    };
    for (const QUrl& url : urls) {
        // A QUrl is encoded as a map, and the check that follows expects that map to hold only the
        // key "relative".
        KeyedEncoder encoder;
        encoder.encode("url", url);
        const QVariantMap stored = PropertyList::decode(PropertyList::encode(encoder.container()));
        EXPECT_EQ(stored["url"].toMap().keys(), QStringList { "relative" });
        EXPECT_EQ(KeyedDecoder(stored).decode<QUrl>("url"), url) << url.toString().toStdString();
    }
}

TEST(KeyedContainerTest, RequiredAndOptionalKeysFailOnlyWhenMissingOrMistyped)
{
    const QVariantMap container {
        { "text", QString("x") },
        { "integer", qint64(5) },
        { "huge", qint64(1) << 40 },
        { "real", 2.5 },
        { "flag", true },
        { "mixed", QVariantList { QString("a"), qint64(1) } },
        { "url", QVariantMap { { "base", QString("x") } } },
    };
    const KeyedDecoder decoder(container);

    EXPECT_EQ(decoder.decode<QString>("text"), "x");
    // The qint64 5 decodes as an int, and as a double it widens to 5.0.
    EXPECT_EQ(decoder.decode<int>("integer"), 5);
    EXPECT_EQ(decoder.decode<double>("integer"), 5.0);
    EXPECT_EQ(decoder.decode<qint64>("huge"), qint64(1) << 40);
    EXPECT_EQ(decoder.decodeIfPresent<QString>("absent"), std::nullopt);
    EXPECT_THROW(decoder.decode<QString>("absent"), PropertyListError);

    EXPECT_THROW(decoder.decode<int>("text"), PropertyListError);
    EXPECT_THROW(decoder.decodeIfPresent<int>("text"), PropertyListError);
    // 2^40 does not fit an int, so decoding it as int fails instead of truncating.
    EXPECT_THROW(decoder.decode<int>("huge"), PropertyListError);
    EXPECT_THROW(decoder.decode<int>("real"), PropertyListError);
    EXPECT_THROW(decoder.decode<bool>("integer"), PropertyListError);
    EXPECT_THROW(decoder.decode<qint64>("flag"), PropertyListError);
    // A list that mixes a string and an integer is not a QStringList.
    EXPECT_THROW(decoder.decode<QStringList>("mixed"), PropertyListError);
    // A map without a "relative" key does not decode as a QUrl.
    EXPECT_THROW(decoder.decode<QUrl>("url"), PropertyListError);
    EXPECT_THROW(decoder.decode<QUrl>("text"), PropertyListError);
    // dictionary() throws when the value is not a map.
    EXPECT_THROW(KeyedDecoder::dictionary(QVariant(QString("x"))), PropertyListError);
}

}
