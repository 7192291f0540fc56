#pragma once

#include "goodreads_feed_book.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Turns one downloaded Goodreads shelf feed (RSS) into book records in document order.
// One object per document: construct, parse once, then read books() and isValidFeed().
class GoodreadsXMLParser final {
public:
    // Items whose shelves name none of the recognised shelves get fallbackShelf, or "read".
    explicit GoodreadsXMLParser(std::optional<QString> fallbackShelf);

    // Reads the document to its end or its first error; the items completed before a break are
    // kept. A byte-order mark decides the encoding over the XML declaration. External entities
    // are never resolved.
    void parse(const QByteArray& document);

    const QList<GoodreadsFeedBook>& books() const { return m_books; }
    bool isValidFeed() const { return m_isValidFeed; } // a channel element was seen
    // The XML reader's error text when the document broke off after its channel opened.
    const std::optional<QString>& endedEarly() const { return m_endedEarly; }

    // One item's child element values keyed by element name; nothing when it has no book id.
    std::optional<GoodreadsFeedBook> makeBook(const QHash<QString, QString>& values) const;

private:
    void didStartElement(QStringView name);
    void foundCharacters(QStringView text);
    void didEndElement(QStringView name);

    std::optional<QString> m_fallbackShelf;
    QHash<QString, QString> m_currentValues;
    QString m_buffer;
    bool m_insideItem = false;
    QList<GoodreadsFeedBook> m_books;
    bool m_isValidFeed = false;
    std::optional<QString> m_endedEarly;
};

// The title without a trailing parenthesised series note such as "(Saga, #2)", trimmed.
QString replacingSeriesSuffix(const QString& title);
