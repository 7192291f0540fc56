#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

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

// Answers the Goodreads RSS list feed of one user on the fake: the response given for the
// requested shelf ("#ALL#" is all shelves), and 404 with an empty body for any other.
inline void serveGoodreadsFeeds(FakeHttpServer& server, const QString& userID, QHash<QString, FakeHttpResponse> byShelf)
{
    server.route(
        QStringLiteral("/review/list_rss/") + userID, [byShelf = std::move(byShelf)](const FakeHttpRequest& request) {
            return byShelf.value(
                request.queryValue(QStringLiteral("shelf")).value_or(QString()), FakeHttpResponse::withStatus(404));
        });
}
