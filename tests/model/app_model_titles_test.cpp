/*
 * Tests how AppModel hides and restores titles, adds manual, catalog and audio titles, and reports
 * refused edits. The model runs against a real SQLite library reached through a LibraryStoreActor,
 * and local FakeHttpServers stand in for the cover search and image hosts. The fixture seeds the
 * database directly, gives the model a manual clock so toast timing is controlled, and reloads
 * once before each test. Tests await the model's coroutines with waitForTask and pump the Qt event
 * loop so queued signals and timers land before assertions. Gate holds a route's answer back so a
 * test can act while an add is still in flight.
 */
#include "app_model.h"

#include "artwork_service.h"
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "database_error.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "fake_http_server.h"
#include "manual_model_clock.h"
#include "search_peers.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The message the model reports once the store has been shut down; tests that call closeStore
// expect it as the notice message.
const QString missingDatabase = u"The Quorvel database was not created."_s;

// Runs five rounds rather than one, so events posted while earlier events are handled also run
// before the test asserts.
void processEvents()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Builds a solid-colour PNG in memory. Tests use different sizes (6x9, 4x6, 3x5) so that the
// stored bytes show which download ended up in the library.
QByteArray pngImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeHttpResponse imageResponse(const QByteArray& bytes)
{
    return FakeHttpResponse::ok(bytes, "image/png");
}

// A draft with no rating and no notes; tests set other fields on the returned value when a case
// needs them.
ManualBookDraft draft(const QString& title, const QString& author, const QString& shelf)
{
    return ManualBookDraft { .title = title, .author = author, .shelf = shelf, .userRating = 0, .notes = QString() };
}

// The author is fixed. The cover address is absent by default, so the model has only the search or
// a generated placeholder to draw on.
AudibleCatalogBook audiobook(const QString& asin, const QString& title, std::optional<QUrl> coverURL = std::nullopt)
{
    return AudibleCatalogBook { .asin = asin, .title = title, .author = u"Mara Quell"_s, .coverURL = coverURL };
}

// Returns a copy of the first entry whose title matches exactly, or nullopt. It works for any list
// whose element has a title member, such as Book and Audiobook.
template <class Title> std::optional<Title> titled(const QList<Title>& titles, const QString& title)
{
    const auto found = std::find_if(titles.cbegin(), titles.cend(), [&](const Title& t) { return t.title == title; });
    return found == titles.cend() ? std::nullopt : std::optional<Title>(*found);
}

// Keeps the answers of a route waiting until opened; opens at the end of the test at the latest.
class Gate final {
public:
    // Opening in the destructor releases a handler still waiting when an ASSERT ends the test
    // early, so the fake server is not left blocked.
    ~Gate() { open(); }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // The returned handler captures this, so the Gate must outlive every request made to that
    // route. The predicate wait covers both an open that happens before the request arrives and
    // spurious wakeups.
    FakeHttpServer::Handler holding(FakeHttpResponse response)
    {
        return [this, response](const FakeHttpRequest&) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_open; });
            return response;
        };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Treats an absent value and empty bytes alike, because a failed download is checked only for
// having no usable image.
bool hasNoArtwork(const std::optional<QByteArray>& data)
{
    return !data || data->isEmpty();
}

// A model over a prepared library (a visible book, a hidden catalog book, an audiobook), shown
// after one reload, with the cover searches and downloads pointed at local fakes that find
// nothing until a test says otherwise.
class AppModelTitlesTest : public TempEnvironmentTest {
protected:
    // The order matters. prepare creates the schema, and the seeding writer is closed by its scope
    // before the actor takes the library and the model's first reload reads it. The endpoint
    // overrides send cover searches and covers to the fakes, which answer with no results, so adds
    // fall back to placeholders unless a test serves something else.
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        m_databasePath = library->databaseLocation();
        {
            SQLiteDatabase writer(m_databasePath, false);
            // Row 1 is visible and row 2 is hidden. Their source ids are what the
            // duplicate-catalog and duplicate-sourceID tests collide with.
            writer.execute(u"INSERT INTO goodreads_books (id, goodreads_id, title, author, shelf, hidden) VALUES "
                           "(1, 'openlibrary:OL1W', 'Alpha', 'Someone', 'read', 0), "
                           "(2, 'openlibrary:OL2W', 'Hidden Orchard', 'Someone', 'read', 1)"_s);
            writer.execute(u"INSERT INTO audible_books (id, asin, title, status) VALUES (1, 'B01', 'Heard', 'read')"_s);
        }
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        m_itunes.emplace(CoverFinder::appleBooksEndpoint().overrideBase(appleBooks.baseUrl()));
        m_search.emplace(BookCatalogService::searchEndpoint().overrideBase(openLibrary.baseUrl()));
        m_covers.emplace(BookCatalogService::coversEndpoint().overrideBase(openLibrary.baseUrl()));
        SearchPeers::serveITunesSearch(appleBooks, R"({"resultCount": 0, "results": []})");
        SearchPeers::serveOpenLibrarySearch(openLibrary, R"({"numFound": 0, "docs": []})");

