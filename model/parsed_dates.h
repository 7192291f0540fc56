#pragma once

#include "date_parser.h"
#include "library_records.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <vector>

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

    // Parses ahead, off the main thread, the dates that the derived state reads of every title: a
    // long library in parts on a few threads.
    void prepare(const QList<Book>& books, const QList<Audiobook>& audiobooks)
    {
        std::vector<const QString*> texts;
        texts.reserve(2 * std::size_t(books.size() + audiobooks.size()));
        const auto add = [&texts](const std::optional<QString>& text) {
            if (text)
                texts.push_back(&*text);
        };
        for (const Book& book : books) {
            add(book.readAt);
            add(book.dateAdded);
        }
        for (const Audiobook& audiobook : audiobooks) {
            add(audiobook.finishedAt);
            add(audiobook.dateAdded);
        }
        const auto parsePart = [&texts](std::size_t from, std::size_t to) {
            QHash<QString, std::optional<QDateTime>> parsed;
            for (std::size_t index = from; index < to; ++index) {
                if (!parsed.contains(*texts[index]))
                    parsed.insert(*texts[index], DateParser::date(*texts[index]));
            }
            return parsed;
        };
        constexpr std::size_t parallelTexts = 4096;
        const std::size_t parts = texts.size() < parallelTexts ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        const std::size_t size = (texts.size() + parts - 1) / parts;
        std::vector<std::future<QHash<QString, std::optional<QDateTime>>>> later;
        for (std::size_t from = size; from < texts.size(); from += size)
            later.push_back(std::async(std::launch::async, parsePart, from, std::min(texts.size(), from + size)));
        m_parsed.insert(parsePart(0, std::min(texts.size(), size)));
        for (auto& part : later)
            m_parsed.insert(part.get());
    }

private:
    QHash<QString, std::optional<QDateTime>> m_parsed;
};
