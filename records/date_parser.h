#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// The one place where date text becomes an instant, and where the program's own timestamp
// text is made. Safe to use from any thread.
namespace DateParser {

// Strict RFC 3339 internet date-time: full date, "T", full time, then (with fraction) a point
// and one or more digits, or (without) none, then "Z" or "+hh:mm"/"-hh:mm".
class IsoFormatter final {
public:
    explicit constexpr IsoFormatter(bool withFractionalSeconds) : m_fractional(withFractionalSeconds) {}

    // The whole text must match; instants keep millisecond precision.
    std::optional<QDateTime> date(QStringView text) const;

    // UTC, ending in "Z"; with fraction: exactly three digits of milliseconds. Empty for an
    // invalid QDateTime. Only years 1 to 9999 read back.
    QString string(const QDateTime& instant) const;

private:
    bool m_fractional;
};

const IsoFormatter& isoWithFractional();
const IsoFormatter& isoWithoutFractional();

// Tries the ISO forms, then the fixed en_US_POSIX patterns, on the trimmed text.
// Absent, blank or unrecognised text gives nothing. Creates nothing per call.
std::optional<QDateTime> date(QStringView text);
std::optional<QDateTime> date(const QString& text); // a QString would otherwise match both others
std::optional<QDateTime> date(const std::optional<QString>& text);

// The program's timestamp text for an instant (isoWithFractional), e.g. "2025-01-02T03:04:05.678Z".
QString timestamp(const QDateTime& instant);
QString timestampNow();

// Midnight UTC at the start of 1 January of the year 1, before every real date.
QDateTime distantPast();

}
