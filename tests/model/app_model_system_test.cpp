/*
 * System tests for AppModel's update checks, Audible library access, folder choosers and folder or
 * app opening. They run against a real LibraryStore behind its actor, a fake HTTP server serving
 * the update manifest, a clock that moves only when a test advances it, and hooks that record
 * alerts, folder panels and opened URLs and replay scripted answers. SetUp builds the store and
 * server before the model, and TearDown takes them down in the reverse order. Background results
 * reach the main thread only through processed events, so tests wait with eventually, finishWithin
 * or settle before asserting.
 */
#include "app_model.h"

#include "app_directories.h"
#include "app_log.h"
#include "bundle_info.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "quorvel_error.h"
#include "security_bookmark.h"
#include "update_service.h"

#include "event_waits.h"
#include "fake_http_server.h"
#include "manual_model_clock.h"
#include "model_hooks.h"
#include "temp_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// gtest calls this to print a ModelAlert when an EXPECT_EQ on alerts fails, so the mismatching
// title, message and buttons show in the output.
static void PrintTo(const ModelAlert& alert, std::ostream* out)
{
    *out << "{" << alert.title.toStdString() << " | " << alert.message.toStdString() << " | "
         << alert.buttons.join(u", "_s).toStdString() << "}";
}

// An unset prompt or canCreateFolders prints as "(none)", so a failure shows an absent value apart
// from an empty or false one.
static void PrintTo(const FolderPanelRequest& request, std::ostream* out)
{
    *out << "{" << request.title.toStdString() << " | " << request.message.toStdString() << " | prompt "
         << request.prompt.value_or(u"(none)"_s).toStdString() << " | create "
         << (request.canCreateFolders ? (*request.canCreateFolders ? "yes" : "no") : "(none)") << " | start "
         << request.startFolder.toStdString() << "}";
}

namespace {

// The manifest's path on the fake server, used both to script responses and to build the URL in
// configuration().
const QString manifestPath = u"/quorvel/version.json"_s;
// The page the manifest advertises; tests expect exactly this URL to be opened when the "Open
// Website" button is chosen.
const QUrl downloadPage(u"https://127.0.0.1/quorvel/download"_s);
// The alert expected when the manifest matches the running version 1.3, build 1.
const ModelAlert upToDate { u"Quorvel is up to date"_s, u"You’re using the newest available version of Quorvel."_s,
    { u"OK"_s } };

FakeHttpResponse manifest(const QByteArray& version, const QByteArray& build)
{
    return FakeHttpResponse::ok(R"({"version": ")" + version + R"(", "build": )" + build + R"(, "downloadPage": ")"
            + downloadPage.toString().toUtf8() + R"("})",
        "application/json");
}

// Button 0 is "Open Website" and button 1 is "Later"; the newer-version test answers with these
// indexes.
ModelAlert availableAlert(const QString& version)
{
    return { u"Quorvel "_s + version + u" is available"_s, u"Open the Quorvel website to get the newest version."_s,
        { u"Open Website"_s, u"Later"_s } };
}

