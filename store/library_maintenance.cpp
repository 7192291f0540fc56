// Job history, the checks after an unclean end of the previous run, and the start-up sweep of
// files that an interrupted run of the program left behind.
#include "library_store.h"

#include "app_directories.h"
#include "app_log.h"
#include "atomic_file.h"
#include "audible_snapshot_folder.h"
#include "backup_mirror.h"
#include "database_error.h"
#include "launch_cache.h"
#include "library_location.h"
#include "session_health.h"
#include "user_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString insertJobState = QStringLiteral("INSERT INTO background_job_history (job_kind, state, attempt, message)\n"
                                              "VALUES (?, ?, ?, ?)");

// The kinds the model runs; maintenance is the store's own and never left running.
constexpr QuorvelBackgroundJob::Value interruptibleJobs[] = {
    QuorvelBackgroundJob::goodreadsSync,
    QuorvelBackgroundJob::audibleSync,
    QuorvelBackgroundJob::publishing,
    QuorvelBackgroundJob::backup,
    QuorvelBackgroundJob::artwork,
};

// "Quorvel Database " + stamp + ".db", and its marker: that name + ".incomplete".
const QLatin1StringView backupPrefix("Quorvel Database ");
const QLatin1StringView backupMarkerSuffix(".db.incomplete");
const QLatin1StringView markerSuffix(".incomplete");
const QLatin1StringView manifestSuffix(".manifest.json");
// What SQLite keeps beside a database while it writes or reads it.
constexpr QLatin1StringView companionSuffixes[] = { QLatin1StringView("-journal"), QLatin1StringView("-wal"),
    QLatin1StringView("-shm") };
// The backup's own name, as the backup makes it: "Quorvel Database " + stamp + ".db".
const QString backupNamePattern
    = QStringLiteral("Quorvel Database [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\\.[0-9]{3}Z\\.db");

// A backup's manifest or SQLite companion; the first group is the backup's name.
const QRegularExpression& backupSideFilePattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(%1)(?:\\.manifest\\.json|-journal|-wal|-shm)").arg(backupNamePattern)));
    return pattern;
}

// The marker's and the manifest's temporaries, both written atomically.
const QRegularExpression& backupTemporaryPattern()
{
    static const QRegularExpression pattern
        = AtomicFile::temporaryNamePattern(backupNamePattern + QStringLiteral("\\.(?:incomplete|manifest\\.json)"));
    return pattern;
}

timespec coarseRealTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// When this process began, on the coarse clock the kernel stamps files with, so that no file
// this process makes can look older. Set while the program loads, before any file is written.
const timespec processStart = coarseRealTime();

// A temporary name changed before this process began is not one it may still be writing.
bool changedBeforeProcessStart(const struct stat& info)
{
    return info.st_mtim.tv_sec < processStart.tv_sec
        || (info.st_mtim.tv_sec == processStart.tv_sec && info.st_mtim.tv_nsec < processStart.tv_nsec);
}

// The publishing run's staging file: ".quorvel.md." + process id + ".tmp".
bool isStagingFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.quorvel\\.md\\.[0-9]+\\.tmp$"));
    return pattern.match(name).hasMatch();
}

bool isBackupMarkerName(const QString& name)
{
    return name.startsWith(backupPrefix) && name.endsWith(backupMarkerSuffix)
        && name.size() > backupPrefix.size() + backupMarkerSuffix.size();
}

