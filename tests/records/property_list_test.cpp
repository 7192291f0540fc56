#include "property_list.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUrl>

#include <limits>

namespace {

// A binary property list whose root object is an empty array: header, one object, offset table, trailer.
QByteArray arrayRootedPropertyList()
{
    QByteArray bytes("bplist00");
    bytes.append(char(0xA0));
    bytes.append(char(8));
    const char trailer[32]
        = { 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 };
    bytes.append(trailer, sizeof trailer);
    return bytes;
}

TEST(PropertyListTest, RoundTripsEveryValueKind)
{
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

    ASSERT_EQ(decoded.keys(), root.keys());
    EXPECT_EQ(decoded["true"], QVariant(true));
    EXPECT_EQ(decoded["false"], QVariant(false));
    EXPECT_EQ(decoded["int"], QVariant(qint64(-7)));
    EXPECT_EQ(decoded["minimum"].toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(decoded["maximum"].toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(decoded["minusOne"], QVariant(qint64(-1)));
    EXPECT_EQ(decoded["real"], QVariant(0.1));
    EXPECT_EQ(decoded["whole"].typeId(), QMetaType::Double);
    EXPECT_EQ(decoded["negative"], QVariant(-12345.678));
    EXPECT_EQ(decoded["text"], root["text"]);
    EXPECT_EQ(decoded["empty"], QVariant(QString("")));
    EXPECT_EQ(decoded["data"], QVariant(binary));
    EXPECT_EQ(decoded["noData"].typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(decoded["noData"].toByteArray().isEmpty());
    EXPECT_EQ(decoded["strings"], QVariant(QVariantList { "a", "ü", "" }));
    EXPECT_EQ(decoded["nested"], root["nested"]);
    EXPECT_EQ(decoded["map"], QVariant(QVariantMap {}));
    EXPECT_EQ(decoded["ключ"], root["ключ"]);
}

TEST(PropertyListTest, RejectsBytesThatAreNotADictionaryRootedBinaryList)
{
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

TEST(PropertyListTest, RefusesValuesItCannotWriteFaithfully)
{
    const QList<QVariant> cases {
        QVariant(),
        QVariant(QDateTime::currentDateTimeUtc()),
        QVariant(QString::fromUtf8("cut\0short", 9)),
        QVariant(QVariantList { QVariant(QUrl("https://example.com")) }),
    };
    for (const QVariant& value : cases)
        EXPECT_THROW(PropertyList::encode({ { "key", value } }), PropertyListError) << value.typeName();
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
    EXPECT_EQ(decoder.decode<int>("integer"), 5);
    EXPECT_EQ(decoder.decode<double>("integer"), 5.0);
    EXPECT_EQ(decoder.decode<qint64>("huge"), qint64(1) << 40);
    EXPECT_EQ(decoder.decodeIfPresent<QString>("absent"), std::nullopt);
    EXPECT_THROW(decoder.decode<QString>("absent"), PropertyListError);

    EXPECT_THROW(decoder.decode<int>("text"), PropertyListError);
    EXPECT_THROW(decoder.decodeIfPresent<int>("text"), PropertyListError);
    EXPECT_THROW(decoder.decode<int>("huge"), PropertyListError);
    EXPECT_THROW(decoder.decode<int>("real"), PropertyListError);
    EXPECT_THROW(decoder.decode<bool>("integer"), PropertyListError);
    EXPECT_THROW(decoder.decode<qint64>("flag"), PropertyListError);
    EXPECT_THROW(decoder.decode<QStringList>("mixed"), PropertyListError);
    EXPECT_THROW(decoder.decode<QUrl>("url"), PropertyListError);
    EXPECT_THROW(decoder.decode<QUrl>("text"), PropertyListError);
    EXPECT_THROW(KeyedDecoder::dictionary(QVariant(QString("x"))), PropertyListError);
}

}
