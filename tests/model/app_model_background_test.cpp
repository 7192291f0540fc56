/*
 * Runs the application model's background jobs against a library in a temporary folder, a clock
 * that only moves when a test advances it, and one fake HTTP server behind every redirected
 * service endpoint. The fixture wraps the store in an actor and creates the model when a test asks
 * for it. It reads the job history straight from the database file, so tests can see which jobs
 * started and ended even after the store has closed. Tests cover artwork caching and the audio
 * cover refresh, backups, a model released while a job is held, shutdown during and after
 * start-up, and that failures never show the secrets. Teardown frees every held store task and
 * request before it drops the model, then drains the thread pool and event loop before the actor
 * and the endpoint overrides go.
 */
#include "app_model.h"

#include "app_log.h"
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "database_error.h"
#include "goodreads_sync.h"
#include "launch_cache.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "publishing_service.h"
#include "session_health.h"
#include "sqlite_database.h"

#include "event_waits.h"
#include "fake_http_server.h"
#include "goodreads_feed_peer.h"
#include "manual_model_clock.h"
#include "temp_environment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The Goodreads user ID used both in the model's settings and in the fake feed routes.
const QString userID = u"4711"_s;
// Both secrets mix ampersands, angle brackets, quotes, plus, slash and percent signs; the secrets
// test checks that neither appears in any toast, notice or log line.
const QString feedKey = u"f33d-k3y & <secret> \"quoted\" +/%"_s;
const QString netlifyToken = u"nf-t0ken & <secret> +/%"_s;
// The artwork status while a caching check runs; tests wait for the status to move away from this
// text.
const QString checking = u"Checking locally stored artwork…"_s;
// The text a shut-down store reports, which the tests expect in the notices and log lines that
// follow a store failure.
const QString notCreated = DatabaseError::missingDatabase().description();

