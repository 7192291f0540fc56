/*
 * Checks DateParser::date. It accepts trimmed text in ISO 8601 form, with or without a fraction,
 * or in five further patterns, and returns a UTC QDateTime or nothing. Text without a zone is read
 * in the local zone. The two ISO formatters are also checked on their own, along with timestamp
 * text that round-trips to the millisecond and parsing from many threads at once. expectCases runs
 * tables of Case rows and compares instants as milliseconds since the epoch.
 */
#include "date_parser.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

// gtest uses this overload to print QDateTime values in failure messages, in ISO form with
// milliseconds.
void PrintTo(const QDateTime& instant, std::ostream* os)
{
    *os << instant.toString(Qt::ISODateWithMs).toStdString();
}

// These run once under TZ=UTC and once under TZ=America/Los_Angeles.

namespace {

struct Case {
    const char* text;
    // ISO text of the instant expected: ending in "Z" it is UTC, without a zone it is that wall
    // time in the local zone. Null: the text gives nothing.
    const char* expected;
};

// QDateTime reads an expectation ending in Z as UTC and one with no zone as local time, which
// matches the convention of Case::expected.
QDateTime expectedInstant(const char* iso)
{
    const QDateTime instant = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    EXPECT_TRUE(instant.isValid()) << "bad expectation " << iso;
    return instant;
}

void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto instant = DateParser::date(QString::fromUtf8(c.text));
        if (!c.expected) {
            // gtest evaluates the streamed message only when the check fails, so the value is
            // dereferenced only when one was wrongly produced.
            EXPECT_FALSE(instant.has_value()) << instant->toString(Qt::ISODateWithMs).toStdString();
            continue;
        }
        ASSERT_TRUE(instant.has_value());
        // Every instant produced must be in UTC, whatever zone the text named.
        EXPECT_EQ(instant->timeSpec(), Qt::UTC);
        EXPECT_EQ(instant->toMSecsSinceEpoch(), expectedInstant(c.expected).toMSecsSinceEpoch());
    }
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

}

TEST(DateParserTest, ReadsEveryFormInOrder)
{
    // Worked examples: 123999 keeps only 123 ms, with no rounding up, and -08:00 adds eight hours,
    // so 10:00 becomes 18:00 UTC.
    expectCases({
        // ISO with fraction: any number of digits, kept to the millisecond.
        { "2024-03-05T10:00:00.250Z", "2024-03-05T10:00:00.250Z" },
        { "2024-03-05T10:00:00.2Z", "2024-03-05T10:00:00.200Z" },
        { "2024-03-05T10:00:00.123999Z", "2024-03-05T10:00:00.123Z" },
        { "2024-03-05T10:00:00.5-08:00", "2024-03-05T18:00:00.500Z" },
        // ISO without fraction.
        { "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.000Z" },
        { "2024-03-05T10:00:00+01:00", "2024-03-05T09:00:00Z" },
        { "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z" },
        // The five patterns; text without a zone is read in the local zone.
        { "Mon, 04 Mar 2024 08:15:00 -0800", "2024-03-04T16:15:00Z" },
        { "Mon Mar 04 08:15:00 -0800 2024", "2024-03-04T16:15:00Z" },
        { "2024-03-05 10:00:00", "2024-03-05T10:00:00" },
        { "2024-03-05", "2024-03-05T00:00:00" },
        { "Mar 04, 2024", "2024-03-04T00:00:00" },
        // Two-digit numeric fields take one digit too, as feeds write them.
        { "Tue, 1 Sep 2026 00:00:00 +0000", "2026-09-01T00:00:00Z" },
        { "Tue, 01 Sep 2026 0:0:0 +0000", "2026-09-01T00:00:00Z" },
        { "Tue Sep 1 7:05:09 +0000 2026", "2026-09-01T07:05:09Z" },
        { "2024-3-5 9:5:7", "2024-03-05T09:05:07" },
        { "2024-3-5", "2024-03-05T00:00:00" },
        { "Sep 1, 2026", "2026-09-01T00:00:00" },
        // Surrounding blanks and line ends are trimmed.
        { "  2024-03-05T10:00:00Z\n", "2024-03-05T10:00:00Z" },
        { "\t2024-03-05\r\n", "2024-03-05T00:00:00" },
        // What ICU accepts at the margins of the patterns.
        { "Mon, 04 Mar 2024 08:15:00 GMT", "2024-03-04T08:15:00Z" },
        { "Mon, 04 Mar 2024 08:15:00 -08:00", "2024-03-04T16:15:00Z" },
        { "Fri, 04 Mar 2024 08:15:00 -0800", "2024-03-04T16:15:00Z" }, // wrong weekday: the date wins
        { "MON, 04 mar 2024 08:15:00 -0800", "2024-03-04T16:15:00Z" },
        { "March 4, 2024", "2024-03-04T00:00:00" },
        { "2024-02-29", "2024-02-29T00:00:00" },
        // Before 1582 the calendar stays Gregorian, as in the ISO forms.
        { "Sat, 01 Jan 1500 00:00:00 +0000", "1500-01-01T00:00:00Z" },
    });
}

