#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running Quorvel per user. The first process listens on a per-user local socket; a later
// start hands over to it (the running one shows its main window) and ends without touching the
// library.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket: in $XDG_RUNTIME_DIR, else in the temporary folder with the user id in its name.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show itself; true when one answered.
    bool handOverToRunningInstance(int timeoutMs = 3000) const;
    // Listens for later starts; false when the socket cannot be made.
    bool listen();

    const QString& socketPath() const { return m_socketPath; }

signals:
    // A later start asked this process to show its main window.
    void activationRequested();

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
