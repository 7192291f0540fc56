#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// One item of a Goodreads shelf feed as the fake serves it.
struct GoodreadsFeedItem final {
    QString bookID;
    QString title;
    // Goodreads' own list of the user's shelves for the book, e.g. "to-read, favourites".
    QString userShelves = {};
    QString author = QStringLiteral("Ada Quill");
    // HTML, as the feed carries it.
    QString description = {};
};

// A Goodreads RSS shelf feed holding the items in order.
inline QByteArray goodreadsFeed(const QList<GoodreadsFeedItem>& items)
{
    QString feed = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                                  "<title>Bookshelf</title>\n");
    for (const GoodreadsFeedItem& item : items) {
        feed += QStringLiteral("<item>\n<book_id>") + item.bookID.toHtmlEscaped()
            + QStringLiteral("</book_id>\n<title>") + item.title.toHtmlEscaped()
            + QStringLiteral("</title>\n<author_name>") + item.author.toHtmlEscaped()
            + QStringLiteral("</author_name>\n<user_shelves>") + item.userShelves.toHtmlEscaped()
            + QStringLiteral("</user_shelves>\n<book_description>") + item.description.toHtmlEscaped()
            + QStringLiteral("</book_description>\n<user_rating>4</user_rating>\n<num_pages>320</num_pages>\n"
                             "<book_published>2011</book_published>\n</item>\n");
    }
    return (feed + QStringLiteral("</channel>\n</rss>\n")).toUtf8();
}

// The real list feed sends at most this many items a page, whatever per_page asks.
inline constexpr int goodreadsPageSize = 100;

// The page a feed request asks for, 1-based: 1 when it names none or none that reads.
inline int requestedGoodreadsPage(const FakeHttpRequest& request)
{
    bool read = false;
    const int page = request.queryValue(QStringLiteral("page")).value_or(QString()).toInt(&read);
    return read && page > 0 ? page : 1;
}

// The items of one page of a shelf, counted in items as the real feed counts them; past the end
// the page is empty.
inline QList<GoodreadsFeedItem> goodreadsPage(const QList<GoodreadsFeedItem>& items, int page)
{
    const qsizetype first = qsizetype(page - 1) * goodreadsPageSize;
    return first < items.size() ? items.mid(first, goodreadsPageSize) : QList<GoodreadsFeedItem>();
}

// What the fake answers for one shelf: its items, paged as the real feed pages them, or a
// response given as is, which is the shelf's only page (past it comes the empty feed).
struct GoodreadsShelf final {
    GoodreadsShelf() = default; // an empty shelf
    GoodreadsShelf(QList<GoodreadsFeedItem> shelfItems)
        : items(std::move(shelfItems))
    {
    }
    GoodreadsShelf(FakeHttpResponse firstPage)
        : response(std::move(firstPage))
    {
    }

    FakeHttpResponse answer(int page) const
    {
        if (response && page == 1)
            return *response;
        return FakeHttpResponse::ok(goodreadsFeed(goodreadsPage(items, page)), "application/rss+xml");
    }

    QList<GoodreadsFeedItem> items;
    std::optional<FakeHttpResponse> response;
};

// Answers the Goodreads RSS list feed of one user on the fake: the requested page of the
// requested shelf ("#ALL#" is all shelves), and 404 with an empty body for any other shelf.
inline void serveGoodreadsShelves(FakeHttpServer& server, const QString& userID, QHash<QString, GoodreadsShelf> byShelf)
{
    server.route(
        QStringLiteral("/review/list_rss/") + userID, [byShelf = std::move(byShelf)](const FakeHttpRequest& request) {
            const auto shelf = byShelf.constFind(request.queryValue(QStringLiteral("shelf")).value_or(QString()));
            return shelf == byShelf.cend() ? FakeHttpResponse::withStatus(404)
                                           : shelf->answer(requestedGoodreadsPage(request));
        });
}

// The same with each shelf's only page given as is.
inline void serveGoodreadsFeeds(FakeHttpServer& server, const QString& userID, QHash<QString, FakeHttpResponse> byShelf)
{
    QHash<QString, GoodreadsShelf> shelves;
    for (auto shelf = byShelf.cbegin(); shelf != byShelf.cend(); ++shelf)
        shelves.insert(shelf.key(), shelf.value());
    serveGoodreadsShelves(server, userID, std::move(shelves));
}
