/*
 * Renders a publishing snapshot twice, as a Markdown document and as a standalone HTML page, with
 * the same order of content: a heading, the last-updated time, fixed text on the rating scale,
 * four statistics, then currently-reading books, read books and rated audiobooks. Each public
 * entry point builds one Formatters from a Format, which holds a locale name and a time-zone id,
 * and passes it to the per-entry helpers. That way the ICU number and date formatters are made
 * once per call. Record text passes through escapeMarkdown or escapeHTML before it enters either
 * output, and a stored address becomes a link only when it is http or https.
 */
#include "reading_list_renderer.h"

#include "date_parser.h"

#include <QStringList>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace ReadingListRenderer {

namespace {

icu::UnicodeString toICU(const QString& text)
{
    // QString and ICU both hold UTF-16, so only the pointer type is cast; the length counts UTF-16
    // code units, not characters.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromICU(const icu::UnicodeString& text)
{
    // Builds the QString from the ICU buffer and its length in code units.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// An unknown id makes ICU answer with its "Etc/Unknown" zone; the default zone is the better guess.
icu::TimeZone* zoneOrDefault(const QString& id)
{
    // An empty id skips the lookup and goes straight to the default zone.
    if (!id.isEmpty()) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toICU(id)));
        // The comparison is by value against ICU's unknown zone; when it matches, the unique_ptr
        // frees the returned zone instead of releasing it.
        if (zone && *zone != icu::TimeZone::getUnknown())
            return zone.release();
    }
    // The caller owns whichever zone is returned; the Formatters constructor hands it to
    // adoptTimeZone.
    return icu::TimeZone::createDefault();
}

// Every locale-dependent text of one rendering, made once per call rather than per title.
class Formatters final {
public:
    // An empty locale name uses ICU's default locale. Each formatter is made on its own, and one
    // that fails is left null; the accessors then fall back to Qt's plain number text or an ISO
    // date, so a broken locale still renders.
    explicit Formatters(const Format& format)
        : m_locale(format.locale.isEmpty() ? icu::Locale::getDefault()
                                           : icu::Locale::createCanonical(format.locale.toUtf8().constData()))
    {
        // The status is reset before every ICU call because ICU functions do nothing when they are
        // given a status that already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        m_decimal.reset(icu::NumberFormat::createInstance(m_locale, status));
        if (U_FAILURE(status))
            m_decimal.reset();
        if (m_decimal) {
            // Up to six fraction digits and none when the value is whole: 4 renders as "4" and 3.5
            // as "3.5".
            m_decimal->setMinimumFractionDigits(0);
            m_decimal->setMaximumFractionDigits(6);
        }
        status = U_ZERO_ERROR;
        m_oneDigit.reset(icu::NumberFormat::createInstance(m_locale, status));
        if (U_FAILURE(status))
            m_oneDigit.reset();
        if (m_oneDigit) {
            // Exactly one fraction digit: 4 renders as "4.0" and 3.46 as "3.5".
            m_oneDigit->setMinimumFractionDigits(1);
            m_oneDigit->setMaximumFractionDigits(1);
        }
        status = U_ZERO_ERROR;
        m_integer.reset(icu::NumberFormat::createInstance(m_locale, status));
        if (U_FAILURE(status))
            m_integer.reset();
        if (m_integer)
            m_integer->setMaximumFractionDigits(0);
        status = U_ZERO_ERROR;
        // The pattern is fixed, with abbreviated month, day and four-digit year; the locale only
        // supplies the month name. These dates use the zone from the Format.
        m_blockDate = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"MMM d, yyyy"), m_locale, status);
        if (U_FAILURE(status))
            m_blockDate.reset();
        else
            m_blockDate->adoptTimeZone(zoneOrDefault(format.timeZone));
        // This factory has no status argument, so a null result is the only sign of failure.
        m_published.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, m_locale));
        if (m_published) {
            // The last-updated time is always shown in New York time, matching the " ET" that
            // markdown and html append. The Format's zone is used only when ICU does not know that
            // zone.
            std::unique_ptr<icu::TimeZone> newYork(icu::TimeZone::createTimeZone(icu::UnicodeString(u"America/New_York")));
            m_published->adoptTimeZone(newYork && *newYork != icu::TimeZone::getUnknown()
                    ? newYork.release()
                    : zoneOrDefault(format.timeZone));
        }
    }

    QString decimal(double value) const { return number(m_decimal.get(), value); }
    QString oneDigit(double value) const { return number(m_oneDigit.get(), value); }

    // Passes the value as int64_t, so large page totals are formatted exactly and never rounded
    // through a double.
    QString grouped(qint64 value) const
    {
        if (!m_integer)
            return QString::number(value);
        icu::UnicodeString text;
        return fromICU(m_integer->format(static_cast<int64_t>(value), text));
    }

    QString blockDate(const QDateTime& instant) const { return date(m_blockDate.get(), instant); }
    QString published(const QDateTime& instant) const { return date(m_published.get(), instant); }