        // Audible availability is always reported as not installed, so no test depends on the
        // machine it runs on.
        m_model = std::make_unique<AppModel>(*m_store,
            AppModel::Environment { .launchCacheDirectory = path(u"cache"_s), .clock = &clock,
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        // Only the model's own reload fills its lists; tests start from the seeded books and
        // audiobook.
        waitForTask(m_model->reload());
        processEvents();
    }

    // The model goes first, and events are pumped so its queued work settles while the overrides
    // and the store it may still reach exist. The store is released last.
    void TearDown() override
    {
        m_model.reset();
        processEvents();
        m_covers.reset();
        m_search.reset();
        m_itunes.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    AppModel& model() { return *m_model; }
    // Lets a test end the model while one of its tasks is still running; the later reset in
    // TearDown then finds nothing to release.
    void destroyModel() { m_model.reset(); }

    // Reads straight from the store on its actor and blocks for the result, so a test sees what
    // was written rather than the model's cached list.
    QList<Book> storedBooks()
    {
        return m_store->run([](LibraryStore& library) { return library.books(); }).result();
    }
    QList<Audiobook> storedAudiobooks()
    {
        return m_store->run([](LibraryStore& library) { return library.audiobooks(); }).result();
    }
    // Blocks until shutdown has run on the store, so every later request fails with
    // missingDatabase.
    void closeStore()
    {
        m_store->run([](LibraryStore& library) { library.shutdown(); }).waitForFinished();
    }
    // Queued behind whatever the store is asked before; not awaited.
    void closeStoreLater()
    {
        m_store->run([](LibraryStore& library) { library.shutdown(); });
    }
    QString databasePath() const { return m_databasePath; }
    LibraryStoreActor& store() { return *m_store; }

    // Counts only the two cover-search fakes; image downloads are counted separately through
    // images.
    qsizetype searchRequests() const { return appleBooks.requests().size() + openLibrary.requests().size(); }

    // Public so tests can move time forward; the model receives its address in SetUp.
    ManualModelClock clock;
    FakeHttpServer appleBooks;
    FakeHttpServer openLibrary;
    FakeHttpServer images;

private:
    QString m_databasePath;
    std::unique_ptr<LibraryStoreActor> m_store;
    std::optional<ServiceEndpoint::Override> m_itunes;
    std::optional<ServiceEndpoint::Override> m_search;
    std::optional<ServiceEndpoint::Override> m_covers;
    // Declared last, so it is also destroyed first if TearDown's explicit reset is ever skipped.
    std::unique_ptr<AppModel> m_model;
};

// Book 1 starts visible and is hidden; book 2 starts hidden and is restored. Both must clear the
// selection, set no notice and show a toast that lasts exactly 3200 ms of clock time.
TEST_F(AppModelTitlesTest, HidingAndRestoringStoreTheFlagCloseTheSheetAndToast)
{
    struct Case {
        qint64 id;
        bool hidden;
        QString toast;
    };
    const Case cases[] {
        { 1, true, u"Book hidden"_s },
        { 2, false, u"Book restored to the library"_s },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.toast.toStdString());
        const auto book = std::find_if(
            model().books().cbegin(), model().books().cend(), [&](const Book& b) { return b.id == testCase.id; });
        ASSERT_NE(book, model().books().cend());
        model().setSelectedBook(*book);

        EXPECT_TRUE(waitForTask(model().setBookHidden(*book, testCase.hidden)));

        // Looked up again after the task, because the model's list is replaced once the change is
        // stored.
        const auto stored = std::find_if(
            model().books().cbegin(), model().books().cend(), [&](const Book& b) { return b.id == testCase.id; });
        EXPECT_EQ(stored->isHidden, testCase.hidden);
        EXPECT_EQ(model().selectedBook(), std::nullopt);
        EXPECT_EQ(model().notice(), std::nullopt);
        EXPECT_EQ(model().toastMessage(), testCase.toast);
        // At 3199 ms the toast is still shown. One more millisecond plus event processing removes
        // it, which pins its lifetime to 3200 ms.
        clock.advance(3199ms);
        EXPECT_EQ(model().toastMessage(), testCase.toast);
        clock.advance(1ms);
        processEvents();
        EXPECT_EQ(model().toastMessage(), std::nullopt);
    }
}

// The store is closed before both cases, so each direction fails with missingDatabase under its
// own title while the sheet stays open.
TEST_F(AppModelTitlesTest, AFailedHideOrRestoreKeepsTheSheetOpenAndShowsTheError)
{
    const Book book = model().books().first();
    model().setSelectedBook(book);
    closeStore();

    for (const auto& [hidden, title] :
        { std::pair { true, u"Book Could Not Be Hidden"_s }, std::pair { false, u"Book Could Not Be Restored"_s } }) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_FALSE(waitForTask(model().setBookHidden(book, hidden)));
        EXPECT_EQ(model().notice(), AppNotice::error(title, missingDatabase));
        EXPECT_EQ(model().selectedBook(), book);
        EXPECT_EQ(model().toastMessage(), std::nullopt);
        // Clears the notice so the second case is not compared against the first case's leftover.
        model().setNotice(std::nullopt);
    }
}

