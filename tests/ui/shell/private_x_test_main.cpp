// Runs the tests on a private X server, without a window manager unless a test starts its own.
// The program starts the server, then itself again on that display, and ends with that run's
// status. Where no server can start, the tests run offscreen and skip (privateXDisplay() is empty).

#include "private_x_server.h"
#include "test_process_setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <optional>

namespace {

constexpr const char* displayVariable = "QUORVEL_PRIVATE_X_DISPLAY";

// The status of this program run again on a private server; none when no server started.
std::optional<int> runOnPrivateServer(int argc, char** argv)
{
    QCoreApplication launcher(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return std::nullopt;
    QProcess xvfb;
    const QString display = startXvfb(xvfb, { QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1200x24") });
    if (display.isEmpty())
        return std::nullopt;
    QProcess tests;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QString::fromLatin1(displayVariable), display);
    tests.setProcessEnvironment(environment);
    tests.setProcessChannelMode(QProcess::ForwardedChannels);
    tests.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    tests.waitForFinished(-1);
    const int status = tests.exitStatus() == QProcess::NormalExit ? tests.exitCode() : 1;
    xvfb.terminate();
    xvfb.waitForFinished(faultDeadlineMs);
    return status;
}

}

QString privateXDisplay()
{
    return qEnvironmentVariable(displayVariable);
}

int main(int argc, char** argv)
{
    bool listing = false;
    for (int index = 1; index < argc; ++index)
        listing = listing || std::strcmp(argv[index], "--gtest_list_tests") == 0;
    if (!listing && privateXDisplay().isEmpty()) {
        if (const std::optional<int> status = runOnPrivateServer(argc, argv))
            return *status;
    }
    prepareTestProcess(argc, argv);
    if (!privateXDisplay().isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