private:
    static QString number(const icu::NumberFormat* format, double value)
    {
        if (!format)
            return QString::number(value);
        icu::UnicodeString text;
        return fromICU(format->format(value, text));
    }

    static QString date(const icu::DateFormat* format, const QDateTime& instant)
    {
        if (!format)
            return instant.toString(Qt::ISODate);
        icu::UnicodeString text;
        // UDate is milliseconds since the epoch held in a double, so the Qt instant converts
        // directly.
        return fromICU(format->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), text));
    }

    // Declared first, so it is set up before the constructor body builds the formatters from it.
    icu::Locale m_locale;
    std::unique_ptr<icu::NumberFormat> m_decimal;
    std::unique_ptr<icu::NumberFormat> m_oneDigit;
    std::unique_ptr<icu::NumberFormat> m_integer;
    std::unique_ptr<icu::SimpleDateFormat> m_blockDate;
    std::unique_ptr<icu::DateFormat> m_published;
};

// A stored address may hold anything; only web addresses become links, so that a
// "javascript:" or "data:" address cannot run in a reader's browser.
std::optional<QString> webAddress(const std::optional<QUrl>& url)
{
    // A missing or invalid address yields no link, so the caller omits the whole link line.
    if (!url || !url->isValid())
        return std::nullopt;
    const QString scheme = url->scheme();
    // The scheme check ignores case, so "HTTPS" passes and "JavaScript" does not.
    if (scheme.compare(u"http", Qt::CaseInsensitive) != 0 && scheme.compare(u"https", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Returns the fully percent-encoded form; the HTML callers still run it through escapeHTML
    // because it goes inside a quoted attribute.
    return url->toString(QUrl::FullyEncoded);
}

std::optional<QString> parsedDate(const std::optional<QString>& text, const Formatters& formatters)
{
    // When DateParser finds no date in the text, the caller leaves out the date line rather than
    // printing raw text.
    const auto instant = DateParser::date(text);
    if (!instant)
        return std::nullopt;
    return formatters.blockDate(*instant);
}

QString averageRating(double value, const Formatters& formatters)
{
    // Zero, a negative value or NaN shows "N/A" instead of "0.0".
    return value > 0 ? formatters.oneDigit(value) : QStringLiteral("N/A");
}

QString starText(double rating, const Formatters& formatters)
{
    // NaN, infinity, zero and negative ratings all read "Unrated"; the negated comparison makes
    // NaN fail too.
    if (!std::isfinite(rating) || !(rating > 0))
        return QStringLiteral("Unrated");
    // One star per whole point and a half star when the remainder is at least 0.5: 3.5 gives "★★★½
    // (3.5/5)", 4.2 gives "★★★★ (4.2/5)" and 0.4 gives " (0.4/5)" with no stars.
    const double whole = std::floor(rating);
    QString text = QString(u'★').repeated(static_cast<qsizetype>(whole));
    if (rating - whole >= 0.5)
        text += u'½';
    return text + " (" + formatters.decimal(rating) + "/5)";
}

// Every block ends with an empty line so Markdown keeps the entries and their parts as separate
// paragraphs. markdown passes false for both flags for currently-reading books and true for read
// books.
void appendBook(QStringList& lines, const Book& book, bool showRating, bool showDate, const Formatters& formatters)
{
    lines << "### " + escapeMarkdown(book.title) << QString();

    QStringList meta;
    if (!book.author.isEmpty())
        meta << "Author: " + escapeMarkdown(book.author);
    if (book.publishedYear)
        meta << "Published: " + QString::number(*book.publishedYear);
    if (book.numberOfPages)
        meta << "Pages: " + QString::number(*book.numberOfPages);
    // The metadata line is written only when at least one item exists, with the items joined by "
    // | ".
    if (!meta.isEmpty())
        lines << meta.join(u" | ") << QString();

    if (showRating) {
        // The user's rating is printed even when it is zero, as "My Rating: 0/5"; the stars form
        // is used only in HTML.
        QStringList rating { "My Rating: " + formatters.decimal(book.userRating) + "/5" };
        if (book.averageRating)
            rating << "Goodreads Average: " + formatters.decimal(*book.averageRating) + "/5";
        lines << rating.join(u" | ") << QString();
    }
    if (showDate) {
        if (const auto date = parsedDate(book.readAt, formatters))
            lines << "Date Read: " + *date << QString();
    }
    // An empty summary is skipped. quote turns each of its lines into a blockquote line.
    if (book.summary && !book.summary->isEmpty())
        lines << quote(*book.summary) << QString();
    if (const auto address = webAddress(book.goodreadsURL))
        lines << "[View on Goodreads](" + *address + ")" << QString();
}

void appendAudiobook(QStringList& lines, const Audiobook& audiobook, const Formatters& formatters)
{
    lines << "### " + escapeMarkdown(audiobook.title) << QString();

    QStringList meta;
    if (audiobook.author)
        meta << "Author: " + escapeMarkdown(*audiobook.author);
    if (audiobook.narrator)
        meta << "Narrator: " + escapeMarkdown(*audiobook.narrator);
    if (audiobook.series) {
        QString series = "Series: " + escapeMarkdown(*audiobook.series);
        if (audiobook.bookNumber)
            series += ", Book " + QString::number(*audiobook.bookNumber);
        meta << series;
    }
    if (!meta.isEmpty())
        lines << meta.join(u" | ") << QString();

    // A missing audiobook rating prints as 0.
    lines << "My Rating: " + formatters.decimal(audiobook.userRating.value_or(0)) + "/5" << QString();
    if (const auto date = parsedDate(audiobook.finishedAt, formatters))
        lines << "Date Finished: " + *date << QString();
    if (audiobook.summary && !audiobook.summary->isEmpty())
        lines << quote(*audiobook.summary) << QString();
    if (const auto address = webAddress(audiobook.audibleURL))
        lines << "[Listen on Audible](" + *address + ")" << QString();
}

QString bookArticle(const Book& book, bool showRating, const Formatters& formatters)
{
    // The HTML form always writes the author label, even for an empty author, whereas the Markdown
    // form leaves it out.
    QString text = "<article class=\"book\">\n  <h3>" + escapeHTML(book.title)
        + "</h3>\n  <div class=\"meta\"><strong>Author:</strong> " + escapeHTML(book.author);
    if (book.publishedYear)
        text += " | <strong>Published:</strong> " + QString::number(*book.publishedYear);
    if (book.numberOfPages)
        text += " | <strong>Pages:</strong> " + QString::number(*book.numberOfPages);
    text += "</div>\n  ";
    if (showRating) {
        text += "<div class=\"rating\"><strong>My Rating:</strong> " + starText(book.userRating, formatters);
        if (book.averageRating)
            text += " | <strong>Goodreads Avg:</strong> " + formatters.decimal(*book.averageRating) + "/5";
        text += "</div>";
    }
    // In HTML the read date is written for every book with a parseable date, including
    // currently-reading books, which have no date line in Markdown.
    if (const auto date = parsedDate(book.readAt, formatters))
        text += "<div class=\"date\"><strong>Date Read:</strong> " + escapeHTML(*date) + "</div>";
    // An empty summary still produces an empty paragraph here, unlike the Markdown form.
    if (book.summary)
        text += "<p class=\"summary\">" + escapeHTML(*book.summary) + "</p>";
    if (const auto address = webAddress(book.goodreadsURL))
        text += "<div class=\"link\"><a href=\"" + escapeHTML(*address) + "\">View on Goodreads</a></div>";
    return text + "\n</article>";
}

QString audiobookArticle(const Audiobook& audiobook, const Formatters& formatters)
{
    // Each metadata item after the first is prefixed with " | ", and the prefix depends on the
    // order of the fields.
    QString text = "<article class=\"book\">\n  <h3>" + escapeHTML(audiobook.title) + "</h3>\n  <div class=\"meta\">";
    if (audiobook.author)
        text += "<strong>Author:</strong> " + escapeHTML(*audiobook.author);
    if (audiobook.narrator)
        text += " | <strong>Narrator:</strong> " + escapeHTML(*audiobook.narrator);
    if (audiobook.series) {
        text += " | <strong>Series:</strong> " + escapeHTML(*audiobook.series);
        if (audiobook.bookNumber)
            text += ", Book " + QString::number(*audiobook.bookNumber);
    }
    // A missing rating is passed as 0, which starText renders as "Unrated".
    text += "</div>\n  <div class=\"rating\"><strong>My Rating:</strong> "
        + starText(audiobook.userRating.value_or(0), formatters) + "</div>\n  ";
    if (const auto date = parsedDate(audiobook.finishedAt, formatters))
        text += "<div class=\"date\"><strong>Date Finished:</strong> " + escapeHTML(*date) + "</div>";
    if (audiobook.summary)
        text += "<p class=\"summary\">" + escapeHTML(*audiobook.summary) + "</p>";
    if (const auto address = webAddress(audiobook.audibleURL))
        text += "<div class=\"link\"><a href=\"" + escapeHTML(*address) + "\">Listen on Audible</a></div>";
    return text + "\n</article>";
}

// Each entry becomes one Markdown line. The list ends with the Statistics heading and an empty
// line, so the statistics bullets that markdown appends follow directly.
const char16_t* const markdownHead[] = {
    u"This is a structured snapshot of what I have been reading and listening to.",
    u"",
    u"## How I Rate Books",
    u"",
    u"My scale is intentionally different from the usual five-star system: two stars still means a good, enjoyable book.",
    u"",
    u"1. One star - Bad. I finished it, but disliked it. This is extremely rare. A DNF is worse: I reserve that for books I disliked enough that I could not finish them.",
    u"2. Two stars - Good. Enjoyable, but probably not a reread. Lighthearted romances and hockey romances often land here, even though they can be exactly what I am in the mood for.",
    u"3. Three stars - Very good. I really enjoyed it and will probably read it again someday.",
    u"4. Four stars - Great. I loved it, will definitely reread it, and will probably listen to the audiobook.",
    u"5. Five stars - Exceptional. A book I will read repeatedly, listen to on audio, and use as a reason to seek out the author's other work.",
    u"",
    u"Audiobook ratings are not directly comparable to book ratings. They score both the book and the narration.",
    u"",
    u"## Statistics",
    u"",
};

// A single line of CSS placed inside the style element. Its class names (book, meta, rating, date,
// link, summary, stat, quick-nav and so on) match the markup emitted by the functions below.
constexpr char16_t stylesheet[] = u":root{color-scheme:light}"
    u"*{box-sizing:border-box}"
    u"body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;line-height:1.58;color:#211f1d;background:#faf8f3;max-width:960px;margin:0 auto;padding:38px 28px}"
    u"a{color:#315c9b}"
    u"h1{font-size:36px;margin:0 0 4px}"
    u".updated{color:#746d65;margin:0 0 26px}"
    u".blurb{background:#eaf0f7;border-radius:14px;padding:16px 18px}"
    u".rating-system{background:white;border:1px solid #e5ded5;border-radius:14px;padding:20px;margin:22px 0}"
    u".rating-system h2{border:0;margin-top:0}"
    u".rating-system li{margin:7px 0}"
    u".stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(130px,1fr));gap:12px;margin:22px 0}"
    u".stat{background:#f2e8e9;border-radius:14px;padding:16px}"
    u".stat-value{font-size:25px;font-weight:750}"
    u".stat-label{font-size:12px;color:#746d65;text-transform:uppercase;letter-spacing:.04em}"
    u".quick-nav{position:sticky;top:0;background:rgba(250,248,243,.94);backdrop-filter:blur(10px);padding:12px 0}"
    u".quick-nav a{display:inline-block;background:white;border:1px solid #ddd4ca;border-radius:999px;padding:7px 12px;margin:0 8px 8px 0;text-decoration:none;color:#312d29}"
    u"h2{border-bottom:2px solid #ded5ca;padding-bottom:8px;margin-top:34px}"
    u".book{background:white;border:1px solid #e8e1d9;border-radius:14px;padding:18px;margin:12px 0}"
    u".book h3{margin:0 0 6px}"
    u".meta,.date,.link{color:#6e665f;font-size:14px}"
    u".summary{color:#403b37}"
    u".rating{font-size:14px;margin-top:5px}"
    u"@media(max-width:600px){body{padding:24px 16px}h1{font-size:30px}}";

// Fixed body text of the page. It ends by opening the stats div, which html closes after the four
// statLine calls.
constexpr char16_t htmlMiddle[] =
    u"  <p class=\"blurb\">This is a public, structured snapshot of what I have been reading and listening to.</p>\n"
    u"  <section class=\"rating-system\">\n"
    u"    <h2>How I rate books</h2>\n"
    u"    <p>My scale is intentionally different from the usual five-star system: <strong>two stars still means a good, enjoyable book</strong>.</p>\n"
    u"    <ol>\n"
    u"      <li><strong>One star — Bad.</strong> I finished it, but disliked it. A DNF is worse: I reserve that for books I disliked enough that I could not finish them.</li>\n"
    u"      <li><strong>Two stars — Good.</strong> Enjoyable, but probably not a reread.</li>\n"
    u"      <li><strong>Three stars — Very good.</strong> I really enjoyed it and will probably read it again someday.</li>\n"
    u"      <li><strong>Four stars — Great.</strong> I loved it and will definitely reread it.</li>\n"
    u"      <li><strong>Five stars — Exceptional.</strong> A book I will read repeatedly and use as a reason to seek out the author's other work.</li>\n"
    u"    </ol>\n"
    u"    <p><strong>Audiobook ratings are not directly comparable to book ratings.</strong> They score both the book and the narration.</p>\n"
    u"  </section>\n"
    u"  <div class=\"stats\">\n";

QString statLine(const QString& value, const char16_t* label)
{
    // The value is inserted without escaping; the callers pass only formatted numbers or "N/A".
    // The label comes from fixed literals.
    return "    <div class=\"stat\"><div class=\"stat-value\">" + value + "</div><div class=\"stat-label\">"
        + QString::fromUtf16(label) + "</div></div>\n";
}

}

Format Format::current()
{
    // ICU's own default follows LANG and LC_ALL, and reads a plain "C" as English rather than as
    // the root locale, whose dates read "2026 M01 5".
    return Format {
        .locale = QString::fromLatin1(icu::Locale::getDefault().getName()),
        .timeZone = QString::fromUtf8(QTimeZone::systemTimeZoneId()),
    };
}

QString escapeMarkdown(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // Backslashes are doubled so that the escapes added below cannot be cancelled by a
        // backslash already in the text.
        if (c == u'\\')
            escaped += u"\\\\";
        else if (c == u'`' || c == u'*' || c == u'_' || c == u'[' || c == u']')
            escaped += QString(u'\\') + c;
        else
            escaped += c;
    }
    // simplified turns newlines and runs of whitespace into single spaces and trims both ends, so
    // a title stays on its heading line: "a_b  c\n" becomes "a\_b c".
    return escaped.simplified();
}