// A move that opened the library already in the chosen folder, with an edit queued behind it: the
// same id names another title there. The edit lands in neither library, the user is told, the open
// title stays as it was shown, and the reload shows the new library without taking its title for it.
TEST_F(AppModelTitlesTest, AnEditQueuedBehindAMoveThatOpenedAnotherLibraryLandsNowhere)
{
    // The other library holds one row, also with id 1 but a different title, so a write aimed by
    // id would land on the wrong book there.
    const QString other = path(u"other"_s);
    {
        LibraryStore library(other);
        library.prepare(false);
        SQLiteDatabase(library.databaseLocation(), false)
            .execute(u"INSERT INTO goodreads_books (id, goodreads_id, title, shelf, hidden) VALUES "
                     "(1, 'manual:other', 'Other Library 1', 'read', 0)"_s);
    }
    const QString otherDatabase = QDir(other).filePath(u"quorvel.db"_s);
    // Opens the database read-only and lists each row's hidden flag in id order; a null flag reads
    // as -1.
    const auto hiddenFlags = [](const QString& database) {
        QList<qint64> flags;
        for (const SQLiteRow& row :
            SQLiteDatabase(database, true).query(u"SELECT hidden FROM goodreads_books ORDER BY id"_s))
            flags.append(row.value(u"hidden").intValue().value_or(-1));
        return flags;
    };
    const Book book = model().books().first();
    ASSERT_EQ(book.id, 1);
    model().setSelectedBook(book);

    // Queued first; the hide waits behind it on the store's thread.
    const QFuture<bool> moving
        = store().run([other](LibraryStore& library) { return library.relocateDatabase(other); });
    // The hide is refused because the move ran first and switched libraries under it.
    EXPECT_FALSE(waitForTask(model().setBookHidden(book, true)));
    ASSERT_FALSE(moving.result()) << "the library in that folder was opened";

    // Neither library changed: the other one still has its single visible row, and the old one
    // keeps 0 for row 1 and 1 for row 2.
    EXPECT_EQ(hiddenFlags(otherDatabase), QList<qint64> { 0 });
    EXPECT_EQ(hiddenFlags(databasePath()), QList<qint64>({ 0, 1 }));
    EXPECT_EQ(model().notice(),
        AppNotice::error(u"Book Could Not Be Hidden"_s,
            u"This change was made to the library you used before the move, so it was not saved: the library in use "
            "now is in “%1”. Nothing you typed is lost; open the title there and save again."_s.arg(other)));
    EXPECT_EQ(model().selectedBook(), book);
    EXPECT_EQ(model().toastMessage(), std::nullopt);

    // The reload shows the other library's one title. The selected Book stays the old library's,
    // even though the ids match.
    waitForTask(model().reload());
    ASSERT_EQ(model().books().size(), 1);
    EXPECT_EQ(model().books().first().title, u"Other Library 1"_s);
    EXPECT_EQ(model().selectedBook(), book) << "the open title is not taken for the other library's";
    // Read anew, the same change is saved in the library now open.
    EXPECT_TRUE(waitForTask(model().setBookHidden(model().books().first(), true)));
    EXPECT_EQ(hiddenFlags(otherDatabase), QList<qint64> { 1 });
}

