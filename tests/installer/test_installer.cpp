// The installer program against a test environment, for the tests that end it mid-install.
// Arguments are name=value pairs: destination, bundle (the running installer bundle), key (a
// file with the trusted public key), cp and getfattr (script tools), hold (a file written when
// the prepared copy's first file is written; the copy then stops there for good) and close=1
// (the window is closed at that moment). The install begins at once.
#include "installer_program.h"
#include "installer_window_controller.h"

#include <QApplication>
#include <QFile>
#include <QMap>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Started as a person would start it: whatever the test runner ignores is not ignored here.
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::signal(number, SIG_DFL);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    QMap<QString, QString> values;
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        values.insert(argument.section(QLatin1Char('='), 0, 0), argument.section(QLatin1Char('='), 1));

    InstallerEnvironment env;
    env.destination = values.value(QStringLiteral("destination"));
    env.runningBundle = values.value(QStringLiteral("bundle"));
    env.elevatedRun = {QStringLiteral("/bin/sh"), QStringLiteral("-c")};
    env.searchRoots = QStringList();
    env.quitDeadline = std::chrono::milliseconds(1500);
    QFile key(values.value(QStringLiteral("key")));
    if (!key.open(QIODevice::ReadOnly))
        return 2;
    env.trustedKey = key.readAll();
    if (values.contains(QStringLiteral("cp")))
        env.scriptTools.cp = values.value(QStringLiteral("cp"));
    if (values.contains(QStringLiteral("getfattr")))
        env.scriptTools.getfattr = values.value(QStringLiteral("getfattr"));

    InstallerWindowController* window = nullptr;
    if (values.contains(QStringLiteral("hold"))) {
        const QString hold = values.value(QStringLiteral("hold"));
        const bool close = values.value(QStringLiteral("close")) == QStringLiteral("1");
        env.preparedFileCopied = [hold, close, &window] {
            if (close)
                QMetaObject::invokeMethod(window, [&window] { window->close(); }, Qt::QueuedConnection);
            QFile marker(hold);
            if (marker.open(QIODevice::WriteOnly))
                marker.close();
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        };
    }

    InstallerWindowController controller(env);
    window = &controller;
    QTimer::singleShot(0, &controller, [&controller] { controller.beginInstall(); });
    const int status = InstallerProgram::exec(controller);
    std::fflush(nullptr);
    ::_exit(status);
}