QuorvelError listingError(const QString& folder, int error)
{
    return QuorvelError(QStringLiteral("Could not read the folder “%1”: %2.")
                            .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

// One open folder; names are removed relative to it, so no path is looked up twice.
class FolderListing final {
public:
    explicit FolderListing(const QString& folder)
        : m_folder(folder)
        , m_handle(::opendir(QFile::encodeName(folder).constData()))
    {
        if (!m_handle)
            throw listingError(folder, errno);
    }
    ~FolderListing() { ::closedir(m_handle); }

    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Every entry but "." and "..", hidden ones included.
    QStringList names()
    {
        QStringList result;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(m_handle);
            if (!entry) {
                if (errno != 0)
                    throw listingError(m_folder, errno);
                return result;
            }
            const QString name = QFile::decodeName(entry->d_name);
            if (name != u"." && name != u"..")
                result.append(name);
        }
    }

    // The entry itself, never what a link points to; nothing when there is none or it cannot be read.
    std::optional<struct stat> entry(const QString& name) const
    {
        struct stat info {};
        if (::fstatat(::dirfd(m_handle), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    }

    // Whether anything, a link included, stands at the name; an entry that cannot be read counts.
    bool hasEntry(const QString& name) const
    {
        struct stat info {};
        return ::fstatat(::dirfd(m_handle), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            || errno != ENOENT;
    }

    // Never follows a link: a link with a matching name is not one of our files.
    bool isRegularFile(const QString& name) const
    {
        const std::optional<struct stat> info = entry(name);
        return info && S_ISREG(info->st_mode);
    }

    // Failures are left alone: a file that stays does no harm and must not stop the start-up.
    void removeRegularFile(const QString& name) const
    {
        if (isRegularFile(name))
            ::unlinkat(::dirfd(m_handle), QFile::encodeName(name).constData(), 0);
    }

    // A temporary file an earlier process left: only a regular file changed before this one began.
    void removeEarlierTemporaryFile(const QString& name) const
    {
        const std::optional<struct stat> info = entry(name);
        if (info && S_ISREG(info->st_mode) && changedBeforeProcessStart(*info))
            ::unlinkat(::dirfd(m_handle), QFile::encodeName(name).constData(), 0);
    }

    // What a folder may hold to be removed: anything but folders, or regular files only.
    enum class Content { noFolders, onlyRegularFiles };

    // A temporary folder an earlier process of this user left, with the files in it. A link is
    // never followed, and a folder that holds a folder is not one we made: it stays. With
    // onlyRegularFiles, a folder holding anything else stays whole.
    void removeEarlierTemporaryFolder(const QString& name, Content content = Content::noFolders) const
    {
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::openat(::dirfd(m_handle), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !changedBeforeProcessStart(info)) {
            ::close(fd);
            return;
        }
        DIR* folder = ::fdopendir(fd);
        if (!folder) {
            ::close(fd);
            return;
        }
        QList<QByteArray> files;
        while (const dirent* item = ::readdir(folder)) {
            const QByteArray itemName(item->d_name);
            if (itemName == "." || itemName == "..")
                continue;
            struct stat itemInfo {};
            const bool known = ::fstatat(fd, itemName.constData(), &itemInfo, AT_SYMLINK_NOFOLLOW) == 0;
            if (content == Content::onlyRegularFiles && !(known && S_ISREG(itemInfo.st_mode))) {
                ::closedir(folder);
                return;
            }
            if (known && !S_ISDIR(itemInfo.st_mode))
                files.append(itemName);
        }
        for (const QByteArray& file : files)
            ::unlinkat(fd, file.constData(), 0);
        ::closedir(folder);
        ::unlinkat(::dirfd(m_handle), encoded.constData(), AT_REMOVEDIR);
    }

private:
    QString m_folder;
    DIR* m_handle;
};

// Sweeps a folder that may not exist or be readable without stopping the start-up: an unreadable
// folder keeps its leftovers, which the library does not depend on. A folder the user chose gets a
// log line, so that a backup or publish failing there later has its cause on record.
enum class Unreadable { skip, log };

template<typename Sweep>
void sweepListing(const QString& folder, Unreadable unreadable, Sweep sweep)
{
    if (!QFileInfo::exists(folder))
        return;
    try {
        FolderListing listing(folder);
        sweep(listing);
    } catch (const QuorvelError& error) {
        if (unreadable == Unreadable::log)
            AppLog::shared().write(QStringLiteral("Skipped the start-up clean-up: ") + error.description());
    }
}

template<typename Sweep>
void sweepIfReadable(const QString& folder, Sweep sweep, Unreadable unreadable = Unreadable::skip)
{
    sweepListing(folder, unreadable, [&sweep](FolderListing& listing) {
        for (const QString& name : listing.names())
            sweep(listing, name);
    });
}

// Backups a crash cut short, with their manifests and companions, and side files left alone.
void removeInterruptedBackups(FolderListing& listing)
{
    const QStringList names = listing.names();
    for (const QString& marker : names) {
        if (!isBackupMarkerName(marker) || !listing.isRegularFile(marker))
            continue;
        // The marker goes last, so a sweep cut short is finished by the next one.
        const QString backup = marker.chopped(markerSuffix.size());
        listing.removeRegularFile(backup);
        for (const QLatin1StringView suffix : companionSuffixes)
            listing.removeRegularFile(backup + suffix);
        listing.removeRegularFile(backup + manifestSuffix);
        listing.removeRegularFile(marker);
    }
    // A manifest left alone (its backup gone by other means than a rotation, which removes the
    // manifest first), or companions whose backup an undone copy or verification removed, belong
    // to nothing; a finished backup keeps its own.
    for (const QString& name : names) {
        const QRegularExpressionMatch side = backupSideFilePattern().match(name);
        if (side.hasMatch() && !listing.hasEntry(side.captured(1)))
            listing.removeRegularFile(name);
        else if (backupTemporaryPattern().match(name).hasMatch())
            listing.removeEarlierTemporaryFile(name);
    }
}

// Temporary files of atomic writes that the end of a process cut short, beside the files the
// program writes atomically outside the backup folder. The credentials file's may hold a secret.
void removeEarlierAtomicWriteTemporaries(const QString& libraryDirectory, const QString& credentialsPath,
    const QString& lineageDirectory)
{
    const QString supportDirectory = AppDirectories::supportDirectory();
    const auto literal = [](const QString& name) { return QRegularExpression::escape(name); };
    const auto folderOf = [](const QString& path) { return QFileInfo(path).absolutePath(); };
    const auto nameOf = [](const QString& path) { return QFileInfo(path).fileName(); };

    QMap<QString, QStringList> fileNamesByFolder;
    const auto add = [&fileNamesByFolder](const QString& folder, const QString& fileNamePattern) {
        fileNamesByFolder[QDir::cleanPath(folder)].append(fileNamePattern);
    };
    const QString logPath = AppLog::logPath();
    add(folderOf(logPath), literal(nameOf(logPath)));
    const QString locationPath = QuorvelLibraryLocation::recordPath();
    add(folderOf(locationPath), literal(nameOf(locationPath)));
    add(supportDirectory, literal(QuorvelLaunchCache::preferencesFileName));
    add(supportDirectory, literal(QuorvelLaunchCache::libraryFileName));
    add(supportDirectory, literal(QStringLiteral("Session State.json")));
    add(folderOf(credentialsPath), literal(nameOf(credentialsPath)));
    add(lineageDirectory, QStringLiteral("[0-9a-f]{64}\\.json"));
    add(libraryDirectory, literal(QStringLiteral("Quorvel Import.txt")));
    for (const QString& base : { libraryDirectory, supportDirectory }) {
        const QString deploy = QDir(base).filePath(QStringLiteral("deploy"));
        add(deploy, literal(QStringLiteral(".site-id")));
        add(deploy, literal(QStringLiteral("index.html")));
    }

    for (auto it = fileNamesByFolder.cbegin(); it != fileNamesByFolder.cend(); ++it) {
        const QRegularExpression pattern = AtomicFile::temporaryNamePattern(it.value().join(u'|'));
        sweepIfReadable(it.key(), [&pattern](const FolderListing& listing, const QString& name) {
            if (pattern.match(name).hasMatch())
                listing.removeEarlierTemporaryFile(name);
        });
    }
}

// A mirror copy that a kill cut short; the mirror's own pass only removes them at the next backup.
void removeEarlierMirrorTemporaries()
{
    const std::optional<QString> mirror = backupMirrorFolder();
    if (!mirror)
        return;
    const QRegularExpression pattern
        = AtomicFile::temporaryNamePattern(backupNamePattern + QStringLiteral("(?:\\.manifest\\.json)?"));
    sweepIfReadable(*mirror, [&pattern](const FolderListing& listing, const QString& name) {
        if (pattern.match(name).hasMatch())
            listing.removeEarlierTemporaryFile(name);
    });
}

// Lock folders moved aside by a takeover or a release that a kill cut short before the delete.
void removeEarlierMovedAsideLocks(const QString& libraryDirectory)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:Abandoned|Released) [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    sweepIfReadable(QDir(libraryDirectory).filePath(QStringLiteral(".Quorvel Locks")),
        [](const FolderListing& listing, const QString& name) {
            if (pattern.match(name).hasMatch())
                listing.removeEarlierTemporaryFolder(name, FolderListing::Content::onlyRegularFiles);
        });
}

// Copies of the Audible library that an import cut short left in the temporary folder.
void removeEarlierAudibleSnapshots()
{
    sweepIfReadable(QDir::tempPath(), [](const FolderListing& listing, const QString& name) {
        if (AudibleSnapshotFolder::isName(name))
            listing.removeEarlierTemporaryFolder(name);
    });
}

}

void LibraryStore::recordBackgroundJob(const QuorvelJobEvent& event)
{
    requireWritableDatabase().execute(insertJobState, { event.job.rawValue(), event.state, event.attempt, event.message });
}

void LibraryStore::runPostCrashChecks(SQLiteDatabase& database)
{
    if (!database.integrityCheck())
        throw DatabaseError::open(QStringLiteral("The library failed its post-crash integrity check."));
    markInterruptedJobs(database);
    database.execute(QStringLiteral("INSERT INTO background_job_history (job_kind, state, attempt, message) "
                                    "VALUES ('maintenance', 'succeeded', 1, 'Post-crash recovery checks completed')"));
}

void LibraryStore::markInterruptedJobs(SQLiteDatabase& database)
{
    for (const QuorvelBackgroundJob job : interruptibleJobs) {
        const QString kind = job.rawValue();
        const SQLiteRows latest = database.query(QStringLiteral("SELECT state, attempt FROM background_job_history\n"
                                                                "WHERE job_kind = ? ORDER BY id DESC LIMIT 1"),
            { kind });
        if (latest.isEmpty())
            continue;
        const QString state = latest.first().string(u"state");
        if (state != u"running" && state != u"retrying")
            continue;
        const SQLiteValue& attempt = latest.first().value(u"attempt");
        const qint64 attemptNumber = attempt.type() == SQLiteValue::Type::integer ? *attempt.intValue() : 1;
        database.execute(QStringLiteral("INSERT INTO background_job_history (job_kind, state, attempt, message)\n"
                                        "VALUES (?, 'interrupted', ?, 'The previous Quorvel session ended before "
                                        "this operation completed.')"),
            { kind, attemptNumber });
    }
}

void LibraryStore::cleanStaleTemporaryFiles(SQLiteDatabase& database)
{
    QString localPublishPath;
    QString backupPath;
    const SQLiteRows rows = database.query(
        QStringLiteral("SELECT key, value FROM settings WHERE key IN ('localPublishPath', 'backupPath')"));
    for (const SQLiteRow& row : rows) {
        const QString key = row.string(u"key");
        if (key == u"localPublishPath")
            localPublishPath = row.string(u"value");
        else if (key == u"backupPath")
            backupPath = row.string(u"value");
    }

    removeEarlierAtomicWriteTemporaries(m_libraryDirectory, m_credentialStore.path(), m_cloudLineageStore.directory());
    removeEarlierAudibleSnapshots();
    removeEarlierMirrorTemporaries();
    removeEarlierMovedAsideLocks(m_libraryDirectory);

    // The same folders the publishing run and the backups write to.
    QStringList stagingFolders { QDir(m_libraryDirectory).filePath(QStringLiteral("deploy")) };
    const QString publishFolder = UserPath::normalized(localPublishPath);
    if (!publishFolder.isEmpty())
        stagingFolders.append(publishFolder);
    for (const QString& folder : stagingFolders) {
        sweepIfReadable(folder, [](const FolderListing& listing, const QString& name) {
            if (isStagingFileName(name))
                listing.removeRegularFile(name);
        }, Unreadable::log);
    }

    QString backupFolder = UserPath::normalized(backupPath, UserPath::OtherUsers::expand);
    if (backupFolder.isEmpty())
        backupFolder = QDir(m_libraryDirectory).filePath(QStringLiteral("Database Backups"));
    sweepListing(backupFolder, Unreadable::log, [](FolderListing& listing) { removeInterruptedBackups(listing); });
}
