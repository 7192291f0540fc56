#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running Quorvel per user. The running process holds a lock on a file beside a per-user
// local socket, and listens on that socket; a later start finds the lock taken, hands over to
// the running one (which shows its main window) and ends without touching the library. The lock
// goes with the process however it ends, so a socket left by a killed process is taken over.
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

    // The socket: in $XDG_RUNTIME_DIR, else in the temporary folder with the user id in its name.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance (takes the lock and listens), or hands over to the process
    // holding the lock, waiting for a busy one up to timeoutMs; a lock freed meanwhile is taken.
    Start start(int timeoutMs = 15000);

    // Takes the lock without waiting; true when this process holds it.
    bool claim();
    bool holdsLock() const { return m_lock >= 0; }
    // Asks a running instance to show itself; true when one answered.
    bool handOverToRunningInstance(int timeoutMs = 3000) const;
    // Listens for later starts, replacing a socket left behind; false when another process
    // holds the lock or the socket cannot be made.
    bool listen();

    const QString& socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_socketPath + QStringLiteral(".lock"); }

signals:
    // A later start asked this process to show its main window.
    void activationRequested();

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
    int m_lock = -1;
    bool m_lockUnavailable = false;
};