// Starts on the hidden shelf with a search that would hide the new book. A successful add must
// move to the book's shelf and clear the search, so the book is the only filtered entry.
TEST_F(AppModelTitlesTest, AManualBookWithNoCoverAnywhereIsStoredTrimmedWithAPlaceholder)
{
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::hidden);
    model().setSearchText(u"orchard"_s);
    QStringList labels;
    // Records each label change, so the expected list shows the label set once to the adding text
    // and then cleared.
    QObject::connect(&model(), &AppModel::activityLabelChanged, [&] { labels.append(model().activityLabel()); });

    // The title is trimmed of spaces and a newline. The author is only whitespace and is stored
    // empty, and is then left out of both searches.
    ManualBookDraft entry = draft(u"  The Quiet Meridian \n"_s, u" \t "_s, u"did-not-finish"_s);
    entry.userRating = 3;
    entry.notes = u"Left halfway."_s;
    EXPECT_TRUE(waitForTask(model().addBook(entry)));

    const std::optional<Book> stored = titled(storedBooks(), u"The Quiet Meridian"_s);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->author, QString());
    EXPECT_EQ(stored->shelf, u"did-not-finish"_s);
    EXPECT_EQ(stored->userRating, 3);
    EXPECT_EQ(stored->notes, u"Left halfway."_s);
    EXPECT_TRUE(stored->goodreadsID.startsWith(u"manual:"_s));
    EXPECT_EQ(stored->coverURL, std::nullopt);
    // Neither fake finds anything, so no cover address is stored and the artwork is the
    // placeholder generated from the trimmed title.
    EXPECT_EQ(stored->coverData, ArtworkService::generatedPlaceholder(u"The Quiet Meridian"_s));
    // Searched for with the trimmed title and no author.
    ASSERT_EQ(appleBooks.requests().size(), 1);
    EXPECT_EQ(appleBooks.requests().first().queryValue(u"term"_s), u"The Quiet Meridian"_s);
    ASSERT_EQ(openLibrary.requests().size(), 1);
    EXPECT_EQ(openLibrary.requests().first().queryValue(u"title"_s), u"The Quiet Meridian"_s);

    EXPECT_EQ(model().selectedTab(), LibraryTab::books);
    EXPECT_EQ(model().selectedShelf(), LibraryShelf::didNotFinish);
    EXPECT_EQ(model().searchText(), QString());
    ASSERT_EQ(model().filteredBooks().size(), 1);
    EXPECT_EQ(model().filteredBooks().first().id, stored->id);
    EXPECT_EQ(model().toastMessage(), u"Book added"_s);
    EXPECT_EQ(model().notice(), std::nullopt);
    EXPECT_FALSE(model().isWorking());
    EXPECT_EQ(labels, (QStringList { u"Adding The Quiet Meridian…"_s, QString() }));
}

// The search doc's cover_i 42 becomes the address /b/id/42-L.jpg on the same fake. The first case
// serves the image; the second answers 404, which keeps the address but stores no artwork.
TEST_F(AppModelTitlesTest, AFoundBookCoverIsStoredWithItsAddressAndAFailedDownloadLeavesOnlyTheAddress)
{
    SearchPeers::serveOpenLibrarySearch(
        openLibrary, R"({"docs": [{"title": "Salt and Iron", "author_name": ["Mara Quell"], "cover_i": 42}]})");
    const QUrl found = openLibrary.url("/b/id/42-L.jpg");
    const QByteArray image = pngImage(6, 9);

    for (const bool downloads : { true, false }) {
        SCOPED_TRACE(downloads ? "downloaded" : "download failed");
        openLibrary.respond(u"/b/id/42-L.jpg"_s, downloads ? imageResponse(image) : FakeHttpResponse::withStatus(404));
        // Each case uses its own title, so each stored row is found by that title. The one search
        // answer serves both cases.
        const QString title = downloads ? u"Salt and Iron"_s : u"Salt and Iron: Deluxe"_s;

        EXPECT_TRUE(waitForTask(model().addBook(draft(title, u"Mara Quell"_s, u"read"_s))));

        const std::optional<Book> stored = titled(storedBooks(), title);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->coverURL, found);
        if (downloads)
            EXPECT_EQ(stored->coverData, image);
        else
            EXPECT_TRUE(hasNoArtwork(stored->coverData));
        EXPECT_EQ(model().notice(), std::nullopt);
    }
}