// Lets finished background work hand its result to the main thread.
void settle()
{
    // Each round waits for the pool and then processes events for up to 20 ms. It repeats because
    // a result delivered in one round may start more pool work or post more events. Three rounds
    // is a fixed bound, not a proof of quiet.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A prepared library, the Audible app installed, the update manifest on the fake (the running
// program current) and a model on a hand-moved clock with scripted windows.
class AppModelSystemTest : public TempEnvironmentTest {
protected:
    // The environment variable makes the model see the Audible app as installed. The default
    // manifest matches configuration(), so an unscripted check finds the program current.
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        appFolder = path(u"apps/Audible.app"_s);
        ASSERT_TRUE(QDir().mkpath(appFolder));
        setEnv("QUORVEL_AUDIBLE_APP", QFile::encodeName(appFolder));
        libraryFolder = path(u"library"_s);
        auto library = std::make_unique<LibraryStore>(libraryFolder);
        library->prepare(false);
        // The actor takes ownership of the store; tests reach the store only through actor->run.
        actor = std::make_unique<LibraryStoreActor>(std::move(library));
        server.respond(manifestPath, manifest("1.3", "1"));

        AppModel::Environment environment;
        environment.clock = &clock;
        // The hooks must be installed into the environment before the model is built from it.
        hooks.install(environment);
        // Each call opens a fresh QSettings on the same INI file, which the test helpers below
        // also open directly.
        environment.userDefaults
            = [file = defaultsFile()] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
        environment.updateConfiguration = configuration();
        // The model keeps a reference to the actor, so the actor must outlive it; TearDown resets
        // the model first.
        model = std::make_unique<AppModel>(*actor, std::move(environment));
    }

    // Releasing held responses before settle keeps waitForDone from waiting on a request the
    // server still holds. The log is flushed and pool work drained before the actor and the
    // temporary folders go away.
    void TearDown() override
    {
        model.reset();
        server.release();
        settle();
        AppLog::shared().waitUntilWritten();
        actor.reset();
        TempEnvironmentTest::TearDown();
    }

    // Uses the same URL, version and build as the model, so a test can run the service itself and
    // get the exact error text the model will show.
    QuorvelUpdateService::Configuration configuration() const
    {
        return { server.url(manifestPath.toUtf8()).toString(), u"1.3"_s, u"1"_s };
    }

    QString defaultsFile() const { return path(u"defaults.ini"_s); }

    // Returns an invalid QVariant when the key is absent, which the manual-failure test checks
    // for.
    QVariant lastCheck() const
    {
        return QSettings(defaultsFile(), QSettings::IniFormat).value(QLatin1StringView(AppModel::lastUpdateCheckKey));
    }

    // nullopt removes the key. sync() writes the file before the model opens its own QSettings on
    // it.
    void setLastCheck(const std::optional<QVariant>& value) const
    {
        QSettings defaults(defaultsFile(), QSettings::IniFormat);
        if (value)
            defaults.setValue(QLatin1StringView(AppModel::lastUpdateCheckKey), *value);
        else
            defaults.remove(QLatin1StringView(AppModel::lastUpdateCheckKey));
        defaults.sync();
    }

    // The stored type must be QDateTime, so an ISO string that spells the same moment does not
    // match.
    bool lastCheckIs(const QDateTime& time) const
    {
        const QVariant stored = lastCheck();
        return stored.typeId() == QMetaType::QDateTime && stored.toDateTime() == time;
    }

    QMap<QString, QString> storedSettings()
    {
        // Blocks on the actor's future, so the store's settings are read after any earlier queued
        // work.
        return actor->run([](LibraryStore& store) { return store.settings(); }).result();
    }

    // Waits for pending log writes so the file is complete. Returns an empty string if no log file
    // was ever created.
    QString logText() const
    {
        AppLog::shared().waitUntilWritten();
        QFile file(path(u"logs/quorvel.log"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // An ASSERT inside a helper only returns from the helper, so a timed-out reload records a
    // failure but the test body keeps running.
    void reload() { ASSERT_TRUE(finishWithin(model->reload())); }

    FakeHttpServer server;
    ManualModelClock clock;
    ModelHooks hooks;
    QString appFolder;
    QString libraryFolder;
    std::unique_ptr<LibraryStoreActor> actor;
    std::unique_ptr<AppModel> model;
};

// ---- Update checks ----------------------------------------------------------------------------

TEST_F(AppModelSystemTest, AutomaticCheckRunsOnlyWhenNoStoredDateIsWithinTheLastDay)
{
    // The clock does not move in this test, so every check that runs must store exactly this time.
    const QDateTime now = clock.now();
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        bool runs;
    };
    // The text cases run because only a stored QDateTime counts. The ISO string one hour old still
    // runs. Of the real dates, 23 hours ago and 5 hours ahead skip the check, and 25 hours ago
    // runs it.
    const Case cases[] = {
        { "absent", std::nullopt, true },
        { "a text", QVariant(u"not a date"_s), true },
        { "a text that reads as a date", QVariant(now.addSecs(-3600).toString(Qt::ISODate)), true },
        { "23 hours ago", QVariant(now.addSecs(-23 * 3600)), false },
        { "25 hours ago", QVariant(now.addSecs(-25 * 3600)), true },
        { "in the future", QVariant(now.addSecs(5 * 3600)), false },
    };
    // Cases share one model and server; setLastCheck overwrites the key each time, and request
    // counts are compared against the count before each case.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        setLastCheck(item.stored);
        const qsizetype requestsBefore = server.requests().size();
        model->checkForUpdatesIfNeeded();
        if (item.runs) {
            EXPECT_TRUE(eventually([&] { return lastCheckIs(now); }));
            EXPECT_EQ(server.requests().size(), requestsBefore + 1);
        } else {
            // A skipped check is proven by draining background work and still seeing no new
            // request and an unchanged stored value.
            settle();
            EXPECT_EQ(server.requests().size(), requestsBefore);
            // Every case with runs false has a stored value, so dereferencing is valid here.
            EXPECT_EQ(lastCheck(), *item.stored);
        }
    }
    settle();
    // Automatic checks that find the program current must show no alert at all.
    EXPECT_TRUE(hooks.alerts.isEmpty());
}

TEST_F(AppModelSystemTest, ManualCheckOfACurrentProgramSaysSoAndStoresTheCheckTime)
{
    // Moving the clock 90 minutes makes the stored time distinguishable from the time the fixture
    // started at.
    clock.advance(90min);
    model->checkForUpdates(true);
    ASSERT_TRUE(eventually([&] { return !hooks.alerts.isEmpty(); }));
    EXPECT_TRUE(lastCheckIs(clock.now()));
    settle();
    // settle first, so a second, late alert would also be caught.
    EXPECT_EQ(hooks.alerts, QList<ModelAlert> { upToDate });
    EXPECT_TRUE(hooks.opened.isEmpty());
}

TEST_F(AppModelSystemTest, NewerVersionOffersTheWebsiteWhetherTheCheckWasManualOrAutomatic)
{
    server.respond(manifestPath, manifest("1.4", "7"));
    struct Case {
        bool manual;
        int answer;
    };
    // Each manual and automatic pairing is tried with both buttons. Answer 0 must open the
    // download page and answer 1 must open nothing.
    for (const Case item : { Case { true, 0 }, Case { true, 1 }, Case { false, 0 }, Case { false, 1 } }) {
        SCOPED_TRACE(std::string(item.manual ? "manual" : "automatic") + ", answered " + std::to_string(item.answer));
        hooks.alerts.clear();
        hooks.opened.clear();
        hooks.alertAnswers = { item.answer };
        model->checkForUpdates(item.manual);
        ASSERT_TRUE(eventually([&] { return !hooks.alerts.isEmpty(); }));
        settle();
        EXPECT_EQ(hooks.alerts, QList<ModelAlert> { availableAlert(u"1.4"_s) });
        EXPECT_EQ(hooks.opened, item.answer == 0 ? QList<QUrl> { downloadPage } : QList<QUrl> {});
    }
}

TEST_F(AppModelSystemTest, ManualFailureShowsTheErrorAndStoresNoCheckTime)
{
    // The expected text comes from running the update service directly, once for a 500 status and
    // once for an HTML page served as a success. This keeps the test free of hard-coded error
    // wording.
    for (const FakeHttpResponse& response :
        { FakeHttpResponse::withStatus(500, "oops"), FakeHttpResponse::ok("<html>Maintenance</html>") }) {
        SCOPED_TRACE(response.status);
        server.respond(manifestPath, response);
        QString expected;
        try {
            QuorvelUpdateService(configuration()).check();
        } catch (...) {
            expected = errorDescription(std::current_exception());
        }
        ASSERT_FALSE(expected.isEmpty());

        hooks.alerts.clear();
        model->checkForUpdates(true);
        ASSERT_TRUE(eventually([&] { return !hooks.alerts.isEmpty(); }));
        settle();
        const ModelAlert failed { u"Couldn’t check for updates"_s, expected, { u"OK"_s } };
        EXPECT_EQ(hooks.alerts, QList<ModelAlert> { failed });
        // The key is never set in this test, so an invalid value shows the failed manual check
        // stored nothing.
        EXPECT_FALSE(lastCheck().isValid());
    }
}

TEST_F(AppModelSystemTest, AutomaticFailureIsSilentAndKeepsTheOlderCheckTime)
{
    // Twenty-five hours old, so the automatic check is due and runs.
    const QDateTime older = clock.now().addSecs(-25 * 3600);
    setLastCheck(QVariant(older));
    server.respond(manifestPath, FakeHttpResponse::withStatus(500));
    model->checkForUpdatesIfNeeded();
    // Waiting for the request proves the check actually happened before asserting that it stayed
    // silent.
    ASSERT_TRUE(server.waitForRequests(1));
    settle();
    EXPECT_TRUE(hooks.alerts.isEmpty());
    EXPECT_TRUE(lastCheckIs(older));
    // The empty text means nothing at all was logged for the failed automatic check.
    EXPECT_EQ(logText(), QString());
}

TEST_F(AppModelSystemTest, ManualCheckSilencesAnAutomaticCheckStillWaitingForTheServer)
{
    // The automatic check's request is held and would announce 1.4; the manual one finds the program current.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // The shared counter picks the answer. Call 0 gets a held 1.4 manifest, and every later call
    // gets the current 1.3 manifest.
    server.route(manifestPath, [answered](const FakeHttpRequest&) {
        return answered->fetch_add(1) == 0 ? FakeHttpResponse::held(manifest("1.4", "7")) : manifest("1.3", "1");
    });
    model->checkForUpdates(false);
    // Held once its answer is chosen, so the manual request that follows is answered at once.
    ASSERT_TRUE(eventually([&] { return answered->load() == 1; }));
    model->checkForUpdates(true);
    ASSERT_TRUE(eventually([&] { return !hooks.alerts.isEmpty(); }));
    // The manual check's stored time, read before the clock moves.
    const QDateTime manualTime = clock.now();
    EXPECT_TRUE(lastCheckIs(manualTime));

    // After this advance, any time the late automatic check stored would differ from manualTime.
    clock.advance(1h);
    // Releases inside the poll, so a request that arrives after one release call is still let go
    // on a later poll.
    ASSERT_TRUE(eventually([&] {
        server.release();
        return server.inFlight() == 0;
    }));
    settle();
    EXPECT_EQ(server.requests().size(), 2);
    // Only the manual check's alert appears; the released 1.4 answer neither alerts nor overwrites
    // the stored check time.
    EXPECT_EQ(hooks.alerts, QList<ModelAlert> { upToDate });
    EXPECT_TRUE(lastCheckIs(manualTime));
    EXPECT_TRUE(hooks.opened.isEmpty());
}

// ---- Audible access -----------------------------------------------------------------------------

TEST_F(AppModelSystemTest, GrantingAudibleAccessStoresABookmarkOfTheChosenFolderAndReloads)
{
    reload();
    // Taken after reload, so any later difference comes from the grant alone.
    const QMap<QString, QString> before = storedSettings();
    // The panel opens where the Audible app keeps its "Application Support" folder.
    const QString container = path(u"home/Library/Containers/com.audible.iphone/Data/Library"_s);
    ASSERT_TRUE(QDir().mkpath(container));

    // No panel answer is scripted, so the panel counts as cancelled: nothing is stored and no
    // notice or toast appears.
    ASSERT_TRUE(finishWithin(model->grantAudibleLibraryAccess()));
    ASSERT_EQ(hooks.panels.size(), 1);
    EXPECT_EQ(hooks.panels[0],
        (FolderPanelRequest { u"Grant Quorvel Access to the Audible Library"_s,
            u"Select the “Application Support” folder shown here. Quorvel will only read Audible library information."_s,
            u"Grant Access"_s, std::nullopt, container }));
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->toastMessage());
    EXPECT_EQ(storedSettings(), before);

    // A folder holding a file ending in "-library.sqlite" is what makes the choice accepted.
    const QString folder = path(u"audible/Application Support"_s);
    writeFile(folder + u"/a-library.sqlite"_s, "sqlite");
    hooks.panelAnswers = { folder };
    ASSERT_TRUE(finishWithin(model->grantAudibleLibraryAccess()));
    const QMap<QString, QString> after = storedSettings();
    EXPECT_EQ(after.value(u"audibleLibraryPath"_s), folder);
    // The bookmark is stored as Base64. AbortOnBase64DecodingErrors makes a malformed value fail
    // the ASSERT instead of decoding partially.
    const auto token = QByteArray::fromBase64Encoding(
        after.value(u"audibleLibraryBookmark"_s).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(token);
    // Resolving the token must lead back to the chosen folder and not be stale.
    const auto resolution = QuorvelSecurityBookmark::resolve(*token);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->path, folder);
    EXPECT_FALSE(resolution->isStale);
    EXPECT_EQ(model->audibleAvailability().libraryURL(), QUrl::fromLocalFile(folder + u"/a-library.sqlite"_s));
    EXPECT_EQ(model->toastMessage(), u"Audible library access granted"_s);
    EXPECT_FALSE(model->notice());
}

