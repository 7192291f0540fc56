/*
 * Builds the lists behind the library grid: it filters books and audiobooks by shelf and by folded
 * search text, sorts them with keys worked out once per title, and splits books into pages. It
 * also reacts to screen changes. A tab switch resets the shelf, the search and the catalog
 * results, rebuilds the new tab's list and stores the tab after one yield. Typing in the audio tab
 * starts a catalog search after a pause. Asynchronous tasks hold the model through a QPointer and
 * stop when their cancellation token fires.
 */
#include "app_model.h"

#include "app_log.h"
#include "audible_catalog_search.h"
#include "library_store_actor.h"
#include "localized_text.h"
#include "parsed_dates.h"
#include "quorvel_error.h"
#include "string_extensions.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPointer>
#include <QStringList>
#include <QtConcurrent>

#include <algorithm>
#include <optional>
#include <utility>
#include <cmath>

namespace {

// What the grid orders a title by, worked out once per title before sorting: only what the sort
// needs. The title's collation key decides the title order and breaks ties of the others, so it
// is made when a comparison first needs it.
struct SortKey final {
    // Stays 0 unless the sort is by recency, so it never decides other orders.
    qint64 recency = 0; // milliseconds since the epoch
    double rating = 0;
    // Points into the title being keyed; it is used only inside sortedForGrid, while that title is
    // alive.
    const QString* titleText = nullptr;
    // Mutable so that the const collationKey can fill it on first use; after that it is reused.
    mutable std::optional<QByteArray> title;

    const QByteArray& collationKey() const
    {
        if (!title)
            title = LocalizedText::standardSortKey(*titleText);
        return *title;
    }
};

bool goesBefore(const SortKey& a, const SortKey& b, LibrarySort sort)
{
    // Recency and rating sort in descending order: ratings 4.5 and 3 put 4.5 first, and equal
    // values fall through to the title.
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
    // Titles sort in ascending collation order. Two titles with equal keys compare as equal, so
    // the stable sort keeps them in input order.
    return a.collationKey() < b.collationKey();
}

// A rating that is not a number sorts as unrated, so the ordering stays consistent; an audiobook
// without a rating counts as 0.
double sortableRating(const Book& book)
{
    // Every comparison with NaN is false, which would break the strict weak ordering that
    // std::stable_sort needs.
    return std::isnan(book.userRating) ? 0 : book.userRating;
}

double sortableRating(const Audiobook& audiobook)
{
    const double rating = audiobook.userRating.value_or(0);
    return std::isnan(rating) ? 0 : rating;
}

// Only the field the chosen sort reads is filled; the title key is made later and only if a
// comparison needs it.
template <class Title> SortKey keyOf(const Title& title, LibrarySort sort, ParsedDates& dates)
{
    SortKey key;
    key.titleText = &title.title;
    if (sort == LibrarySort::recent)
        key.recency = dates.recencyDate(title).toMSecsSinceEpoch();
    else if (sort == LibrarySort::rating)
        key.rating = sortableRating(title);
    return key;
}

// A stable sort of the kept titles by keys computed once, so dates are not parsed per comparison.
template <class Title> QList<Title> sortedForGrid(const QList<const Title*>& kept, LibrarySort sort, ParsedDates& dates)
{
    // The pairs hold pointers, so the titles are not copied during sorting; each kept title is
    // copied once at the end.
    QList<std::pair<SortKey, const Title*>> keyed;
    keyed.reserve(kept.size());
    for (const Title* title : kept)
        keyed.append({ keyOf(*title, sort, dates), title });
    std::stable_sort(keyed.begin(), keyed.end(),
        [sort](const auto& a, const auto& b) { return goesBefore(a.first, b.first, sort); });
    QList<Title> sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed)
        sorted.append(*entry.second);
    return sorted;
}

// The text is trimmed before folding, so a query of only spaces is empty and keeps every title.
QString foldedQuery(const QString& searchText)
{
    return LocalizedText::folded(searchText.trimmed());
}

}

QList<Book> AppModel::makeFilteredBooks(
    const QList<Book>& books, LibraryShelf shelf, const QString& searchText, LibrarySort sort)
{
    ParsedDates dates;
    return makeFilteredBooks(books, shelf, searchText, sort, dates);
}

