/*
 * Routes quit signals to the main thread through a nonblocking socket pair held at file scope. The
 * handler writes each signal number as one byte, and a QSocketNotifier on the read end wakes
 * readSignals, which emits quitRequested once per byte. Setup runs only while no pair exists. The
 * destructor resets to default only the signals that were taken over.
 */
#include "quit_signal_notifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

// A hang-up (the terminal that started the program closing) quits as SIGTERM and SIGINT do,
// unless it was ignored when the program started (nohup).
constexpr int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };
bool handled[std::size(quitSignals)] = {};

extern "C" void writeSignalByte(int signalNumber)
{
    // The handler can interrupt any instruction, and write may change errno, so errno is saved and
    // restored for the interrupted code.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}

QuitSignalNotifier::QuitSignalNotifier(QObject* parent)
    : QObject(parent)
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < std::size(quitSignals); ++index) {
        struct sigaction previous {};
        // A SIGHUP that was already ignored stays ignored, and its handled entry stays false, so
        // the destructor leaves it alone too.
        if (quitSignals[index] == SIGHUP && ::sigaction(SIGHUP, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        // A failure returns before the notifier is created, so isActive() reports false.
        if (::sigaction(quitSignals[index], &action, nullptr) != 0)
            return;
        handled[index] = true;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalNotifier::readSignals);
}

QuitSignalNotifier::~QuitSignalNotifier()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (std::size_t index = 0; index < std::size(quitSignals); ++index) {
        if (handled[index])
            ::sigaction(quitSignals[index], &action, nullptr);
        handled[index] = false;
    }
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitSignalNotifier::readSignals()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    // The read end is nonblocking, so the loop drains every pending byte and stops once read
    // returns -1 with nothing left.
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t index = 0; index < count; ++index)
            emit quitRequested(bytes[index]);
    }
}