// The catalog result carries its own cover address, so the image is fetched from it and no search
// request is made. The add also moves the view from audio to the books tab and the to-read shelf.
TEST_F(AppModelTitlesTest, ACatalogBookIsStoredWithItsFieldsAndItsOwnCoverWithoutASearch)
{
    const QByteArray image = pngImage(4, 6);
    images.respond(u"/covers/9.jpg"_s, imageResponse(image));
    const BookCatalogBook result { .workID = u"OL9W"_s, .title = u"Harbor Lights"_s, .author = u"Ivo Brant"_s,
        .isbn = u"9780000000009"_s, .numberOfPages = 312, .publishedYear = 2019,
        .coverURL = images.url("/covers/9.jpg") };
    model().setSelectedTab(LibraryTab::audio);

    EXPECT_TRUE(waitForTask(model().addCatalogBook(result, u"to-read"_s)));

    const std::optional<Book> stored = titled(storedBooks(), u"Harbor Lights"_s);
    ASSERT_TRUE(stored);
    // The stored source id is the workID prefixed with "openlibrary:".
    EXPECT_EQ(stored->goodreadsID, u"openlibrary:OL9W"_s);
    EXPECT_EQ(stored->author, u"Ivo Brant"_s);
    EXPECT_EQ(stored->isbn, u"9780000000009"_s);
    EXPECT_EQ(stored->numberOfPages, 312);
    EXPECT_EQ(stored->publishedYear, 2019);
    EXPECT_EQ(stored->shelf, u"to-read"_s);
    EXPECT_EQ(stored->userRating, 0);
    EXPECT_EQ(stored->notes, QString());
    EXPECT_EQ(stored->coverURL, images.url("/covers/9.jpg"));
    EXPECT_EQ(stored->coverData, image);
    EXPECT_EQ(searchRequests(), 0);

    EXPECT_EQ(model().selectedTab(), LibraryTab::books);
    EXPECT_EQ(model().selectedShelf(), LibraryShelf::toRead);
    EXPECT_EQ(model().toastMessage(), u"Book added"_s);
}

// OL1W matches the seeded visible book and OL2W the hidden one. Both are refused with an
// information notice before any search or image request is made.
TEST_F(AppModelTitlesTest, ACatalogBookAlreadyInTheLibraryHiddenOrNotIsNotAddedAgain)
{
    const qsizetype before = storedBooks().size();
    for (const QString& workID : { u"OL1W"_s, u"OL2W"_s }) {
        SCOPED_TRACE(workID.toStdString());
        const BookCatalogBook result { .workID = workID, .title = u"Known Title"_s, .author = u"Someone"_s,
            .coverURL = images.url("/covers/known.jpg") };

        EXPECT_FALSE(waitForTask(model().addCatalogBook(result, u"read"_s)));

        EXPECT_EQ(model().notice(),
            AppNotice::information(u"Already in Quorvel"_s, u"Known Title is already in your Books library."_s));
        EXPECT_EQ(storedBooks().size(), before);
        EXPECT_FALSE(model().isWorking());
        EXPECT_EQ(model().toastMessage(), std::nullopt);
    }
    EXPECT_EQ(searchRequests() + images.requests().size(), 0);
}

TEST_F(AppModelTitlesTest, AnAddedAudiobookSelectsTheAudioTabAndTheShelfOfItsStatus)
{
    struct Case {
        QString status;
        LibraryShelf shelf;
    };
    // Only "reading" maps to the active shelf; every other status here shows the read shelf.
    const Case cases[] {
        { u"reading"_s, LibraryShelf::active },
        { u"to-read"_s, LibraryShelf::read },
        { u"did-not-finish"_s, LibraryShelf::read },
        { u"read"_s, LibraryShelf::read },
    };
    int number = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status.toStdString());
        model().setSelectedTab(LibraryTab::books);
        // The search text is set before every case, so each add is seen to clear it again.
        model().setSearchText(u"alpha"_s);
        const QString title = u"Listened %1"_s.arg(++number);

        // The ASIN and title use the case number, B91 to B94 and "Listened 1" to "Listened 4", so
        // cases never collide.
        EXPECT_TRUE(waitForTask(model().addAudiobook(audiobook(u"B9%1"_s.arg(number), title), testCase.status)));

        const std::optional<Audiobook> stored = titled(storedAudiobooks(), title);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, testCase.status);
        EXPECT_EQ(stored->coverData, ArtworkService::generatedPlaceholder(title));
        EXPECT_EQ(model().selectedTab(), LibraryTab::audio);
        EXPECT_EQ(model().selectedShelf(), testCase.shelf);
        EXPECT_EQ(model().searchText(), QString());
        EXPECT_TRUE(titled(model().audiobooks(), title));
        EXPECT_EQ(model().toastMessage(), u"Audio title added"_s);
        EXPECT_FALSE(model().isWorking());
        EXPECT_EQ(model().activityLabel(), QString());
    }
}

