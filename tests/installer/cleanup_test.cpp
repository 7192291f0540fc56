/*
 * Tests the installer's cleanup after a finished install. The tests cover finding the downloaded
 * installer bundle and moving it to the trash, first with gio and then with a fallback. They also
 * check how the completion window reacts when that succeeds or fails. The rest run the reopen
 * helper shell script. It waits for the installer's process to end, writes a desktop entry and
 * retries starting the program until a real executable runs. The fixture builds bundles below a
 * temporary root with a controlled environment, and the window tests run Qt's event loop until the
 * program is told to quit.
 */
#include "installer_fixture.h"

#include "installer_operations.h"
#include "installer_scripts.h"
#include "installer_window_controller.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>

#include "installer_symbols.h"

namespace {

// The message the completion window shows when the installer could not be trashed; two window
// tests compare against it.
const QString trashFailure = QStringLiteral(
    "Quorvel is installed, but macOS could not move the original installer to Trash. You can move it manually.");

// What a started script appends: the shell creates the file before it writes the line.
bool waitForContents(const QString& path, const QByteArray& wanted)
{
    // A file not yet created or not readable counts as empty, so the wait keeps polling instead of
    // failing at once.
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Whole contents are compared, so a program started twice ("started\nstarted\n") fails the
    // wait just as one never started does.
    return QTest::qWaitFor([&] { return contents() == wanted; }, faultDeadlineMs);
}

} // namespace

class CleanupTest : public InstallerTest {
protected:
    // An installer bundle at `relative` below the home folder, modified at `modified` seconds.
    QString installerAt(const QString& relative, const QByteArray& executable = "installer build 7", qint64 modified = 1000)
    {
        const QString bundle = path(QStringLiteral("home/") + relative);
        makeInstallerBundle(bundle, executable, QString());
        QFile folder(bundle);
        folder.open(QIODevice::ReadOnly);
        // The modification time is what the finder ranks candidates by, e.g. 5000 beating 1000
        // when names are alike.
        folder.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime);
        return bundle;
    }
    // Points the trash at another file system, where moving into it fails. (A trash folder that
    // cannot be made is no use: Qt then moves the item into the working folder.)
    bool blockTrash()
    {
        struct stat here {};
        struct stat shm {};
        // False, so the caller skips, when the other folder could not be made, either stat fails,
        // or both lie on one device, where the move into the trash would not fail.
        if (!m_otherDevice.isValid() || ::stat(QFile::encodeName(root()).constData(), &here) != 0
            || ::stat(QFile::encodeName(m_otherDevice.path()).constData(), &shm) != 0 || here.st_dev == shm.st_dev)
            return false;
        setEnv("XDG_DATA_HOME", QFile::encodeName(m_otherDevice.path()));
        return true;
    }
    // The reopen helper for an installer process `installerPid`, an application folder, its
    // program and a desktop entry.
    static void startHelper(QProcess& helper, qint64 installerPid, const QString& app, const QString& executable,
        const QString& entry, const QString& entryText)
    {
        // With sh -c the argument after the script becomes $0, so the installer's id, the folder,
        // the program, the entry path and its text arrive as $1 to $5.
        helper.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QString::fromUtf8(InstallerScripts::openHelper()), InstallerScripts::helperName,
                QString::number(installerPid), app, executable, entry, entryText });
    }
    // The id of an installer process that has ended already.
    static qint64 endedInstaller()
    {
        // Ends with the id of a finished /bin/true, or -1 when it could not start, so the helper
        // finds no installer left to wait for.
        QProcess installer;
        installer.start(QStringLiteral("/bin/true"));
        if (!installer.waitForStarted())
            return -1;
        const qint64 ended = installer.processId();
        installer.waitForFinished();
        return ended;
    }
    InstallerEnvironment defaultRoots() const
    {
        InstallerEnvironment env = environment();
        // Drops the fixture's search roots, so the operations search without the roots the fixture
        // set.
        env.searchRoots.reset();
        return env;
    }

