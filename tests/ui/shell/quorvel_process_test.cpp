#include "fixture_library.h"
#include "launch_cache.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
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
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        setEnv("QUORVEL_STARTUP_TRACE", QByteArray("1"));
        const QString runtime = path(u"run"_s);
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setEnv("XDG_RUNTIME_DIR", runtime.toUtf8());
        support = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Quorvel"_s);
        std::unique_ptr<LibraryStore> store = FixtureLibrary::create(
            support, FixtureLibrary::sampleBooks(40), FixtureLibrary::sampleAudiobooks(10));
        store->setSettings({ { u"sidebarAppearance"_s, u"fjord"_s }, { u"selectedTab"_s, u"audio"_s } });
        store->shutdown();
        // The day's update check has run: the program reaches for no outside host.
        QSettings defaults(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(u"Quorvel/Quorvel.conf"_s),
            QSettings::IniFormat);
        defaults.setValue(u"quorvelLastAutomaticUpdateCheck"_s, QDateTime::currentDateTimeUtc());
        defaults.sync();
    }

    void TearDown() override
    {
        for (QProcess* process : { &first, &second, &third, &xvfb }) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        TempEnvironmentTest::TearDown();
    }

    void start(QProcess& process, const QString& platform, const QString& screenshot = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, platform);
        if (!screenshot.isEmpty())
            environment.insert(u"QUORVEL_SCREENSHOT_PATH"_s, screenshot);
        if (!display.isEmpty())
            environment.insert(u"DISPLAY"_s, display);
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(QUORVEL_APP_PATH));
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Reads the process's stderr until the start-up stage is written.
    bool waitForStage(QProcess& process, const QByteArray& stage, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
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

    bool ends(QProcess& process, int timeoutMs = 30000)
    {
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    }

    bool runIsClean() const
    {
        QFile file(QDir(support).filePath(u"Session State.json"_s));
        return file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).object().value(u"clean"_s).toBool();
    }
    QString ownerPath() const { return QDir(support).filePath(u".Quorvel Locks/Quorvel Library.lock/Owner.json"_s); }

    // A private X server for the test, on a display number the server picks itself and writes
    // to its standard output once it accepts connections; false when none could be started.
    bool startXvfb()
    {
        // Its log is not read: a full pipe would stop the server.
        xvfb.setStandardErrorFile(QProcess::nullDevice());
        xvfb.start(u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1600x1200x24"_s, u"-nolisten"_s, u"tcp"_s });
        if (!xvfb.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        QByteArray number;
        while (!deadline.hasExpired() && !number.endsWith('\n') && xvfb.state() == QProcess::Running) {
            xvfb.waitForReadyRead(100);
            number += xvfb.readAllStandardOutput();
        }
        if (!number.endsWith('\n'))
            return false;
        display = u":"_s + QString::fromLatin1(number.trimmed());
        return true;
    }

    QString support;
    QString display;
    QByteArray trace;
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
    QDeadlineTimer deadline(10000);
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
    ASSERT_TRUE(ends(first));
    EXPECT_EQ(first.exitCode(), 0);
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
    ASSERT_TRUE(ends(first)) << first.exitStatus() << " " << first.exitCode() << " "
                             << (trace + first.readAllStandardError()).toStdString();
    EXPECT_EQ(first.exitCode(), 0);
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
        SignalCase { "TwoQuick", { SIGTERM, SIGINT } }),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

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
    ASSERT_TRUE(closer.waitForFinished(10000));
    ASSERT_EQ(closer.exitCode(), 0);
    ASSERT_TRUE(ends(first));
    EXPECT_EQ(first.exitCode(), 0);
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
    ASSERT_TRUE(ends(second, 15000));
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondTrace = second.readAllStandardError();
    EXPECT_TRUE(secondTrace.contains("quorvel-startup: qt "));
    // No model was made: no store, no lease attempt.
    EXPECT_FALSE(secondTrace.contains("quorvel-startup: model ")) << secondTrace.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(ownerPath()), owner);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first));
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

    ASSERT_TRUE(ends(second, 15000));
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondTrace = second.readAllStandardError();
    EXPECT_FALSE(secondTrace.contains("quorvel-startup: model ")) << secondTrace.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(ownerPath()), owner);

    // The running one still has the socket: a third start hands over to it as well.
    start(third, u"offscreen"_s);
    ASSERT_TRUE(ends(third, 15000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_FALSE(third.readAllStandardError().contains("quorvel-startup: model "));

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first));
    EXPECT_TRUE(runIsClean());
}

TEST_F(QuorvelProcessTest, AStartAfterAKilledOneTakesOverTheSocketItLeft)
{
    start(first, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(first, "reload")) << trace.toStdString();
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(path(u"run/quorvel.instance"_s)));

    trace.clear();
    start(second, u"offscreen"_s);
    ASSERT_TRUE(waitForStage(second, "reload")) << trace.toStdString();
    // It listens: a later start hands over to it.
    start(third, u"offscreen"_s);
    ASSERT_TRUE(ends(third, 15000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_FALSE(third.readAllStandardError().contains("quorvel-startup: model "));
    EXPECT_EQ(second.state(), QProcess::Running);

    ::kill(pid_t(second.processId()), SIGTERM);
    ASSERT_TRUE(ends(second));
}

}