// The search answer gives a 100x100 artwork address, but the expected stored address is the
// 600x900 one on the same host, which the model derives from it; the 100x100 path is never served.
// Without a search hit, the catalog's cover is used.
TEST_F(AppModelTitlesTest, AnAudiobookCoverComesFromTheSearchElseFromTheCatalogResult)
{
    const QByteArray foundImage = pngImage(6, 9);
    const QByteArray catalogImage = pngImage(3, 5);
    images.respond(u"/art/600x900bb.jpg"_s, imageResponse(foundImage));
    images.respond(u"/catalog.jpg"_s, imageResponse(catalogImage));
    const QUrl found = images.url("/art/600x900bb.jpg");
    const QUrl fromCatalog = images.url("/catalog.jpg");
    const QByteArray itunesAnswer = R"({"resultCount": 1, "results": [{"trackName": "Salt and Iron",
        "artistName": "Mara Quell", "artworkUrl100": ")"
        + images.url("/art/100x100bb.jpg").toEncoded() + R"("}]})";

    struct Case {
        const char* name;
        FakeHttpResponse search;
        QUrl catalogCover;
        QUrl storedCover;
        std::optional<QByteArray> artwork;
    };
    // When the search finds nothing or fails with 503, the catalog address is kept and its image
    // stored. When the catalog address has no route on images, the address is kept but no artwork
    // is stored. No case raises a notice.
    const Case cases[] {
        { "found by the search", SearchPeers::json(itunesAnswer), fromCatalog, found, foundImage },
        { "nothing found", SearchPeers::json(R"({"resultCount": 0, "results": []})"), fromCatalog, fromCatalog,
            catalogImage },
        { "search failed", FakeHttpResponse::withStatus(503), fromCatalog, fromCatalog, catalogImage },
        { "download failed", SearchPeers::json(R"({"resultCount": 0, "results": []})"), images.url("/gone.jpg"),
            images.url("/gone.jpg"), std::nullopt },
    };
    int number = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Replaces the search answer for this case; a new ASIN per case keeps each stored entry
        // apart.
        appleBooks.respond(SearchPeers::iTunesSearchPath, testCase.search);
        const QString asin = u"C%1"_s.arg(++number);

        EXPECT_TRUE(waitForTask(
            model().addAudiobook(audiobook(asin, u"Salt and Iron"_s, testCase.catalogCover), u"reading"_s)));

        const auto stored = std::find_if(model().audiobooks().cbegin(), model().audiobooks().cend(),
            [&](const Audiobook& a) { return a.asin == asin; });
        ASSERT_NE(stored, model().audiobooks().cend());
        EXPECT_EQ(stored->coverURL, testCase.storedCover);
        if (testCase.artwork)
            EXPECT_EQ(stored->coverData, testCase.artwork);
        else
            EXPECT_TRUE(hasNoArtwork(stored->coverData));
        EXPECT_EQ(model().notice(), std::nullopt);
    }
}

// The slow download keeps an add in flight while other adds are refused without a notice and
// before any search. A blank title is still reported, and a hide still completes without ending
// the running add.
TEST_F(AppModelTitlesTest, WhileAnAddRunsOtherAddsAreRefusedSilentlyButABlankTitleIsStillReported)
{
    Gate gate;
    images.route(u"/slow.jpg"_s, gate.holding(imageResponse(pngImage(4, 6))));
    const BookCatalogBook slow { .workID = u"OL5W"_s, .title = u"Slow Book"_s, .author = u"Someone"_s,
        .coverURL = images.url("/slow.jpg") };
    QCoro::Task<bool> running = model().addCatalogBook(slow, u"read"_s);
    // Waiting for the request shows the add has reached its download, so the model is busy before
    // the next steps.
    ASSERT_TRUE(images.waitForRequests(1));
    processEvents();
    ASSERT_TRUE(model().isWorking());
    EXPECT_EQ(model().activityLabel(), u"Adding Slow Book…"_s);

    // Refused quietly: both return false, leave no notice and cause no search request.
    EXPECT_FALSE(waitForTask(model().addBook(draft(u"Second"_s, QString(), u"read"_s))));
    EXPECT_FALSE(waitForTask(model().addAudiobook(audiobook(u"B77"_s, u"Third"_s), u"read"_s)));
    EXPECT_EQ(model().notice(), std::nullopt);
    EXPECT_EQ(searchRequests(), 0);

    EXPECT_FALSE(waitForTask(model().addBook(draft(u"  \n "_s, u"Someone"_s, u"read"_s))));
    EXPECT_EQ(model().notice(), AppNotice::error(u"Title Required"_s, u"Enter a title for this book."_s));

    // Hiding is not held back by a running add.
    EXPECT_TRUE(waitForTask(model().setBookHidden(model().books().first(), true)));
    EXPECT_TRUE(model().isWorking());

    // Releases the held image; only now does the first add finish and clear the working state.
    gate.open();
    EXPECT_TRUE(waitForTask(std::move(running)));
    EXPECT_FALSE(model().isWorking());
    EXPECT_TRUE(titled(storedBooks(), u"Slow Book"_s));
    EXPECT_FALSE(titled(storedBooks(), u"Second"_s));
    EXPECT_FALSE(titled(storedAudiobooks(), u"Third"_s));
}

