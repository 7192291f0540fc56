#pragma once

#include <QDateTime>
#include <QString>

// Texts formatted for the user's current locale (QLocale's default).
namespace LocaleText {

// The instant in the local time zone, by an ICU skeleton such as "yMMMd" or "jmm".
QString dateBySkeleton(const QDateTime& instant, const char* skeleton);
// A whole number with the locale's digit grouping ("1,500").
QString grouped(qint64 value);

}
