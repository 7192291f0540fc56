#pragma once

#include "catalog_records.h"
#include "library_records.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The texts the title sheets compose from library records, in the user's current locale where
// the sheets call for it.
namespace DetailFormatting {

// The stored value and the label of each reading status of a book, in menu order.
const QList<QPair<QString, QString>>& bookShelfOptions();
// The same for the listening status of an audiobook.
const QList<QPair<QString, QString>>& audiobookStatusOptions();

// The count of stars in the locale, with at most one fraction digit: "1 star", "4.5 stars".
QString formattedStarCount(double stars);

// The date in the locale's abbreviated form ("Mar 3, 2024"), in the local time zone.
QString abbreviatedDate(const QDateTime& date);

// The read date, the page count and the year, those present, joined by " · ".
QString bookMetadata(const Book& book);
// "Goodreads: " and the average in the locale's default number form, then "/5".
QString goodreadsAverageText(double average);

// Whole minutes as "59 min", "1 hr" or "2 hr 5 min".
QString runtimeText(qint64 minutes);
// "Audible: 4.0/5": the average with exactly one fraction digit in the locale.
QString audibleAverageText(double average);
// "43% listened" for a progress strictly between 0 and 100; none otherwise.
std::optional<QString> progressText(std::optional<double> percent);
// The series, then " #" and the number when there is one; none without a series.
std::optional<QString> seriesLine(const std::optional<QString>& series, std::optional<qint64> number);

// The author and the narrator, those present, joined by " · ".
QString contributorsLine(const AudibleCatalogBook& book);
// The author trimmed, or "Unknown author".
QString catalogAuthorLine(const BookCatalogBook& book);
// Year, "<n> pages" and "ISBN <isbn>", those present, joined by " · "; none when none is.
std::optional<QString> catalogDetailsLine(const BookCatalogBook& book);

// The text as typed read as a whole number: an optional sign and ASCII digits, nothing else,
// within the range of a signed 64-bit integer; none otherwise.
std::optional<qint64> wholeNumber(const QString& text);

}
