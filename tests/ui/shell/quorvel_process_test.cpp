#include "database_error.h"
#include "fixture_library.h"
#include "launch_cache.h"
#include "private_x_server.h"
#include "sqlite_database.h"
#include "stop_processes.h"
#include "temp_environment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#ifdef QUORVEL_HAS_XCB
#include "x_screen.h"
#endif

#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The built program run as a process on a temporary home holding a fixture library: 40 books,
// 10 audiobooks, the fjord sidebar, the Audio tab last shown.
class QuorvelProcessTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        ASSERT_TRUE(prepareProgramRun());
        support = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Quorvel"_s);
        std::unique_ptr<LibraryStore> store = FixtureLibrary::create(
            support, FixtureLibrary::sampleBooks(40), FixtureLibrary::sampleAudiobooks(10));
        store->setSettings({ { u"sidebarAppearance"_s, u"fjord"_s }, { u"selectedTab"_s, u"audio"_s } });
        store->shutdown();
    }

    void TearDown() override
    {
        stopProcesses({ &first, &second, &third, &xvfb });
        TempEnvironmentTest::TearDown();
    }

    // Started by launcher (a program that runs the one it is given) when one is named; adjust
    // changes the environment it gets.
    void start(QProcess& process, const QString& platform, const QString& screenshot = {}, const QString& launcher = {},
        const std::function<void(QProcessEnvironment&)>& adjust = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (adjust)
            adjust(environment);
        // Offscreen, a desktop's screen as under Xvfb, which the window fits at its own size.
        const QString desktopScreen = u"offscreen:configfile=" QUORVEL_TEST_FIXTURES "/screens/offscreen_desktop.json"_s;
        environment.insert(u"QT_QPA_PLATFORM"_s, platform == u"offscreen"_s ? desktopScreen : platform);
        if (!screenshot.isEmpty())
            environment.insert(u"QUORVEL_SCREENSHOT_PATH"_s, screenshot);
        if (!display.isEmpty())
            environment.insert(u"DISPLAY"_s, display);
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(QUORVEL_APP_PATH));
        if (!launcher.isEmpty()) {
            process.setProgram(launcher);
            process.setArguments({ QStringLiteral(QUORVEL_APP_PATH) });
        }
        process.start();
        ASSERT_TRUE(process.waitForStarted(faultDeadlineMs));
    }

    // Reads the process's stderr until the start-up stage is written.
    bool waitForStage(QProcess& process, const QByteArray& stage)
    {
        traced = &process;
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired()) {
            trace += process.readAllStandardError();
            if (trace.contains("quorvel-startup: " + stage + " "))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    QStringList stages() const
    {
        QStringList names;
        for (const QByteArray& line : trace.split('\n')) {
            if (line.startsWith("quorvel-startup: "))
                names.append(QString::fromUtf8(line.mid(17, line.lastIndexOf(" ms ") - 17)).section(u' ', 0, -2));
        }
        return names;
    }

    bool ends(QProcess& process)
    {
        return process.waitForFinished(faultDeadlineMs) && process.exitStatus() == QProcess::NormalExit;
    }

    // Everything the process wrote to its standard error so far, for a failure's message.
    std::string standardError(QProcess& process)
    {
        process.setReadChannel(QProcess::StandardError);
        const QByteArray unread = process.peek(process.bytesAvailable());
        process.setReadChannel(QProcess::StandardOutput);
        return ((&process == traced ? trace : QByteArray()) + unread).toStdString();
    }

    bool runIsClean() const
    {
        QFile file(QDir(support).filePath(u"Session State.json"_s));
        return file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).object().value(u"clean"_s).toBool();
    }
    QString ownerPath() const { return QDir(support).filePath(u".Quorvel Locks/Quorvel Library.lock/Owner.json"_s); }

    // A library whose start-up leaves the automatic publishing and backup loops asleep, and the
    // test point at which the store's shutdown ends before the model waits for it.
    void sleepingLoopsAndTheStoreFirst()
    {
        LibraryStore store(support);
        store.prepare(false);
        store.setSettings({ { u"automaticPublishing"_s, u"1"_s } });
        store.shutdown();
        setEnv("QUORVEL_ENABLE_FAILURE_TESTS", QByteArray("1"));
        setEnv("QUORVEL_FAILURE_POINT", QByteArray("shutdown-after-store"));
    }

    // Waits until start-up's backup check and covers check have recorded their ends: the loops
    // then sleep.
    bool loopsAsleep() const
    {
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired()) {
            try {
                SQLiteDatabase database(QDir(support).filePath(u"quorvel.db"_s), true);
                const std::optional<SQLiteValue> ended = database.scalar(
                    u"SELECT COUNT(DISTINCT job_kind) FROM background_job_history WHERE job_kind IN ('backup', "
                    u"'artwork') AND state IN ('succeeded', 'failed')"_s);
                if (ended && ended->intValue() == 2)
                    return true;
            } catch (const DatabaseError&) {
                // Busy or not yet made: asked again.
            }
            QThread::msleep(100);
        }
        return false;
    }

    // A private X server for the test; false when none could be started.
    bool startXvfb()
    {
        display = ::startXvfb(xvfb, { u"-screen"_s, u"0"_s, u"1600x1200x24"_s });
        return !display.isEmpty();
    }

    QString support;
    QString display;
    QByteArray trace;
    QProcess* traced = nullptr;
    QProcess first;
    QProcess second;
    QProcess third;
    QProcess xvfb;
};