QList<Book> AppModel::makeFilteredBooks(
    const QList<Book>& books, LibraryShelf shelf, const QString& searchText, LibrarySort sort, ParsedDates& dates)
{
    // An empty shelf word means no shelf filter; otherwise the book's shelf must match the word
    // exactly.
    const std::optional<QString> shelfWord = shelf.databaseValue(LibraryTab::books);
    // Hidden books appear only on the hidden shelf, and that shelf shows only hidden books.
    const bool showHidden = shelf == LibraryShelf::hidden;
    const QString query = foldedQuery(searchText);

    QList<const Book*> kept;
    for (const Book& book : books) {
        if (book.isHidden != showHidden || (shelfWord && book.shelf != *shelfWord))
            continue;
        if (!query.isEmpty()) {
            // The fields are joined with spaces, so a query can match across two neighbouring
            // fields, such as the end of the title and the start of the author.
            const QString text = (QStringList { book.title, book.author, book.notes } + book.tags).join(u' ');
            if (!LocalizedText::containsFolded(text, query))
                continue;
        }
        kept.append(&book);
    }
    return sortedForGrid(kept, sort, dates);
}

QList<Audiobook> AppModel::makeFilteredAudiobooks(
    const QList<Audiobook>& audiobooks, LibraryShelf shelf, const QString& searchText, LibrarySort sort)
{
    ParsedDates dates;
    return makeFilteredAudiobooks(audiobooks, shelf, searchText, sort, dates);
}

QList<Audiobook> AppModel::makeFilteredAudiobooks(const QList<Audiobook>& audiobooks, LibraryShelf shelf,
    const QString& searchText, LibrarySort sort, ParsedDates& dates)
{
    // Audiobooks are filtered by status alone and have no hidden flag.
    const std::optional<QString> statusWord = shelf.databaseValue(LibraryTab::audio);
    const QString query = foldedQuery(searchText);

    QList<const Audiobook*> kept;
    for (const Audiobook& audiobook : audiobooks) {
        if (statusWord && audiobook.status != *statusWord)
            continue;
        if (!query.isEmpty()) {
            // Missing author, narrator or series fields add empty strings to the searched text.
            const QString text = QStringList { audiobook.title, audiobook.author.value_or(QString()),
                audiobook.narrator.value_or(QString()), audiobook.series.value_or(QString()), audiobook.notes }
                                     .join(u' ');
            if (!LocalizedText::containsFolded(text, query))
                continue;
        }
        kept.append(&audiobook);
    }
    return sortedForGrid(kept, sort, dates);
}

// Each call parses its dates with a fresh ParsedDates, which suits a single comparison but not a
// full sort.
bool AppModel::sortBooks(const Book& a, const Book& b, LibrarySort sort)
{
    ParsedDates dates;
    return goesBefore(keyOf(a, sort, dates), keyOf(b, sort, dates), sort);
}

bool AppModel::sortAudiobooks(const Audiobook& a, const Audiobook& b, LibrarySort sort)
{
    ParsedDates dates;
    return goesBefore(keyOf(a, sort, dates), keyOf(b, sort, dates), sort);
}

int AppModel::totalBookPages(qsizetype bookCount)
{
    // Rounds up, so a partly filled last page still counts, and zero books still give 1 page.
    return std::max(1, int(std::ceil(double(bookCount) / booksPerPage)));
}

QList<Book> AppModel::paginatedBooks(const QList<Book>& filteredBooks, int bookPage)
{
    // A page out of range is clamped: page 0 shows page 1, and a page past the end shows the last
    // page.
    const int page = std::clamp(bookPage, 1, totalBookPages(filteredBooks.size()));
    const qsizetype start = qsizetype(page - 1) * booksPerPage;
    // This happens only for an empty list, where page 1 starts at 0 with size 0.
    if (start >= filteredBooks.size())
        return {};
    return filteredBooks.mid(start, booksPerPage);
}

QString AppModel::bookPageDescription(int bookPage, qsizetype bookCount)
{
    return QStringLiteral("Page %1 of %2").arg(bookPage).arg(totalBookPages(bookCount));
}