private:
    // A folder under /dev/shm, which blockTrash uses only after checking that it sits on another
    // device than the test root.
    QTemporaryDir m_otherDevice{QStringLiteral("/dev/shm/quorvel-trash-XXXXXX")};
};

TEST_F(CleanupTest, FindsTheDownloadedInstallerByIdentifierAndExecutable)
{
    struct Case {
        const char* name;
        // Split on '|' below into the bundle's path, its executable's contents and its
        // modification time.
        QStringList bundles; // "relative|executable|modified"
        QString expected;    // relative, or empty for none
    };
    const std::vector<Case> cases = {
        {"the preferred name wins over a newer one",
            {"Downloads/Install Quorvel (2).app|installer build 7|5000", "Desktop/Install Quorvel.app|installer build 7|1000"},
            "Desktop/Install Quorvel.app"},
        {"then the newer one",
            {"Downloads/Quorvel Setup.app|installer build 7|1000", "Desktop/Install Quorvel (1).app|installer build 7|2000"},
            "Desktop/Install Quorvel (1).app"},
        {"equal dates keep Downloads first",
            {"Desktop/Install Quorvel.app|installer build 7|1000", "Downloads/Install Quorvel.app|installer build 7|1000"},
            "Downloads/Install Quorvel.app"},
        {"a cloud provider's Downloads folder",
            {"Library/CloudStorage/Provider-Drive/Downloads/Install Quorvel.APP|installer build 7|1000"},
            "Library/CloudStorage/Provider-Drive/Downloads/Install Quorvel.APP"},
        {"another build is never taken",
            {"Downloads/Install Quorvel.app|installer build 8|1000"}, ""},
        {"a renamed bundle is not one",
            {"Downloads/Install Quorvel|installer build 7|1000"}, ""},
    };
    // Running translocated: the running bundle is not the downloaded one.
    const QString running = path(QStringLiteral("private/var/folders/AppTranslocation/ABC/d/Install Quorvel.app"));
    // Same executable contents as the candidates, so a match must be judged by contents, not by
    // the running path.
    makeInstallerBundle(running, "installer build 7", QString());
    const InstallerOperations operations(defaultRoots());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each case so bundles of an earlier case cannot be found in the next.
        for (const QString& folder : {QStringLiteral("home/Downloads"), QStringLiteral("home/Desktop"), QStringLiteral("home/Library")})
            QDir(path(folder)).removeRecursively();
        for (const QString& bundle : c.bundles) {
            const QStringList parts = bundle.split(QLatin1Char('|'));
            installerAt(parts[0], parts[1].toUtf8(), parts[2].toLongLong());
        }
        const auto found = operations.originalInstallerURL(running);
        if (c.expected.isEmpty())
            EXPECT_FALSE(found) << found.value_or(QString()).toStdString();
        else
            EXPECT_EQ(found.value_or(QString()), path(QStringLiteral("home/") + c.expected));
    }

    // Not translocated: the running bundle itself.
    const QString direct = installerAt(QStringLiteral("Applications/Install Quorvel.app"));
    // The "/bin/.." detour must resolve back to the bundle itself, so the result is a normalized
    // path.
    EXPECT_EQ(operations.originalInstallerURL(direct + QStringLiteral("/bin/..")).value_or(QString()), direct);
}

