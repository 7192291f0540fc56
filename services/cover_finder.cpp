/*
 * Finds a portrait cover for a title and optional author by trying the user's own library, then an
 * Apple Books search, then an Open Library search. It stops at the first source whose candidates
 * yield an accepted match, so the network is only used when the library has none. bestMatch scores
 * each candidate with titleScore on normalised titles and adds a bonus when the author tokens
 * overlap. normalize folds case and accents with ICU, drops parenthesised text and some filler
 * phrases, and reduces the rest to lower-case ASCII words; tokens and baseTitle build on it.
 */
#include "cover_finder.h"

#include "book_catalog_search.h"
#include "json_reader.h"
#include "network_client.h"
#include "service_error.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

// The source label stored on each candidate, telling where its image came from.
const QString librarySource = QStringLiteral("Books library");
const QString appleBooksSource = QStringLiteral("Apple Books");
const QString openLibrarySource = QStringLiteral("Open Library");

// A base title shorter than this needs a matching author to be accepted, and it never gets the
// prefix score in titleScore.
constexpr qsizetype shortBaseTitle = 6;
// An exact base-title match (110) is accepted on its own. A prefix match (85) needs the author
// bonus to pass: 85 + 35 = 120.
constexpr qint64 acceptedScore = 110;
constexpr qint64 authorBonus = 35;

// Case and accents folded away as the user's language folds them (a Turkish "I" folds to the
// dotless i). Letters without an ASCII base stay, and go later with the other non-ASCII text.
QString foldedCaseAndDiacritics(const QString& text)
{
    const QLocale::Language language = QLocale().language();
    const uint32_t foldOptions = language == QLocale::Turkish || language == QLocale::Azerbaijani
        ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
        : U_FOLD_CASE_DEFAULT;
    icu::UnicodeString folded(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    folded.foldCase(foldOptions);

    UErrorCode status = U_ZERO_ERROR;
    // If ICU cannot provide its normalisers, Qt case folding is used instead, which keeps accents.
    const icu::Normalizer2* decomposer = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* composer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    const icu::UnicodeString decomposed = decomposer->normalize(folded, status);
    icu::UnicodeString bare;
    // Walks by code point so surrogate pairs stay whole. After NFD, accents are separate
    // non-spacing marks that get dropped: "é" becomes "e" plus a mark, then just "e". The rest is
    // recomposed with NFC.
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
    }
    const icu::UnicodeString composed = composer->normalize(bare, status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(composed.getBuffer()), composed.length());
}