// Both "reading" and "currently-reading" map to the active shelf; any unknown word gives all.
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

// ---- The library screen's reactions -----------------------------------------------------------

namespace {

// How long typing must pause before the catalog is queried.
constexpr std::chrono::milliseconds catalogSearchPause { 350 };
constexpr qint64 catalogResultLimit = 8;

// Compares only the ids and their order, so edits to other fields of the same titles do not count
// as a change.
template <class Title> bool sameIDs(const QList<Title>& a, const QList<Title>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const Title& left, const Title& right) { return left.id == right.id; });
}

}

// The depth counter lets a tab change made by an observer during this one finish first; held
// notifications go out only when the outermost call returns.
void AppModel::changeSelectedTab(LibraryTab tab)
{
    ++m_tabChangeDepth;
    // The previous tab is read before publishing, so selectedTabDidChange can tell whether the tab
    // really changed.
    const LibraryTab previous = m_selectedTab;
    publish(m_selectedTab, tab, &AppModel::selectedTabChanged);
    selectedTabDidChange(previous);
    if (--m_tabChangeDepth > 0)
        return;
    // The list is taken and emptied before emitting, so observers that add to it do not change the
    // list being iterated.
    const QList<void (AppModel::*)()> held = std::exchange(m_heldNotifications, {});
    const QPointer<AppModel> self(this);
    for (void (AppModel::*changed)() : held) {
        // An observer may end the model.
        if (!self)
            return;
        emit(this->*changed)();
    }
}

void AppModel::selectedTabDidChange(LibraryTab previous)
{
    // Choosing the same tab resets nothing and stores nothing.
    if (m_selectedTab == previous)
        return;
    // The flag stays set while the shelf, the search and the catalog state are reset, and it is
    // cleared before the rebuild.
    m_isChangingLibraryContext = true;
    // A new tab always starts on the read shelf with an empty search and no catalog results.
    if (m_selectedShelf != LibraryShelf::read)
        setSelectedShelf(LibraryShelf::read);
    if (!m_searchText.isEmpty())
        setSearchText(QString());
    if (!m_audibleCatalogResults.isEmpty())
        publish(m_audibleCatalogResults, QList<AudibleCatalogBook>(), &AppModel::audibleCatalogResultsChanged);
    if (m_audibleSearchError)
        publish(m_audibleSearchError, std::optional<QString>(), &AppModel::audibleSearchErrorChanged);
    m_isChangingLibraryContext = false;
    // A reload rebuilds every derived list right after, from the same library.
    if (!m_derivedRebuildFollows)
        rebuildFilteredLibraries(false, false);
    rememberSelectedTab();
}

void AppModel::rebuildFilteredLibraries(bool force, bool includeBoth)
{
    if (m_selectedTab == LibraryTab::books || includeBoth) {
        QList<Book> books = makeFilteredBooks();
        // Publishing is skipped when the ids are unchanged, which keeps the current page; any
        // change resets the page to 1.
        if (force || !sameIDs(books, m_filteredBooks)) {
            publish(m_filteredBooks, std::move(books), &AppModel::filteredBooksChanged);
            publish(m_bookPage, 1, &AppModel::bookPageChanged);
        }
    }
    if (m_selectedTab == LibraryTab::audio || includeBoth) {
        QList<Audiobook> audiobooks = makeFilteredAudiobooks();
        // Audiobooks have no pages, so only the list is published.
        if (force || !sameIDs(audiobooks, m_filteredAudiobooks))
            publish(m_filteredAudiobooks, std::move(audiobooks), &AppModel::filteredAudiobooksChanged);
    }
}

QList<Book> AppModel::makeFilteredBooks()
{
    // The shared m_dates is passed along, so parsed dates can be reused from one rebuild to the
    // next.
    return makeFilteredBooks(m_books, m_selectedShelf, m_searchText, m_selectedSort, *m_dates);
}

QList<Audiobook> AppModel::makeFilteredAudiobooks()
{
    return makeFilteredAudiobooks(m_audiobooks, m_selectedShelf, m_searchText, m_selectedSort, *m_dates);
}

