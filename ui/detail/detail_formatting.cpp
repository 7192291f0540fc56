/*
 * Builds the display strings the detail sheets show: status menus as value/label pairs, star
 * counts, dates, runtimes, averages, progress and catalog lines, plus a strict whole-number parser
 * for typed text. Each function keeps no state and reads only its arguments and the current
 * QLocale. The two option lists are function-local statics, built once on first call and returned
 * by reference. Optional facts are gathered into a QStringList and joined with one shared
 * separator, so an absent fact leaves no stray separator.
 */
#include "detail_formatting.h"

#include "date_parser.h"
#include "string_extensions.h"

#include <QLocale>
#include <QStringList>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace DetailFormatting {

namespace {

const QString separator = u" · "_s;

QString fromIcu(const icu::UnicodeString& text)
{
    // Both ICU and QString hold UTF-16 code units, so the buffer can be read as QChars directly;
    // the QString constructor copies it, so the result does not depend on the ICU string.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}

const QList<QPair<QString, QString>>& bookShelfOptions()
{
    static const QList<QPair<QString, QString>> options {
        { u"currently-reading"_s, u"Currently Reading"_s },
        { u"read"_s, u"Read"_s },
        { u"to-read"_s, u"Want to Read"_s },
        { u"did-not-finish"_s, u"Did Not Finish"_s },
    };
    return options;
}

const QList<QPair<QString, QString>>& audiobookStatusOptions()
{
    static const QList<QPair<QString, QString>> options {
        { u"reading"_s, u"Currently Listening"_s },
        { u"read"_s, u"Read"_s },
        { u"to-read"_s, u"Want to Read"_s },
        { u"did-not-finish"_s, u"Did Not Finish"_s },
    };
    return options;
}

QString formattedStarCount(double stars)
{
    const QLocale locale;
    // Rounds to one decimal before choosing the digit count: 4.96 becomes 5.0 and prints as "5",
    // while 4.46 becomes 4.5 and prints as "4.5".
    const double rounded = std::round(stars * 10) / 10;
    const bool whole = rounded == std::trunc(rounded);
    const QString number = locale.toString(rounded, 'f', whole ? 0 : 1);
    // The plural is chosen on the unrounded input, so only an input of exactly 1 takes "star".
    return number + (stars == 1 ? u" star"_s : u" stars"_s);
}

QString abbreviatedDate(const QDateTime& date)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failing status, so it must be reset before the
        // fallback locale is used.
        status = U_ZERO_ERROR;
        locale = icu::Locale::getDefault();
    }
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Without a pattern generator, a fixed Qt pattern in local time is used instead.
    if (U_FAILURE(status))
        return date.toLocalTime().toString(u"MMM d, yyyy"_s);
    // The skeleton "yMMMd" asks for year, abbreviated month and day; the generator orders and
    // punctuates them for the locale, giving "Mar 3, 2024" in en-US.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return date.toLocalTime().toString(u"MMM d, yyyy"_s);
    icu::UnicodeString text;
    format.format(UDate(date.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QString bookMetadata(const Book& book)
{
    QStringList facts;
    // The read date is shown only when DateParser::date yields a value, so an unparseable one is
    // left out.
    if (const std::optional<QDateTime> read = DateParser::date(book.readAt))
        facts.append(abbreviatedDate(*read));
    if (book.numberOfPages)
        facts.append(QString::number(*book.numberOfPages) + u" pages"_s);
    if (book.publishedYear)
        facts.append(QString::number(*book.publishedYear));
    return facts.join(separator);
}

QString goodreadsAverageText(double average)
{
    // A decimal number formatter shows at most three fraction digits.
    const double rounded = std::round(average * 1000) / 1000;
    // FloatingPointShortest then drops trailing zeros: 4.1234 shows as "4.123" and 4.5 as "4.5".
    return u"Goodreads: "_s + QLocale().toString(rounded, 'f', QLocale::FloatingPointShortest) + u"/5"_s;
}

QString runtimeText(qint64 minutes)
{
    // Under an hour stays in minutes; above it, 125 gives "2 hr 5 min" and 120 gives "2 hr".
    if (minutes > -60 && minutes < 60)
        return QString::number(minutes) + u" min"_s;
    const qint64 hours = minutes / 60;
    const qint64 remainder = minutes % 60;
    if (remainder == 0)
        return QString::number(hours) + u" hr"_s;
    return QString::number(hours) + u" hr "_s + QString::number(remainder) + u" min"_s;
}

QString audibleAverageText(double average)
{
    return u"Audible: "_s + QLocale().toString(average, 'f', 1) + u"/5"_s;
}

std::optional<QString> progressText(std::optional<double> percent)
{
    // NaN fails the comparison, as do 0 and 100, so none of them yields text; 42.6 rounds to "43%
    // listened".
    if (!percent || !(*percent > 0 && *percent < 100))
        return std::nullopt;
    return QString::number(qint64(std::round(*percent))) + u"% listened"_s;
}

std::optional<QString> seriesLine(const std::optional<QString>& series, std::optional<qint64> number)
{
    if (!series)
        return std::nullopt;
    return number ? *series + u" #"_s + QString::number(*number) : *series;
}

QString contributorsLine(const AudibleCatalogBook& book)
{
    QStringList parts;
    if (book.author)
        parts.append(*book.author);
    if (book.narrator)
        parts.append(*book.narrator);
    return parts.join(separator);
}

QString catalogAuthorLine(const BookCatalogBook& book)
{
    // Falls back to "Unknown author" when nonEmptyValue gives no value.
    return nonEmptyValue(book.author).value_or(u"Unknown author"_s);
}

std::optional<QString> catalogDetailsLine(const BookCatalogBook& book)
{
    QStringList parts;
    if (book.publishedYear)
        parts.append(QString::number(*book.publishedYear));
    if (book.numberOfPages)
        parts.append(QString::number(*book.numberOfPages) + u" pages"_s);
    if (book.isbn)
        parts.append(u"ISBN "_s + *book.isbn);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(separator);
}

std::optional<qint64> wholeNumber(const QString& text)
{
    // The character scan runs first, so nothing but an optional sign and ASCII digits ever reaches
    // toLongLong; a lone "+" or an empty string stops at the size check.
    qsizetype start = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        start = 1;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: "9223372036854775808" passes the scan, but toLongLong
    // reports failure, so none is returned.
    if (!ok)
        return std::nullopt;
    return value;
}

}