TEST_F(CleanupTest, TrashingTriesGioThenTheFileManagersMove)
{
    struct Case {
        const char* name;
        bool gioWorks;
        bool trashUsable;
        bool gone;
        bool trashUnmakeable = false;
    };
    const QString work = path(QStringLiteral("work"));
    QDir().mkpath(work);
    const QString previousWork = QDir::currentPath();
    // An empty working folder lets the check below catch any item moved there instead of into the
    // trash.
    QDir::setCurrent(work);
    for (const Case& c : {Case{"gio", true, true, true}, Case{"the fallback", false, true, true}, Case{"neither", false, false, false},
             Case{"a trash folder that cannot be made", false, true, false, true}}) {
        SCOPED_TRACE(c.name);
        const QString bundle = installerAt(QStringLiteral("Downloads/Install Quorvel.app"));
        InstallerEnvironment env = environment();
        if (!c.gioWorks)
            env.gio = QStringLiteral("/bin/false");
        if (!c.trashUsable && !blockTrash()) {
            std::printf("[  SKIPPED ] %s: /dev/shm is not a file system of its own\n", c.name);
            continue;
        }
        if (c.trashUnmakeable) {
            // With the data home a regular file, no trash folder can be made beneath it.
            writeFile(path(QStringLiteral("file-data")), "not a folder");
            setEnv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("file-data"))));
        }
        QObject context;
        int calls = 0;
        // Starts as the opposite of the expectation, so a callback that never runs cannot pass the
        // result check.
        bool result = !c.gone;
        InstallerOperations(env).moveToTrash(bundle, &context, [&](bool gone) {
            ++calls;
            result = gone;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, faultDeadlineMs));
        // A short extra wait after the first callback, to catch a second one.
        QTest::qWait(50);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, c.gone);
        EXPECT_EQ(QFileInfo::exists(bundle), !c.gone);
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Restores a usable data home before the next case, since blockTrash and the unmakeable
        // case both repoint it.
        setEnv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
        QDir(bundle).removeRecursively();
    }
    QDir::setCurrent(previousWork);
}

class CleanupWindowTest : public CleanupTest {
protected:
    void SetUp() override
    {
        CleanupTest::SetUp();
        installed = installerAt(QStringLiteral("Downloads/Install Quorvel.app"));
    }
    InstallerWindowController* completeWindow(InstallerEnvironment env)
    {
        env.runningBundle = installed;
        window = std::make_unique<InstallerWindowController>(env);
        // Forced straight into the Complete stage, with the installed bundle as the running one,
        // so the finder returns it directly.
        window->stage = {InstallerWindowController::Stage::Complete, {}};
        window->render();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), faultDeadlineMs));
        return window.get();
    }
    // Runs the event loop until the program is told to end; false when it is not within 5 s.
    static bool endsTheProgram(const std::function<void()>& action)
    {
        // Posted with a zero timer so the action runs once exec has started the loop; the safety
        // timer's exit code 99 makes exec return non-zero on a timeout.
        QTimer::singleShot(0, action);
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(5000);
        return QCoreApplication::exec() == 0;
    }

    QString installed;
    std::unique_ptr<InstallerWindowController> window;
};

TEST_F(CleanupWindowTest, DoneTrashesTheInstallerAndQuits)
{
    auto* w = completeWindow(environment());
    // The box is ticked by default here, so Done must trash first and only then quit.
    EXPECT_TRUE(endsTheProgram([w] { w->secondaryButton->click(); }));
    EXPECT_FALSE(QFileInfo::exists(installed));
}

TEST_F(CleanupWindowTest, AFailedTrashLeavesTheWindowUsable)
{
    InstallerEnvironment env = environment();
    env.gio = QStringLiteral("/bin/false");
    if (!blockTrash())
        GTEST_SKIP() << "/dev/shm is not a file system of its own, so the trash cannot be made to fail";
    auto* w = completeWindow(env);
    ASSERT_TRUE(w->trashCheckbox->isChecked());

    // Starts the trash with the box ticked; every control is disabled until it reports back.
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_FALSE(w->primaryButton->isEnabled()) << "the three controls wait for the trash";
    EXPECT_FALSE(w->secondaryButton->isEnabled());
    EXPECT_FALSE(w->trashCheckbox->isEnabled());
    EXPECT_EQ(w->messageLabel->text(), QStringLiteral("Moving the installer to Trash\u2026"));
    EXPECT_TRUE(w->progress->isAnimating());

    // The primary button turning enabled again marks the end of the failed trash.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->primaryButton->isEnabled(); }, faultDeadlineMs));
    EXPECT_EQ(w->messageLabel->text(), trashFailure);
    EXPECT_FALSE(w->trashCheckbox->isChecked());
    EXPECT_TRUE(w->trashCheckbox->isEnabled());
    EXPECT_TRUE(w->secondaryButton->isEnabled());
    EXPECT_FALSE(w->progress->isAnimating());
    EXPECT_TRUE(QFileInfo::exists(installed));
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    // A picture of the failure state kept among the test output.
    w->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/installer-complete-trash-failed.png"));

    // With the box unticked, Done now quits at once.
    EXPECT_TRUE(endsTheProgram([w] { w->secondaryButton->click(); }));
}