void AppModel::rememberSelectedTab()
{
    // Until the tab has been restored, tab changes are not stored, so the restore does not write
    // its own value back.
    if (!m_hasRestoredSelectedTab)
        return;
    // The launch cache is updated at once; only the settings write waits.
    saveLaunchCache(std::nullopt);
    const CancellationToken token = restart(m_selectedTabSaveTask);
    // Each call cancels the earlier pending save, so three quick switches leave only the last task
    // running past the yield.
    QCoro::Task<> saving = [](QPointer<AppModel> model, LibraryTab tab, CancellationToken cancelled) -> QCoro::Task<> {
        // Yield once, so that a burst of tab changes stores only the last tab.
        QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(yielding);
        if (cancelled.isCancelled() || !model)
            co_return;
        try {
            const QFuture<void> storing = model->m_store.run([tab](LibraryStore& library) {
                library.setSetting(QStringLiteral("selectedTab"), tab.rawValue());
            });
            // A failed write is only logged; the tab on screen stays as it is.
            co_await storing;
        } catch (...) {
            AppLog::shared().write(
                QStringLiteral("Could not remember selected tab: ") + errorDescription(std::current_exception()));
        }
    }(QPointer<AppModel>(this), m_selectedTab, token);
    detach(std::move(saving), token);
}

void AppModel::scheduleAudibleSearch()
{
    // Every call cancels the pending search first, even one that has already slept.
    cancel(m_audibleSearchTask);
    const QString query = m_searchText.trimmed();
    // When the tab is not audio, or the query has fewer than two characters as counted by
    // userCharacterCount, the results, the error and the searching flag are all cleared and
    // nothing is searched.
    if (m_selectedTab != LibraryTab::audio || userCharacterCount(query) < 2) {
        publish(m_audibleCatalogResults, QList<AudibleCatalogBook>(), &AppModel::audibleCatalogResultsChanged);
        publish(m_audibleSearchError, std::optional<QString>(), &AppModel::audibleSearchErrorChanged);
        publish(m_isSearchingAudible, false, &AppModel::isSearchingAudibleChanged);
        return;
    }

    // The searching flag goes up and the old results are cleared before the pause, so stale
    // results are not shown while typing.
    publish(m_isSearchingAudible, true, &AppModel::isSearchingAudibleChanged);
    publish(m_audibleSearchError, std::optional<QString>(), &AppModel::audibleSearchErrorChanged);
    publish(m_audibleCatalogResults, QList<AudibleCatalogBook>(), &AppModel::audibleCatalogResultsChanged);
    const CancellationToken token = restart(m_audibleSearchTask);
    QCoro::Task<> searching = [](QPointer<AppModel> model, ModelClock* clock, QString query,
        CancellationToken cancelled) -> QCoro::Task<> {
        // Made before it is awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        QCoro::Task<bool> sleeping = clock->sleep(catalogSearchPause, cancelled);
        const bool interrupted = co_await std::move(sleeping);
        // An interrupted sleep ends the task without touching the flag; the call that cancelled it
        // has already set the flag.
        if (interrupted || cancelled.isCancelled() || !model)
            co_return;

        std::optional<QList<AudibleCatalogBook>> results;
        QString failure;
        try {
            // A named future: GCC 12 destroys a capturing temporary twice inside co_await.
            QFuture<QList<AudibleCatalogBook>> searching = QtConcurrent::run(
                [query, cancelled] { return AudibleService::search(query, catalogResultLimit, cancelled); });
            results = co_await searching;
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        // A cancelled search publishes nothing, which leaves the newer call's state in place.
        if (cancelled.isCancelled() || !model)
            co_return;
        // Results are published on success and the failure text otherwise; the searching flag is
        // cleared in both cases.
        if (results)
            model->publish(model->m_audibleCatalogResults, std::move(*results), &AppModel::audibleCatalogResultsChanged);
        else
            model->publish(model->m_audibleSearchError, std::optional<QString>(failure), &AppModel::audibleSearchErrorChanged);
        model->publish(model->m_isSearchingAudible, false, &AppModel::isSearchingAudibleChanged);
    }(QPointer<AppModel>(this), m_environment.clock, query, token);
    detach(std::move(searching), token);
}
