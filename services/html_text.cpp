/*
 * Turns HTML fragments from outside services into plain text with simple ordered replacements.
 * decode swaps a fixed set of entities. plainText turns line breaks and paragraph or div ends into
 * newlines and other tags into blanks, then decodes, merges blank runs, caps empty lines, trims,
 * and may cut the result at a grapheme boundary. The patterns are static, so each is compiled
 * once.
 */
#include "html_text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Drops carriage returns and makes every run of blanks and tabs one blank, in one pass: a
// pattern replacement would rebuild each of the many single blanks of a long text.
QString withoutCarriageReturnsAndBlankRuns(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool inRun = false;
    // Example: "a \t b\r\n" gives "a b\n". A skipped carriage return leaves inRun as it was, so
    // blanks on both sides of it still merge into one.
    for (const QChar c : text) {
        if (c == u'\r')
            continue;
        const bool blank = c == u' ' || c == u'\t';
        if (!blank || !inRun)
            result.append(blank ? QChar(u' ') : c);
        inRun = blank;
    }
    return result;
}

} // namespace

namespace HTMLText {

QString decode(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QString result = text;
    result.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    result.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    result.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    result.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    result.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    result.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return result;
}

QString plainText(const QString& text, std::optional<qint64> maximumLength)
{
    static const QRegularExpression lineBreak(QStringLiteral(R"(<\s*br\s*/?>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blockEnd(QStringLiteral("</(p|div)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression lineEnds(QStringLiteral("\n{3,}"));

    QString result = text;
    // Tags are removed before entities are decoded, so an encoded "&lt;b&gt;" ends as the text
    // "<b>" instead of being stripped.
    if (result.contains(u'<')) {
        result.replace(lineBreak, QStringLiteral("\n"));
        result.replace(blockEnd, QStringLiteral("\n"));
        result.replace(tag, QStringLiteral(" "));
    }
    result = decode(result);
    result = withoutCarriageReturnsAndBlankRuns(result);
    result.replace(lineEnds, QStringLiteral("\n\n"));
    result = result.trimmed();

    if (!maximumLength)
        return result;
    // A negative limit keeps nothing, as a limit of 0 does.
    const qint64 limit = std::max<qint64>(*maximumLength, 0);
    if (result.size() <= limit)
        return result; // never more characters than UTF-16 units
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, result);
    qsizetype end = 0;
    // Each step moves past one grapheme, so end is the offset after the first limit of them: limit
    // 3 on "héllo" gives end 3 and "hél...". With limit 0 the loop never runs, and a non-empty
    // text becomes just "...".
    for (qint64 kept = 0; kept < limit; ++kept) {
        end = characters.toNextBoundary();
        if (end < 0)
            return result;
    }
    // The text held more UTF-16 units than the limit but no more graphemes, so nothing is cut.
    if (end >= result.size())
        return result;
    return result.left(end) + QStringLiteral("...");
}

}