// Whitespace other than line ends, as the Apple Books search term is trimmed.
bool isBlankOrTab(QChar c)
{
    // Line feeds and carriage returns are neither a tab nor Separator_Space, so they are not
    // trimmed.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedOfBlanksAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlankOrTab(text.at(start)))
        ++start;
    while (end > start && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// A book's own cover URL is preferred over its goodreadsImageURL. Books with neither are left out.
QList<PortraitCover> libraryCandidates(const QList<Book>& library)
{
    QList<PortraitCover> candidates;
    for (const Book& book : library) {
        const std::optional<QUrl>& url = book.coverURL ? book.coverURL : book.goodreadsImageURL;
        if (url)
            candidates.append({ book.title, book.author, *url, librarySource });
    }
    return candidates;
}

// The store serves artwork at any size named in the address; ask for the large portrait one.
QUrl largePortraitArtwork(const QUrl& artwork)
{
    // Only a trailing "/<w>x<h>bb.jpg" or ".png" is rewritten, keeping the extension. For example,
    // ".../100x100bb.jpg" becomes ".../600x900bb.jpg". An address without that suffix is returned
    // unchanged, and so is the original if the rewritten one is not a valid URL.
    thread_local const QRegularExpression sizeSuffix(QStringLiteral("/\\d+x\\d+bb\\.(jpg|png)$"));
    QString text = artwork.toString(QUrl::FullyEncoded);
    text.replace(sizeSuffix, QStringLiteral("/600x900bb.\\1"));
    const QUrl rewritten(text, QUrl::StrictMode);
    return rewritten.isValid() ? rewritten : artwork;
}

QList<PortraitCover> appleBooksCandidates(const QString& title, const std::optional<QString>& author,
    std::chrono::duration<double> timeout, const CancellationToken& cancellation)
{
    // The term is the title and author joined by one space and then trimmed, so a missing author
    // leaves no trailing space. For example, "Dune" with no author gives "Dune".
    const QUrl url = CoverFinder::appleBooksEndpoint().url({ QStringLiteral("search") },
        {
            { QStringLiteral("term"), trimmedOfBlanksAndTabs(title + QLatin1Char(' ') + author.value_or(QString())) },
            { QStringLiteral("country"), QStringLiteral("US") },
            { QStringLiteral("media"), QStringLiteral("ebook") },
            { QStringLiteral("entity"), QStringLiteral("ebook") },
            { QStringLiteral("limit"), QStringLiteral("15") },
        });
    const QList<JsonReader> results
        = JsonReader::parse(NetworkClient::get(url, timeout, cancellation)).objects(QLatin1String("results"));
    QList<PortraitCover> candidates;
    for (const JsonReader& result : results) {
        const std::optional<QString> trackName = result.textIfPresent(QLatin1String("trackName"));
        const std::optional<QString> artistName = result.textIfPresent(QLatin1String("artistName"));
        const std::optional<QUrl> artwork = result.urlIfPresent(QLatin1String("artworkUrl100"));
        // Results without a name or artwork are skipped. A missing artist becomes empty text,
        // which shares no token with any author.
        if (trackName && artwork)
            candidates.append(
                { *trackName, artistName.value_or(QString()), largePortraitArtwork(*artwork), appleBooksSource });
    }
    return candidates;
}

QList<PortraitCover> openLibraryCandidates(const QString& title, const std::optional<QString>& author,
    std::chrono::duration<double> timeout, const CancellationToken& cancellation)
{
    // Title and author are sent as separate parameters; a missing author is sent as empty text.
    const QUrl url = BookCatalogService::searchEndpoint().url({ QStringLiteral("search.json") },
        {
            { QStringLiteral("title"), title },
            { QStringLiteral("author"), author.value_or(QString()) },
            { QStringLiteral("fields"), QStringLiteral("title,author_name,cover_i") },
            { QStringLiteral("limit"), QStringLiteral("15") },
        });
    const QList<JsonReader> docs = JsonReader::parse(NetworkClient::get(url, timeout, cancellation)).objects(QLatin1String("docs"));
    QList<PortraitCover> candidates;
    for (const JsonReader& doc : docs) {
        const QString docTitle = doc.text(QLatin1String("title"));
        const std::optional<QStringList> authorNames = doc.textListIfPresent(QLatin1String("author_name"));
        const std::optional<qint64> coverID = doc.integerIfPresent<qint64>(QLatin1String("cover_i"));
        // Docs without a cover ID, or whose cover URL cannot be built, are skipped, because only
        // the image is of use here.
        if (!coverID)
            continue;
        QUrl cover;
        try {
            cover = BookCatalogService::coversEndpoint().url(
                { QStringLiteral("b"), QStringLiteral("id"), QString::number(*coverID) + QStringLiteral("-L.jpg") });
        } catch (const ServiceError&) {
            continue;
        }
        candidates.append(
            { docTitle, authorNames ? authorNames->join(QStringLiteral(", ")) : QString(), cover, openLibrarySource });
    }
    return candidates;
}

}

namespace CoverFinder {

ServiceEndpoint& appleBooksEndpoint()
{
    static ServiceEndpoint endpoint(QStringLiteral("https://itunes.apple.com"));
    return endpoint;
}

std::optional<PortraitCover> find(const QString& title, const std::optional<QString>& author,
    const QList<Book>& library, std::chrono::duration<double> timeout, const CancellationToken& cancellation)
{
    // A fetch failure is not caught here, so an error from the Apple Books request ends the search
    // before Open Library is tried.
    if (std::optional<PortraitCover> own = bestMatch(title, author, libraryCandidates(library)))
        return own;
    if (std::optional<PortraitCover> store = bestMatch(title, author, appleBooksCandidates(title, author, timeout, cancellation)))
        return store;
    return bestMatch(title, author, openLibraryCandidates(title, author, timeout, cancellation));
}

std::optional<PortraitCover> bestMatch(
    const QString& title, const std::optional<QString>& author, const QList<PortraitCover>& candidates)
{
    // Without an author, askedAuthor is empty and never intersects, so the author bonus is never
    // given.
    const QSet<QString> askedAuthor = tokens(author.value_or(QString()));
    const bool longBaseTitle = baseTitle(title).size() >= shortBaseTitle;
    std::optional<PortraitCover> best;
    qint64 bestScore = 0;
    for (const PortraitCover& candidate : candidates) {
        const bool authorMatches = askedAuthor.intersects(tokens(candidate.author));
        const qint64 score = titleScore(title, candidate.title) + (authorMatches ? authorBonus : 0);
        // Candidates below the accepted score, or with a short base title and no author match, are
        // dropped. Because replacement needs a strictly higher score, the earliest candidate wins
        // a tie. For example, asking "Dune" by "Frank Herbert": the base "dune" has 4 characters,
        // so only a candidate whose author shares a token such as "herbert" can pass, scoring 130
        // + 35.
        if (score < acceptedScore || !(longBaseTitle || authorMatches))
            continue;
        if (!best || score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

QString normalize(const QString& text)
{
    thread_local const QRegularExpression parenthesised(QStringLiteral("\\([^)]*\\)"));
    thread_local const QRegularExpression phrases(QStringLiteral("\\b(a novel|a memoir|the complete series)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    thread_local const QRegularExpression otherThanASCIIAlphanumerics(QStringLiteral("[^a-zA-Z0-9]+"));

    // The order matters: "&" must become " and " before the last pattern turns it into a space.
    // For example, "The Hobbit (Illustrated): A Novel & More" gives "the hobbit and more", with
    // each run of other characters collapsed to one space.
    QString result = foldedCaseAndDiacritics(text);
    result.replace(QLatin1String("&"), QLatin1String(" and "));
    result.replace(parenthesised, QStringLiteral(" "));
    result.replace(phrases, QStringLiteral(" "));
    result.replace(otherThanASCIIAlphanumerics, QStringLiteral(" "));
    return result.toLower().trimmed();
}

QSet<QString> tokens(const QString& text)
{
    // Words shorter than 3 characters and the ignored words are left out. For example, "J. R. R.
    // Tolkien, translator" gives {"tolkien"}.
    static const QSet<QString> ignored { QStringLiteral("and"), QStringLiteral("the"), QStringLiteral("translator") };
    QSet<QString> words;
    for (const QString& word : normalize(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.size() >= 3 && !ignored.contains(word))
            words.insert(word);
    }
    return words;
}

QString baseTitle(const QString& text)
{
    // The colon is found in the raw text because normalize would remove it. For example, "Dune:
    // Deluxe Edition" gives "dune".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return normalize(colon < 0 ? text : text.left(colon));
}

qint64 titleScore(const QString& asked, const QString& candidate)
{
    const QString askedTitle = normalize(asked);
    const QString candidateTitle = normalize(candidate);
    // Titles in a script without ASCII letters normalize to nothing; two of them are not the
    // same book.
    if (!askedTitle.isEmpty() && askedTitle == candidateTitle)
        return 130;
    // For example, asking "Foundation and Empire" with candidate "Foundation": the full titles and
    // the bases differ, the asked base has at least 6 characters, and the asked title starts with
    // "foundation ", so the score is 85.
    const QString askedBase = baseTitle(asked);
    const QString candidateBase = baseTitle(candidate);
    if (!askedBase.isEmpty() && askedBase == candidateBase)
        return 110;
    if (askedBase.size() < shortBaseTitle)
        return 0;
    if (askedTitle.startsWith(candidateBase + QLatin1Char(' '))
        || candidateTitle.startsWith(askedBase + QLatin1Char(' ')))
        return 85;
    return 0;
}

}