TEST_F(AppModelSystemTest, GrantingAudibleAccessReportsAWrongFolderAndAStoreThatCannotSave)
{
    reload();
    const QString empty = path(u"audible/empty"_s);
    ASSERT_TRUE(QDir().mkpath(empty));
    hooks.panelAnswers = { empty };
    // The empty folder lacks the library file, so the grant must show the wrong-folder notice and
    // store neither setting.
    ASSERT_TRUE(finishWithin(model->grantAudibleLibraryAccess()));
    EXPECT_EQ(model->notice(),
        AppNotice::error(u"Wrong Audible Folder"_s,
            u"Choose Audible’s “Application Support” folder. It contains the file ending in “-library.sqlite”."_s));
    EXPECT_FALSE(storedSettings().contains(u"audibleLibraryPath"_s));
    EXPECT_FALSE(storedSettings().contains(u"audibleLibraryBookmark"_s));

    const QString folder = path(u"audible/Application Support"_s);
    writeFile(folder + u"/a-library.sqlite"_s, "sqlite");
    // Shutting the store down makes later writes fail. The probe write captures the exact error
    // text the model should show.
    actor->run([](LibraryStore& store) { store.shutdown(); }).waitForFinished();
    QString storeError;
    try {
        actor->run([](LibraryStore& store) { store.setSettings({ { u"probe"_s, u"1"_s } }); }).waitForFinished();
    } catch (...) {
        storeError = errorDescription(std::current_exception());
    }
    ASSERT_FALSE(storeError.isEmpty());
    // Clears the wrong-folder notice, so the next assertion sees only the save failure.
    model->setNotice(std::nullopt);
    hooks.panelAnswers = { folder };
    ASSERT_TRUE(finishWithin(model->grantAudibleLibraryAccess()));
    EXPECT_EQ(model->notice(), AppNotice::error(u"Audible Access Could Not Be Saved"_s, storeError));
    EXPECT_FALSE(model->toastMessage());
}