QString escapeHTML(const QString& text)
{
    QString escaped = text;
    // The ampersand is replaced first; replacing it later would turn the entities added below into
    // "&amp;lt;" and the like.
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    // Attributes in this file are always double-quoted, so the double quote is the only quote
    // character escaped.
    escaped.replace(u'"', QStringLiteral("&quot;"));
    return escaped;
}

QString quote(const QString& text)
{
    QString cleaned = text;
    // Removing carriage returns turns CRLF text into LF lines before the split.
    cleaned.remove(u'\r');
    // Trimming drops outer blank lines. Inner blank lines still get "> ", so the quote stays one
    // block: "a\r\n\r\nb" becomes "> a\n> \n> b".
    QStringList lines = cleaned.trimmed().split(u'\n');
    for (QString& line : lines)
        line.prepend(u"> ");
    return lines.join(u'\n');
}

QString publishedDate(const QDateTime& date, const Format& format)
{
    // Each of these single-item entry points builds a fresh Formatters; markdown and html build
    // one and share it across all entries.
    return Formatters(format).published(date);
}

QString stars(double rating, const Format& format)
{
    return starText(rating, Formatters(format));
}

QString bookHTML(const Book& book, bool showRating, const Format& format)
{
    return bookArticle(book, showRating, Formatters(format));
}

