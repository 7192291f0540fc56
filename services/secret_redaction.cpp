/*
 * Finds a secret in a text one character at a time and replaces every match with the replacement.
 * For each character it accepts the raw UTF-16 form or one of several escaped forms. redacted
 * scans the text from left to right and asks occurrenceEnd at each position. occurrenceEnd carries
 * a small set of candidate end positions through the secret's characters, and addCharacterEnds
 * fills that set from one matcher per form, each answering where its form ends or nothing, so
 * forms can mix within one occurrence.
 */
#include "secret_redaction.h"

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>
#include <utility>

namespace SecretRedaction {

namespace {

// One character of the secret with the units its raw and percent-encoded forms are made of.
struct Character final {
    char32_t code;
    QString utf16;
    QByteArray utf8;
};

// Splits the secret into code points, so a character beyond the basic plane stays one Character
// with a two-unit utf16 form and a four-byte utf8 form.
QList<Character> charactersOf(const QString& secret)
{
    QList<Character> characters;
    for (const char32_t code : secret.toUcs4()) {
        const QString utf16 = QString::fromUcs4(&code, 1);
        characters.append({ code, utf16, utf16.toUtf8() });
    }
    return characters;
}

int hexDigit(QChar character)
{
    const char16_t unit = character.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// The value of exactly count hexadecimal digits at the position.
std::optional<char32_t> hexNumber(QStringView text, qsizetype at, qsizetype count)
{
    // Too few units left counts as no number, and a sign is not a digit, so "%+4" fails.
    if (at + count > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (qsizetype index = at; index < at + count; ++index) {
        const int digit = hexDigit(text[index]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + char32_t(digit);
    }
    return value;
}

// Every UTF-8 byte of the character as "%" and two hexadecimal digits.
std::optional<qsizetype> percentEnd(QStringView text, qsizetype at, const Character& character)
{
    // Each byte needs its own "%XX" triple in order; for "é" (UTF-8 C3 A9) both "%C3%A9" and
    // "%c3%a9" match, ending three units per byte past the start, here at+6.
    for (const char byte : character.utf8) {
        if (at >= text.size() || text[at] != u'%' || hexNumber(text, at + 1, 2) != char32_t(quint8(byte)))
            return std::nullopt;
        at += 3;
    }
    return at;
}

// "&name;", "&#decimal;" or "&#xhex;".
std::optional<qsizetype> htmlReferenceEnd(QStringView text, qsizetype at, char32_t code)
{
    // Long enough for leading zeros, short enough to stay near the ampersand.
    constexpr qsizetype longestReference = 16;
    if (text[at] != u'&')
        return std::nullopt;
    // The semicolon is looked for only in the next 16 units; an index below 2 means there is no
    // semicolon there or the body is empty, as in "&;".
    const qsizetype semicolon = text.sliced(at, std::min(longestReference, text.size() - at)).indexOf(u';');
    if (semicolon < 2)
        return std::nullopt;
    const QStringView body = text.sliced(at + 1, semicolon - 1);
    const qsizetype end = at + semicolon + 1;

    if (body[0] != u'#') {
        static const std::pair<QStringView, char32_t> names[] {
            { u"amp", U'&' },
            { u"lt", U'<' },
            { u"gt", U'>' },
            { u"quot", U'"' },
            { u"apos", U'\'' },
        };
        for (const auto& [name, named] : names) {
            // Named references match only the five listed characters, in any letter case, so
            // "&AMP;" counts for "&".
            if (named == code && body.compare(name, Qt::CaseInsensitive) == 0)
                return end;
        }
        return std::nullopt;
    }

    const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
    const QStringView digits = body.sliced(hex ? 2 : 1);
    if (digits.isEmpty())
        return std::nullopt;
    char32_t value = 0;
    for (const QChar character : digits) {
        const char16_t unit = character.unicode();
        const int digit = hex ? hexDigit(character) : (unit >= u'0' && unit <= u'9' ? unit - u'0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + char32_t(digit);
        // Capping at the highest code point keeps the sum from overflowing while still allowing
        // leading zeros, as in "&#x0026;" or "&#38;" for "&".
        if (value > 0x10ffff)
            return std::nullopt;
    }
    return value == code ? std::optional(end) : std::nullopt;
}

// "\" and one letter, or "\u" and four hexadecimal digits (two such for a character beyond the
// basic plane).
std::optional<qsizetype> jsonEscapeEnd(QStringView text, qsizetype at, char32_t code)
{
    if (text[at] != u'\\' || at + 1 >= text.size())
        return std::nullopt;
    static const std::pair<char16_t, char32_t> letters[] {
        { u'"', U'"' },
        { u'\\', U'\\' },
        { u'/', U'/' },
        { u'b', U'\b' },
        { u'f', U'\f' },
        { u'n', U'\n' },
        { u'r', U'\r' },
        { u't', U'\t' },
    };
    const char16_t letter = text[at + 1].unicode();
    for (const auto& [escape, meant] : letters) {
        if (escape == letter)
            return meant == code ? std::optional(at + 2) : std::nullopt;
    }
    if (letter != u'u')
        return std::nullopt;

    const std::optional<char32_t> unit = hexNumber(text, at + 2, 4);
    if (!unit)
        return std::nullopt;
    if (!QChar::requiresSurrogates(code))
        return *unit == code ? std::optional(at + 6) : std::nullopt;
    if (*unit != QChar::highSurrogate(code) || at + 7 >= text.size() || text[at + 6] != u'\\' || text[at + 7] != u'u'
        || hexNumber(text, at + 8, 4) != char32_t(QChar::lowSurrogate(code)))
        return std::nullopt;
    return at + 12;
}

using Ends = QVarLengthArray<qsizetype, 8>;

// Keeps each end once, so the candidate set does not grow when several forms end at the same
// place.
void addEnd(Ends& ends, std::optional<qsizetype> end)
{
    if (end && !ends.contains(*end))
        ends.append(*end);
}

// Where each form of the character that starts at the position ends.
void addCharacterEnds(QStringView text, qsizetype at, const Character& character, Ends& ends)
{
    if (at >= text.size())
        return;
    if (text.sliced(at).startsWith(character.utf16))
        addEnd(ends, at + character.utf16.size());
    if (character.code == U' ' && text[at] == u'+')
        addEnd(ends, at + 1);
    addEnd(ends, percentEnd(text, at, character));
    addEnd(ends, htmlReferenceEnd(text, at, character.code));
    addEnd(ends, jsonEscapeEnd(text, at, character.code));
}

// The end of the longest occurrence of the secret that starts at the position. A raw "&" or
// "\" may also begin an escape, so every way of reading the text is followed at once.
std::optional<qsizetype> occurrenceEnd(QStringView text, qsizetype at, const QList<Character>& secret)
{
    // positions holds every place where the prefix read so far can end, and each character maps it
    // to the ends of its forms. For secret "a&b" in "a&amp;b" the set goes {1}, then {2, 6}, and
    // only 6 is followed by "b", giving 7.
    Ends positions { at };
    for (const Character& character : secret) {
        Ends next;
        for (const qsizetype position : positions)
            addCharacterEnds(text, position, character, next);
        if (next.isEmpty())
            return std::nullopt;
        positions = next;
    }
    // The largest end makes the replacement cover the longest reading.
    return *std::max_element(positions.cbegin(), positions.cend());
}

}

QString redacted(const QString& text, const QString& secret, const QString& replacement)
{
    // An empty secret would match with zero length and never move the scan forward; one of only
    // white space is also left alone.
    if (secret.trimmed().isEmpty())
        return text;
    const QList<Character> characters = charactersOf(secret);
    QString result;
    qsizetype copied = 0;
    // Each occurrence found is at least one unit long, because the secret has a character, so the
    // scan always advances.
    for (qsizetype at = 0; at < text.size();) {
        const std::optional<qsizetype> end = occurrenceEnd(text, at, characters);
        if (!end) {
            ++at;
            continue;
        }
        result += QStringView(text).sliced(copied, at - copied);
        result += replacement;
        at = copied = *end;
    }
    // With no occurrence the original text is returned without building a copy.
    if (copied == 0)
        return text;
    result += QStringView(text).sliced(copied);
    return result;
}

}
