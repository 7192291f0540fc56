#include "date_parser.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

namespace DateParser {

namespace {

constexpr qint64 msecsPerMinute = 60'000;
constexpr qint64 msecsPerDay = 86'400'000;
constexpr qint64 unixEpochJulianDay = 2'440'588;

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Reads exactly `width` ASCII digits at `pos` and moves past them.
bool readNumber(QStringView text, qsizetype& pos, int width, int& value)
{
    if (pos + width > text.size())
        return false;
    int result = 0;
    for (int i = 0; i < width; ++i) {
        const QChar c = text[pos + i];
        if (!isAsciiDigit(c))
            return false;
        result = result * 10 + (c.unicode() - u'0');
    }
    value = result;
    pos += width;
    return true;
}

bool readChar(QStringView text, qsizetype& pos, char16_t expected)
{
    if (pos >= text.size() || text[pos].unicode() != expected)
        return false;
    ++pos;
    return true;
}

// Reads "Z", "+hh:mm" or "-hh:mm" as an offset from UTC in minutes.
bool readZone(QStringView text, qsizetype& pos, int& offsetMinutes)
{
    if (readChar(text, pos, u'Z')) {
        offsetMinutes = 0;
        return true;
    }
    int sign = 1;
    if (readChar(text, pos, u'-'))
        sign = -1;
    else if (!readChar(text, pos, u'+'))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!readNumber(text, pos, 2, hours) || !readChar(text, pos, u':') || !readNumber(text, pos, 2, minutes))
        return false;
    if (hours > 23 || minutes > 59)
        return false;
    offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

// The fixed patterns, tried in this order. They are parsed with one-letter numeric fields so
// that the unpadded days and hours real feeds write are read; ICU then takes any number of
// digits, so the digit runs of an accepted text are checked against `leading` (runs from the
// start) and `trailing` (runs at the end): 2 means one or two digits, 4 exactly four. Runs in
// between belong to the zone offset, whose forms are ICU's.
// `opensWithYear` lets a text skip the patterns it cannot match by its first character: ICU
// spends most of a failed parse matching a year against every weekday and month name.
struct Pattern {
    const char16_t* icuPattern;
    std::u16string_view leading;
    std::u16string_view trailing;
    bool opensWithYear;
};

constexpr std::array<Pattern, 5> patterns { {
    { u"EEE, d MMM yyyy H:m:s Z", u"\2\4\2\2\2", u"", false },
    { u"EEE MMM d H:m:s Z yyyy", u"\2\2\2\2", u"\4", false },
    { u"yyyy-M-d H:m:s", u"\4\2\2\2\2\2", u"", true },
    { u"yyyy-M-d", u"\4\2\2", u"", true },
    { u"MMM d, yyyy", u"\2\4", u"", false },
} };

bool widthFits(qsizetype digits, char16_t width)
{
    return width == 4 ? digits == 4 : digits >= 1 && digits <= 2;
}

bool digitWidthsFit(QStringView text, const Pattern& pattern)
{
    // An accepted text has a handful of runs; more than this cannot match any pattern.
    constexpr std::size_t maximumRuns = 16;
    std::array<qsizetype, maximumRuns> runs {};
    std::size_t count = 0;
    qsizetype run = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i].isDigit()) {
            ++run;
            continue;
        }
        if (run == 0)
            continue;
        if (count == maximumRuns)
            return false;
        runs[count++] = run;
        run = 0;
    }
    if (count < pattern.leading.size() + pattern.trailing.size())
        return false;
    for (std::size_t i = 0; i < pattern.leading.size(); ++i) {
        if (!widthFits(runs[i], pattern.leading[i]))
            return false;
    }
    const std::size_t trailingStart = count - pattern.trailing.size();
    for (std::size_t i = 0; i < pattern.trailing.size(); ++i) {
        if (!widthFits(runs[trailingStart + i], pattern.trailing[i]))
            return false;
    }
    return true;
}

// One pattern's formatter with a calendar of its own to parse into, so that a parse clones
// nothing. A parsed zone offset is adopted into that calendar, which is harmless: only the
// patterns with a zone field ever see it changed, and they set it again on every match.
struct PatternParser {
    std::unique_ptr<icu::SimpleDateFormat> format;
    std::unique_ptr<icu::Calendar> calendar;
};

// ICU formatters are not safe for concurrent use, so every thread gets its own set, made on
// its first call. They take ICU's default zone, read from the process's environment.
class ThreadParsers final {
public:
    ThreadParsers()
    {
        const icu::Locale posix("en_US_POSIX");
        for (std::size_t i = 0; i < patterns.size(); ++i)
            m_parsers[i] = makeParser(patterns[i], posix);
    }