QString audiobookHTML(const Audiobook& audiobook, const Format& format)
{
    return audiobookArticle(audiobook, Formatters(format));
}

QString markdown(const PublishingSnapshot& snapshot, const Format& format)
{
    const Formatters formatters(format);
    const GoodreadsStatistics& statistics = snapshot.statistics;

    // The generated time goes through the published formatter and is therefore always New York
    // time, hence the literal " ET".
    QStringList lines {
        QStringLiteral("# Elbrin's Reading List"),
        QString(),
        "Last updated: " + formatters.published(snapshot.generatedAt) + " ET",
        QString(),
    };
    for (const char16_t* line : markdownHead)
        lines << QString::fromUtf16(line);
    // The book counts use QString::number without locale grouping, while the page total is
    // grouped.
    lines << "- Books Read: " + QString::number(statistics.read)
          << "- Pages Read: " + formatters.grouped(statistics.totalPages)
          << "- Average Rating: " + averageRating(statistics.averageRating, formatters)
          << "- Reading Now: " + QString::number(statistics.reading)
          << QString();

    // The currently-reading and audiobook sections appear only when they have entries, but the
    // Books Read section is always written, even with a count of 0.
    if (!snapshot.currentlyReading.isEmpty()) {
        lines << "## Currently Reading (" + QString::number(snapshot.currentlyReading.size()) + ")" << QString();
        for (const Book& book : snapshot.currentlyReading)
            appendBook(lines, book, false, false, formatters);
    }
    lines << "## Books Read (" + QString::number(snapshot.booksRead.size()) + ")" << QString();
    for (const Book& book : snapshot.booksRead)
        appendBook(lines, book, true, true, formatters);
    if (!snapshot.ratedAudiobooks.isEmpty()) {
        lines << "## Audiobooks (" + QString::number(snapshot.ratedAudiobooks.size()) + ")" << QString();
        for (const Audiobook& audiobook : snapshot.ratedAudiobooks)
            appendAudiobook(lines, audiobook, formatters);
    }
    // Trimming removes the empty line left by the last block, and a single newline then ends the
    // document.
    return lines.join(u'\n').trimmed() + u'\n';
}

