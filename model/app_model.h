#pragma once

#include "app_records.h"
#include "catalog_records.h"
#include "choices.h"
#include "library_records.h"
#include "publishing_snapshot.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// The model every screen observes. So far it holds the computations that turn the library and the
// settings into what the screens show; each is a pure function of its arguments, the user's
// locale and time zone, and the clock reading it is given.
class AppModel final {
public:
    // Books per page of the library grid.
    static constexpr int booksPerPage = 36;

    // Reading statistics of the books, in list order; the caller leaves the hidden ones out.
    static GoodreadsStatistics makeGoodreadsStatistics(const QList<Book>& books, const QDateTime& now);

    // The data of the insights screen for the books, in list order; the caller leaves the hidden
    // ones out.
    static ReadingInsightsSnapshot makeReadingInsights(const QList<Book>& books, const QDateTime& now);

    // What one publishing run shows, taken from the library at `now`: the statistics and the lists
    // of currently read and read books (hidden ones left out) and the rated audiobooks, each
    // newest first, equal dates in store order.
    static PublishingSnapshot publishingSnapshot(
        const QList<Book>& books, const QList<Audiobook>& audiobooks, const QDateTime& now);

    // The settings table as the screens see it. Never fails: a missing or unreadable value gives
    // its default.
    static SettingsSnapshot makeSettingsSnapshot(const QMap<QString, QString>& settings, const QUrl& databaseLocation);
    // The backup interval in days, 1 to 365, from backupIntervalDays or else the legacy
    // backupIntervalMinutes.
    static int backupIntervalDays(const QMap<QString, QString>& settings);

    // The books of a shelf that match the search, sorted for the grid (stable: equal books keep
    // the store order). Hidden books show on the hidden shelf only.
    static QList<Book> makeFilteredBooks(
        const QList<Book>& books, LibraryShelf shelf, const QString& searchText, LibrarySort sort);
    static QList<Audiobook> makeFilteredAudiobooks(
        const QList<Audiobook>& audiobooks, LibraryShelf shelf, const QString& searchText, LibrarySort sort);
    // Whether a goes before b in the grid under the sort.
    static bool sortBooks(const Book& a, const Book& b, LibrarySort sort);
    static bool sortAudiobooks(const Audiobook& a, const Audiobook& b, LibrarySort sort);

    // Paging of the filtered books: at least one page; the page number is clamped for slicing only.
    static int totalBookPages(qsizetype bookCount);
    static QList<Book> paginatedBooks(const QList<Book>& filteredBooks, int bookPage);
    static QString bookPageDescription(int bookPage, qsizetype bookCount);

    // The shelf that shows titles of this stored shelf or status word; "all" for any other word.
    static LibraryShelf shelfSelection(const QString& word, LibraryTab tab);
};