// Encodes a 12 by 18 single-colour image as PNG; the fake server serves these bytes as a cover,
// and tests compare stored cover data against them.
QByteArray pngImage()
{
    QImage image(12, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    // The buffer writes into `bytes`, so the PNG encoding lands in the returned array.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One row of the background job history; the defaulted equality and PrintTo let gtest compare
// lists of records and print them as kind/state.
struct JobRecord {
    QString kind;
    QString state;

    bool operator==(const JobRecord&) const = default;
    friend void PrintTo(const JobRecord& record, std::ostream* out)
    {
        *out << record.kind.toStdString() << "/" << record.state.toStdString();
    }
};

// A library in a temporary folder, a model on a hand-moved clock, and every outside service the
// model's jobs reach on one fake server.
class AppModelBackgroundTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Unsetting the variable keeps a value from the surrounding environment out of the test.
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        // Makes sure the temporary folder exists before anything writes into it.
        ASSERT_TRUE(QDir().mkpath(QDir::tempPath()));
        // The store is only created here, not prepared; prepare() or seed() does that on the
        // store's thread.
        actor = std::make_unique<LibraryStoreActor>(std::make_unique<LibraryStore>(path(u"library"_s)));
        // Each override points one service endpoint at the fake server; the overrides are cleared
        // only after the model and actor are gone, so jobs that are still ending keep using the
        // fake.
        for (ServiceEndpoint* endpoint : { &GoodreadsService::endpoint(), &PublishingService::netlifyEndpoint(),
                 &CoverFinder::appleBooksEndpoint(), &BookCatalogService::searchEndpoint(),
                 &BookCatalogService::coversEndpoint() })
            m_overrides.push_back(std::make_unique<ServiceEndpoint::Override>(endpoint->overrideBase(server.baseUrl())));
    }

    void TearDown() override
    {
        // Opening the gate and releasing held responses first lets a job blocked on either one
        // reach its next cancellation point; otherwise the wait for open jobs below could not
        // succeed.
        storeGate.open();
        server.release();
        if (model) {
            // Jobs still under way end at their next cancellation point once the model goes (a
            // closed store records no end, so only an open one is asked).
            model.reset();
            // Shutdown tests clear this flag, since their store is closed and can record no job
            // end.
            if (recordsJobEnds) {
                EXPECT_TRUE(eventually([this] { return openJobs().isEmpty(); }));
            }
        }
        // Several rounds, because work that finishes on the pool can post events that queue more
        // pool work.
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Flushes the log before the temporary environment is torn down.
        AppLog::shared().waitUntilWritten();
        // The actor goes only after the model, which holds a reference to it.
        actor.reset();
        m_overrides.clear();
        TempEnvironmentTest::TearDown();
    }

    // Replaces any earlier model. The launch cache lives in the support folder, time comes from
    // the manual clock, and the availability callback ignores both of its arguments and always
    // returns the chosen availability.
    AppModel& makeModel(AudibleAppAvailability availability = AudibleAppAvailability::notInstalled())
    {
        model = std::make_unique<AppModel>(*actor,
            AppModel::Environment {
                .launchCacheDirectory = path(u"support"_s),
                .clock = &clock,
                .audibleAvailability = [availability](const std::optional<QString>&,
                                           const std::optional<QString>&) { return availability; },
            });
        return *model;
    }

    // Runs the operation on the store's thread and blocks the calling thread until it finishes,
    // without turning the event loop. A call made while holdStore() keeps the store busy therefore
    // waits until storeGate opens.
    template <class Operation> auto onStore(Operation operation)
    {
        auto future = actor->run(std::move(operation));
        future.waitForFinished();
        // The result is returned only when the operation returns a value, so one helper serves
        // both void and value-returning operations.
        if constexpr (!std::is_void_v<std::invoke_result_t<Operation&, LibraryStore&>>)
            return future.result();
    }

    void prepare()
    {
        onStore([](LibraryStore& store) { store.prepare(false); });
    }

    // A prepared library and a model that has read it, without start-up's loops and jobs.
    AppModel& readyModel(const QMap<QString, QString>& settings = {})
    {
        // Settings are written before the model exists, so its first reload reads them; EXPECT
        // rather than ASSERT still returns the model when the reload times out.
        prepare();
        onStore([settings](LibraryStore& store) { store.setSettings(settings); });
        AppModel& made = makeModel();
        EXPECT_TRUE(finishWithin(made.reload()));
        return made;
    }

    // Writes straight to the store, bypassing the model, which sees the book only after a reload
    // or a job that reloads. The source ID is built from the title, so each title gets its own.
    void addBook(const QString& title, std::optional<QUrl> cover = std::nullopt, std::optional<QByteArray> artwork = std::nullopt)
    {
        ManualBookDraft draft { .title = title, .author = u"Ada Quill"_s, .shelf = u"read"_s, .userRating = 0,
            .notes = QString(), .sourceID = u"gr-"_s + title, .sourceCoverURL = std::move(cover) };
        onStore([draft, artwork](LibraryStore& store) { store.addManualBook(draft, artwork); });
    }

    void addAudiobook(const QString& title)
    {
        // The ASIN is built from the title; the audiobook is stored with three bytes of existing
        // artwork, so a refresh has something to replace or retain.
        AudibleCatalogBook book { .asin = u"B-"_s + title, .title = title, .author = u"Ann Writer"_s };
        onStore([book](LibraryStore& store) { store.addAudiobook(book, u"read"_s, std::nullopt, QByteArray("old", 3)); });
    }

    void shutDownStore()
    {
        // Later store operations fail with the missing-database error that `notCreated` describes.
        onStore([](LibraryStore& store) { store.shutdown(); });
    }

    // Keeps the store's thread busy until storeGate opens.
    void holdStore() { (void)actor->run([wait = storeGate.waiter()](LibraryStore&) { wait(); }); }

    // The job history, read from the file (the store may be closed).
    std::vector<JobRecord> history()
    {
        // No database file means no job has been recorded, so an empty history is returned instead
        // of opening a missing file.
        if (!QFile::exists(path(u"library/quorvel.db"_s)))
            return {};
        // Opens the file directly rather than through the actor, so this read also works while the
        // store is shut down or its thread is held.
        SQLiteDatabase database(path(u"library/quorvel.db"_s), true);
        std::vector<JobRecord> records;
        // Ordering by id yields the records in the order they were written.
        for (const SQLiteRow& row : database.query(u"SELECT job_kind, state FROM background_job_history ORDER BY id"_s))
            records.push_back({ row.string(u"job_kind"), row.string(u"state") });
        return records;
    }

    // The kinds of the jobs that started and have not recorded their end.
    QStringList openJobs()
    {
        // Each "running" row adds its kind, "retrying" leaves it open, and any other state removes
        // one occurrence of that kind. Example: artwork/running, backup/running, artwork/failed
        // yields [backup]; artwork/running, artwork/retrying, artwork/succeeded yields [].
        QStringList open;
        for (const JobRecord& record : history()) {
            if (record.state == u"running")
                open.append(record.kind);
            else if (record.state != u"retrying")
                open.removeOne(record.kind);
        }
        return open;
    }

    QStringList startedJobs()
    {
        // One entry per "running" row in start order, repeats included, so two runs of one kind
        // appear twice.
        QStringList kinds;
        for (const JobRecord& record : history()) {
            if (record.state == u"running")
                kinds.append(record.kind);
        }
        return kinds;
    }

    // A request counts as in flight before the fake decides to hold it, so one release may come
    // too early: release until the condition holds.
    [[nodiscard]] bool releaseUntil(const std::function<bool()>& condition)
    {
        // Each poll releases whatever the server holds before it checks, so a request held after
        // an earlier release is let go on a later poll.
        return eventually([&] {
            server.release();
            return condition();
        });
    }

    std::string describe()
    {
        // Diagnostic text for a failed assertion: the request paths, the job history and the
        // in-flight count.
        std::string text = "requests:";
        for (const FakeHttpRequest& request : server.requests())
            text += " " + request.path.toStdString();
        text += "\nhistory:";
        for (const JobRecord& record : history())
            text += " " + record.kind.toStdString() + "/" + record.state.toStdString();
        return text + "\nin flight: " + std::to_string(server.inFlight());
    }

    bool jobEnded(const QString& kind)
    {
        // True once any record of this kind has succeeded or failed; an earlier run of the same
        // kind also counts, while running and retrying rows do not.
        for (const JobRecord& record : history()) {
            if (record.kind == kind && (record.state == u"succeeded" || record.state == u"failed"))
                return true;
        }
        return false;
    }

    static QStringList logLines()
    {
        AppLog::shared().waitUntilWritten();
        QFile file(AppLog::logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Strips the leading bracketed stamp and its space, so tests compare the bare message
        // text; a log that cannot be opened reads as no lines.
        static const QRegularExpression stamp(u"^\\[[^\\]]*\\] "_s);
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            lines.append(QString(line).remove(stamp));
        return lines;
    }

    void serveFeeds(FakeHttpResponse all)
    {
        // The "#ALL#" entry gets the response under test, and each of the four shelves gets an
        // empty feed.
        QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s, std::move(all) } };
        for (const QString& shelf : { u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s })
            feeds.insert(shelf, FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml"));
        serveGoodreadsFeeds(server, userID, feeds);
    }

    // One server stands behind every overridden endpoint; it records requests and can hold
    // responses until released.
    FakeHttpServer server;
    // Tests read how many waits are pending and when the next one ends, and advance time by hand.
    ManualModelClock clock;
    std::unique_ptr<LibraryStoreActor> actor;
    std::unique_ptr<AppModel> model;
    // Every waiter handed out blocks its store task until the gate opens; TearDown always opens
    // it.
    Gate storeGate;
    // Left true unless the store is closed by the test, so TearDown can wait for the job history
    // to show no open jobs.
    bool recordsJobEnds = true;

private:
    // Kept private so that only SetUp and TearDown control how long the redirection lasts.
    std::vector<std::unique_ptr<ServiceEndpoint::Override>> m_overrides;
};

