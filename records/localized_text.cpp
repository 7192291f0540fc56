#include "localized_text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The user's locale for ordering. The C locale ("en_US_POSIX" to ICU) orders by code point, capitals
// first; people expect the language-neutral order there.
icu::Locale collationLocale()
{
    const icu::Locale& locale = icu::Locale::getDefault();
    return std::strcmp(locale.getVariant(), "POSIX") == 0 ? icu::Locale::getRoot() : locale;
}

// One collator per thread: ICU collators are not safe to share between threads for comparing.
icu::Collator* standardCollator()
{
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(collationLocale(), status));
        if (U_FAILURE(status) || !made)
            return std::unique_ptr<icu::Collator>();
        // Secondary strength tells accents apart but not case.
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return collator.get();
}

icu::UnicodeString unicode(QStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

}

int LocalizedText::standardCompare(QStringView left, QStringView right)
{
    if (icu::Collator* collator = standardCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compare(unicode(left), unicode(right), status);
        if (U_SUCCESS(status))
            return int(result);
    }
    return left.compare(right, Qt::CaseInsensitive);
}

QByteArray LocalizedText::standardSortKey(QStringView text)
{
    icu::Collator* collator = standardCollator();
    if (!collator)
        return text.toString().toCaseFolded().toUtf8();
    const icu::UnicodeString source = unicode(text);
    QByteArray key(64, Qt::Uninitialized);
    int32_t length = collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (length > key.size()) {
        key.resize(length);
        length = collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    }
    // The key ends with a zero byte, which takes no part in the order.
    key.truncate(std::max(length - 1, 0));
    return key;
}

QString LocalizedText::folded(QStringView text)
{
    // Plain ASCII folds to its lower case; most library text takes this way.
    if (std::all_of(text.begin(), text.end(), [](QChar character) { return character.unicode() < 0x80; }))
        return text.toString().toLower();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status))
        decomposed = decomposition->normalize(unicode(text), status);
    if (U_FAILURE(status))
        decomposed = unicode(text);
    icu::UnicodeString bare;
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 character = decomposed.char32At(index);
        index += U16_LENGTH(character);
        if (u_charType(character) != U_NON_SPACING_MARK)
            bare.append(character);
    }
    // Full case folding, so that "ß" and "ss" match as well.
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar*>(bare.getBuffer()), bare.length());
}

bool LocalizedText::containsFolded(QStringView text, const QString& foldedQuery)
{
    return foldedQuery.isEmpty() || folded(text).contains(foldedQuery);
}

bool LocalizedText::standardContains(QStringView text, QStringView query)
{
    return containsFolded(text, folded(query));
}