    std::optional<QDateTime> date(QStringView text)
    {
        if (text.size() > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        // Read-only alias of the caller's characters: no copy.
        const icu::UnicodeString alias(false, icu::ConstChar16Ptr(text.utf16()), int32_t(text.size()));
        const bool opensWithDigit = text.front().isDigit();
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (patterns[i].opensWithYear != opensWithDigit)
                continue;
            if (auto instant = parse(m_parsers[i], alias, text, patterns[i]))
                return instant;
        }
        return std::nullopt;
    }

private:
    static PatternParser makeParser(const Pattern& pattern, const icu::Locale& locale)
    {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern.icuPattern), locale, status);
        if (U_FAILURE(status))
            return {};
        format->setLenient(false);
        std::unique_ptr<icu::Calendar> calendar(format->getCalendar()->clone());
        if (!calendar)
            return {};
        // Proleptic Gregorian, as QDate counts: otherwise ICU switches to the Julian calendar
        // before October 1582 and old dates would land days away from the same ISO text.
        if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(calendar.get()))
            gregorian->setGregorianChange(-DBL_MAX, status);
        if (U_FAILURE(status))
            return {};
        format->setCalendar(*calendar);
        return { std::move(format), std::move(calendar) };
    }

    static std::optional<QDateTime> parse(PatternParser& parser, const icu::UnicodeString& text,
        QStringView view, const Pattern& pattern)
    {
        if (!parser.format)
            return std::nullopt;
        parser.calendar->clear();
        icu::ParsePosition position(0);
        parser.format->parse(text, *parser.calendar, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != text.length())
            return std::nullopt;
        if (!digitWidthsFit(view, pattern))
            return std::nullopt;
        // Non-lenient: a 31 February or a wall time skipped by a clock change fails here.
        UErrorCode status = U_ZERO_ERROR;
        const UDate instant = parser.calendar->getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(instant)), Qt::UTC);
    }

    std::array<PatternParser, patterns.size()> m_parsers;
};

ThreadParsers& threadParsers()
{
    thread_local ThreadParsers parsers;
    return parsers;
}

}

std::optional<QDateTime> IsoFormatter::date(QStringView text) const
{
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, pos, 4, year) || !readChar(text, pos, u'-') || !readNumber(text, pos, 2, month)
        || !readChar(text, pos, u'-') || !readNumber(text, pos, 2, day) || !readChar(text, pos, u'T')
        || !readNumber(text, pos, 2, hour) || !readChar(text, pos, u':') || !readNumber(text, pos, 2, minute)
        || !readChar(text, pos, u':') || !readNumber(text, pos, 2, second))
        return std::nullopt;

    int msecs = 0;
    if (m_fractional) {
        if (!readChar(text, pos, u'.'))
            return std::nullopt;
        // Digits past the millisecond are dropped, which keeps the instant inside its second.
        const qsizetype start = pos;
        for (; pos < text.size() && isAsciiDigit(text[pos]); ++pos) {
            if (pos - start < 3)
                msecs = msecs * 10 + (text[pos].unicode() - u'0');
        }
        if (pos == start)
            return std::nullopt;
        for (qsizetype digits = pos - start; digits < 3; ++digits)
            msecs *= 10;
    }

    int offsetMinutes = 0;
    if (!readZone(text, pos, offsetMinutes) || pos != text.size())
        return std::nullopt;
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    const qint64 days = QDate(year, month, day).toJulianDay() - unixEpochJulianDay;
    const qint64 sinceEpoch = days * msecsPerDay + ((hour * 60 + minute) * 60 + second) * qint64(1000) + msecs
        - offsetMinutes * msecsPerMinute;
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch, Qt::UTC);
}

QString IsoFormatter::string(const QDateTime& instant) const
{
    if (!instant.isValid())
        return {};
    const QDateTime utc = instant.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    if (m_fractional) {
        return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", day.year(), day.month(), day.day(),
            time.hour(), time.minute(), time.second(), time.msec());
    }
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
        time.minute(), time.second());
}

const IsoFormatter& isoWithFractional()
{
    static constexpr IsoFormatter formatter(true);
    return formatter;
}

const IsoFormatter& isoWithoutFractional()
{
    static constexpr IsoFormatter formatter(false);
    return formatter;
}

std::optional<QDateTime> date(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (auto instant = isoWithFractional().date(trimmed))
        return instant;
    if (auto instant = isoWithoutFractional().date(trimmed))
        return instant;
    return threadParsers().date(trimmed);
}

std::optional<QDateTime> date(const QString& text)
{
    return date(QStringView(text));
}

std::optional<QDateTime> date(const std::optional<QString>& text)
{
    return text ? date(QStringView(*text)) : std::nullopt;
}

QString timestamp(const QDateTime& instant)
{
    return isoWithFractional().string(instant);
}

QString timestampNow()
{
    return timestamp(QDateTime::currentDateTimeUtc());
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

}