TEST_F(AppModelTitlesTest, AFailedStoreWriteEndsTheAddWithANoticeAndLeavesTheBrowsingState)
{
    // The insights tab is selected to show that a failed add leaves the tab where it was.
    model().setSelectedTab(LibraryTab::insights);

    // The store refuses a second book with the same identifier.
    ManualBookDraft duplicate = draft(u"Alpha Again"_s, u"Someone"_s, u"read"_s);
    // This source id equals seeded row 1's, which the store refuses. Only the notice's kind and
    // title are checked, because the message text comes from the store.
    duplicate.sourceID = u"openlibrary:OL1W"_s;
    EXPECT_FALSE(waitForTask(model().addBook(duplicate)));
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->kind, AppNotice::Kind::error);
    EXPECT_EQ(model().notice()->title, u"Book Could Not Be Added"_s);
    EXPECT_FALSE(model().notice()->message.isEmpty());
    EXPECT_FALSE(model().isWorking());
    EXPECT_EQ(model().activityLabel(), QString());
    EXPECT_EQ(model().selectedTab(), LibraryTab::insights);

    model().setNotice(std::nullopt);
    // With the store closed, the audio add fails with the missing-database message under its own
    // title.
    closeStore();
    EXPECT_FALSE(waitForTask(model().addAudiobook(audiobook(u"B88"_s, u"Unstored"_s), u"read"_s)));
    EXPECT_EQ(model().notice(), AppNotice::error(u"Audio Title Could Not Be Added"_s, missingDatabase));
    EXPECT_FALSE(model().isWorking());
    EXPECT_EQ(model().activityLabel(), QString());
    EXPECT_EQ(model().selectedTab(), LibraryTab::insights);
    EXPECT_EQ(model().toastMessage(), std::nullopt);
}

TEST_F(AppModelTitlesTest, AFailedReloadAfterTheWriteReportsTheAddAsFailedThoughTheBookIsStored)
{
    model().setSelectedTab(LibraryTab::audio);
    // Guards against queuing a second shutdown if the tab changes again.
    bool closing = false;
    // The tab moves between the write and the reload: close the store so only the reload fails.
    QObject::connect(&model(), &AppModel::selectedTabChanged, [&] {
        if (!closing) {
            closing = true;
            // The shutdown is queued behind the write already made, so the write succeeds and the
            // following reload fails.
            closeStoreLater();
        }
    });

    EXPECT_FALSE(waitForTask(model().addBook(draft(u"Written Anyway"_s, u"Someone"_s, u"currently-reading"_s))));

    EXPECT_TRUE(closing);
    EXPECT_EQ(model().notice(), AppNotice::error(u"Book Could Not Be Added"_s, missingDatabase));
    EXPECT_FALSE(model().isWorking());
    // The tab and the shelf for currently-reading still move even though the add is reported as
    // failed.
    EXPECT_EQ(model().selectedTab(), LibraryTab::books);
    EXPECT_EQ(model().selectedShelf(), LibraryShelf::active);
    EXPECT_FALSE(titled(model().books(), u"Written Anyway"_s));
    SQLiteDatabase reader(databasePath(), true);
    // The row is in the database although the model's list never received it.
    EXPECT_EQ(reader.query(u"SELECT id FROM goodreads_books WHERE title = 'Written Anyway'"_s).size(), 1);
}