class ProcessScreenshot : public QuorvelProcessTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(ProcessScreenshot, ALightWindowShowsTheFixtureAndEndsCleanOnSigterm)
{
    const QString platform = QString::fromLatin1(GetParam());
    if (platform == u"xcb"_s) {
        ASSERT_TRUE(startXvfb());
    }
    const QString screenshot = path(u"shot.png"_s);
    start(first, platform, screenshot);
    ASSERT_TRUE(waitForStage(first, "paint")) << trace.toStdString();
    QDeadlineTimer deadline(faultDeadline);
    while (!deadline.hasExpired() && !QFile::exists(screenshot))
        QThread::msleep(50);
    const QImage image(screenshot);
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    image.save(QStringLiteral(QUORVEL_TEST_OUTPUT "/process-main-") + platform + u".png"_s);

    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(1180, 860));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 50);
    // The sidebar in the fixture's fjord, and the content light.
    EXPECT_EQ(image.pixelColor(4, image.height() / 2), QColor(66, 111, 131));
    EXPECT_GT(image.pixelColor(image.width() - 4, image.height() - 4).lightness(), 240);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
    EXPECT_FALSE(QFile::exists(ownerPath()));
    const auto preferences = QuorvelLaunchCache(support).readPreferences();
    ASSERT_TRUE(preferences.has_value());
    EXPECT_EQ(preferences->selectedTab, LibraryTab::audio);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProcessScreenshot, ::testing::Values("offscreen", "xcb"));

struct SignalCase {
    const char* name;
    QList<int> signals_;
};

class ProcessSignals : public QuorvelProcessTest, public ::testing::WithParamInterface<SignalCase> { };

TEST_P(ProcessSignals, TheProcessEndsOnlyAfterOneShutdown)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    ASSERT_TRUE(QFile::exists(ownerPath()));
    for (int signal : GetParam().signals_)
        ::kill(pid_t(first.processId()), signal);
    ASSERT_TRUE(ends(first)) << first.exitStatus() << " " << first.exitCode() << " " << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
    EXPECT_FALSE(QFile::exists(ownerPath()));
    trace += first.readAllStandardError();
    // The cache read runs beside the store's preparation; the rest comes in order.
    const QStringList written = stages();
    EXPECT_EQ(written.mid(0, 3), (QStringList { u"main"_s, u"qt"_s, u"model"_s }));
    EXPECT_TRUE(written.contains(u"cache read"_s));
    EXPECT_LT(written.indexOf(u"model"_s), written.indexOf(u"prepare"_s));
    EXPECT_LT(written.indexOf(u"prepare"_s), written.indexOf(u"reload"_s));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessSignals,
    ::testing::Values(SignalCase { "Sigterm", { SIGTERM } }, SignalCase { "Sigint", { SIGINT } },
        SignalCase { "Sighup", { SIGHUP } }, SignalCase { "TwoQuick", { SIGTERM, SIGINT } }),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// The signals a running process ignores and catches, from the kernel's masks.
struct SignalMasks {
    quint64 ignored = 0;
    quint64 caught = 0;
};

