/*
 * Runs the installer end to end through its window controller, its operations class and the
 * install script it generates, using bundles built in the fixture's scratch tree and comparing
 * destination snapshots taken before and after. The tests cover a plain replacement with a menu
 * entry, shell-hostile paths, clearing user.* attributes, refusing damaged bundles, rollback after
 * a failing step, a SIGTERM at each script tool call, elevation after a refused user run, and an
 * installer process ended mid-install. SetUp puts an old version at the destination and a user
 * library beside it; every test expects the library to survive and no leftovers to remain.
 */
#include "installer_fixture.h"

#include "installer_operations.h"
#include "installer_scripts.h"
#include "installer_window_controller.h"
#include "private_x_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Drives the window's install to its end and returns the message it shows.
QString installThroughWindow(InstallerWindowController& window)
{
    // beginInstall only starts the work, so qWaitFor spins the event loop until the stage leaves
    // Installing; on timeout the expectation fails but the stage is still read below.
    window.beginInstall();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.stage.kind != InstallerWindowController::Stage::Installing; }, faultDeadlineMs));
    // Only a Failed stage yields text, so an empty result stands for any other stage that ended
    // the wait.
    return window.stage.kind == InstallerWindowController::Stage::Failed ? window.stage.message : QString();
}

// getfattr prints nothing when no attribute matches, so empty trimmed output means none below
// root. With -h and -P links are not followed, -R walks the whole tree, and -m keeps only the user
// namespace. If getfattr cannot start, the output is also empty and the result is false.
bool hasUserAttributes(const QString& root)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/getfattr"),
        {QStringLiteral("-h"), QStringLiteral("-R"), QStringLiteral("-P"), QStringLiteral("-m"), QStringLiteral("^user[.]"), root});
    process.waitForFinished();
    return !process.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

// Each test starts from the state SetUp builds: base fixture first, then an old 1.0 app at
// destination() and a library file that installs must never touch.
class InstallTest : public InstallerTest {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        lockProcessScan();
        makeAppBundle(destination(), "old executable", QStringLiteral("1.0"));
        writeFile(path(QStringLiteral("data/Quorvel/library.sqlite")), "the user's library");
    }

    // The installer bundle sits in Downloads, and carried() is the app inside its resources folder
    // that a window install copies from.
    QString installerBundle() const { return path(QStringLiteral("home/Downloads/Install Quorvel.app")); }
    QString carried() const { return installerBundle() + QStringLiteral("/resources/Quorvel.app"); }
};

TEST_F(InstallTest, ReplacesAnOlderVersionWithAVerifiedCopyAndAMenuEntry)
{
    makeInstallerBundle(installerBundle(), "installer", QString());
    makeAppBundle(carried(), "new executable");
    // Taken before the install, so the destination must match the carried copy exactly as built.
    const QByteArray carriedTree = snapshot(carried());

    InstallerEnvironment env = environment();
    // The window resolves the carried copy beneath runningBundle, which is why removing carried()
    // later yields carriedCopyMissing.
    env.runningBundle = installerBundle();
    InstallerWindowController window(env);
    EXPECT_EQ(installThroughWindow(window), QString());
    EXPECT_EQ(window.stage.kind, InstallerWindowController::Stage::Complete);

    EXPECT_EQ(snapshot(destination()), carriedTree);
    EXPECT_EQ(readFile(destination() + QStringLiteral("/bin/quorvel")), "new executable");
    EXPECT_TRUE(window.operations().verify(destination()));
    EXPECT_EQ(leftovers(), QStringList());

    const QByteArray entry = readFile(InstallerOperations::desktopEntryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // Exec must wrap the executable path in double quotes while Icon stays unquoted; encodeName
    // gives the path's bytes as they appear in the file, and the entry is printed on failure.
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(destination()) + "/bin/quorvel\"\n")) << entry.constData();
    EXPECT_TRUE(entry.contains("\nIcon=" + QFile::encodeName(destination()) + "/share/quorvel.svg\n"));
}