TEST_F(AppModelTitlesTest, AModelDestroyedDuringTheCoverDownloadEndsTheAddWithoutStoringIt)
{
    Gate gate;
    // The cover address on the draft makes the add download it first; the Gate keeps that download
    // waiting.
    images.route(u"/slow.jpg"_s, gate.holding(imageResponse(pngImage(4, 6))));
    ManualBookDraft entry = draft(u"Abandoned"_s, u"Someone"_s, u"read"_s);
    entry.sourceCoverURL = images.url("/slow.jpg");
    QCoro::Task<bool> running = model().addBook(entry);
    ASSERT_TRUE(images.waitForRequests(1));

    // The model is destroyed while the download waits. Opening the gate afterwards lets the
    // orphaned task finish on its own.
    destroyModel();
    gate.open();

    // The task outlives the model and ends with false, and nothing was written to the store.
    EXPECT_FALSE(waitForTask(std::move(running)));
    EXPECT_FALSE(titled(storedBooks(), u"Abandoned"_s));
}

}

// An edit refused, whatever refused it, is kept as text in Recovery, also while its sheet still
// holds it (closing the sheet or quitting would drop it); where Recovery cannot be written (here a
// file holds its name), what the user typed is told in the notice once no sheet holds it.
TEST_F(AppModelTitlesTest, ARefusedEditIsKeptInRecoveryOrToldInTheNotice)
{
    // Recovery sits beside the database file.
    const QString recovery = QFileInfo(databasePath()).dir().filePath(u"Recovery"_s);
    const QString note = u"A note written over an hour, line one\nand line two"_s;
    struct Case {
        const char* name;
        std::exception_ptr refusal;
        bool sheetShown;
    };
    // Each refusal runs twice: once with Recovery writable and once with it blocked by a plain
    // file of that name.
    const Case cases[] = {
        { "moved away, sheet gone", std::make_exception_ptr(DatabaseError::libraryChanged(path(u"elsewhere"_s))), false },
        { "moved away, sheet open", std::make_exception_ptr(DatabaseError::libraryChanged(path(u"elsewhere"_s))), true },
        { "written over, sheet open", std::make_exception_ptr(QuorvelReliabilityError::libraryWrittenOver(QString())), true },
    };
    for (const Case& refused : cases) {
        for (const bool recoveryWritable : { true, false }) {
            SCOPED_TRACE(std::string(refused.name) + (recoveryWritable ? ", Recovery writable" : ", Recovery blocked"));
            // Both a directory and a file are removed, so each round starts without a Recovery
            // entry of either kind.
            QDir(recovery).removeRecursively();
            QFile::remove(recovery);
            if (!recoveryWritable) {
                // The empty file stays after this scope ends; it is what keeps Recovery from being
                // created as a directory.
                QFile blocker(recovery);
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            }
            model().setNotice(std::nullopt);
            // The fields are given as label and value pairs; the multi-line note checks that line
            // breaks survive into the kept text.
            waitForTask(model().tellEditNotSaved(u"Title Could Not Be Updated"_s, refused.refusal, refused.sheetShown,
                u"Alpha"_s, { { u"Shelf"_s, u"read"_s }, { u"Notes"_s, note } }));
            const std::optional<AppNotice> notice = model().notice();
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->title, u"Title Could Not Be Updated"_s);
            // The sentence about the sheet appears exactly when the sheet is shown.
            EXPECT_EQ(notice->message.contains(u"It stays in the sheet until you close it."_s), refused.sheetShown)
                << notice->message.toStdString();
            if (recoveryWritable) {
                // Exactly one file is expected, because Recovery was cleared at the start of the
                // round.
                const QStringList kept = QDir(recovery).entryList({ u"Quorvel Unsaved Edit *.txt"_s }, QDir::Files);
                ASSERT_EQ(kept.size(), 1);
                const QString text = QString::fromUtf8(readFile(QDir(recovery).filePath(kept.first())));
                EXPECT_TRUE(text.contains(note)) << text.toStdString();
                EXPECT_TRUE(text.contains(u"Alpha"_s)) << text.toStdString();
                EXPECT_TRUE(notice->message.contains(kept.first())) << notice->message.toStdString();
            } else {
                // With Recovery blocked, the typed fields appear in the notice as "Notes: "
                // followed by the note, but only when no sheet still holds the edit.
                EXPECT_EQ(notice->message.contains(u"Notes: "_s + note), !refused.sheetShown)
                    << notice->message.toStdString();
            }
        }
    }
    // Removes the blocking file left by the last blocked round.
    QFile::remove(recovery);
}