TEST(DateParserTest, RefusesWhatNoFormMatchesWhole)
{
    // Each refusal marks a limit. The ISO forms need an uppercase T and Z, a zone offset with a
    // colon, two-digit fields, and a real date and time, so hour 24, second 60, February 30 and
    // year 0 all fail. The patterns refuse a zone name such as PST while accepting GMT.
    expectCases({
        { "", nullptr },
        { " \t\r\n ", nullptr },
        { "2024/03/05", nullptr },
        { "05.03.2024", nullptr },
        { "free text", nullptr },
        // ISO forms are strict: a zone is required, fraction digits follow the point.
        { "2024-03-05T10:00:00", nullptr },
        { "2024-03-05T10:00:00.Z", nullptr },
        { "2024-03-05T10:00:00+0100", nullptr },
        { "2024-03-05t10:00:00z", nullptr },
        { "2024-3-5T10:00:00Z", nullptr },
        { "2024-03-05 10:00:00Z", nullptr },
        { "2024-03-05T24:00:00Z", nullptr },
        { "2024-03-05T23:59:60Z", nullptr },
        { "2024-02-30T10:00:00Z", nullptr },
        { "2024-03-05T10:00:00+24:00", nullptr },
        { "0000-01-01T00:00:00Z", nullptr },
        // Field widths: years have four digits, the other numbers one or two.
        { "Mon, 004 Mar 2024 08:15:00 -0800", nullptr },
        { "Mon, 04 Mar 24 08:15:00 -0800", nullptr },
        { "Mon, 04 Mar 02024 08:15:00 -0800", nullptr },
        { "Mon Mar 04 08:15:00 -0800 24", nullptr },
        { "24-03-05", nullptr },
        { "02024-03-05", nullptr },
        { "2024-003-05", nullptr },
        { "2024-03-05 10:00:000", nullptr },
        { "Mar 4, 24", nullptr },
        // Out of range.
        { "2023-02-29", nullptr },
        { "2024-02-31", nullptr },
        { "Mon, 31 Feb 2024 08:15:00 -0800", nullptr },
        { "2024-13-01 10:00:00", nullptr },
        { "2024-03-05 24:00:00", nullptr },
        // Pieces missing, extra or misspelt.
        { "Mon, 04 Mar 2024 08:15:00", nullptr },
        { "Mon, 04 Mar 2024 08:15:00 PST", nullptr },
        { "Mon 04 Mar 2024 08:15:00 -0800", nullptr },
        { "2024-03-05 10:00", nullptr },
        { "2024-03-05 10:00:00.000", nullptr },
        { "2024-03-05x", nullptr },
        { "Mar 4 2024", nullptr },
        { "Sept 4, 2024", nullptr },
    });
}

TEST(DateParserTest, AbsentTextGivesNothing)
{
    // An absent optional gives nothing; present text is read as usual.
    EXPECT_FALSE(DateParser::date(std::optional<QString>()).has_value());
    EXPECT_EQ(DateParser::date(std::optional<QString>(u"2024-03-05T10:00:00Z"_s)), utc(2024, 3, 5, 10, 0, 0, 0));
}

TEST(DateParserTest, EachIsoFormatterTakesOnlyItsOwnForm)
{
    const QString withFraction = u"2024-03-05T10:00:00.250Z"_s;
    const QString without = u"2024-03-05T10:00:00Z"_s;
    // Each formatter accepts only its own form: the fractional one refuses text with no fraction,
    // and the other way round.
    EXPECT_EQ(DateParser::isoWithFractional().date(withFraction), utc(2024, 3, 5, 10, 0, 0, 250));
    EXPECT_FALSE(DateParser::isoWithFractional().date(without).has_value());
    EXPECT_EQ(DateParser::isoWithoutFractional().date(without), utc(2024, 3, 5, 10, 0, 0, 0));
    EXPECT_FALSE(DateParser::isoWithoutFractional().date(withFraction).has_value());
}

