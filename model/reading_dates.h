#pragma once

#include <QDate>
#include <QDateTime>

#include <optional>

// The notions of time that the reading statistics and the insights share.
namespace ReadingDates {

// The instants of one calendar year in the local time zone, from its first moment up to the next
// year's; comparing instants is much cheaper than converting each one to local time.
struct LocalYear final {
    int year;
    QDateTime start;
    QDateTime end;

    explicit LocalYear(const QDateTime& now)
        : year(now.toLocalTime().date().year())
        , start(QDate(year, 1, 1).startOfDay().toUTC())
        , end(QDate(year + 1, 1, 1).startOfDay().toUTC())
    {
    }

    bool contains(const QDateTime& instant) const { return instant >= start && instant < end; }
};

}
