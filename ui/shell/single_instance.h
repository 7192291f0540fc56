#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

// One running Quorvel per user. The running process holds a lock on a file in the support folder,
// names its local socket in that file and listens on the socket; a later start finds the lock
// taken, hands over to the running one at the socket it names (which shows its main window) and
// ends without touching the library. A running
// one that is quitting answers no more: the later start waits for the lock and runs once it is
// free. The lock goes with the process however it ends, so a socket left by a killed process is
// taken over. A later start started by a desktop launcher passes the launch's start-up identifier
// (DESKTOP_STARTUP_ID) along, so the running one can bring its window to the user as the launcher
// asked.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Start {
        // This process holds the lock: it is the running instance.
        running,
        // The running instance answered and shows its window.
        handedOver,
        // Another process holds the lock and did not answer in time.
        unanswered,
    };

    // The socket: in $XDG_RUNTIME_DIR when that is this user's own folder, else in the temporary
    // folder with the user id in its name.
    static QString defaultSocketPath();
    // The lock: in the support folder, which every start of this user's program shares whatever
    // its session's environment (a start from su, sudo or cron has no $XDG_RUNTIME_DIR).
    static QString defaultLockPath();

    explicit SingleInstance(
        QString socketPath = defaultSocketPath(), QString lockPath = defaultLockPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance (takes the lock and listens), or hands over to the process
    // holding the lock, waiting for a busy one up to timeoutMs; a lock freed meanwhile is taken.
    // startupId is this start's launcher identifier, empty when none.
    Start start(int timeoutMs = startTimeoutMs, const QByteArray& startupId = {});
    // How long a later start waits for the running one's answer.
    static constexpr int startTimeoutMs = 15000;

    // How the program goes on after start(): nullopt to run; otherwise the status it ends with,
    // having said on stderr why when the running one did not answer.
    static std::optional<int> endingStatus(Start start);

    // Takes the lock without waiting; true when this process holds it.
    bool claim();
    bool holdsLock() const { return m_lock >= 0; }
    // Asks a running instance to show itself, passing startupId when there is one; true when one
    // answered.
    bool handOverToRunningInstance(int timeoutMs = 3000, const QByteArray& startupId = {}) const;
    // Listens for later starts, replacing a socket left behind; false when another process
    // holds the lock or the socket cannot be made.
    bool listen();

    // From the start of a quit on, later starts get no answer: the socket closes, connections
    // already open close unanswered and no activation is signalled. The lock stays until the
    // process ends, so a later start waits for it and then runs.
    void stopAnswering();

    const QString& socketPath() const { return m_socketPath; }
    const QString& lockPath() const { return m_lockPath; }

signals:
    // A later start asked this process to show its main window; startupId is that start's
    // launcher identifier, empty when it had none.
    void activationRequested(const QByteArray& startupId);

private:
    void acceptConnections();
    // startupId is what the connection has passed so far.
    void readRequests(QLocalSocket* socket, QByteArray& startupId);
    // The socket the lock's holder named, else this one's own.
    QString runningSocketPath() const;

    QString m_socketPath;
    QString m_lockPath;
    QLocalServer* m_server = nullptr;
    int m_lock = -1;
    bool m_lockUnavailable = false;
    bool m_answering = true;
};
