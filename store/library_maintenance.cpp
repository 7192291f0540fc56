// Job history, the checks after an unclean end of the previous run, and the start-up sweep of
// files that an interrupted publishing run or backup left behind.
#include "library_store.h"

#include "database_error.h"
#include "session_health.h"
#include "user_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

    // Never follows a link: a link with a matching name is not one of our files.
    bool isRegularFile(const QString& name) const
    {
        struct stat info {};
        return ::fstatat(::dirfd(m_handle), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode);
    }

    // Failures are left alone: a file that stays does no harm and must not stop the start-up.
    void removeRegularFile(const QString& name) const
    {
        if (isRegularFile(name))
            ::unlinkat(::dirfd(m_handle), QFile::encodeName(name).constData(), 0);
    }

private:
    QString m_folder;
    DIR* m_handle;
};

}

void LibraryStore::recordBackgroundJob(const QuorvelJobEvent& event)
{
    requireDatabase().execute(insertJobState, { event.job.rawValue(), event.state, event.attempt, event.message });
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

    // The same folders the publishing run and the backups write to.
    QStringList stagingFolders { QDir(m_libraryDirectory).filePath(QStringLiteral("deploy")) };
    const QString publishFolder = UserPath::normalized(localPublishPath);
    if (!publishFolder.isEmpty())
        stagingFolders.append(publishFolder);
    for (const QString& folder : stagingFolders) {
        if (!QFileInfo::exists(folder))
            continue;
        FolderListing listing(folder);
        for (const QString& name : listing.names()) {
            if (isStagingFileName(name))
                listing.removeRegularFile(name);
        }
    }

    QString backupFolder = UserPath::normalized(backupPath, UserPath::OtherUsers::expand);
    if (backupFolder.isEmpty())
        backupFolder = QDir(m_libraryDirectory).filePath(QStringLiteral("Database Backups"));
    if (!QFileInfo::exists(backupFolder))
        return;
    FolderListing listing(backupFolder);
    for (const QString& marker : listing.names()) {
        if (!isBackupMarkerName(marker) || !listing.isRegularFile(marker))
            continue;
        const QString backup = marker.chopped(markerSuffix.size());
        listing.removeRegularFile(backup);
        listing.removeRegularFile(backup + manifestSuffix);
        listing.removeRegularFile(marker);
    }
}