QString html(const PublishingSnapshot& snapshot, const Format& format)
{
    const Formatters formatters(format);
    const GoodreadsStatistics& statistics = snapshot.statistics;

    QString page = QStringLiteral(
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "  <title>Elbrin's Reading List</title>\n"
        "  <style>\n");
    // The stylesheet is indented to sit under the style tag; it is a fixed literal and is not
    // escaped.
    page += QStringLiteral("  ") + QString::fromUtf16(stylesheet) + u'\n';
    page += QStringLiteral(
        "  </style>\n"
        "</head>\n"
        "<body>\n"
        "  <h1>Elbrin's Reading List</h1>\n");
    // The formatted date is escaped because locale data supplies its text.
    page += "  <p class=\"updated\">Last updated: " + escapeHTML(formatters.published(snapshot.generatedAt)) + " ET</p>\n";
    page += QString::fromUtf16(htmlMiddle);
    page += statLine(QString::number(statistics.read), u"Books Read");
    page += statLine(formatters.grouped(statistics.totalPages), u"Pages Read");
    page += statLine(averageRating(statistics.averageRating, formatters), u"Average Rating");
    page += statLine(QString::number(statistics.reading), u"Reading Now");
    // Closes the stats div opened by htmlMiddle. Quick-nav links appear only for the sections
    // written below, and their fragments match the h2 ids.
    page += QStringLiteral("  </div>\n  <nav class=\"quick-nav\">\n    ");
    if (!snapshot.currentlyReading.isEmpty())
        page += QStringLiteral("<a href=\"#reading\">Currently Reading</a>");
    page += QStringLiteral("\n    <a href=\"#books-read\">Books Read</a>\n    ");
    if (!snapshot.ratedAudiobooks.isEmpty())
        page += QStringLiteral("<a href=\"#audiobooks\">Audiobooks</a>");
    page += QStringLiteral("\n  </nav>\n  ");

    if (!snapshot.currentlyReading.isEmpty()) {
        page += "<h2 id=\"reading\">Currently Reading (" + QString::number(snapshot.currentlyReading.size()) + ")</h2>";
        for (const Book& book : snapshot.currentlyReading)
            page += bookArticle(book, false, formatters);
    }
    // As in Markdown, the Books Read heading is always written, even with no entries.
    page += "\n  <h2 id=\"books-read\">Books Read (" + QString::number(snapshot.booksRead.size()) + ")</h2>\n  ";
    for (const Book& book : snapshot.booksRead)
        page += bookArticle(book, true, formatters);
    page += QStringLiteral("\n  ");
    if (!snapshot.ratedAudiobooks.isEmpty()) {
        page += "<h2 id=\"audiobooks\">Audiobooks (" + QString::number(snapshot.ratedAudiobooks.size()) + ")</h2>";
        for (const Audiobook& audiobook : snapshot.ratedAudiobooks)
            page += audiobookArticle(audiobook, formatters);
    }
    // The returned page has no final newline, unlike the Markdown document.
    page += QStringLiteral("\n</body>\n</html>");
    return page;
}

}
