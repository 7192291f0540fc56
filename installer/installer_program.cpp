#include "installer_program.h"

#include "installer_window_controller.h"
#include "temporary_folders.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The handler only writes the signal's number here; the event loop reads it.
int signalPipe[2] = {-1, -1};

void forwardSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

namespace InstallerProgram {

int exec(InstallerWindowController& window)
{
    // Qt ends the program with exit(1) when the display connection breaks (a logout, the X server
    // ending); the temporary folders go then too.
    [[maybe_unused]] static const int atExit = std::atexit([] { TemporaryFolders::endAll(); });

    int received = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&received] {
            unsigned char byte = 0;
            while (::read(signalPipe[0], &byte, 1) == 1) {
                if (!received) {
                    received = byte;
                    QCoreApplication::exit(128 + byte);
                }
            }
        });
        struct sigaction action {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            // A signal ignored when the program started (nohup, a background job) stays ignored.
            struct sigaction previous {};
            if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                ::sigaction(number, &action, nullptr);
        }
    }

    window.show();
    window.raise();
    window.activateWindow();
    const int status = QCoreApplication::exec();

    TemporaryFolders::endAll();
    if (received) {
        std::fflush(nullptr);
        ::signal(received, SIG_DFL);
        ::raise(received);
    }
    return status;
}

} // namespace InstallerProgram