TEST_F(CleanupWindowTest, NoInstallerFoundOrNoHelperKeepsTheWindowOpen)
{
    // With the running bundle gone the finder has nothing to return, so the first press fails at
    // once.
    QDir(installed).removeRecursively();
    InstallerEnvironment env = environment();
    // A shell path that does not exist keeps the helper from starting.
    env.shell = path(QStringLiteral("missing/sh"));
    auto* w = completeWindow(env);
    // The running bundle is gone, so nothing is found and the box is unticked.
    w->primaryAction();
    EXPECT_EQ(w->messageLabel->text(), trashFailure);
    EXPECT_FALSE(w->trashCheckbox->isChecked());
    // The next press opens, and the helper cannot start.
    w->primaryAction();
    // The window keeps its stage instead of quitting, so the user can still act.
    EXPECT_EQ(w->messageLabel->text(), QStringLiteral("Quorvel is installed, but macOS could not prepare it to open."));
    EXPECT_EQ(w->stage.kind, InstallerWindowController::Stage::Complete);
}

// The helper waits for the installer's process, registers the application, and retries the start.
TEST_F(CleanupTest, TheHelperWaitsForTheInstallerAndRetriesAFailingStart)
{
    QProcess installer;
    // A long sleep stands for a live installer; the helper must do nothing while it runs.
    installer.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(installer.waitForStarted());
    const QString app = path(QStringLiteral("opt/quorvel"));
    const QString executable = app + QStringLiteral("/bin/quorvel");
    const QString started = path(QStringLiteral("started"));
    const QString entry = path(QStringLiteral("data/applications/com.elbrin.Quorvel.desktop"));

    QProcess helper;
    startHelper(helper, installer.processId(), app, executable, entry, QStringLiteral("[Desktop Entry]\nName=Quorvel"));
    ASSERT_TRUE(helper.waitForStarted());
    // 400 ms with the helper running and no entry written shows it is waiting on that process.
    QTest::qWait(400);
    EXPECT_EQ(helper.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(entry)) << "nothing happens while the installer lives";

    installer.kill();
    installer.waitForFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(entry); }, faultDeadlineMs));
    QTest::qWait(700); // the first starts fail: there is no executable yet
    EXPECT_EQ(helper.state(), QProcess::Running);
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nName=Quorvel\n");
    // Only now does a runnable program exist; the helper, retrying all along, must start it and
    // then exit 0.
    writeExecutable(executable, "#!/bin/sh\necho started >> " + InstallerScripts::quote(started) + "\n");

    ASSERT_TRUE(helper.waitForFinished(faultDeadlineMs));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    EXPECT_TRUE(waitForContents(started, "started\n"));
}