TEST_F(InstallTest, PathsWithQuotesAndBlanksReachTheScriptIntact)
{
    // The temporary folder's name holds a single quote, double quotes, $HOME and a backslash, so
    // any unquoted or re-expanded use in the script would point somewhere else.
    const QString temp = path(QStringLiteral("temp of o'brien \"$HOME\" \\x"));
    ASSERT_TRUE(QDir().mkpath(temp));
    setEnv("TMPDIR", QFile::encodeName(temp));
    makeAppBundle(path(QStringLiteral("src/Quorvel.app")), "new executable");
    InstallerEnvironment env = environment();
    // Backticks and $(x) in the destination would run commands if the script ever evaluated the
    // path instead of quoting it.
    env.destination = path(QStringLiteral("opt/it's `Quorvel` $(x).app"));

    InstallerOperations(env).copyApp(path(QStringLiteral("src/Quorvel.app")), env.destination);
    EXPECT_EQ(snapshot(env.destination), snapshot(path(QStringLiteral("src/Quorvel.app"))));
    // The listing must hold exactly these two names: any staging or backup entry left beside the
    // destination, or a path split by expansion, would add or rename entries.
    EXPECT_EQ(QDir(path(QStringLiteral("opt"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("it's `Quorvel` $(x).app"), QStringLiteral("quorvel")}));
    // An empty TMPDIR shows any temporary files the copy made there were removed.
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(InstallTest, ClearsADownloadMarkFromTheInstalledCopy)
{
    makeInstallerBundle(installerBundle(), "installer", QString());
    makeAppBundle(carried(), "new executable");
    // Both the executable and the bundle root get a mark; if the filesystem rejects user.*
    // attributes the test is skipped instead of failing.
    if (!setDownloadMark(carried() + QStringLiteral("/bin/quorvel")) || !setDownloadMark(carried()))
        GTEST_SKIP() << "the temporary folder refuses user.* attributes";

    InstallerOperations operations(environment());
    operations.copyApp(carried(), destination());
    EXPECT_FALSE(hasUserAttributes(destination()));
    // Only the installed copy is cleared; the source keeps its attributes.
    EXPECT_TRUE(hasUserAttributes(carried())) << "the carried copy itself is left as it is";
}

// Bad input: the failure's text, and nothing changed or left behind.
TEST_F(InstallTest, RefusesBadInputAndLeavesEverythingAsItWas)
{
    struct Case {
        const char* name;
        // Runs after the fresh bundle is built and may edit the bundle or the environment; it
        // returns false only when the damage could not be applied.
        std::function<bool(InstallerEnvironment&)> spoil; // false: skip the case
        QString text;
    };
    
    const std::vector<Case> cases = {
        {"signed by another key", [&](InstallerEnvironment&) {
             // Re-signs the carried copy with signBundle's second argument set, which the case
             // treats as a different key.
             signBundle(carried(), true);
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"tampered manifest", [&](InstallerEnvironment&) {
             QFile manifest(carried() + QStringLiteral("/signature/manifest"));
             // The appended line is not re-signed, so the signed manifest no longer matches its
             // signature.
             manifest.open(QIODevice::Append);
             manifest.write("f 644 0000 extra\n");
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"file changed", [&](InstallerEnvironment&) {
             writeFile(carried() + QStringLiteral("/share/quorvel.svg"), "<svg/>");
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"mode changed", [&](InstallerEnvironment&) {
             // Sets the executable to 0700, differing from what the manifest records; a false
             // return from setPermissions skips the case.
             return QFile::setPermissions(carried() + QStringLiteral("/bin/quorvel"),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
         }, InstallerTexts::bundledCheckFailed},
        {"file missing", [&](InstallerEnvironment&) {
             return QFile::remove(carried() + QStringLiteral("/share/quorvel.svg"));
         }, InstallerTexts::bundledCheckFailed},
        {"file extra", [&](InstallerEnvironment&) {
             writeFile(carried() + QStringLiteral("/share/extra.txt"), "extra");
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"extra file in the signature folder", [&](InstallerEnvironment&) {
             writeFile(carried() + QStringLiteral("/signature/extra"), "extra");
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"no trusted key", [&](InstallerEnvironment& env) {
             // An empty trusted key and an unreachable gpgv are both reported as the same
             // bundled-check failure rather than a separate error.
             env.trustedKey.clear();
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"no gpgv", [&](InstallerEnvironment& env) {
             env.gpgv = path(QStringLiteral("missing/gpgv"));
             return true;
         }, InstallerTexts::bundledCheckFailed},
        {"carried copy missing", [&](InstallerEnvironment&) {
             return QDir(carried()).removeRecursively();
         }, InstallerTexts::carriedCopyMissing},
        {"no executable", [&](InstallerEnvironment&) {
             // bundle.json is reduced to an identifier and re-signed, so the signature checks out
             // but no executable is named.
             writeFile(carried() + QStringLiteral("/bundle.json"), R"({"identifier": "com.elbrin.Quorvel"})");
             signBundle(carried());
             return true;
         }, InstallerTexts::executableMissing},
        {"download mark that cannot be cleared", [&](InstallerEnvironment& env) {
             // With setfattr replaced by /bin/false the mark on the executable cannot be removed;
             // setting the mark itself may fail, which skips the case.
             env.setfattr = QStringLiteral("/bin/false");
             return setDownloadMark(carried() + QStringLiteral("/bin/quorvel"));
         }, InstallerTexts::notSanitized},
    };

    // One snapshot serves every case, since no refused install may alter the old version.
    const QByteArray before = snapshot(destination());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every spoil is destructive, so the installer bundle and carried copy are rebuilt from
        // scratch for each case.
        QDir(installerBundle()).removeRecursively();
        makeInstallerBundle(installerBundle(), "installer", QString());
        makeAppBundle(carried(), "new executable");
        InstallerEnvironment env = environment();
        env.runningBundle = installerBundle();
        if (!c.spoil(env)) {
            // GTEST_SKIP would end the whole test, so a refused attribute only skips this case,
            // with a gtest-style note.
            std::printf("[  SKIPPED ] %s: the temporary folder refuses user.* attributes\n", c.name);
            continue;
        }
        InstallerWindowController window(env);
        EXPECT_EQ(installThroughWindow(window), c.text);
        EXPECT_EQ(snapshot(destination()), before);
        EXPECT_EQ(readFile(path(QStringLiteral("data/Quorvel/library.sqlite"))), "the user's library");
        EXPECT_EQ(QDir(path(QStringLiteral("data/Quorvel"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("library.sqlite")});
        // leftovers() must stay empty even after a refusal, so nothing staged or prepared survives
        // a failed check.
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// A failing step after the move, run as the user and again elevated.
TEST_F(InstallTest, AFailureAfterTheMoveRollsBack)
{
    makeAppBundle(path(QStringLiteral("src/Quorvel.app")), "new executable");
    // The previous-version pass must run first because the second pass deletes the old version.
    for (const bool previous : {true, false}) {
        SCOPED_TRACE(previous ? "over a previous version" : "with no previous version");
        if (!previous)
            QDir(destination()).removeRecursively();
        const QByteArray before = snapshot(destination());
        InstallerEnvironment env = environment();
        // getfattr failing makes a step after the move fail, forcing the script to undo the move.
        env.scriptTools.getfattr = QStringLiteral("/bin/false");
        try {
            InstallerOperations(env).copyApp(path(QStringLiteral("src/Quorvel.app")), destination());
            ADD_FAILURE() << "the install went through";
        } catch (const InstallerError& error) {
            // The script's failure reaches the caller as an InstallerError with code 1 and the
            // generic copyFailed text.
            EXPECT_EQ(error.code, 1);
            EXPECT_EQ(error.text, InstallerTexts::copyFailed);
        }
        EXPECT_EQ(snapshot(destination()), before);
        // After rollback the destination exists only if it existed before, holding the same tree.
        EXPECT_EQ(QFileInfo::exists(destination()), previous);
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// SIGTERM to the install script at every step, under the system's POSIX shell.
TEST_F(InstallTest, TerminatingTheScriptAtAnyStepLeavesOneWholeVersion)
{
    const QString prepared = path(QStringLiteral("tmp/private/Quorvel Prepared 1.app"));
    makeAppBundle(prepared, "new executable");
    InstallerEnvironment env = environment();
    // verify on the prepared copy yields the expected contents that the generated script checks
    // against.
    const auto expected = InstallerOperations(env).verify(prepared);
    ASSERT_TRUE(expected);
    const QByteArray oldTree = snapshot(destination());
    const QByteArray newTree = snapshot(prepared);
    // A pristine copy of the old version, restored before each run because an interrupted run may
    // replace or remove it.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), destination(), path(QStringLiteral("old"))}), 0);

    // Each step's tool counts its calls and, from call K on, terminates the script: a second
    // signal may then reach the rollback.
    const QString counter = path(QStringLiteral("calls"));
    const QString target = path(QStringLiteral("target"));
    const QString pidFile = path(QStringLiteral("pid"));
    // Each wrapper increments the shared counter, and once the count reaches the target it sends
    // SIGTERM to the script's shell and still execs the real tool. With target 3 the first two
    // calls run cleanly, the third signals, and every later call signals again, including calls
    // made by the rollback.
    const auto wrap = [&](QString& tool) {
        const QString wrapper = path(QStringLiteral("tools/") + QFileInfo(tool).fileName());
        writeExecutable(wrapper, "#!/bin/sh\n"
                                 "read n < " + InstallerScripts::quote(counter) + "\n"
                                 "n=$((n + 1))\n"
                                 "echo \"$n\" > " + InstallerScripts::quote(counter) + "\n"
                                 "read k < " + InstallerScripts::quote(target) + "\n"
                                 "if [ \"$n\" -ge \"$k\" ]; then\n"
                                 "  read p < " + InstallerScripts::quote(pidFile) + "\n"
                                 "  kill -TERM \"$p\"\n"
                                 "fi\n"
                                 "exec " + InstallerScripts::quote(tool) + " \"$@\"\n");
        // Rewrites the tool entry in env.scriptTools through the reference, so the script calls
        // the wrapper.
        tool = wrapper;
    };
    auto& tools = env.scriptTools;
    for (QString* tool : {&tools.cp, &tools.mv, &tools.rm, &tools.find, &tools.getfattr})
        wrap(*tool);

    // Staging and backup are hidden names beside the destination, so moves between them stay
    // inside one folder.
    InstallerScripts::InstallPaths paths;
    paths.source = prepared;
    paths.sourceExecutable = prepared + QStringLiteral("/bin/quorvel");
    paths.destination = destination();
    paths.destinationExecutable = destination() + QStringLiteral("/bin/quorvel");
    paths.staging = path(QStringLiteral("opt/.Quorvel Install 1.app"));
    paths.backup = path(QStringLiteral("opt/.Quorvel Previous 1.app"));
    // The script is generated once and reused for every run; only the counter and target files
    // change between runs.
    const QByteArray script = InstallerScripts::install(paths, *expected, tools);
    const QString shell = QFileInfo::exists(QStringLiteral("/bin/dash")) ? QStringLiteral("/bin/dash") : QStringLiteral("/bin/sh");

    for (const bool previous : {true, false}) {
        int seenOld = 0;
        int seenNew = 0;
        // k rises until a run ends without reaching call k, so every tool call of the script gets
        // its turn to signal.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << (previous ? "over a previous version" : "no previous version") << ", call " << k);
            QDir(destination()).removeRecursively();
            if (previous) {
                ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), path(QStringLiteral("old")), destination()}), 0);
            }
            writeFile(counter, "0");
            writeFile(target, QByteArray::number(k));
            // Removing the pid file keeps a stale pid from an earlier run from being signalled.
            QFile::remove(pidFile);

            QProcess process;
            // The outer shell writes its own pid ($$) to $1 and execs the real shell on the
            // script, so the recorded pid is the script's shell. "sh" fills $0, and the script
            // travels as one argument, $3.
            process.start(shell, {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$1\"; exec \"$2\" -c \"$3\""),
                                     QStringLiteral("sh"), pidFile, shell, QString::fromUtf8(script)});
            ASSERT_TRUE(process.waitForFinished(faultDeadlineMs));
            const int calls = readFile(counter).trimmed().toInt();
            // Waits briefly so a tool exec'd just after the signal can finish before the tree is
            // read.
            QTest::qWait(20); // a tool started just before the signal may still be ending

            const QByteArray tree = snapshot(destination());
            // Without a previous version, "old" means the destination is absent, which gives an
            // empty snapshot.
            const bool isOld = previous ? tree == oldTree : tree.isEmpty();
            EXPECT_TRUE(isOld || tree == newTree);
            EXPECT_FALSE(QFileInfo::exists(paths.staging));
            if (isOld) {
                ++seenOld;
                EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
                // 143 is 128 plus SIGTERM's 15, and NormalExit means the shell exited with that
                // code itself instead of dying from the signal.
                EXPECT_EQ(process.exitCode(), 143) << process.readAllStandardError().toStdString();
            }
            if (tree == newTree)
                ++seenNew;
            // For example, if the script makes six calls then k = 7 never signals, so the run must
            // succeed and install the new tree.
            if (calls < k) { // the script ran to its end without meeting call K
                EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
                EXPECT_EQ(tree, newTree);
                break;
            }
        }
        // Several runs must end in the old version and at least two in the new one, so signals
        // land both before and after the swap.
        EXPECT_GE(seenOld, previous ? 6 : 5);
        EXPECT_GE(seenNew, 2);
    }
}

// The user run as an unprivileged user against a root-owned parent, then the elevated run.
TEST_F(InstallTest, ElevatesWhenTheUserRunLacksTheRight)
{
    // Dropping to uid 65534 with setpriv needs root, so the test is skipped otherwise.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user and own the parent folder";
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    openToOthers(path(QStringLiteral("opt")));
    const QStringList unprivileged = {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
        QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
        QStringLiteral("-c")};

    // The parent really refuses the unprivileged user.
    QProcess probe;
    // "$0" receives the probe path, so the unprivileged shell tries mkdir inside opt; it must fail
    // with Permission denied for the user run to be refused.
    probe.start(unprivileged.first(), unprivileged.mid(1) << QStringLiteral("/bin/mkdir \"$0\"") << path(QStringLiteral("opt/probe")));
    ASSERT_TRUE(probe.waitForFinished());
    ASSERT_NE(probe.exitCode(), 0);
    ASSERT_TRUE(probe.readAllStandardError().contains("Permission denied"));

    makeAppBundle(path(QStringLiteral("src/Quorvel.app")), "new executable");
    const QByteArray newTree = snapshot(path(QStringLiteral("src/Quorvel.app")));
    const QByteArray before = snapshot(destination());
    const QString pkexec = path(QStringLiteral("bin/pkexec"));
    const QString marker = path(QStringLiteral("elevated"));

    InstallerEnvironment env = environment();
    env.userRun = unprivileged;
    // The fake pkexec receives /bin/sh -c and the script as its arguments.
    env.elevatedRun = {pkexec, QStringLiteral("/bin/sh"), QStringLiteral("-c")};

    // A dismissed prompt.
    writeExecutable(pkexec, "#!/bin/sh\necho dismissed >> " + InstallerScripts::quote(marker) + "\nexit 126\n");
    try {
        InstallerOperations(env).copyApp(path(QStringLiteral("src/Quorvel.app")), destination());
        ADD_FAILURE() << "the install went through";
    } catch (const InstallerError& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.text, InstallerTexts::copyFailed);
    }
    // Exactly one line shows elevation was tried once after the user run failed, and not retried.
    EXPECT_EQ(readFile(marker), "dismissed\n");
    EXPECT_EQ(snapshot(destination()), before);
    EXPECT_EQ(leftovers(), QStringList());

    // An accepted prompt: the script arrives as one argument and completes.
    writeExecutable(pkexec, "#!/bin/sh\necho elevated >> " + InstallerScripts::quote(marker) + "\nexec \"$@\"\n");
    // Cleared so the marker shows only this run's calls.
    QFile::remove(marker);
    InstallerOperations(env).copyApp(path(QStringLiteral("src/Quorvel.app")), destination());
    EXPECT_EQ(readFile(marker), "elevated\n");
    EXPECT_EQ(snapshot(destination()), newTree);
    EXPECT_EQ(leftovers(), QStringList());
}

// The installer ended mid-install by a signal, by closing its window or by losing its display:
// it removes its prepared copy before it ends, and a running install script then either has
// swapped already or fails on the missing source and rolls back.
TEST_F(InstallTest, EndingTheInstallerMidInstallLeavesNoPreparedCopyAndOneWholeVersion)
{
    struct Case {
        const char* name;
        int signal;           // 0: the window is closed, or the display ends
        // Holding a named tool pauses the script itself; with no tool, the installer pauses during
        // its own copy.
        QString heldTool;     // the script tool that holds the script; empty: the copy is held
        bool swapped;         // the new version stays
        bool display = false; // the window is on a private X server, which then ends
    };
    const std::vector<Case> cases = {
        {"SIGTERM during the copy", SIGTERM, {}, false},
        {"SIGINT during the copy", SIGINT, {}, false},
        {"SIGHUP during the copy", SIGHUP, {}, false},
        {"the window closed during the copy", 0, {}, false},
        {"the display gone during the copy", 0, {}, false, true},
        {"SIGTERM during the script, before the swap", SIGTERM, QStringLiteral("cp"), false},
        {"SIGHUP during the script, after the swap", SIGHUP, QStringLiteral("getfattr"), true},
    };
    const QString key = path(QStringLiteral("trusted.gpg"));
    // The key is written to a file and passed to the installer as key=.
    writeFile(key, TestKeys::instance().publicKey());
    const QString old = path(QStringLiteral("old"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), destination(), old}), 0);
    const QByteArray oldTree = snapshot(destination());
    // held appears once the pause point is reached, go releases a held tool, and session receives
    // the script's session id.
    const QString held = path(QStringLiteral("held"));
    const QString go = path(QStringLiteral("go"));
    const QString session = path(QStringLiteral("script-session"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess xvfb;
        QString display;
        if (c.display) {
            // Without Xvfb only this case is skipped; the loop goes on to the rest.
            if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
                std::printf("[  SKIPPED ] %s: Xvfb is not installed\n", c.name);
                continue;
            }
            display = startXvfb(xvfb);
            ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        }
        QDir(installerBundle()).removeRecursively();
        makeInstallerBundle(installerBundle(), "installer", QString());
        makeAppBundle(carried(), "new executable");
        const QByteArray newTree = snapshot(carried());
        QDir(destination()).removeRecursively();
        // Every case starts from the same old version, restored from the pristine copy.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), old, destination()}), 0);
        for (const QString& file : {held, go, session})
            QFile::remove(file);
        // tmp is emptied so that leftovers from an earlier case are not counted against this one.
        QDir(path(QStringLiteral("tmp"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("tmp")));

        QStringList arguments{QStringLiteral("destination=") + destination(), QStringLiteral("bundle=") + installerBundle(),
            QStringLiteral("key=") + key};
        // hold= makes the installer pause during the copy; close=1 is added only for the
        // window-closed case, which has neither a signal nor a display.
        if (c.heldTool.isEmpty()) {
            arguments << QStringLiteral("hold=") + held;
            if (!c.signal && !c.display)
                arguments << QStringLiteral("close=1");
        } else {
            // The tool notes the script's session (its leader is the script's shell), says it is
            // reached, and goes on once the installer has ended.
            const InstallerEnvironment::ScriptTools real;
            const QString wrapper = path(QStringLiteral("tools/") + c.heldTool);
            // Removing everything up to ") " from /proc/$$/stat leaves the state, ppid, pgrp and
            // session fields, so $4 is the session id. The wrapper then creates held and polls
            // every 50 ms for go before exec'ing the real tool.
            writeExecutable(wrapper, "#!/bin/sh\n"
                                     "read -r stat < /proc/$$/stat\n"
                                     "session() { echo \"$4\"; }\n"
                                     "session ${stat##*) } > " + InstallerScripts::quote(session) + "\n"
                                     ": > " + InstallerScripts::quote(held) + "\n"
                                     "while [ ! -e " + InstallerScripts::quote(go) + " ]; do /bin/sleep 0.05; done\n"
                                     "exec " + InstallerScripts::quote(c.heldTool == QStringLiteral("cp") ? real.cp : real.getfattr)
                    + " \"$@\"\n");
            arguments << c.heldTool + QLatin1Char('=') + wrapper;
        }

        QProcess installer;
        // Forwarded channels show the installer's own output in the test log.
        installer.setProcessChannelMode(QProcess::ForwardedChannels);
        if (c.display) {
            // The test runs offscreen, which the installer would inherit.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            installer.setProcessEnvironment(env);
        }
        installer.start(QStringLiteral(QUORVEL_INSTALLER_TEST_INSTALLER), arguments);
        ASSERT_TRUE(installer.waitForStarted());
        // Signals are sent only once the pause is reached, so the installer is ended mid-copy or
        // mid-script.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(held); }, faultDeadlineMs));
        if (c.signal)
            ::kill(pid_t(installer.processId()), c.signal);
        if (c.display) {
            xvfb.terminate();
            ASSERT_TRUE(xvfb.waitForFinished(faultDeadlineMs));
        }
        // The installer may already have ended from the signal or the lost display; otherwise this
        // waits for it.
        ASSERT_TRUE(installer.state() == QProcess::NotRunning || installer.waitForFinished(faultDeadlineMs));
        if (c.signal) {
            // CrashExit means the process was ended by the signal itself rather than exiting with
            // a code.
            EXPECT_EQ(installer.exitStatus(), QProcess::CrashExit) << "the program ends by the signal";
        } else if (c.display) {
            EXPECT_EQ(installer.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(installer.exitCode(), 1) << "Qt ends the program when its display connection breaks";
        } else {
            EXPECT_EQ(installer.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(installer.exitCode(), 0);
        }

        if (!c.heldTool.isEmpty()) {
            // Releases the held tool only after the installer has ended, so the script resumes
            // with the installer gone.
            writeFile(go, "");
            const QByteArray leader = readFile(session).trimmed();
            ASSERT_FALSE(leader.isEmpty());
            // Ended: gone, or a zombie nobody has reaped yet.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(leader)));
                if (!stat.open(QIODevice::ReadOnly))
                    return true;
                const QByteArray text = stat.readAll();
                // lastIndexOf(')') skips a command name that may contain parentheses; two bytes
                // later comes the state letter, where Z means the leader has exited but is not
                // reaped yet.
                return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
            }, faultDeadlineMs));
        }
        // Joined into one string so a failure names every leftover.
        EXPECT_EQ(leftovers().join(QStringLiteral(", ")).toStdString(), "");
        // Only a hold after the swap keeps the new version; every earlier interruption must
        // restore the old one exactly.
        EXPECT_EQ(snapshot(destination()), c.swapped ? newTree : oldTree);
    }
}