TEST(DateParserTest, WallTimesAreReadInTheLocalZone)
{
    const QDateTime ten(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime);
    EXPECT_EQ(DateParser::date(u"2024-03-05 10:00:00"), ten);
    // On March 5 Los Angeles is on standard time at offset -8, so 10:00 local is 18:00 UTC; under
    // TZ=UTC the two are the same.
    if (qgetenv("TZ") == "America/Los_Angeles") {
        EXPECT_EQ(DateParser::date(u"2024-03-05 10:00:00"), utc(2024, 3, 5, 18, 0, 0, 0));
    }

    // A wall time the clock skips (spring forward in Los Angeles) does not exist: nothing.
    const QDateTime skipped(QDate(2024, 3, 10), QTime(2, 30), Qt::LocalTime);
    const auto parsed = DateParser::date(u"2024-03-10 02:30:00");
    // The expectation follows QDateTime's own validity, so one check serves both zones: under UTC
    // 2:30 exists and must parse, and in Los Angeles it must be refused.
    if (skipped.isValid()) {
        EXPECT_EQ(parsed, skipped);
    } else {
        EXPECT_FALSE(parsed.has_value());
    }
}

TEST(DateParserTest, TimestampTextRoundTripsToTheMillisecond)
{
    const QRegularExpression shape(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);
    // The instants span times before the epoch, year 9999, distantPast, a local time and the
    // current moment; QDateTime equality compares instants, so the local one matches its parsed
    // UTC value.
    const QDateTime instants[] = {
        utc(2024, 3, 5, 10, 0, 0, 0),
        utc(2025, 1, 2, 3, 4, 5, 678),
        utc(2024, 12, 31, 23, 59, 59, 999),
        utc(1969, 12, 31, 23, 59, 59, 999),
        utc(9999, 12, 31, 23, 59, 59, 999),
        DateParser::distantPast(),
        QDateTime(QDate(2024, 7, 1), QTime(12, 0, 0, 1), Qt::LocalTime),
        QDateTime::currentDateTimeUtc(),
    };
    for (const QDateTime& instant : instants) {
        const QString text = DateParser::timestamp(instant);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(shape.match(text).hasMatch());
        EXPECT_EQ(DateParser::isoWithFractional().date(text), instant);
        EXPECT_EQ(DateParser::date(text), instant);
    }
}

TEST(DateParserTest, TimestampTextIsUtc)
{
    EXPECT_EQ(DateParser::timestamp(utc(2025, 1, 2, 3, 4, 5, 678)), u"2025-01-02T03:04:05.678Z"_s);
    // An instant at +02:00 is written converted to UTC, so 12:00 becomes 10:00Z.
    EXPECT_EQ(DateParser::timestamp(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::OffsetFromUTC, 2 * 3600)),
        u"2024-07-01T10:00:00.000Z"_s);
    EXPECT_EQ(DateParser::isoWithoutFractional().string(utc(2025, 1, 2, 3, 4, 5, 678)), u"2025-01-02T03:04:05Z"_s);
    // distantPast is midnight UTC on 0001-01-01.
    EXPECT_EQ(DateParser::timestamp(DateParser::distantPast()), u"0001-01-01T00:00:00.000Z"_s);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // timestampNow, read back, must fall between two readings of the clock taken around it.
    const auto now = DateParser::date(DateParser::timestampNow());
    ASSERT_TRUE(now.has_value());
    EXPECT_LE(before, *now);
    EXPECT_LE(*now, QDateTime::currentDateTimeUtc());
}

TEST(DateParserTest, ThreadsParseAtTheSameTime)
{
    const QString inputs[] = {
        u"2024-03-05T10:00:00.250Z"_s,
        u"2024-03-05T10:00:00+01:00"_s,
        u"Mon, 04 Mar 2024 08:15:00 -0800"_s,
        u"Mon Mar 04 08:15:00 +0530 2024"_s,
        u"2024-03-05 10:00:00"_s,
        u"2024-03-05"_s,
        u"Mar 4, 2024"_s,
        u"Tue, 1 Sep 2026 00:00:00 +0000"_s,
        u"free text"_s,
    };
    // The expected results come from single-threaded parsing on this thread, so the threaded
    // rounds check consistency rather than fixed values; the last input gives nothing.
    std::vector<std::optional<QDateTime>> expected;
    for (const QString& input : inputs)
        expected.push_back(DateParser::date(input));
    EXPECT_FALSE(expected.back().has_value());

    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    // Eight threads make 300 rounds each, 2,400 parses in all; mismatches is atomic because every
    // thread increments it.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                // Threads walk the inputs from different starting points, so different
                // patterns (and zones adopted while parsing) interleave.
                const std::size_t i = std::size_t(round + t) % std::size(inputs);
                if (DateParser::date(inputs[i]) != expected[i])
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}
