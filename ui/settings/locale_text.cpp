/*
 * Formats dates and whole numbers for the default QLocale; dates go through ICU, which picks that
 * locale's best pattern for a skeleton, with Qt's short format as the fallback.
 */
#include "locale_text.h"

#include <QLocale>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace LocaleText {

QString dateBySkeleton(const QDateTime& instant, const char* skeleton)
{
    // The ICU locale is built from QLocale's BCP 47 name, so both libraries format for the same
    // locale.
    const icu::Locale locale(QLocale().bcp47Name().toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    // If ICU cannot make a generator for the locale, the instant is shown in Qt's short date and
    // time format in local time.
    if (U_FAILURE(status))
        return QLocale().toString(instant.toLocalTime(), QLocale::ShortFormat);
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return QLocale().toString(instant.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate is milliseconds since the epoch; a SimpleDateFormat made without a time zone formats
    // in ICU's default zone.
    format.format(UDate(instant.toMSecsSinceEpoch()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

QString grouped(qint64 value)
{
    return QLocale().toString(value);
}

}