// ---- Artwork caching and the audio cover refresh ----------------------------------------------

struct CachingCase {
    // The name becomes the test's name; withCover stores artwork with the book, status is the
    // expected final text, reloads says whether booksChanged fires, and logLine is the one
    // expected covers log line, if any.
    const char* name;
    bool withCover;
    QString status;
    bool reloads;
    std::optional<QString> logLine;
};
void PrintTo(const CachingCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelArtworkCaching : public AppModelBackgroundTest, public ::testing::WithParamInterface<CachingCase> { };

TEST_P(AppModelArtworkCaching, ReportsTheStoredCovers)
{
    const CachingCase& row = GetParam();
    AppModel& model = readyModel();
    // Added after the model's first reload, so only the caching check can notice the book.
    addBook(u"Dune"_s, std::nullopt, row.withCover ? std::optional(pngImage()) : std::nullopt);
    int reloads = 0;
    QObject::connect(&model, &AppModel::booksChanged, [&reloads] { ++reloads; });

    model.scheduleArtworkCaching();
    // The checking text is set as soon as caching is scheduled, before any work runs.
    EXPECT_EQ(model.artworkStatus(), checking);
    ASSERT_TRUE(eventually([&] { return model.artworkStatus() != checking; }));
    EXPECT_EQ(model.artworkStatus(), row.status);
    EXPECT_EQ(reloads > 0, row.reloads);
    const QStringList logged = logLines();
    // A case without a log line expects no line mentioning covers at all.
    EXPECT_EQ(logged.filter(u"covers"_s).isEmpty(), !row.logLine);
    if (row.logLine) {
        EXPECT_TRUE(logged.contains(*row.logLine)) << logged.join(u'\n').toStdString();
    }
}

// NothingMissing already has artwork, so there is no reload and no log line; Placeholder has
// neither a cover URL nor artwork, so one placeholder is stored, the books reload and one line is
// logged.
INSTANTIATE_TEST_SUITE_P(AppModelArtwork, AppModelArtworkCaching,
    ::testing::Values(CachingCase { "NothingMissing", true, u"1 book covers and 0 audio covers stored locally."_s,
                          false, std::nullopt },
        CachingCase { "Placeholder", false, u"1 book covers and 0 audio covers stored locally."_s, true,
            u"Stored 0 downloaded covers and 1 offline placeholders."_s }),
    [](const auto& info) { return std::string(info.param.name); });

// A caching failure shows up in the status and the log only, never as a notice or a toast.
TEST_F(AppModelBackgroundTest, CachingThatCannotReachTheStoreSaysSoAndLogs)
{
    AppModel& model = readyModel();
    shutDownStore();
    model.scheduleArtworkCaching();
    ASSERT_TRUE(eventually([&] { return model.artworkStatus() != checking; }));
    EXPECT_EQ(model.artworkStatus(), u"Local artwork check could not finish."_s);
    EXPECT_TRUE(logLines().contains(u"Artwork caching failed: "_s + notCreated));
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.toastMessage());
}