SignalMasks signalMasks(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    SignalMasks masks;
    if (!status.open(QIODevice::ReadOnly))
        return masks;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            masks.ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
        else if (line.startsWith("SigCgt:"))
            masks.caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return masks;
}

// Started under nohup, the program lets a hang-up pass as nohup asked; it still quits on SIGTERM.
TEST_F(QuorvelProcessTest, AHangUpIgnoredAtStartStaysIgnored)
{
    const QString nohup = QStandardPaths::findExecutable(u"nohup"_s);
    if (nohup.isEmpty())
        GTEST_SKIP() << "no nohup";
    start(first, u"offscreen"_s, {}, nohup);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    const quint64 hangUp = quint64(1) << (SIGHUP - 1);
    const quint64 terminate = quint64(1) << (SIGTERM - 1);
    const SignalMasks masks = signalMasks(first.processId());
    EXPECT_TRUE(masks.ignored & hangUp);
    EXPECT_FALSE(masks.caught & hangUp);
    EXPECT_TRUE(masks.caught & terminate);
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
}

// The sleeping loops' wake-ups are delivered after the quit began; the program ends only once
// they have ended, so the sanitizer build's leak check finds nothing and the exit code is 0.
TEST_F(QuorvelProcessTest, SigtermWhileTheLoopsSleepEndsThemBeforeTheProgramEnds)
{
    sleepingLoopsAndTheStoreFirst();
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    ASSERT_TRUE(loopsAsleep());
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
}

TEST_F(QuorvelProcessTest, ClosingTheLastWindowEndsTheProgramAfterShutdown)
{
#ifndef QUORVEL_CLOSE_WINDOW_PATH
    GTEST_SKIP() << "built without the xcb window closer";
#else
    ASSERT_TRUE(startXvfb());
    start(first, u"xcb"_s);
    ASSERT_TRUE(waitForStage(first, "paint")) << trace.toStdString();
    ASSERT_TRUE(QFile::exists(ownerPath()));
    QProcess closer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    closer.setProcessEnvironment(environment);
    closer.start(QStringLiteral(QUORVEL_CLOSE_WINDOW_PATH), { u"Quorvel"_s });
    ASSERT_TRUE(closer.waitForFinished(faultDeadlineMs));
    ASSERT_EQ(closer.exitCode(), 0) << closer.readAllStandardError().toStdString();
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
    EXPECT_FALSE(QFile::exists(ownerPath()));
#endif
}

TEST_F(QuorvelProcessTest, ASecondStartHandsOverAndEndsWithoutTouchingTheLibrary)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    const QByteArray owner = readFile(ownerPath());
    ASSERT_FALSE(owner.isEmpty());

    start(second, u"offscreen"_s);
    ASSERT_TRUE(ends(second)) << standardError(second);
    EXPECT_EQ(second.exitCode(), 0) << standardError(second);
    const QByteArray secondTrace = second.readAllStandardError();
    EXPECT_TRUE(secondTrace.contains("quorvel-startup: qt "));
    // No model was made: no store, no lease attempt.
    EXPECT_FALSE(secondTrace.contains("quorvel-startup: model ")) << secondTrace.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(ownerPath()), owner);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_TRUE(runIsClean());
}


// As from su, sudo or cron: no runtime folder, and a temporary folder of its own.
TEST_F(QuorvelProcessTest, ASecondStartWithoutARuntimeFolderFindsTheRunningOne)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    const QByteArray owner = readFile(ownerPath());
    const QByteArray record = readFile(QDir(support).filePath(u"Session State.json"_s));
    ASSERT_TRUE(QDir().mkpath(path(u"other-tmp"_s)));

    start(second, u"offscreen"_s, {}, {}, [this](QProcessEnvironment& environment) {
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        environment.insert(u"TMPDIR"_s, path(u"other-tmp"_s));
    });
    ASSERT_TRUE(ends(second)) << standardError(second);
    EXPECT_EQ(second.exitCode(), 0) << standardError(second);
    EXPECT_FALSE(second.readAllStandardError().contains("quorvel-startup: model "));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(ownerPath()), owner);
    EXPECT_EQ(readFile(QDir(support).filePath(u"Session State.json"_s)), record);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_TRUE(runIsClean());
}

