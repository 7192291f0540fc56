/*
 * Tests how the installer finds and stops running copies of the installed application. SetUp takes
 * the process-scan lock and installs version 1.0, whose executable is the test program that either
 * exits on SIGTERM or ignores it. start launches that copy and waits for its "ready" line, so the
 * chosen signal handling is in place before anything is asked of it. TearDown kills every recorded
 * pid and waits for the QProcess objects. isListed asks InstallerOperations::runningCopies whether
 * a pid counts as a running copy.
 */
#include "installer_fixture.h"

#include "installer_operations.h"
#include "installer_window_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

class RunningCopiesTest : public InstallerTest {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        lockProcessScan();
        // bin/quorvel is the test program, so "quit" and "ignore-term" choose how it treats
        // SIGTERM.
        makeAppBundle(destination(), readFile(QStringLiteral(QUORVEL_INSTALLER_TEST_APP)), QStringLiteral("1.0"));
    }
    void TearDown() override
    {
        // SIGKILL cannot be ignored, so even an ignore-term copy ends.
        for (const pid_t pid : m_started)
            ::kill(pid, SIGKILL);
        // Reaps each started child, so none outlives its QProcess.
        for (QProcess* process : m_owner.findChildren<QProcess*>())
            process->waitForFinished(faultDeadlineMs);
        InstallerTest::TearDown();
    }

    // Starts the installed copy; `prefix` runs it another way (as another user).
    pid_t start(const QString& mode, const QStringList& prefix = {})
    {
        // Parented to m_owner, so TearDown can find every process started here.
        auto* process = new QProcess(&m_owner);
        const QStringList command = prefix + QStringList{destination() + QStringLiteral("/bin/quorvel"), mode};
        process->start(command.first(), command.mid(1));
        EXPECT_TRUE(process->waitForStarted());
        // Running once the copy says its SIGTERM handling is set (setpriv execs into it, keeping the pid).
        const pid_t pid = pid_t(process->processId());
        EXPECT_TRUE(QTest::qWaitFor([&] { return process->canReadLine(); }, faultDeadlineMs));
        EXPECT_EQ(process->readLine(), "ready\n");
        // A copy that never started has no pid, and kill(0) would reach the whole process group.
        if (pid > 0)
            m_started.push_back(pid);
        return pid;
    }
    static bool isListed(pid_t pid)
    {
        // A pid counts only if runningCopies reports it.
        for (const auto& copy : InstallerOperations::runningCopies()) {
            if (copy.pid == pid)
                return true;
        }
        return false;
    }

    QObject m_owner;
    std::vector<pid_t> m_started;
};

TEST_F(RunningCopiesTest, ACopyThatQuitsIsReplaced)
{
    // This copy exits on SIGTERM, so the install can stop it and then replace the executable.
    const pid_t pid = start(QStringLiteral("quit"));
    ASSERT_TRUE(isListed(pid));
    const QString installer = path(QStringLiteral("home/Downloads/Install Quorvel.app"));
    makeInstallerBundle(installer, "installer", QString());
    makeAppBundle(installer + QStringLiteral("/resources/Quorvel.app"), "new executable");

    InstallerEnvironment env = environment();
    env.runningBundle = installer;
    InstallerWindowController window(env);
    // The window is never shown: beginInstall alone runs the install.
    window.beginInstall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.stage.kind != InstallerWindowController::Stage::Installing; }, faultDeadlineMs));
    EXPECT_EQ(window.stage.kind, InstallerWindowController::Stage::Complete) << window.stage.message.toStdString();
    EXPECT_FALSE(isListed(pid));
    EXPECT_EQ(readFile(destination() + QStringLiteral("/bin/quorvel")), "new executable");
}

TEST_F(RunningCopiesTest, ACopyThatIgnoresTheRequestFailsAtTheDeadline)
{
    const pid_t pid = start(QStringLiteral("ignore-term"));
    const QByteArray before = snapshot(destination());
    InstallerEnvironment env = environment();
    // A 600 ms deadline keeps the wait for a copy that will never quit short.
    env.quitDeadline = std::chrono::milliseconds(600);
    try {
        // Expected to throw InstallerError with code 3 and the couldNotClose text. The copy stays
        // listed, and the snapshot shows the installation untouched.
        InstallerOperations(env).stopRunningQuorvel();
        ADD_FAILURE() << "the copy counted as quit";
    } catch (const InstallerError& error) {
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(error.text, InstallerTexts::couldNotClose);
    }
    EXPECT_TRUE(isListed(pid));
    EXPECT_EQ(snapshot(destination()), before);
}

TEST_F(RunningCopiesTest, AnotherUsersCopyNeverCounts)
{
    // Only root can start the copy under another user ID.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // The other user must be able to get through the test folders to execute bin/quorvel.
    openToOthers(destination() + QStringLiteral("/bin"));
    const pid_t pid = start(QStringLiteral("ignore-term"),
        {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), QStringLiteral("--")});
    // A copy run by another user must not appear in runningCopies.
    EXPECT_FALSE(isListed(pid));
    InstallerOperations(environment()).stopRunningQuorvel();
    // kill with signal 0 only checks that the pid exists. Run as root, a result of 0 means the
    // process is still alive.
    EXPECT_EQ(::kill(pid, 0), 0) << "the other user's process was left alone";
}