// ---- Folder panels ------------------------------------------------------------------------------

struct Chooser {
    const char* name;
    std::optional<QString> (AppModel::*choose)(const QString&);
    // startFolder is left empty here and filled in per case, because it depends on the argument.
    FolderPanelRequest texts;
};

// The order matters: blankStarts in the folder test is indexed in the same order as this array.
const Chooser choosers[] = {
    { "publish", &AppModel::chooseLocalPublishFolder,
        { u"Choose the local reading website folder"_s,
            u"Quorvel writes the reading-list Markdown file to this folder."_s, std::nullopt, std::nullopt, {} } },
    { "backup", &AppModel::chooseBackupFolder,
        { u"Choose the Quorvel backup folder"_s, u"Verified database backups will be saved in this folder."_s,
            std::nullopt, true, {} } },
    { "database", &AppModel::chooseDatabaseFolder,
        { u"Choose the Quorvel library folder"_s,
            u"Quorvel stores quorvel.db in this folder. A locally synchronized cloud folder can be shared between "
            "Macs; close Quorvel on one Mac and allow the cloud service to finish syncing before opening it on another."_s,
            u"Choose"_s, true, {} } },
};

TEST_F(AppModelSystemTest, FolderChoosersStartInTheDeepestFolderThatExistsAndGiveBackTheChoice)
{
    reload();
    // Only these folders exist, so each argument's start folder is its deepest existing ancestor.
    for (const char* folder : { "start/a", "home/Sites" })
        ASSERT_TRUE(QDir().mkpath(path(QString::fromLatin1(folder))));
    const QString support = QDir::cleanPath(AppDirectories::supportDirectory());
    ASSERT_TRUE(QDir().mkpath(support));

    // Blank text: the home folder; the library's backups, here still missing; the support folder.
    const QString blankStarts[] = { QDir::homePath(), libraryFolder, support };
    for (int index = 0; index < 3; ++index) {
        const Chooser& chooser = choosers[index];
        // start/a/b/c/d falls back to start/a, which exists. An absolute path with no existing
        // part falls back to "/". "~" expands to the temporary home, whose Sites folder exists.
        const QList<std::pair<QString, QString>> cases
            = { { path(u"start/a/b/c/d"_s), path(u"start/a"_s) }, { u"/nonexistent-a/b/c"_s, u"/"_s },
                  { u"~/Sites/blog"_s, path(u"home/Sites"_s) }, { QString(), blankStarts[index] } };
        // Set once per chooser; the first case uses up the answer, so the remaining cases come
        // back as nullopt.
        hooks.panelAnswers = { path(u"picked folder"_s) };
        for (const auto& [argument, start] : cases) {
            SCOPED_TRACE(std::string(chooser.name) + " from " + argument.toStdString());
            hooks.panels.clear();
            // Calls the chooser through its member-function pointer on the model.
            const std::optional<QString> chosen = (model.get()->*chooser.choose)(argument);
            // Only the first panel is answered; the others count as cancelled.
            EXPECT_EQ(chosen, argument == cases[0].first ? std::optional(path(u"picked folder"_s)) : std::nullopt);
            FolderPanelRequest expected = chooser.texts;
            expected.startFolder = start;
            EXPECT_EQ(hooks.panels, QList<FolderPanelRequest> { expected });
        }
    }

    // Once the library's "Database Backups" folder exists, a whitespace-only argument counts as
    // blank and the backup panel starts there.
    const QString backups = QDir(libraryFolder).filePath(u"Database Backups"_s);
    ASSERT_TRUE(QDir().mkpath(backups));
    EXPECT_EQ(model->chooseBackupFolder(u"  "_s), std::nullopt);
    EXPECT_EQ(hooks.panels.last().startFolder, backups);
}

