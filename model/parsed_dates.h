#pragma once

#include "date_parser.h"
#include "library_records.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// The stored date texts of the shown library, each parsed once: the model makes a new table at
// every reload (and for the cached library), and the statistics, insights, grid orders and
// publishing snapshots read their dates from it instead of parsing again.
class ParsedDates final {
public:
    // DateParser::date of the text, worked out once per distinct text.
    std::optional<QDateTime> date(const std::optional<QString>& text)
    {
        if (!text)
            return std::nullopt;
        const auto known = m_parsed.constFind(*text);
        if (known != m_parsed.cend())
            return *known;
        const std::optional<QDateTime> parsed = DateParser::date(text);
        m_parsed.insert(*text, parsed);
        return parsed;
    }

    // When a read book was finished: its read date, else the date it was added.
    std::optional<QDateTime> finishDate(const Book& book)
    {
        if (std::optional<QDateTime> read = date(book.readAt))
            return read;
        return date(book.dateAdded);
    }

    // The same instants as Book::recencyDate and Audiobook::recencyDate.
    QDateTime recencyDate(const Book& book) { return finishDate(book).value_or(DateParser::distantPast()); }
    QDateTime recencyDate(const Audiobook& audiobook)
    {
        if (std::optional<QDateTime> finished = date(audiobook.finishedAt))
            return *finished;
        return date(audiobook.dateAdded).value_or(DateParser::distantPast());
    }

    // Parses ahead, off the main thread, the dates that the derived state reads of every title.
    void prepare(const QList<Book>& books, const QList<Audiobook>& audiobooks)
    {
        for (const Book& book : books) {
            date(book.readAt);
            date(book.dateAdded);
        }
        for (const Audiobook& audiobook : audiobooks) {
            date(audiobook.finishedAt);
            date(audiobook.dateAdded);
        }
    }

private:
    QHash<QString, std::optional<QDateTime>> m_parsed;
};