TEST_F(QuorvelProcessTest, ASecondStartWaitsForABusyRunningOneAndNeverBuildsItsOwnModel)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    const QByteArray owner = readFile(ownerPath());

    // The running one's event loop is held well past any single wait for its answer.
    ::kill(pid_t(first.processId()), SIGSTOP);
    start(second, u"offscreen"_s);
    EXPECT_FALSE(second.waitForFinished(4000));
    ::kill(pid_t(first.processId()), SIGCONT);

    ASSERT_TRUE(ends(second)) << standardError(second);
    EXPECT_EQ(second.exitCode(), 0) << standardError(second);
    const QByteArray secondTrace = second.readAllStandardError();
    EXPECT_FALSE(secondTrace.contains("quorvel-startup: model ")) << secondTrace.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(ownerPath()), owner);

    // The running one still has the socket: a third start hands over to it as well.
    start(third, u"offscreen"_s);
    ASSERT_TRUE(ends(third)) << standardError(third);
    EXPECT_EQ(third.exitCode(), 0) << standardError(third);
    EXPECT_FALSE(third.readAllStandardError().contains("quorvel-startup: model "));

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_TRUE(runIsClean());
}

TEST_F(QuorvelProcessTest, AStartAfterAKilledOneTakesOverTheSocketItLeft)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(faultDeadlineMs));
    ASSERT_TRUE(QFile::exists(path(u"run/quorvel.instance"_s)));

    trace.clear();
    start(second, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(second, "reload")) << trace.toStdString();
    // It listens: a later start hands over to it.
    start(third, u"offscreen"_s);
    ASSERT_TRUE(ends(third)) << standardError(third);
    EXPECT_EQ(third.exitCode(), 0) << standardError(third);
    EXPECT_FALSE(third.readAllStandardError().contains("quorvel-startup: model "));
    EXPECT_EQ(second.state(), QProcess::Running);

    ::kill(pid_t(second.processId()), SIGTERM);
    ASSERT_TRUE(ends(second)) << standardError(second);
}

#ifdef QUORVEL_HAS_XCB
// A person at the real window: mouse clicks and keys sent through the X server (xdotool), the
// results read from the library file and from the screen. The main window sits at the screen's
// origin (no window manager), 1180 × 860, its menu bar on top.
class ProcessWalk : public QuorvelProcessTest {
protected:
    bool xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, display);
        tool.setProcessEnvironment(environment);
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForFinished(faultDeadlineMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    bool click(int x, int y) { return xdotool({ u"mousemove"_s, QString::number(x), QString::number(y), u"click"_s, u"1"_s }); }
    bool keys(const QStringList& names) { return xdotool(QStringList { u"key"_s, u"--delay"_s, u"40"_s } + names); }

    QImage screenAfterChange(const QImage& before, const QRect& area)
    {
        return ::screenAfterChange(display, before, area);
    }

    void saveShot(const QImage& image, const QString& name)
    {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        image.copy(0, 0, 1180, 860).save(QStringLiteral(QUORVEL_TEST_OUTPUT "/process-walk-") + name + u".png"_s);
    }

    QString libraryValue(const QString& sql) const
    {
        QProcess sqlite;
        sqlite.start(u"sqlite3"_s, { QDir(support).filePath(u"quorvel.db"_s), sql });
        sqlite.waitForFinished(faultDeadlineMs);
        return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
    }
};