// ---- Opening folders and the Audible app ----------------------------------------------------------

TEST_F(AppModelSystemTest, OpensTheDataAndBackupFoldersMakingThemFirst)
{
    reload();
    model->openDataFolder();
    // The data folder opens asynchronously, so the test polls before comparing.
    ASSERT_TRUE(eventually([&] { return !hooks.opened.isEmpty(); }));
    EXPECT_EQ(hooks.opened, QList<QUrl> { QUrl::fromLocalFile(libraryFolder) });

    const QString backups = QDir(libraryFolder).filePath(u"Database Backups"_s);
    const QString homeBackups = path(u"home/Backups"_s);
    hooks.opened.clear();
    // No argument opens the library's backups folder, and "~/Backups" expands under the temporary
    // home. Both folders are created, and both URLs are recorded before the next line runs.
    model->openBackupFolder(std::nullopt);
    model->openBackupFolder(u"~/Backups"_s);
    EXPECT_EQ(hooks.opened, (QList<QUrl> { QUrl::fromLocalFile(backups), QUrl::fromLocalFile(homeBackups) }));
    EXPECT_TRUE(QFileInfo(backups).isDir());
    EXPECT_TRUE(QFileInfo(homeBackups).isDir());

    // A file where the folder should be is never handed to the desktop.
    const QString file = path(u"notes.txt"_s);
    writeFile(file, "notes");
    hooks.opened.clear();
    model->openBackupFolder(file);
    EXPECT_TRUE(hooks.opened.isEmpty());
    EXPECT_TRUE(logText().contains(u"Could not open the backup folder: "_s + file + u" is not a folder."_s));
}

