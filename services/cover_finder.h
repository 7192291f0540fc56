#pragma once

#include "cancellation_token.h"
#include "library_records.h"
#include "service_endpoint.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <optional>

// A portrait cover offered for a title, with the title and author its source gives.
struct PortraitCover final {
    QString title;
    QString author;
    QUrl url;
    // "Books library", "Apple Books" or "Open Library".
    QString source;

    bool operator==(const PortraitCover&) const = default;
};

// Finds a portrait cover for a title: among the user's own books first, then through the Apple
// Books store search, then through Open Library. One scoring rule decides, for every source,
// whether a candidate is the same book. Blocking; run it off the main thread.
namespace CoverFinder {

inline constexpr std::chrono::seconds searchTimeout { 15 };

// The iTunes Search API. Open Library is reached through BookCatalogService's endpoints.
ServiceEndpoint& appleBooksEndpoint();

// The best match of the first source that offers one, or nothing. A failing search ends the call
// with its error (ServiceError, TransportError or JsonDecodingError) before the next source is
// asked. The time-out applies to each search; cancelling ends a search with
// TransportError::Kind::cancelled.
std::optional<PortraitCover> find(const QString& title, const std::optional<QString>& author,
    const QList<Book>& library, std::chrono::duration<double> timeout = searchTimeout,
    const CancellationToken& cancellation = CancellationToken());

// The candidate with the highest score of at least 110, the earlier one on a tie. A main title
// under 6 characters is accepted only when the authors share a word.
std::optional<PortraitCover> bestMatch(
    const QString& title, const std::optional<QString>& author, const QList<PortraitCover>& candidates);

// Lower-case ASCII words separated by single blanks, without case, accents, parenthesised
// groups, "&" (spelled out) and the phrases "a novel", "a memoir" and "the complete series".
QString normalize(const QString& text);
// The normalized words of at least 3 characters, without "and", "the" and "translator".
QSet<QString> tokens(const QString& text);
// The normalized part before the first ":".
QString baseTitle(const QString& text);
// 130 for equal titles, 110 for equal main titles, 85 when the asked main title has at least 6
// characters and one title extends the other's main title, else 0. Titles that normalize to
// nothing never count as equal.
qint64 titleScore(const QString& asked, const QString& candidate);

}
