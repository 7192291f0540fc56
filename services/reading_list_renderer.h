#pragma once

#include "publishing_snapshot.h"

#include <QDateTime>
#include <QString>

// Turns a publishing snapshot into the public reading list: a Markdown document and a
// self-contained HTML page. Pure text functions: no file, network or store, and they cannot fail.
namespace ReadingListRenderer {

// The locale (an ICU id such as "en_US"; empty for ICU's default) and time zone (an IANA id;
// empty or unknown for the default zone) that dates and numbers are written in. The
// "Last updated" time is always New York time, whatever the zone.
struct Format final {
    QString locale;
    QString timeZone;

    // The user's current locale and the system's time zone.
    static Format current();

    bool operator==(const Format&) const = default;
};

QString markdown(const PublishingSnapshot& snapshot, const Format& format = Format::current());
QString html(const PublishingSnapshot& snapshot, const Format& format = Format::current());

// The "Last updated" text, e.g. "January 5, 2026 at 3:04 PM" (callers append " ET").
QString publishedDate(const QDateTime& date, const Format& format = Format::current());

// A summary as a Markdown block quote.
QString quote(const QString& text);

QString bookHTML(const Book& book, bool showRating, const Format& format = Format::current());
QString audiobookHTML(const Audiobook& audiobook, const Format& format = Format::current());

// "★★★★½ (4.5/5)"; "Unrated" for ratings of 0 or less and for non-finite ones.
QString stars(double rating, const Format& format = Format::current());

// The escaping of library text in each form.
QString escapeMarkdown(const QString& text);
QString escapeHTML(const QString& text);

}