TEST_F(AppModelSystemTest, OpensTheAudibleAppOrItsStorePageAndNoPrivacyPane)
{
    // The privacy pane request opens nothing on this platform.
    model->openQuorvelPrivacySettings();
    EXPECT_TRUE(hooks.opened.isEmpty());

    model->openAudible();
    EXPECT_EQ(hooks.opened, QList<QUrl> { QUrl::fromLocalFile(appFolder) });

    // Points the app variable at a missing bundle; reload makes the model see Audible as not
    // installed.
    setEnv("QUORVEL_AUDIBLE_APP", QFile::encodeName(path(u"apps/Missing.app"_s)));
    reload();
    ASSERT_FALSE(model->audibleAvailability().isInstalled());
    hooks.opened.clear();
    model->openAudible();
    ASSERT_EQ(hooks.opened.size(), 1);
    // With the app missing, the store page opens instead, and it must use https.
    EXPECT_EQ(hooks.opened[0], QUrl(QString::fromUtf8(BundleInfo::audibleStorePage)));
    EXPECT_EQ(hooks.opened[0].scheme(), u"https"_s);
}

TEST_F(AppModelSystemTest, RelocatedLibraryKeepsItsBackupsInTheNewFolder)
{
    reload();
    const QString moved = path(u"moved"_s);
    // Moves the database to a new folder through the actor; reload makes the model pick up the new
    // location.
    ASSERT_TRUE(actor->run([moved](LibraryStore& store) { return store.relocateDatabase(moved); }).result());
    reload();
    const QString backups = QDir(moved).filePath(u"Database Backups"_s);
    EXPECT_EQ(model->settings().backupPath, backups);

    model->openBackupFolder(std::nullopt);
    EXPECT_EQ(hooks.opened, QList<QUrl> { QUrl::fromLocalFile(backups) });

    ASSERT_TRUE(finishWithin(model->backUpDatabase(std::nullopt)));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->kind, AppNotice::Kind::information);
    EXPECT_EQ(model->notice()->title, u"Quorvel Database Backed Up"_s);
    const QString prefix = u"The verified backup was saved to "_s;
    const QString message = model->notice()->message;
    ASSERT_TRUE(message.startsWith(prefix) && message.endsWith(u'.')) << message.toStdString();
    // The backup's path is cut out of the notice text between the fixed prefix and the final
    // period. It must name a file inside the new folder's "Database Backups".
    const QString backup = message.mid(prefix.size()).chopped(1);
    EXPECT_EQ(QFileInfo(backup).absolutePath(), backups);
    EXPECT_TRUE(QFileInfo(backup).isFile());
}

}