// A file the system cannot run is no start: the helper keeps trying until the real program is
// there, and never hands the file to a shell.
TEST_F(CleanupTest, TheHelperCountsAStartOnlyWhenTheProgramRuns)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool executable;
    };
    const QString ran = path(QStringLiteral("ran"));
    const QByteArray echoRan = "echo ran >> " + InstallerScripts::quote(ran) + "\n";
    // A real program for another machine: an e_machine value nothing is assigned, so no
    // emulator registered with binfmt_misc claims it either.
    QByteArray foreign = readFile(QStringLiteral("/bin/true"));
    ASSERT_GT(foreign.size(), 64);
    foreign[18] = char(0x99);
    foreign[19] = char(0x99);
    const std::vector<Case> cases {
        { "garbage with the exec right", QByteArray("\x01\x02\x03garbage\n", 11) + echoRan, true },
        { "a script without the exec right", "#!/bin/sh\n" + echoRan, false },
        { "cut-off ELF header followed by shell lines", "\177ELF\n" + echoRan, true },
        { "foreign-machine copy of a real program", foreign + '\n' + echoRan, true },
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        QFile::remove(ran);
        // Each case gets its own folder named by the first word of its name, e.g. opt/garbage.
        const QString app = path(QStringLiteral("opt/%1").arg(QString::fromLatin1(bad.name).section(u' ', 0, 0)));
        const QString executable = app + QStringLiteral("/bin/quorvel");
        const QString started = app + QStringLiteral("/started");
        if (bad.executable) {
            writeExecutable(executable, bad.bytes);
        } else {
            QDir().mkpath(app + QStringLiteral("/bin"));
            writeFile(executable, bad.bytes);
            // Owner read and write only: no exec right, so the system cannot run it.
            QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        const qint64 ended = endedInstaller();
        ASSERT_GT(ended, 0);
        QProcess helper;
        startHelper(helper, ended, app, executable, path(QStringLiteral("entry.desktop")), QStringLiteral("[Desktop Entry]"));
        ASSERT_TRUE(helper.waitForStarted());
        // Still running after 1.5 s means the bad file was not taken as a start; no "ran" file
        // means no shell ran its lines.
        EXPECT_FALSE(helper.waitForFinished(1500)) << "a start that cannot run was counted";
        EXPECT_FALSE(QFileInfo::exists(ran));

        // Removed first so the real program is a fresh file, not the bad one rewritten.
        QFile::remove(executable);
        writeExecutable(executable, "#!/bin/sh\necho started >> " + InstallerScripts::quote(started) + "\n");
        ASSERT_TRUE(helper.waitForFinished(faultDeadlineMs));
        EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        EXPECT_TRUE(waitForContents(started, "started\n"));
        EXPECT_FALSE(QFileInfo::exists(ran));
    }
}

// A real program counts as started by the file its process runs, also when the application's
// folder is reached through a link; it is left running.
TEST_F(CleanupTest, TheHelperStartsARealProgramThroughALinkedFolder)
{
    const QString real = path(QStringLiteral("real/quorvel"));
    const QString program = real + QStringLiteral("/bin/quorvel");
    // A real program in one folder, reached through app, which is a link to it.
    writeExecutable(program, readFile(QStringLiteral(QUORVEL_INSTALLER_TEST_APP)));
    const QString app = path(QStringLiteral("opt/linked"));
    ASSERT_TRUE(QFile::link(real, app));

    const qint64 ended = endedInstaller();
    ASSERT_GT(ended, 0);
    QProcess helper;
    startHelper(helper, ended, app, app + QStringLiteral("/bin/quorvel"), path(QStringLiteral("entry.desktop")),
        QStringLiteral("[Desktop Entry]"));
    ASSERT_TRUE(helper.waitForFinished(faultDeadlineMs));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

    // The started program still runs.
    struct stat wanted {};
    ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &wanted), 0);
    // Scans /proc for processes whose exe resolves to the program's device and inode. Such a
    // process counts whether it was started through the link or the real path.
    const auto running = [&] {
        std::vector<pid_t> found;
        for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            struct stat info {};
            if (name.toInt() > 0 && ::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(name)).constData(), &info) == 0
                && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino)
                found.push_back(pid_t(name.toInt()));
        }
        return found;
    };
    const std::vector<pid_t> copies = running();
    // Exactly one copy runs; it is then ended and awaited so nothing outlives the test.
    EXPECT_EQ(copies.size(), 1u);
    for (const pid_t pid : copies)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return running().empty(); }, faultDeadlineMs));
}