// A new request cancels the running caching task and is itself refused while the old job holds
// the slot, so the checking text stays until a later request completes.
TEST_F(AppModelBackgroundTest, CachingAskedForAgainWhileItRunsKeepsTheCheckingText)
{
    // The held download keeps the first caching job running, so the second request arrives while
    // it still holds the slot.
    server.respond(u"/cover.png"_s, FakeHttpResponse::held(FakeHttpResponse::ok(pngImage(), "image/png")));
    AppModel& model = readyModel();
    addBook(u"Dune"_s, server.url("/cover.png"));

    model.scheduleArtworkCaching();
    ASSERT_TRUE(server.waitForInFlight(1));
    model.scheduleArtworkCaching();
    // Releases the held download until the artwork job ends, then turns the event loop so that any
    // follow-up the second request caused would have shown.
    ASSERT_TRUE(releaseUntil([this] { return jobEnded(u"artwork"_s); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(model.artworkStatus(), checking);
    // Exactly one artwork job started, so the second request never ran and the checking text
    // stays.
    EXPECT_EQ(startedJobs(), QStringList { u"artwork"_s });
}

TEST_F(AppModelBackgroundTest, ManualSyncsFillTheCoversAndAutomaticOnesDoNot)
{
    // The feed holds one book, so a sync has something to store.
    serveFeeds(FakeHttpResponse::ok(goodreadsFeed({ { u"1"_s, u"Dune"_s, u"read"_s } }), "application/rss+xml"));
    AppModel& model = readyModel({ { u"goodreadsUserId"_s, userID }, { u"goodreadsRssKey"_s, feedKey } });

    // With true, only the sync job is recorded.
    ASSERT_TRUE(finishWithin(model.synchronizeGoodreads(true)));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(startedJobs(), QStringList { u"goodreadsSync"_s });

    // With false, the sync is followed by an artwork job, and the test waits for it to end.
    ASSERT_TRUE(finishWithin(model.synchronizeGoodreads(false)));
    ASSERT_TRUE(eventually([this] { return jobEnded(u"artwork"_s); }));
    EXPECT_EQ(startedJobs(), (QStringList { u"goodreadsSync"_s, u"goodreadsSync"_s, u"artwork"_s }));
}

TEST_F(AppModelBackgroundTest, CoverRefreshReportsWhatItReplacedAndThenFillsCovers)
{
    // The store's search finds a portrait cover for "Found" only.
    const QByteArray image = pngImage();
    // Only terms starting with "Found" get a result, and its artwork URL points back at the fake
    // server; the second search source returns no documents.
    server.respond(u"/art/found.png"_s, FakeHttpResponse::ok(image, "image/png"));
    server.route(u"/search"_s, [this](const FakeHttpRequest& request) {
        const bool found = request.queryValue(u"term"_s).value_or(QString()).startsWith(u"Found"_s);
        const QByteArray results = found ? R"([{"trackName": "Found", "artistName": "Ann Writer", "artworkUrl100": ")"
                + server.url("/art/found.png").toEncoded() + R"("}])"
                                         : QByteArray("[]");
        return FakeHttpResponse::ok(R"({"results": )" + results + "}", "application/json");
    });
    server.respond(u"/search.json"_s, FakeHttpResponse::ok(R"({"docs": []})", "application/json"));
    AppModel& model = readyModel();
    addAudiobook(u"Found"_s);
    addAudiobook(u"Lost"_s);
    // Reloads so the model sees the two audiobooks added directly to the store.
    ASSERT_TRUE(finishWithin(model.reload()));

    // The state is checked before the task is awaited: the busy flag and the label are set
    // synchronously, and no sidebar operation is marked.
    QCoro::Task<> refreshing = model.refreshAudiobookCovers();
    EXPECT_TRUE(model.isWorking());
    EXPECT_EQ(model.activityLabel(), u"Refreshing audio covers…"_s);
    EXPECT_EQ(model.activeSidebarOperation(), std::nullopt);
    ASSERT_TRUE(finishWithin(std::move(refreshing)));

    // One cover was replaced and one kept its old artwork, giving "Updated 1 of 2".
    EXPECT_EQ(model.notice(),
        AppNotice::information(u"Audio Covers Refreshed"_s, u"Updated 1 of 2 covers. 1 retained their existing artwork."_s));
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.activityLabel(), QString());
    const auto found = std::find_if(model.audiobooks().cbegin(), model.audiobooks().cend(),
        [](const Audiobook& audiobook) { return audiobook.title == u"Found"; });
    ASSERT_NE(found, model.audiobooks().cend());
    EXPECT_EQ(found->coverData, image);
    // Two artwork runs are recorded, and the test waits until both have ended.
    ASSERT_TRUE(eventually([this] { return startedJobs().size() == 2 && openJobs().isEmpty(); }));
    EXPECT_EQ(startedJobs(), (QStringList { u"artwork"_s, u"artwork"_s }));
}

TEST_F(AppModelBackgroundTest, CoverRefreshFailsRefusesOrWaitsItsTurnAsTheStateSays)
{
    // The held cover keeps caching in the artwork slot for the first phase, and later keeps the
    // manual add busy.
    server.respond(u"/cover.png"_s, FakeHttpResponse::held(FakeHttpResponse::ok(pngImage(), "image/png")));
    AppModel& model = readyModel();
    addBook(u"Dune"_s, server.url("/cover.png"));

    // Refused while caching holds the artwork slot: the overlay goes at once, nothing is said.
    model.scheduleArtworkCaching();
    ASSERT_TRUE(server.waitForInFlight(1));
    // A refresh refused because caching holds the slot finishes at once and leaves no busy state
    // and no notice.
    ASSERT_TRUE(finishWithin(model.refreshAudiobookCovers()));
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.activityLabel(), QString());
    EXPECT_FALSE(model.notice());
    // The held download is released until caching ends, so the next phase starts with the slot
    // free.
    ASSERT_TRUE(releaseUntil([this] { return jobEnded(u"artwork"_s); })) << describe();

    // While another operation works nothing happens at all.
    bool adding = true;
    QObject::connect(&model, &AppModel::isWorkingChanged, [&] { adding = model.isWorking(); });
    model.setNotice(std::nullopt);
    // The add's cover download is held, so the model stays busy until it is released.
    QCoro::Task<bool> add = model.addBook(ManualBookDraft { .title = u"Held"_s, .author = u"A"_s, .shelf = u"read"_s,
        .userRating = 0, .notes = QString(), .sourceCoverURL = server.url("/cover.png") });
    ASSERT_TRUE(model.isWorking());
    // A refresh asked for while another operation works adds no history record and leaves the busy
    // state alone.
    const qsizetype before = history().size();
    ASSERT_TRUE(finishWithin(model.refreshAudiobookCovers()));
    EXPECT_EQ(history().size(), before);
    EXPECT_TRUE(model.isWorking());
    ASSERT_TRUE(releaseUntil([&] { return add.isReady(); }));

    // A store that cannot be read: the error notice, and the busy state cleared.
    shutDownStore();
    ASSERT_TRUE(finishWithin(model.refreshAudiobookCovers()));
    EXPECT_EQ(model.notice(), AppNotice::error(u"Covers Could Not Be Refreshed"_s, notCreated));
    EXPECT_FALSE(model.isWorking());
}

// ---- Backups ------------------------------------------------------------------------------------

