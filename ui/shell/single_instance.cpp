#include "single_instance.h"

#include "app_directories.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char activateRequest[] = "activate\n";
constexpr char activateAnswer[] = "ok\n";
// Sent before the request, on a line of its own: a running one that does not know it skips it.
constexpr char startupIdPrefix[] = "startup-id ";

}

QString SingleInstance::defaultSocketPath()
{
    // One kept from another user's session (su without a login) is not ours to listen in.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info { };
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid())
        return QDir(QFile::decodeName(runtime)).filePath(QStringLiteral("quorvel.instance"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1.instance").arg(::getuid()));
}

QString SingleInstance::defaultLockPath()
{
    return QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("quorvel.instance.lock"));
}

SingleInstance::SingleInstance(QString socketPath, QString lockPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_lockPath(std::move(lockPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
}

SingleInstance::Start SingleInstance::start(int timeoutMs, const QByteArray& startupId)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Without a lock file (its folder not writable) nothing can be coordinated: run.
        if (claim() || m_lockUnavailable) {
            listen();
            return Start::running;
        }
        // The holder answers once its event loop runs; a holder that ends meanwhile closes the
        // connection and frees the lock.
        if (handOverToRunningInstance(int(std::max<qint64>(deadline.remainingTime(), 0)), startupId))
            return Start::handedOver;
        if (deadline.hasExpired())
            return Start::unanswered;
        // Taken but not listening yet: the holder is between its lock and its socket.
        QThread::msleep(20);
    }
}

std::optional<int> SingleInstance::endingStatus(Start start)
{
    switch (start) {
    case Start::running:
        return std::nullopt;
    case Start::handedOver:
        return 0;
    case Start::unanswered:
        break;
    }
    std::fputs("Quorvel is already running and did not answer.\n", stderr);
    return 1;
}

bool SingleInstance::claim()
{
    if (m_lock >= 0)
        return true;
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    const int lock = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_lockUnavailable = lock < 0;
    if (lock < 0)
        return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;
    }
    m_lock = lock;
    // Later starts connect where the holder listens, whatever their own environment says. One
    // that reads the file while it is written retries.
    const QByteArray socket = QFile::encodeName(m_socketPath);
    const bool named = ::ftruncate(m_lock, 0) == 0
        && ::pwrite(m_lock, socket.constData(), size_t(socket.size()), 0) == socket.size();
    if (!named) {
        // Cut off, it would name no socket: empty, later starts try their own.
        const int emptied = ::ftruncate(m_lock, 0);
        (void)emptied;
    }
    return true;
}

QString SingleInstance::runningSocketPath() const
{
    QFile lock(m_lockPath);
    if (!lock.open(QIODevice::ReadOnly))
        return m_socketPath;
    const QByteArray named = lock.read(4096);
    return named.isEmpty() ? m_socketPath : QFile::decodeName(named);
}

bool SingleInstance::handOverToRunningInstance(int timeoutMs, const QByteArray& startupId) const
{
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&deadline] { return int(std::max<qint64>(deadline.remainingTime(), 0)); };
    QLocalSocket socket;
    socket.connectToServer(runningSocketPath());
    if (!socket.waitForConnected(remaining()))
        return false;
    // One that would break the line is not passed.
    if (!startupId.isEmpty() && !startupId.contains('\n'))
        socket.write(startupIdPrefix + startupId + '\n');
    socket.write(activateRequest);
    if (!socket.waitForBytesWritten(remaining()))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(remaining()))
            return false;
    }
    return socket.readLine() == activateAnswer;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    if (!claim())
        return false;
    // Holding the lock, a socket file here was left by a process that has ended.
    QLocalServer::removeServer(m_socketPath);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, startupId = QByteArray()]() mutable { readRequests(socket, startupId); });
    }
}

void SingleInstance::readRequests(QLocalSocket* socket, QByteArray& startupId)
{
    while (m_answering && socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        if (line.startsWith(startupIdPrefix) && line.endsWith('\n')) {
            startupId = line.sliced(qsizetype(sizeof startupIdPrefix) - 1).chopped(1);
            continue;
        }
        if (line != activateRequest)
            continue;
        emit activationRequested(std::exchange(startupId, QByteArray()));
        // A quit begun meanwhile leaves the request unanswered.
        if (!m_answering)
            break;
        socket->write(activateAnswer);
        socket->flush();
    }
    if (!m_answering)
        socket->abort();
}

void SingleInstance::stopAnswering()
{
    if (!m_answering)
        return;
    m_answering = false;
    if (!m_server)
        return;
    // Connections the server has taken are its children; close removes the socket file and
    // refuses the ones not taken yet.
    const QList<QLocalSocket*> open = m_server->findChildren<QLocalSocket*>();
    m_server->close();
    for (QLocalSocket* socket : open)
        socket->abort();
}
