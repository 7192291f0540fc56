#pragma once

#include "bundle.h"
#include "installer_environment.h"
#include "installer_error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

// The installer's work: stopping running copies, the verified install with its scripts, the
// desktop entry, and after the install the trashing of the installer and the reopen helper.
// Functions that throw throw InstallerError.
class InstallerOperations final {
public:
    explicit InstallerOperations(InstallerEnvironment environment = {});

    const InstallerEnvironment& environment() const { return m_env; }

    // Asks the current user's running copies of the application to quit; error 3 at the deadline.
    void stopRunningQuorvel() const;
    // The verified install of the bundle at `from` to `to`.
    void copyApp(const QString& from, const QString& to) const;

    // Starts a tool by absolute path in a session of its own, with stdio inherited, and waits.
    // 127 when it cannot be started; 128 + n when signal n ended it.
    static int run(const QString& tool, const QStringList& arguments);
    static InstallerError error(int code, const QString& text) { return {code, text}; }
    // The bundle's executable (not tested for existence), or nothing.
    static std::optional<QString> executableURL(const QString& bundle);

    // The bundle's every entry (signature folder included) when its manifest carries a good
    // signature by the trusted key and the tree matches the manifest exactly.
    std::optional<std::vector<Bundle::Entry>> verify(const QString& bundle) const;
    // Removes every user.* attribute below and at root; false when one stays.
    bool clearDownloadMarks(const QString& root) const;

    // The per-user desktop entry of the installed application.
    static QString desktopEntryPath();
    static QByteArray desktopEntry(const QString& application);
    static void registerApplication(const QString& application);

    // Copies of the application run by the current user: pid and start time.
    struct RunningCopy {
        pid_t pid = 0;
        qulonglong started = 0;
    };
    static std::vector<RunningCopy> runningCopies();
    static bool hasEnded(const RunningCopy& copy);

    // The running installer bundle and its carried application (nothing without resources).
    QString runningBundle() const;
    std::optional<QString> bundledApp() const;

    std::optional<QString> originalInstallerURL(const QString& running) const;
    QStringList installerSearchRoots() const;
    // `completion` runs once, on the main thread, unless `context` is gone.
    void moveToTrash(const QString& path, QObject* context, std::function<void(bool)> completion) const;
    bool openQuorvelAfterInstallerExits(const QString& application) const;

private:
    void runInstallScript(const QByteArray& script) const;

    InstallerEnvironment m_env;
};
