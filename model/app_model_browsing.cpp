#include "app_model.h"

#include "localized_text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// What the grid orders a title by, worked out once per title before sorting: only what the sort
// needs, and the title's collation key for the title rule.
struct SortKey final {
    QDateTime recency;
    double rating = 0;
    QByteArray title;
};

bool goesBefore(const SortKey& a, const SortKey& b, LibrarySort sort)
{
    switch (sort) {
    case LibrarySort::recent:
        if (a.recency != b.recency)
            return a.recency > b.recency;
        break;
    case LibrarySort::rating:
        if (a.rating != b.rating)
            return a.rating > b.rating;
        break;
    case LibrarySort::title:
        break;
    }
    return a.title < b.title;
}

// A rating that is not a number sorts as unrated, so the ordering stays consistent; an audiobook
// without a rating counts as 0.
double sortableRating(const Book& book)
{
    return std::isnan(book.userRating) ? 0 : book.userRating;
}

double sortableRating(const Audiobook& audiobook)
{
    const double rating = audiobook.userRating.value_or(0);
    return std::isnan(rating) ? 0 : rating;
}

template <class Title> SortKey keyOf(const Title& title, LibrarySort sort)
{
    SortKey key;
    key.title = LocalizedText::standardSortKey(title.title);
    if (sort == LibrarySort::recent)
        key.recency = title.recencyDate();
    else if (sort == LibrarySort::rating)
        key.rating = sortableRating(title);
    return key;
}

// A stable sort of the kept titles by keys computed once, so dates are not parsed per comparison.
template <class Title> QList<Title> sortedForGrid(const QList<const Title*>& kept, LibrarySort sort)
{
    QList<std::pair<SortKey, const Title*>> keyed;
    keyed.reserve(kept.size());
    for (const Title* title : kept)
        keyed.append({ keyOf(*title, sort), title });
    std::stable_sort(keyed.begin(), keyed.end(),
        [sort](const auto& a, const auto& b) { return goesBefore(a.first, b.first, sort); });
    QList<Title> sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed)
        sorted.append(*entry.second);
    return sorted;
}

QString foldedQuery(const QString& searchText)
{
    return LocalizedText::folded(searchText.trimmed());
}

}

QList<Book> AppModel::makeFilteredBooks(
    const QList<Book>& books, LibraryShelf shelf, const QString& searchText, LibrarySort sort)
{
    const std::optional<QString> shelfWord = shelf.databaseValue(LibraryTab::books);
    const bool showHidden = shelf == LibraryShelf::hidden;
    const QString query = foldedQuery(searchText);

    QList<const Book*> kept;
    for (const Book& book : books) {
        if (book.isHidden != showHidden || (shelfWord && book.shelf != *shelfWord))
            continue;
        if (!query.isEmpty()) {
            const QString text = (QStringList { book.title, book.author, book.notes } + book.tags).join(u' ');
            if (!LocalizedText::containsFolded(text, query))
                continue;
        }
        kept.append(&book);
    }
    return sortedForGrid(kept, sort);
}

QList<Audiobook> AppModel::makeFilteredAudiobooks(
    const QList<Audiobook>& audiobooks, LibraryShelf shelf, const QString& searchText, LibrarySort sort)
{
    const std::optional<QString> statusWord = shelf.databaseValue(LibraryTab::audio);
    const QString query = foldedQuery(searchText);

    QList<const Audiobook*> kept;
    for (const Audiobook& audiobook : audiobooks) {
        if (statusWord && audiobook.status != *statusWord)
            continue;
        if (!query.isEmpty()) {
            const QString text = QStringList { audiobook.title, audiobook.author.value_or(QString()),
                audiobook.narrator.value_or(QString()), audiobook.series.value_or(QString()), audiobook.notes }
                                     .join(u' ');
            if (!LocalizedText::containsFolded(text, query))
                continue;
        }
        kept.append(&audiobook);
    }
    return sortedForGrid(kept, sort);
}

bool AppModel::sortBooks(const Book& a, const Book& b, LibrarySort sort)
{
    return goesBefore(keyOf(a, sort), keyOf(b, sort), sort);
}

bool AppModel::sortAudiobooks(const Audiobook& a, const Audiobook& b, LibrarySort sort)
{
    return goesBefore(keyOf(a, sort), keyOf(b, sort), sort);
}

int AppModel::totalBookPages(qsizetype bookCount)
{
    return std::max(1, int(std::ceil(double(bookCount) / booksPerPage)));
}

QList<Book> AppModel::paginatedBooks(const QList<Book>& filteredBooks, int bookPage)
{
    const int page = std::clamp(bookPage, 1, totalBookPages(filteredBooks.size()));
    const qsizetype start = qsizetype(page - 1) * booksPerPage;
    if (start >= filteredBooks.size())
        return {};
    return filteredBooks.mid(start, booksPerPage);
}

QString AppModel::bookPageDescription(int bookPage, qsizetype bookCount)
{
    return QStringLiteral("Page %1 of %2").arg(bookPage).arg(totalBookPages(bookCount));
}

LibraryShelf AppModel::shelfSelection(const QString& word, LibraryTab)
{
    if (word == u"read")
        return LibraryShelf::read;
    if (word == u"did-not-finish")
        return LibraryShelf::didNotFinish;
    if (word == u"to-read")
        return LibraryShelf::toRead;
    if (word == u"currently-reading" || word == u"reading")
        return LibraryShelf::active;
    if (word == u"hidden")
        return LibraryShelf::hidden;
    return LibraryShelf::all;
}
