#include "app_model.h"

#include "app_directories.h"
#include "app_log.h"
#include "bundle_info.h"
#include "library_location.h"
#include "library_store_actor.h"
#include "publishing_service.h"
#include "quorvel_error.h"
#include "security_bookmark.h"
#include "string_extensions.h"
#include "user_path.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

// GCC 12 destroys a temporary inside a co_await expression twice, so every task or future below
// is made in a statement of its own and then awaited.

namespace {

constexpr double toastSeconds = 3.2;
const QString accessNotSavedTitle = QStringLiteral("Audible Access Could Not Be Saved");

// The deepest folder of path that exists, at worst "/".
QString existingAncestor(const QString& path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current) && current != u"/") {
        const qsizetype slash = current.lastIndexOf(u'/');
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
    return current;
}

}

QString AppModel::defaultBackupFolder() const
{
    // Before the first reload the library folder is not known yet; it is the configured one.
    const QString libraryFolder = m_settings.databaseFolderPath.isEmpty()
        ? QuorvelLibraryLocation::configuredDirectory()
        : m_settings.databaseFolderPath;
    return QDir(libraryFolder).filePath(QStringLiteral("Database Backups"));
}

void AppModel::open(const QUrl& url)
{
    // Folders and files of this computer, and web pages; never another kind of address.
    const QString scheme = url.scheme().toLower();
    if (!url.isLocalFile() && scheme != u"http" && scheme != u"https")
        return;
    m_environment.openURL(url);
}

void AppModel::openDataFolder()
{
    QCoro::Task<> opening = [](QPointer<AppModel> model, LibraryStoreActor* store) -> QCoro::Task<> {
        const QFuture<QString> locating = store->run([](LibraryStore& library) { return library.databaseLocation(); });
        const QString database = co_await locating;
        if (!model)
            co_return;
        const QString folder = QFileInfo(database).absolutePath();
        // A folder that cannot be made is still asked for; the desktop then says what is wrong.
        QDir().mkpath(folder);
        model->open(QUrl::fromLocalFile(folder));
    }(QPointer<AppModel>(this), &m_store);
    detach(std::move(opening));
}

void AppModel::openBackupFolder(const std::optional<QString>& path)
{
    QString folder = nonEmptyValue(path).value_or(nonEmptyValue(m_settings.backupPath).value_or(defaultBackupFolder()));
    folder = QFileInfo(UserPath::expandingTilde(folder)).absoluteFilePath();
    QDir().mkpath(folder);
    // A file standing at the path is not opened: the desktop would start a program for it.
    if (!QFileInfo(folder).isDir()) {
        AppLog::shared().write(QStringLiteral("Could not open the backup folder: ") + folder
            + QStringLiteral(" is not a folder."));
        return;
    }
    open(QUrl::fromLocalFile(folder));
}

void AppModel::openAudible()
{
    if (m_audibleAvailability.appURL()) {
        open(*m_audibleAvailability.appURL());
        return;
    }
    const QUrl storePage(QString::fromUtf8(BundleInfo::audibleStorePage), QUrl::StrictMode);
    if (storePage.isValid() && storePage.scheme() == u"https")
        open(storePage);
}

void AppModel::openQuorvelPrivacySettings()
{
    // The desktop has no pane that grants a program access to other programs' files: nothing to open.
}

std::optional<QString> AppModel::runFolderPanel(FolderPanelRequest request, const QString& startingPath)
{
    if (!m_environment.chooseFolder)
        return std::nullopt;
    request.startFolder = existingAncestor(startingPath);
    return m_environment.chooseFolder(request);
}

std::optional<QString> AppModel::chooseLocalPublishFolder(const QString& startingAt)
{
    const QString normalized = PublishingService::normalizedPublishPath(startingAt);
    return runFolderPanel(
        FolderPanelRequest { QStringLiteral("Choose the local reading website folder"),
            QStringLiteral("Quorvel writes the reading-list Markdown file to this folder."), std::nullopt, std::nullopt, {} },
        normalized.isEmpty() ? QDir::homePath() : normalized);
}

std::optional<QString> AppModel::chooseBackupFolder(const QString& startingAt)
{
    const QString folder = nonEmptyValue(startingAt).value_or(defaultBackupFolder());
    return runFolderPanel(FolderPanelRequest { QStringLiteral("Choose the Quorvel backup folder"),
                              QStringLiteral("Verified database backups will be saved in this folder."), std::nullopt, true, {} },
        UserPath::expandingTilde(folder));
}

std::optional<QString> AppModel::chooseDatabaseFolder(const QString& startingAt)
{
    const QString folder = nonEmptyValue(startingAt).value_or(QDir::cleanPath(AppDirectories::supportDirectory()));
    return runFolderPanel(
        FolderPanelRequest { QStringLiteral("Choose the Quorvel library folder"),
            QStringLiteral("Quorvel stores quorvel.db in this folder. A locally synchronized cloud folder can be shared "
                           "between Macs; close Quorvel on one Mac and allow the cloud service to finish syncing before "
                           "opening it on another."),
            QStringLiteral("Choose"), true, {} },
        UserPath::expandingTilde(folder));
}

QCoro::Task<> AppModel::grantAudibleLibraryAccess()
{
    // The panel opens beside the "Application Support" folder its message names.
    const std::optional<QString> chosen = runFolderPanel(
        FolderPanelRequest { QStringLiteral("Grant Quorvel Access to the Audible Library"),
            QStringLiteral("Select the “Application Support” folder shown here. Quorvel will only read Audible library "
                           "information."),
            QStringLiteral("Grant Access"), std::nullopt, {} },
        QDir::homePath() + QStringLiteral("/Library/Containers/com.audible.iphone/Data/Library"));
    if (!chosen || chosen->isEmpty())
        co_return;

    if (!m_environment.audibleAvailability(*chosen, std::nullopt).libraryURL()) {
        setNotice(AppNotice::error(QStringLiteral("Wrong Audible Folder"),
            QStringLiteral("Choose Audible’s “Application Support” folder. It contains the file ending in “-library.sqlite”.")));
        co_return;
    }
    const std::optional<QByteArray> bookmark = QuorvelSecurityBookmark::create(*chosen);
    if (!bookmark) {
        setNotice(AppNotice::error(accessNotSavedTitle, QStringLiteral("The chosen folder could not be bookmarked.")));
        co_return;
    }

    const QPointer<AppModel> self(this);
    const QMap<QString, QString> values { { QStringLiteral("audibleLibraryPath"), *chosen },
        { QStringLiteral("audibleLibraryBookmark"), QString::fromLatin1(bookmark->toBase64()) } };
    QString failure;
    try {
        const QFuture<void> storing = m_store.run([values](LibraryStore& library) { library.setSettings(values); });
        co_await storing;
        if (!self)
            co_return;
        // Works the Audible availability out again from the stored path and bookmark.
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return;
        showToast(QStringLiteral("Audible library access granted"), toastSeconds);
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (self)
        setNotice(AppNotice::error(accessNotSavedTitle, failure));
}