TEST_F(AppModelBackgroundTest, ManualBackupTakesOnlyAbsoluteFolders)
{
    AppModel& model = readyModel();
    const AppNotice refused = AppNotice::error(u"Backup Failed"_s,
        u"Could not copy the Quorvel database: Choose an absolute folder for the Quorvel backup."_s);
    // Relative, empty, blank and space-prefixed tilde folders are all refused with the same
    // notice.
    for (const QString& folder : { u"relative/backups"_s, QString(), u"  "_s, u" ~/Backups"_s }) {
        SCOPED_TRACE(folder.toStdString());
        model.setNotice(std::nullopt);
        ASSERT_TRUE(finishWithin(model.backUpDatabase(folder)));
        EXPECT_EQ(model.notice(), refused);
    }
    // Refused backups record no job.
    EXPECT_TRUE(history().empty());

    struct Accepted {
        QString text;
        QString folder;
    };
    // A tilde at the very start resolves to the temporary home folder, and whitespace around an
    // absolute path is ignored.
    const Accepted accepted[] = {
        { u"~/Backups"_s, path(u"home/Backups"_s) },
        { u"  "_s + path(u"with space/Backups"_s) + u" \n"_s, path(u"with space/Backups"_s) },
    };
    for (const Accepted& row : accepted) {
        SCOPED_TRACE(row.text.toStdString());
        model.setNotice(std::nullopt);
        ASSERT_TRUE(finishWithin(model.backUpDatabase(row.text)));
        ASSERT_TRUE(model.notice());
        EXPECT_EQ(model.notice()->title, u"Quorvel Database Backed Up"_s);
        // The captured group is the absolute path of the backup file, whose folder is then
        // compared.
        static const QRegularExpression message(u"^The verified backup was saved to (/.*)\\.$"_s);
        const QRegularExpressionMatch match = message.match(model.notice()->message);
        ASSERT_TRUE(match.hasMatch()) << model.notice()->message.toStdString();
        const QFileInfo backup(match.captured(1));
        EXPECT_EQ(backup.absolutePath(), row.folder);
        EXPECT_TRUE(backup.isFile());
    }
}

class AppModelBackupInterval : public AppModelBackgroundTest,
                                public ::testing::WithParamInterface<std::pair<const char*, std::chrono::hours>> { };

