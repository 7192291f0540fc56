/*
 * Checks that a book's and an audiobook's recency date comes from the finish date when it parses,
 * else from the date added, else from a fixed distant past. Date-only text is read as midnight in
 * the system zone. One table of cases drives both record types, so the two must agree case for
 * case.
 */
#include "date_parser.h"
#include "library_records.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTimeZone>

namespace {

// Builds the expected instant for a date-only string as midnight in the system zone, so the
// expectation matches on a machine in any zone.
QDateTime localMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::systemTimeZone());
}

struct RecencyCase {
    const char* name;
    std::optional<QString> finished;
    std::optional<QString> added;
    QDateTime expected;
};

TEST(RecencyDateTest, FinishedThenAddedThenTheDistantPast)
{
    const QList<RecencyCase> cases {
        { "finished wins", "2024-03-05", "2023-01-01", localMidnight(2024, 3, 5) },
        { "no finish date", std::nullopt, "2023-01-01", localMidnight(2023, 1, 1) },
        { "blank finish date", " \n\t", "2023-01-01", localMidnight(2023, 1, 1) },
        { "unparseable finish date", "someday", "Jan 01, 2023", localMidnight(2023, 1, 1) },
        { "instant with zone", "2024-03-05T10:00:00Z", std::nullopt,
            QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC) },
        { "neither", std::nullopt, std::nullopt, DateParser::distantPast() },
        { "both unparseable", "05.03.2024", "", DateParser::distantPast() },
    };
    // Both records get the same two strings. Comparing milliseconds since the epoch compares
    // instants, whatever zone each QDateTime carries.
    for (const RecencyCase& c : cases) {
        Book book {};
        book.readAt = c.finished;
        book.dateAdded = c.added;
        Audiobook audiobook {};
        audiobook.finishedAt = c.finished;
        audiobook.dateAdded = c.added;
        EXPECT_EQ(book.recencyDate().toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch()) << c.name;
        EXPECT_EQ(audiobook.recencyDate().toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch()) << c.name;
    }
    // The fallback must sort before any real reading date, here anything from 1900 on.
    EXPECT_LT(DateParser::distantPast(), localMidnight(1900, 1, 1));
}

}
