/*
 * Tests how AppModel's browsing state reacts to change: the selected tab, shelf, search text, sort
 * and book page. The library is a temporary one seeded with four Goodreads books and two Audible
 * books, and the Audible catalog search is served by a local fake HTTP server. The fixture builds
 * the model lazily and drives it with a manual clock, so the pause before a catalog search is
 * timed exactly. Most tests wait for the first reload, select a tab and pump the event loop, then
 * check the lists, the signals, the stored settings and the launch cache. The parameterised cases
 * record each change notification with a snapshot of the whole state, to show that no observer
 * sees a half-updated mix.
 */
#include "app_model.h"

#include "audible_catalog_search.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include "audible_catalog_peer.h"
#include "fake_http_server.h"
#include "fault_deadline.h"
#include "manual_model_clock.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Pumps the event loop five rounds rather than one, so work that handlers post while earlier
// events run also gets its turn before a test checks results.
void processEvents()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Maps any list of titles with an id field to their ids in list order, so expectations compare
// membership and order as plain numbers.
template <class Title> QList<qint64> idsOf(const QList<Title>& titles)
{
    QList<qint64> ids;
    for (const Title& title : titles)
        ids.append(title.id);
    return ids;
}

// A model over a prepared library holding a few books and audiobooks, shown after one reload,
// with its clock in the test's hand and the Audible catalog pointed at a local fake.
class AppModelBrowsingTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        // Creates the library's database before any rows are written into its goodreads_books and
        // audible_books tables.
        library->prepare(false);
        {
            // The writer lives in its own block, so its connection is closed before the library is
            // moved into the actor below.
            SQLiteDatabase writer(library->databaseLocation(), false);
            // Inserts one Goodreads row whose goodreads_id is the id as text and whose read_at
            // month digit is the id, so later ids have later read dates.
            const auto book = [&](qint64 id, const QString& title, const QString& shelf, int hidden) {
                writer.execute(u"INSERT INTO goodreads_books (id, goodreads_id, title, author, shelf, hidden, read_at) "
                               "VALUES (?, ?, ?, 'Someone', ?, ?, ?)"_s,
                    { id, QString::number(id), title, shelf, hidden, u"2026-0%1-01"_s.arg(id) });
            };
            // Ids 1 and 2 are visible on the read shelf, 3 is on to-read, and 4 is read but
            // hidden; the id lists the tests expect follow from these rows.
            book(1, u"Alpha"_s, u"read"_s, 0);
            book(2, u"Beta"_s, u"read"_s, 0);
            book(3, u"Gamma"_s, u"to-read"_s, 0);
            book(4, u"Hidden"_s, u"read"_s, 1);
            // On the audio tab the read shelf holds only id 1, while id 2 is still being listened
            // to.
            writer.execute(u"INSERT INTO audible_books (id, asin, title, status) VALUES (1, 'B01', 'Heard', 'read'), "
                           "(2, 'B02', 'Listening', 'reading')"_s);
        }
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // Points the catalog endpoint at the fake for as long as the override is held, which is
        // until TearDown has destroyed the model.
        m_catalog.emplace(AudibleService::catalogEndpoint().overrideBase(catalog.baseUrl()));
        // Every catalog search in these tests receives this single product, whose title the search
        // test checks.
        AudibleCatalogPeer::serveProducts(catalog, R"({"products": [{"asin": "B0X", "title": "Found"}]})");
    }

    void TearDown() override
    {
        // The model goes first because it holds a reference to the store and a pointer to the
        // clock; the override and then the store follow.
        m_model.reset();
        m_catalog.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    AppModel& model()
    {
        // Built on first use, so a test can work with a model that has never reloaded. Its launch
        // cache goes in the temp folder, it runs on the test clock, and it is told that the
        // Audible app is not installed.
        if (!m_model) {
            m_model = std::make_unique<AppModel>(*m_store,
                AppModel::Environment { .launchCacheDirectory = path(u"cache"_s), .clock = &clock,
                    .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        }
        return *m_model;
    }

    // The model after its first reload, on the given tab.
    AppModel& shown(LibraryTab tab)
    {
        // The reload comes before the tab is chosen, because a tab chosen before the stored tab
        // was restored is not saved.
        waitForTask(model().reload());
        model().setSelectedTab(tab);
        processEvents();
        return model();
    }

    std::optional<QString> storedTab()
    {
        // Reads the settings on the store actor's thread. A missing key gives nullopt, which keeps
        // "never stored" apart from a stored value.
        const QMap<QString, QString> settings = m_store->run([](LibraryStore& s) { return s.settings(); }).result();
        return settings.contains(u"selectedTab"_s) ? std::optional(settings.value(u"selectedTab"_s)) : std::nullopt;
    }

    int catalogRequests() const { return int(catalog.requests().size()); }

    ManualModelClock clock;
    FakeHttpServer catalog;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    std::optional<ServiceEndpoint::Override> m_catalog;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(AppModelBrowsingTest, ChoosingTheShownTabAgainChangesNothing)
{
    // Starts on Books and moves to the to-read shelf, whose only visible title is id 3.
    AppModel& model = shown(LibraryTab::books);
    model.setSelectedShelf(LibraryShelf::toRead);
    int rebuilt = 0;
    QObject::connect(&model, &AppModel::filteredBooksChanged, [&] { ++rebuilt; });
    QObject::connect(&model, &AppModel::selectedShelfChanged, [&] { ++rebuilt; });

    // Re-selecting the current tab must not reset the shelf or emit the list and shelf signals.
    model.setSelectedTab(LibraryTab::books);
    processEvents();

    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(model.selectedShelf(), LibraryShelf::toRead);
    EXPECT_EQ(idsOf(model.filteredBooks()), QList<qint64> { 3 });
}

TEST_F(AppModelBrowsingTest, ATabChangeResetsTheShelfAndSearchAndStoresTheTab)
{
    AppModel& model = shown(LibraryTab::books);
    // The hidden shelf together with the search "hid" narrows the books to id 4 alone.
    model.setSelectedShelf(LibraryShelf::hidden);
    model.setSearchText(u"hid"_s);
    ASSERT_EQ(idsOf(model.filteredBooks()), QList<qint64> { 4 });

    // Leaving the tab resets the shelf to read and clears the search. The audio tab therefore
    // shows Audible id 1.
    model.setSelectedTab(LibraryTab::audio);
    processEvents();

    EXPECT_EQ(model.selectedShelf(), LibraryShelf::read);
    EXPECT_EQ(model.searchText(), QString());
    EXPECT_EQ(idsOf(model.filteredAudiobooks()), QList<qint64> { 1 });
    EXPECT_EQ(clock.started(), 0); // the cleared search starts no catalog search
    EXPECT_EQ(storedTab(), u"audio"_s);
    // Waits for pending launch-cache writes, so the preferences read back already hold the new
    // tab.
    model.waitForLaunchCacheWrites();
    EXPECT_EQ(QuorvelLaunchCache(path(u"cache"_s)).readPreferences()->selectedTab, LibraryTab::audio);
}

// What a screen reads when it hears of a change.
struct BrowsingState {
    LibraryTab tab;
    LibraryShelf shelf;
    QString search;
    bool catalog;
    QList<qint64> books;
    QList<qint64> audiobooks;
    int page;
    qsizetype results;

    bool operator==(const BrowsingState&) const = default;
};

// Used by gtest in failure messages; it prints the sizes of the two lists, not their ids.
void PrintTo(const BrowsingState& state, std::ostream* out)
{
    *out << state.tab.rawValue().toStdString() << " shelf " << state.shelf.rawValue().toStdString() << " search '"
         << state.search.toStdString() << "' catalog " << state.catalog << " books " << state.books.size()
         << " audiobooks " << state.audiobooks.size() << " page " << state.page << " results " << state.results;
}

BrowsingState browsingState(const AppModel& model)
{
    return { model.selectedTab(), model.selectedShelf(), model.searchText(), model.showsAudibleCatalog(),
        idsOf(model.filteredBooks()), idsOf(model.filteredAudiobooks()), model.bookPage(),
        model.audibleCatalogResults().size() };
}

struct TabSwitch {
    const char* name;
    LibraryTab from;
    LibraryShelf shelf;
    const char16_t* search;
    LibraryTab to;
};

void PrintTo(const TabSwitch& change, std::ostream* out)
{
    *out << change.name;
}

class TabSwitchNotifications : public AppModelBrowsingTest, public ::testing::WithParamInterface<TabSwitch> { };

// Every observer of a tab change, the tab's own included, sees the whole new state: no screen
// shows the new tab with the old search (the Audible results on the Books tab, say) in between.
TEST_P(TabSwitchNotifications, EveryNotificationSeesTheWholeNewState)
{
    // Each case sets a shelf and a search on the starting tab, then switches and checks every
    // notification.
    const TabSwitch& change = GetParam();
    AppModel& model = shown(change.from);
    model.setSelectedShelf(change.shelf);
    model.setSearchText(QString::fromUtf16(change.search));
    if (model.isSearchingAudible()) {
        // The catalog answers first: the tab change then clears its results too.
        clock.advance(350ms);
        ASSERT_TRUE(catalog.waitForRequests(1));
        // Polls, pumping events and sleeping briefly, until the search ends or faultDeadline
        // passes; the assertion after the loop catches a timeout.
        for (const QDeadlineTimer deadline(faultDeadline); model.isSearchingAudible() && !deadline.hasExpired();) {
            processEvents();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(model.audibleCatalogResults().isEmpty());
    }
    processEvents();

    std::vector<std::pair<std::string, BrowsingState>> heard;
    // Declared after `heard`, so it goes first: a late notification reaches nobody.
    QObject listener;
    // Eight signals, each named for the message, are all connected to the listener so each one
    // records a snapshot.
    const std::pair<const char*, void (AppModel::*)()> notifications[] = { { "tab", &AppModel::selectedTabChanged },
        { "shelf", &AppModel::selectedShelfChanged }, { "search", &AppModel::searchTextChanged },
        { "books", &AppModel::filteredBooksChanged }, { "audiobooks", &AppModel::filteredAudiobooksChanged },
        { "page", &AppModel::bookPageChanged }, { "results", &AppModel::audibleCatalogResultsChanged },
        { "error", &AppModel::audibleSearchErrorChanged } };
    for (const auto& [name, changed] : notifications)
        QObject::connect(
            &model, changed, &listener, [&heard, &model, name] { heard.emplace_back(name, browsingState(model)); });

    // No events are pumped before the checks. The same-thread connections run inside this call, so
    // `heard` is complete when it returns.
    model.setSelectedTab(change.to);

    const BrowsingState after = browsingState(model);
    EXPECT_EQ(after.tab, change.to);
    EXPECT_EQ(after.shelf, LibraryShelf::read);
    EXPECT_EQ(after.search, QString());
    EXPECT_FALSE(after.catalog);
    EXPECT_EQ(after.results, 0);
    std::vector<std::string> names;
    for (const auto& [name, state] : heard) {
        names.push_back(name);
        // Each snapshot must equal the final state: a signal emitted before all the resets
        // finished would show the old shelf or search.
        EXPECT_EQ(state, after) << "on the " << name << " notification";
    }
    // In the order of the changes: the tab, then what it resets.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.at(0), "tab");
    EXPECT_EQ(names.at(1), "shelf");
    EXPECT_EQ(names.at(2), "search");

    // The new tab is stored, so no save is left waiting when the model goes.
    processEvents();
    EXPECT_EQ(storedTab(), change.to.rawValue());
    processEvents();
}

// BooksToAudio filters locally with "Gam" on to-read. AudioToBooks types "Heard" on the audio tab,
// which starts a catalog search and so exercises the branch that clears the results.
INSTANTIATE_TEST_SUITE_P(Cases, TabSwitchNotifications,
    ::testing::Values(TabSwitch { "BooksToAudio", LibraryTab::books, LibraryShelf::toRead, u"Gam", LibraryTab::audio },
        TabSwitch { "AudioToBooks", LibraryTab::audio, LibraryShelf::all, u"Heard", LibraryTab::books }),
    [](const ::testing::TestParamInfo<TabSwitch>& info) { return std::string(info.param.name); });

TEST_F(AppModelBrowsingTest, ABurstOfTabChangesStoresOnlyTheLast)
{
    AppModel& model = shown(LibraryTab::books);
    processEvents();

    // Two changes go through before any events run. Only the last one reaches the store, and the
    // audio tab is never written in its place.
    model.setSelectedTab(LibraryTab::audio);
    model.setSelectedTab(LibraryTab::insights);
    processEvents();

    EXPECT_EQ(storedTab(), u"insights"_s);
}

TEST_F(AppModelBrowsingTest, ATabChangeBeforeTheTabWasRestoredIsNotStored)
{
    // model() is used without reload, so the stored tab was never restored and this change is not
    // saved.
    model().setSelectedTab(LibraryTab::books);
    processEvents();

    EXPECT_EQ(storedTab(), std::nullopt);
}

TEST_F(AppModelBrowsingTest, AListIsPublishedOnlyWhenItsTitlesChange)
{
    AppModel& model = shown(LibraryTab::books);
    // Sorted by title, the read shelf shows 1 and 2; the hidden id 4 stays out.
    model.setSelectedSort(LibrarySort::title);
    ASSERT_EQ(idsOf(model.filteredBooks()), (QList<qint64> { 1, 2 }));
    int published = 0;
    QObject::connect(&model, &AppModel::filteredBooksChanged, [&] { ++published; });
    // Page 2 must survive a change that leaves the list as it was.
    model.setBookPage(2);

    model.setSelectedSort(LibrarySort::rating); // all unrated: ordered by title, as before
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model.bookPage(), 2);

    // A shelf change alters the list, so it is published once and the page returns to 1.
    model.setSelectedShelf(LibraryShelf::toRead);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(model.bookPage(), 1);
}

TEST_F(AppModelBrowsingTest, TypingOnTheAudioTabSearchesTheCatalogAfterAPause)
{
    AppModel& model = shown(LibraryTab::audio);

    model.setSearchText(u"fo"_s);
    EXPECT_TRUE(model.isSearchingAudible());
    EXPECT_TRUE(model.showsAudibleCatalog());
    // The timing is traced from the last keystroke: 200 + 349 ms is 549 ms after "fo" but only 349
    // ms after "fou", so nothing is sent. One more millisecond reaches the 350 ms pause.
    clock.advance(200ms);
    model.setSearchText(u"fou"_s); // within the pause: the first search never starts
    clock.advance(349ms);
    processEvents();
    EXPECT_EQ(catalogRequests(), 0);

    clock.advance(1ms);
    ASSERT_TRUE(catalog.waitForRequests(1));
    for (const QDeadlineTimer deadline(faultDeadline); model.isSearchingAudible() && !deadline.hasExpired();) {
        processEvents();
        std::this_thread::sleep_for(5ms);
    }

    EXPECT_FALSE(model.isSearchingAudible());
    ASSERT_EQ(model.audibleCatalogResults().size(), 1);
    EXPECT_EQ(model.audibleCatalogResults().first().title, u"Found"_s);
    const FakeHttpRequest request = catalog.requests().first();
    EXPECT_EQ(request.queryValue(u"keywords"_s), u"fou"_s);
    // The query carries the last text and a fixed result count of 8.
    EXPECT_EQ(request.queryValue(u"num_results"_s), u"8"_s);
}

TEST_F(AppModelBrowsingTest, AFailedSearchShowsItsErrorUntilTheNextKeystroke)
{
    AppModel& model = shown(LibraryTab::audio);
    // The products path answers 500, so the search ends with an error and no results.
    catalog.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::withStatus(500, "down"));

    model.setSearchText(u"fo"_s);
    clock.advance(350ms);
    for (const QDeadlineTimer deadline(faultDeadline); model.isSearchingAudible() && !deadline.hasExpired();) {
        processEvents();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(model.audibleSearchError().has_value());
    EXPECT_TRUE(model.audibleCatalogResults().isEmpty());

    // One character is no query: everything clears and nothing is searched.
    model.setSearchText(u"f"_s);
    EXPECT_EQ(model.audibleSearchError(), std::nullopt);
    EXPECT_FALSE(model.isSearchingAudible());
    EXPECT_FALSE(model.showsAudibleCatalog());
    // No search pause is left pending on the clock.
    EXPECT_EQ(clock.waiting(), 0);
}

TEST_F(AppModelBrowsingTest, OnTheBooksTabASearchFiltersWithoutTheCatalog)
{
    AppModel& model = shown(LibraryTab::books);

    // Matching ignores case: "ALP" finds "Alpha". The Books tab starts no pause for a catalog
    // search.
    model.setSearchText(u"ALP"_s);

    EXPECT_EQ(idsOf(model.filteredBooks()), QList<qint64> { 1 });
    EXPECT_FALSE(model.isSearchingAudible());
    EXPECT_EQ(clock.started(), 0);
}

}