TEST_F(ProcessWalk, APersonAddsRatesSwitchesTabsAndQuitsThroughTheRealWindow)
{
    if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty() || QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
        GTEST_SKIP() << "xdotool and sqlite3 are needed (scripts/install-deps.sh)";
    {
        LibraryStore store(support);
        store.prepare(false);
        store.setSettings({ { u"selectedTab"_s, u"books"_s } });
        store.shutdown();
    }
    // Searches typed in the sheet go nowhere outside.
    for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        setEnv(proxy, QByteArray("http://127.0.0.1:9"));
    setEnv("no_proxy", std::nullopt);
    setEnv("NO_PROXY", std::nullopt);
    ASSERT_TRUE(startXvfb());
    start(first, u"xcb"_s);
    ASSERT_TRUE(waitForStage(first, "paint")) << trace.toStdString();
    const QRect window(0, 0, 1180, 860);
    const QImage library = screenAfterChange(QImage(1600, 1200, QImage::Format_RGB32), window);
    ASSERT_FALSE(library.isNull());
    saveShot(library, u"library"_s);
    // The sidebar's rows before any sheet dimmed the window, the pointer away from them and the
    // focus in the column: Books chosen, Insights and Audio not.
    const QRgb chosen = library.pixel(150, 176);
    const QRgb notChosen = library.pixel(150, 256);
    // Waits until the screen shows the colour at the point; the screen then.
    const auto screenShowing = [&](QImage shot, QPoint at, QRgb colour) {
        QDeadlineTimer painting(faultDeadline);
        while (shot.pixel(at) != colour && !painting.hasExpired()) {
            QThread::msleep(100);
            const QImage now = grabScreen(display);
            if (!now.isNull())
                shot = now;
        }
        return shot;
    };

    // Add Book by a click, and typing at once. The button is found down the header at its
    // column: the first band that is not the page's background.
    const auto bandMiddle = [](const QImage& image, int x, int top, int bottom) {
        const QRgb background = image.pixel(x, top);
        for (int y = top; y <= bottom; ++y) {
            int end = y;
            while (end <= bottom && image.pixel(x, end) != background)
                ++end;
            if (end - y >= 15)
                return (y + end) / 2;
            y = end;
        }
        return -1;
    };
    const int addRow = bandMiddle(library, 1010, 30, 110);
    ASSERT_GT(addRow, 0);
    ASSERT_TRUE(click(1010, addRow));
    ASSERT_TRUE(xdotool({ u"type"_s, u"--delay"_s, u"40"_s, u"Piranesi"_s }));
    const QImage typed = screenAfterChange(library, window);
    ASSERT_FALSE(typed.isNull());
    saveShot(typed, u"add-typed"_s);
    // The text shows in the search field: dark ink where only the grey placeholder was.
    const QRect field(182, 248, 380, 30);
    const auto inkIn = [](const QImage& image, const QRect& area) {
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                ink += QColor(image.pixel(x, y)).lightness() < 90;
        }
        return ink;
    };
    QDeadlineTimer typing(faultDeadline);
    QImage shown = typed;
    while (inkIn(shown, field) < 60 && !typing.hasExpired()) {
        QThread::msleep(100);
        shown = grabScreen(display);
    }
    EXPECT_GE(inkIn(shown, field), 60) << "the typed title is not in the search field";

    // Closed by its red button; a title opened by a click.
    aimAtWhatChanged();
    ASSERT_TRUE(click(171, 140));
    const QImage closed = screenAfterChange(shown, QRect(160, 130, 860, 620));
    ASSERT_FALSE(closed.isNull());
    const QString ratingsBefore = libraryValue(u"SELECT id || ':' || user_rating FROM goodreads_books ORDER BY id"_s);
    ASSERT_FALSE(ratingsBefore.isEmpty());
    ASSERT_TRUE(click(328, 220));
    const QImage detail = screenAfterChange(closed, window);
    ASSERT_FALSE(detail.isNull());
    saveShot(detail, u"detail"_s);

    // Two stars instead of four, saved.
    aimAtWhatChanged();
    ASSERT_TRUE(click(442, 282));
    const QImage rated = screenAfterChange(detail, QRect(450, 266, 150, 32));
    ASSERT_FALSE(rated.isNull()) << "the stars did not change";
    ASSERT_TRUE(click(236, 645));
    QDeadlineTimer saving(faultDeadline);
    QString rating;
    while (rating.toDouble() != 2.0 && !saving.hasExpired()) {
        QThread::msleep(100);
        rating = libraryValue(u"SELECT user_rating FROM goodreads_books WHERE title = 'Book 40'"_s);
    }
    EXPECT_EQ(rating.toDouble(), 2.0) << rating.toStdString();
    QImage saved = screenAfterChange(rated, window);
    ASSERT_FALSE(saved.isNull()) << "the sheet stayed";
    // The leaving sheet's dimming fades over the sidebar too: gone once the Books row shows its
    // own colour again.
    saved = screenShowing(saved, QPoint(150, 176), chosen);
    ASSERT_EQ(saved.pixel(150, 176), chosen) << "the window stayed dimmed";
    saveShot(saved, u"saved"_s);

    // From the sidebar's search field by keyboard: to the Insights row, chosen with Space; the
    // focus stays on that row, so the next Tab and Space choose Audio.
    aimAtWhatChanged();
    ASSERT_TRUE(click(108, 102));
    ASSERT_TRUE(keys({ u"Tab"_s, u"Tab"_s }));
    const QImage focused = screenAfterChange(saved, QRect(0, 130, 218, 150));
    ASSERT_FALSE(focused.isNull()) << "no focus ring on the sidebar's rows";
    saveShot(focused, u"tab-focus"_s);
    ASSERT_TRUE(keys({ u"space"_s }));
    QImage insights = screenAfterChange(focused, QRect(218, 30, 960, 830));
    ASSERT_FALSE(insights.isNull());
    // The column may settle before the sidebar repaints its rows on a loaded machine.
    insights = screenShowing(insights, QPoint(150, 216), chosen);
    saveShot(insights, u"insights"_s);
    ASSERT_TRUE(keys({ u"Tab"_s, u"space"_s }));
    QImage audio = screenAfterChange(insights, QRect(218, 30, 960, 830));
    ASSERT_FALSE(audio.isNull());
    audio = screenShowing(audio, QPoint(150, 256), chosen);
    saveShot(audio, u"audio"_s);
    // The chosen row's colour: on the Insights row once chosen, on the Audio row now.
    EXPECT_EQ(insights.pixel(150, 216), chosen);
    EXPECT_EQ(audio.pixel(150, 256), chosen);
    EXPECT_NE(notChosen, chosen);

    // Quit from the application menu: opened by a click, its last item chosen by keyboard.
    aimAtWhatChanged();
    ASSERT_TRUE(click(37, 10));
    const QImage menu = screenAfterChange(audio, QRect(0, 20, 300, 300));
    ASSERT_FALSE(menu.isNull());
    saveShot(menu, u"menu"_s);
    ASSERT_TRUE(keys({ u"Up"_s, u"Return"_s }));
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
    EXPECT_EQ(libraryValue(u"SELECT user_rating FROM goodreads_books WHERE title = 'Book 40'"_s).toDouble(), 2.0);
    EXPECT_EQ(libraryValue(u"SELECT value FROM settings WHERE key = 'selectedTab'"_s), u"audio"_s);
    EXPECT_EQ(libraryValue(u"SELECT count(*) FROM goodreads_books"_s), u"40"_s);
    // Nothing else changed: every other rating as before.
    QString ratingsAfter = libraryValue(u"SELECT id || ':' || user_rating FROM goodreads_books ORDER BY id"_s);
    EXPECT_EQ(ratingsAfter.split(u'\n').size(), ratingsBefore.split(u'\n').size());
    int changed = 0;
    for (qsizetype index = 0; index < std::min(ratingsAfter.split(u'\n').size(), ratingsBefore.split(u'\n').size()); ++index)
        changed += ratingsAfter.split(u'\n')[index] != ratingsBefore.split(u'\n')[index];
    EXPECT_EQ(changed, 1);
}

// As with SIGTERM: Quit from the menu while the loops sleep, the store's shutdown ending first.
TEST_F(ProcessWalk, QuitFromTheMenuWhileTheLoopsSleepEndsThemBeforeTheProgramEnds)
{
    if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        GTEST_SKIP() << "xdotool is needed (scripts/install-deps.sh)";
    sleepingLoopsAndTheStoreFirst();
    ASSERT_TRUE(startXvfb());
    start(first, u"xcb"_s);
    ASSERT_TRUE(waitForStage(first, "paint")) << trace.toStdString();
    ASSERT_TRUE(loopsAsleep());
    const QImage library = screenAfterChange(QImage(1600, 1200, QImage::Format_RGB32), QRect(0, 0, 1180, 860));
    ASSERT_FALSE(library.isNull());

    ASSERT_TRUE(click(37, 10));
    ASSERT_FALSE(screenAfterChange(library, QRect(0, 20, 300, 300)).isNull());
    ASSERT_TRUE(keys({ u"Up"_s, u"Return"_s }));
    ASSERT_TRUE(ends(first)) << standardError(first);
    EXPECT_EQ(first.exitCode(), 0) << standardError(first);
    EXPECT_TRUE(runIsClean());
}
#endif

}