TEST_P(AppModelBackupInterval, ChecksAtOnceAndThenEveryClampedInterval)
{
    // The cases show the clamping: "0" days waits 24 hours, "400" waits 365 days, and "7" waits 7
    // days.
    const auto [days, interval] = GetParam();
    AppModel& model = readyModel({ { u"backupIntervalDays"_s, QString::fromLatin1(days) } });
    model.scheduleAutomaticBackups();
    // The first check runs at once: one backup job, then the loop's single pending wait.
    ASSERT_TRUE(eventually([this] { return clock.waiting() == 1 && openJobs().isEmpty(); }));
    EXPECT_EQ(startedJobs(), QStringList { u"backup"_s });
    EXPECT_EQ(clock.nextEndIn(), interval);

    // One second short of the interval, no second backup starts; the last second wakes the loop
    // for a second backup and another wait.
    clock.advance(interval - 1s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(startedJobs().size(), 1);
    clock.advance(1s);
    ASSERT_TRUE(eventually([this] { return clock.waiting() == 1 && startedJobs().size() == 2 && openJobs().isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(AppModelBackups, AppModelBackupInterval,
    ::testing::Values(std::pair("0", 24h), std::pair("400", 365 * 24h), std::pair("7", 7 * 24h)),
    [](const auto& info) { return std::string("Days") + info.param.first; });

TEST_F(AppModelBackgroundTest, ScheduledBackupsReportToTheLogOnly)
{
    AppModel& model = readyModel();
    model.scheduleAutomaticBackups();
    ASSERT_TRUE(eventually([this] { return clock.waiting() == 1 && openJobs().isEmpty(); }));
    const QStringList created = logLines().filter(u"Created scheduled database backup at "_s);
    ASSERT_EQ(created.size(), 1);
    // Drops the message prefix, and chopped(1) removes the trailing period, leaving the file path.
    const QString backup = created.first().mid(QStringLiteral("Created scheduled database backup at ").size()).chopped(1);
    EXPECT_EQ(QFileInfo(backup).absolutePath(), path(u"library/Database Backups"_s));
    EXPECT_TRUE(QFileInfo(backup).isFile());

    // Due again, into a folder that cannot be made (a file stands there).
    writeFile(path(u"not a folder"_s), "x");
    onStore([this](LibraryStore& store) {
        store.setSettings({ { u"lastBackupAt"_s, u"2000-01-01T00:00:00.000Z"_s }, { u"backupPath"_s, path(u"not a folder"_s) } });
    });
    // Advancing a full day wakes the loop for the failing backup, which is logged but never shown
    // to the user.
    clock.advance(24h);
    ASSERT_TRUE(eventually([this] { return startedJobs().size() == 2 && openJobs().isEmpty(); }));
    ASSERT_TRUE(eventually([] { return !logLines().filter(u"Scheduled database backup failed: "_s).isEmpty(); }));
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.toastMessage());
}

// ---- Releasing the model while its jobs run ----------------------------------------------------

enum class HeldJob { goodreadsSync, publishing, artworkCaching, scheduledBackup };

struct ReleaseCase {
    const char* name;
    HeldJob job;
    // The job kind the history records for the held job.
    QString kind;
};
void PrintTo(const ReleaseCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelRelease : public AppModelBackgroundTest, public ::testing::WithParamInterface<ReleaseCase> { };

// The model goes while a job is held; when the job is let go it ends without touching the model
// (the sanitizer build turns any such touch into a failure).
TEST_P(AppModelRelease, AJobThatOutlivesTheModelEndsQuietly)
{
    const ReleaseCase& row = GetParam();
    // Settings for every service, so each held job can run.
    AppModel& model = readyModel({ { u"goodreadsUserId"_s, userID }, { u"goodreadsRssKey"_s, feedKey },
        { u"netlifyToken"_s, netlifyToken }, { u"automaticPublishing"_s, u"1"_s } });
    std::optional<QCoro::Task<>> task;
    switch (row.job) {
    case HeldJob::goodreadsSync:
        serveFeeds(FakeHttpResponse::held(FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml")));
        task = model.synchronizeGoodreads(false);
        ASSERT_TRUE(server.waitForInFlight(1));
        break;
    case HeldJob::publishing:
        // Scheduling publishing and then advancing 15 minutes starts its first run, whose request
        // is held.
        server.respond(u"/api/v1/sites"_s, FakeHttpResponse::held(FakeHttpResponse::withStatus(503)));
        model.scheduleAutomaticPublishing();
        clock.advance(15min);
        ASSERT_TRUE(server.waitForInFlight(1));
        break;
    case HeldJob::artworkCaching:
        server.respond(u"/cover.png"_s, FakeHttpResponse::held(FakeHttpResponse::ok(pngImage(), "image/png")));
        addBook(u"Dune"_s, server.url("/cover.png"));
        model.scheduleArtworkCaching();
        ASSERT_TRUE(server.waitForInFlight(1));
        break;
    case HeldJob::scheduledBackup:
        // Holding the store's thread makes the backup job wait before it can write its first
        // record.
        holdStore();
        model.scheduleAutomaticBackups();
        break;
    }
    // A held store writes no record yet.
    if (row.job != HeldJob::scheduledBackup) {
        // Each other held job has exactly one open record before the model goes.
        EXPECT_EQ(openJobs(), QStringList { row.kind });
    }

    model.setNotice(std::nullopt);
    // The local reference hides the fixture's member, so `this->` is needed to drop the model
    // itself.
    this->model.reset();
    storeGate.open();
    // After the model is gone, the job is released until it records its end; the extra rounds
    // drain any work it still queues.
    ASSERT_TRUE(releaseUntil([&] { return jobEnded(row.kind); }));
    for (int round = 0; round < 5; ++round) {
        server.release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(openJobs().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AppModelRelease, AppModelRelease,
    ::testing::Values(ReleaseCase { "GoodreadsSync", HeldJob::goodreadsSync, u"goodreadsSync"_s },
        ReleaseCase { "Publishing", HeldJob::publishing, u"publishing"_s },
        ReleaseCase { "ArtworkCaching", HeldJob::artworkCaching, u"artwork"_s },
        ReleaseCase { "ScheduledBackup", HeldJob::scheduledBackup, u"backup"_s }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Shutdown -----------------------------------------------------------------------------------

class AppModelShutdownTest : public AppModelBackgroundTest {
protected:
    // A library with these settings, closed again so that start() opens it.
    void seed(const QMap<QString, QString>& settings)
    {
        // Prepare, settings and shutdown run in one store task, so start() must open the closed
        // library itself.
        onStore([settings](LibraryStore& store) {
            store.prepare(false);
            store.setSettings(settings);
            store.shutdown();
        });
    }

    // A started model whose start-up work (the first backup check, the covers) has ended.
    AppModel& startedModel(const QMap<QString, QString>& settings)
    {
        seed(settings);
        AppModel& made = makeModel();
        EXPECT_TRUE(finishWithin(made.start()));
        EXPECT_TRUE(made.isReady());
        // Waits until start-up's jobs have ended and the artwork check has finished.
        EXPECT_TRUE(eventually([&] { return openJobs().isEmpty() && made.artworkStatus() != checking; }));
        return made;
    }

    // A missing or unreadable session record counts as not clean.
    bool runRecordIsClean() const
    {
        const std::optional<QuorvelSessionRecord> record
            = QuorvelSessionHealth(path(u"support/Session State.json"_s)).read();
        return record && record->clean;
    }

    qsizetype requestsTo(const QString& prefix) const
    {
        const QList<FakeHttpRequest> requests = server.requests();
        // Counts recorded requests whose path starts with the prefix.
        return std::count_if(requests.cbegin(), requests.cend(),
            [&prefix](const FakeHttpRequest& request) { return request.path.startsWith(prefix); });
    }

    void SetUp() override
    {
        AppModelBackgroundTest::SetUp();
        // The model's shutdown closes the store, so TearDown cannot wait for job ends.
        recordsJobEnds = false;
    }

    const QMap<QString, QString> goodreads { { u"goodreadsUserId"_s, userID }, { u"goodreadsRssKey"_s, feedKey } };
};

// A running job is cancelled, one waiting for the slot never runs, the timers stop, and the run
// is marked clean only after both have ended.
TEST_F(AppModelShutdownTest, CancelsTheRunningJobAndSkipsTheWaitingOne)
{
    QMap<QString, QString> settings = goodreads;
    settings.insert(u"automaticGoodreadsSync"_s, u"0"_s);
    settings.insert(u"automaticPublishing"_s, u"1"_s);
    AppModel& model = startedModel(settings);
    // The cover would be served, so zero requests to it below mean the waiting caching job never
    // ran.
    server.respond(u"/cover.png"_s, FakeHttpResponse::ok(pngImage(), "image/png"));
    addBook(u"Dune"_s, server.url("/cover.png"));
    // The held feed keeps the sync running while caching waits for the slot.
    serveFeeds(FakeHttpResponse::held(FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml")));

    QCoro::Task<> syncing = model.synchronizeGoodreads(false);
    ASSERT_TRUE(server.waitForInFlight(1));
    model.scheduleArtworkCaching();
    model.showToast(u"Hello"_s, 3.2);
    EXPECT_GE(clock.waiting(), 3); // publishing loop, backup loop, toast

    ASSERT_TRUE(finishWithin(model.shutdown()));
    // Shutdown completed the sync task, marked the run clean and stopped every timer.
    EXPECT_TRUE(syncing.isReady());
    EXPECT_TRUE(runRecordIsClean());
    EXPECT_TRUE(eventually([this] { return clock.waiting() == 0; }));
    EXPECT_EQ(requestsTo(u"/cover.png"_s), 0);
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.isWorking());

    // The lease is free: the library opens elsewhere.
    LibraryStore other(path(u"library"_s));
    EXPECT_NO_THROW(other.prepare(false));
    other.shutdown();
}

TEST_F(AppModelShutdownTest, EndsACoverRefreshInTheMiddleOfItsSearch)
{
    AppModel& model = startedModel({});
    addAudiobook(u"Held"_s);
    // The held search keeps the refresh mid-search; the sync asked for afterwards never requests a
    // feed.
    server.respond(u"/search"_s, FakeHttpResponse::held(FakeHttpResponse::ok(R"({"results": []})", "application/json")));
    serveFeeds(FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml"));
    onStore([this](LibraryStore& store) { store.setSettings(goodreads); });

    QCoro::Task<> refreshing = model.refreshAudiobookCovers();
    ASSERT_TRUE(server.waitForInFlight(1));
    QCoro::Task<> syncing = model.synchronizeGoodreads(false);

    ASSERT_TRUE(finishWithin(model.shutdown()));
    EXPECT_TRUE(refreshing.isReady());
    EXPECT_TRUE(syncing.isReady());
    EXPECT_TRUE(runRecordIsClean());
    EXPECT_EQ(requestsTo(u"/review/list_rss/"_s), 0);
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.isWorking());
}

class AppModelShutdownDuringStart : public AppModelShutdownTest, public ::testing::WithParamInterface<bool> { };

// Shut down while start-up waits for the store (true: for the first reload, false: for the
// preparation): start-up ends there, and no loop, sync or covers job starts. A launch-cache save
// the reload asked for still lands.
TEST_P(AppModelShutdownDuringStart, StartsNothingMore)
{
    const bool duringReload = GetParam();
    QMap<QString, QString> settings = goodreads;
    settings.insert(u"automaticPublishing"_s, u"1"_s);
    seed(settings);
    serveFeeds(FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml"));
    AppModel& model = makeModel();

    // Set from the store's thread, so it is atomic.
    std::atomic<bool> entered = false;
    const auto hold = [&] {
        (void)actor->run([&entered, wait = storeGate.waiter()](LibraryStore&) {
            entered = true;
            wait();
        });
    };
    // Preparation case: the hold is queued first, so start-up's preparation waits behind it.
    if (!duringReload)
        hold();
    QCoro::Task<> starting = model.start();
    // Reload case: the hold is queued after the preparation; once it is entered, the preparation
    // has run.
    if (duringReload) {
        // Queued behind the preparation; once it runs, start-up has asked for the reload behind it.
        hold();
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Shutdown is asked for while the store is still held, then the gate opens.
    QCoro::Task<> closing = model.shutdown();
    storeGate.open();
    ASSERT_TRUE(finishWithin(std::move(starting)));
    ASSERT_TRUE(finishWithin(std::move(closing)));

    EXPECT_FALSE(model.isReady());
    EXPECT_EQ(clock.waiting(), 0);
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(requestsTo(u"/review/list_rss/"_s), 0);
    EXPECT_TRUE(runRecordIsClean());
    model.waitForLaunchCacheWrites();
    // Only the reload case leaves a launch cache file.
    EXPECT_EQ(QFile::exists(path(u"support/Launch Library.plist"_s)), duringReload);
}

INSTANTIATE_TEST_SUITE_P(AppModelShutdown, AppModelShutdownDuringStart, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "FirstReload" : "Preparation"); });

TEST_F(AppModelShutdownTest, StartUpStartsTheLoopsThenTheSyncsThenTheCovers)
{
    QMap<QString, QString> settings = goodreads;
    settings.insert(u"automaticPublishing"_s, u"1"_s);
    seed(settings);
    serveFeeds(FakeHttpResponse::ok(goodreadsFeed({ { u"1"_s, u"Dune"_s, u"read"_s } }), "application/rss+xml"));
    // The Audible library counts as reachable, so its sync runs (and fails: there is no app).
    AppModel& model = makeModel(AudibleAppAvailability::installed(
        QUrl::fromLocalFile(path(u"Audible.app"_s)), QUrl::fromLocalFile(path(u"A-library.sqlite"_s))));

    ASSERT_TRUE(finishWithin(model.start()));
    // Start-up records backup, Goodreads sync, Audible sync and artwork jobs in that order, and
    // the test waits until all four have ended.
    ASSERT_TRUE(eventually([this] { return startedJobs().size() == 4 && openJobs().isEmpty(); }));
    EXPECT_EQ(startedJobs(), (QStringList { u"backup"_s, u"goodreadsSync"_s, u"audibleSync"_s, u"artwork"_s }));
    EXPECT_EQ(clock.nextEndIn(), 7s); // the automatic Audible failure's toast; the loops sleep longer
    clock.advance(7s);
    // After the toast's 7 seconds, the two loops remain, with 15 minutes less those 7 seconds
    // left.
    ASSERT_TRUE(eventually([this] { return clock.waiting() == 2; }));
    EXPECT_EQ(clock.nextEndIn(), 15min - 7s);
}

// Which thread gets to the store's shutdown first: the store's (the test point holds the main
// thread until the store has shut down), or the main thread (the store is held until then).
struct ShutdownOrder {
    const char* name;
    bool storeFirst;
};
void PrintTo(const ShutdownOrder& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelShutdownOrder : public AppModelShutdownTest, public ::testing::WithParamInterface<ShutdownOrder> {
protected:
    void SetUp() override
    {
        AppModelShutdownTest::SetUp();
        // The store-first order sets a failure point after the store's shutdown; the main-thread
        // order holds the store instead.
        if (GetParam().storeFirst) {
            setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
            setEnv("QUORVEL_FAILURE_POINT", "shutdown-after-store");
        }
    }

    // Shuts the model down and runs `atCompletion` the moment the shutdown completes, before the
    // event loop turns again.
    [[nodiscard]] bool shutDown(AppModel& model, std::function<void()> atCompletion)
    {
        if (!GetParam().storeFirst)
            holdStore();
        // The callback runs in the same resumption that sees the shutdown complete, before the
        // event loop turns again.
        QCoro::Task<> closing = [](QCoro::Task<> shutdown, std::function<void()> then) -> QCoro::Task<> {
            co_await std::move(shutdown);
            then();
        }(model.shutdown(), std::move(atCompletion));
        // The gate opens only after shutdown has been asked for.
        storeGate.open();
        return finishWithin(std::move(closing));
    }
};

// The cancelled pauses (the publishing and backup loops, a toast, the catalog search's pause)
// wake from the event loop; the shutdown completes only after they have.
TEST_P(AppModelShutdownOrder, CompletesAfterEveryCancelledPauseHasEnded)
{
    AppModel& model = startedModel({ { u"automaticPublishing"_s, u"1"_s } });
    model.showToast(u"Hello"_s, 3.2);
    model.setSelectedTab(LibraryTab::audio);
    model.setSearchText(u"Dune"_s);
    // Four pending waits: publishing loop, backup loop, toast and search pause.
    ASSERT_EQ(clock.waiting(), 4);

    int waitingAtCompletion = -1;
    ASSERT_TRUE(shutDown(model, [&] { waitingAtCompletion = clock.waiting(); }));
    EXPECT_EQ(waitingAtCompletion, 0);
    EXPECT_TRUE(runRecordIsClean());
}

// A shutdown during start-up completes only after start-up has seen it and ended.
TEST_P(AppModelShutdownOrder, CompletesAfterStartUpHasEnded)
{
    // start() is not awaited, so shutdown begins during start-up.
    seed({ { u"automaticPublishing"_s, u"1"_s } });
    AppModel& model = makeModel();
    QCoro::Task<> starting = model.start();

    bool startedAtCompletion = false;
    ASSERT_TRUE(shutDown(model, [&] { startedAtCompletion = starting.isReady(); }));
    EXPECT_TRUE(startedAtCompletion);
    EXPECT_FALSE(model.isReady());
    EXPECT_EQ(clock.waiting(), 0);
    EXPECT_TRUE(runRecordIsClean());
}

INSTANTIATE_TEST_SUITE_P(AppModelShutdown, AppModelShutdownOrder,
    ::testing::Values(ShutdownOrder { "StoreFirst", true }, ShutdownOrder { "MainThreadFirst", false }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What reaches the user and the log ---------------------------------------------------------

TEST_F(AppModelBackgroundTest, FailingSyncsAndPublishingNeverShowTheSecrets)
{
    // Each service echoes the secret it was given.
    const auto echo = [](const QString& secret) { return secret.toUtf8(); };
    // Every feed fails with a 404 whose body is the feed key, and publishing fails with a 422
    // whose message is the token.
    QHash<QString, FakeHttpResponse> feeds;
    for (const QString& shelf : { u"#ALL#"_s, u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s })
        feeds.insert(shelf, FakeHttpResponse::withStatus(404, echo(feedKey)));
    serveGoodreadsFeeds(server, userID, feeds);
    server.respond(u"/api/v1/sites"_s, FakeHttpResponse::withStatus(422, R"({"message": ")" + echo(netlifyToken) + R"("})"));
    AppModel& model = readyModel(
        { { u"goodreadsUserId"_s, userID }, { u"goodreadsRssKey"_s, feedKey }, { u"netlifyToken"_s, netlifyToken } });

    QStringList shown;
    // Collects the toast text and any notice after each call.
    const auto remember = [&] {
        shown << model.toastMessage().value_or(QString());
        if (model.notice())
            shown << model.notice()->title << model.notice()->message;
    };
    // Both argument values run, so either path's reporting is covered.
    for (const bool automatic : { false, true }) {
        ASSERT_TRUE(finishWithin(model.synchronizeGoodreads(automatic)));
        remember();
        ASSERT_TRUE(finishWithin(model.publishReadingList(automatic)));
        remember();
    }
    // Joining the log lines in as well checks the log alongside what the user saw.
    const QString everything = shown.join(u'\n') + logLines().join(u'\n');
    EXPECT_TRUE(everything.contains(u"Goodreads"_s)) << "the failures were reported";
    for (const QString& secret : { feedKey, netlifyToken })
        EXPECT_FALSE(everything.contains(secret)) << secret.toStdString() << "\n" << everything.toStdString();
}

TEST_F(AppModelBackgroundTest, ABurstOfTabChangesKeepsTheLastTab)
{
    AppModel& model = readyModel();
    const LibraryTab tabs[] = { LibraryTab::books, LibraryTab::audio, LibraryTab::insights };
    // The last change is index 9, so tabs[10 % 3] = tabs[1] = audio.
    for (int change = 0; change < 10; ++change)
        model.setSelectedTab(tabs[(change + 1) % 3]);
    ASSERT_EQ(model.selectedTab(), LibraryTab::audio);

    ASSERT_TRUE(eventually([this] {
        return onStore([](LibraryStore& store) { return store.settings().value(u"selectedTab"_s); }) == u"audio";
    }));
    // Further events must not let a write of an earlier tab replace the stored one.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(onStore([](LibraryStore& store) { return store.settings().value(u"selectedTab"_s); }), u"audio"_s);
    // The launch cache must also hold the last tab.
    model.waitForLaunchCacheWrites();
    const std::optional<QuorvelLaunchPreferences> saved = QuorvelLaunchCache(path(u"support"_s)).readPreferences();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->selectedTab, LibraryTab::audio);
}

}
