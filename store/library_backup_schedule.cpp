// What happens around each backup: trimming a backup folder to its limit, the mirror in the
// cloud drive, and the check that decides when a scheduled backup is due.

#include "library_store.h"

#include "app_log.h"
#include "atomic_file.h"
#include "backup_mirror.h"
#include "date_parser.h"
#include "folder_sync.h"
#include "private_folder.h"
#include "quorvel_error.h"
#include "string_extensions.h"
#include "user_path.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const QLatin1StringView backupPrefix("Quorvel Database ");
const QLatin1StringView backupExtension(".db");
const QLatin1StringView manifestSuffix(".manifest.json");

constexpr qint64 secondsPerDay = 86'400;
constexpr qint64 longestIntervalDays = 365;
constexpr qint64 nanosecondsPerMinute = 60'000'000'000;
// Dated further ahead than this, a backup was made while the clock ran fast; less is a file
// system's clock a little off from this machine's.
constexpr qint64 aheadMarginNanoseconds = 10 * nanosecondsPerMinute;
// A mirror copy in flight is written to all the time; one untouched this long was cut short.
constexpr qint64 staleTemporaryNanoseconds = 60 * nanosecondsPerMinute;

qint64 nowNanoseconds()
{
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000;
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QuorvelError listingError(const QString& folder, int error)
{
    return QuorvelError(QStringLiteral("Could not read the folder “%1”: %2.").arg(folder, systemMessage(error)));
}

struct FolderEntry {
    QString name;
    QString path;
    qint64 modifiedNanoseconds;
};

// The regular files of a folder, hidden ones included, with their modification times. Links
// are left out: a link is never a file the program made, whatever its name.
QList<FolderEntry> regularFiles(const QString& folder)
{
    DIR* handle = ::opendir(QFile::encodeName(folder).constData());
    if (!handle)
        throw listingError(folder, errno);
    QList<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (!entry) {
            const int error = errno;
            ::closedir(handle);
            if (error != 0)
                throw listingError(folder, error);
            return entries;
        }
        struct stat info { };
        if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        entries.append({ name, QDir(folder).filePath(name),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec) });
    }
}

bool isBackupName(const QString& name)
{
    return name.startsWith(backupPrefix) && name.endsWith(backupExtension);
}

// Hidden names never start with the backup prefix, so they are skipped here too.
QList<FolderEntry> backupFiles(const QString& folder)
{
    QList<FolderEntry> backups = regularFiles(folder);
    backups.removeIf([](const FolderEntry& entry) { return !isBackupName(entry.name); });
    return backups;
}

QString configuredBackupFolder(const QString& backupPath, const QString& libraryDirectory)
{
    const QString configured = UserPath::normalized(backupPath, UserPath::OtherUsers::expand);
    return configured.isEmpty() ? QDir(libraryDirectory).filePath(QStringLiteral("Database Backups")) : configured;
}

// A copy in flight in the mirror: "." + the file's name + "." + 16 hex digits + ".tmp".
bool isMirrorTemporaryName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.Quorvel Database .*\\.db(\\.manifest\\.json)?\\.[0-9a-f]{16}\\.tmp$"));
    return pattern.match(name).hasMatch();
}

// Copies left by a mirror that was cut short; failures are left alone, a stray file does no harm.
// Another computer may be copying its backup into the same folder right now: only copies that
// nobody has written to for a long while are swept.
void removeMirrorTemporaries(const QString& folder)
{
    const qint64 staleBefore = nowNanoseconds() - staleTemporaryNanoseconds;
    for (const FolderEntry& entry : regularFiles(folder)) {
        if (isMirrorTemporaryName(entry.name) && entry.modifiedNanoseconds < staleBefore)
            ::unlink(QFile::encodeName(entry.path).constData());
    }
}

// Copies the file into the folder under a hidden name and renames it into place, so the folder
// never holds a cut-off file under a backup's name, even after a crash or with the disk full.
void copyIntoFolder(const QString& source, const QString& folder)
{
    const QString name = QFileInfo(source).fileName();
    const QByteArray target = QFile::encodeName(QDir(folder).filePath(name));
    const QByteArray temporary = QFile::encodeName(QDir(folder).filePath(QLatin1Char('.') + name
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))));
    const auto failure = [&](int error) {
        return QuorvelError(QStringLiteral("Could not copy “%1”: %2.").arg(name, systemMessage(error)));
    };

    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        throw failure(errno);
    const int output = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (output < 0) {
        const int error = errno;
        ::close(input);
        throw failure(error);
    }

    int error = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::read(input, buffer.data(), size_t(buffer.size()));
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 || (length > 0 && !AtomicFile::writeAll(output, buffer.constData(), length))) {
            error = errno;
            break;
        }
        if (length == 0)
            break;
    }
    if (error == 0 && DurabilityCalls::current().fsync(output) != 0)
        error = errno;
    if (::close(output) != 0 && error == 0)
        error = errno;
    ::close(input);
    if (error == 0 && DurabilityCalls::current().rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        throw failure(error);
    }
    FolderSync::syncFolder(folder);
}

// The scheduled-backup interval in seconds.
qint64 backupIntervalSeconds(const QString& daysText, const QString& minutesText)
{
    return LibraryStore::backupIntervalDays(daysText, minutesText) * secondsPerDay;
}

}

int LibraryStore::backupIntervalDays(const std::optional<QString>& daysText, const std::optional<QString>& minutesText)
{
    // An empty or unreadable day count is no day count: the legacy minutes decide.
    if (daysText) {
        if (const std::optional<qint64> days = SQLiteValue::text(*daysText).intValue())
            return int(std::clamp(*days, qint64(1), longestIntervalDays));
    }
    if (minutesText) {
        if (const std::optional<qint64> minutes = SQLiteValue::text(*minutesText).intValue()) {
            const double rounded = std::ceil(double(*minutes) / 1440.0);
            return rounded < 1 ? 1 : rounded > double(longestIntervalDays) ? int(longestIntervalDays) : int(rounded);
        }
    }
    return 1;
}

void LibraryStore::rotateBackups(const QString& folder, int limit, const QString& madeNow)
{
    QList<FolderEntry> backups = backupFiles(folder);
    // A backup dated ahead of now was made while the clock ran fast, before any dated rightly
    // since: it ranks below them, so it never keeps a slot from a newer one.
    const qint64 aheadAfter = nowNanoseconds() + aheadMarginNanoseconds;
    const auto rank = [aheadAfter](const FolderEntry& entry) {
        return std::pair(entry.modifiedNanoseconds <= aheadAfter, entry.modifiedNanoseconds);
    };
    std::stable_sort(backups.begin(), backups.end(),
        [&rank](const FolderEntry& left, const FolderEntry& right) { return rank(left) > rank(right); });
    // The backup just made counts as the newest, whatever the dates of the others.
    const auto made = std::find_if(
        backups.begin(), backups.end(), [&madeNow](const FolderEntry& entry) { return entry.name == madeNow; });
    if (made != backups.end())
        std::rotate(backups.begin(), made, made + 1);
    for (qsizetype index = std::max(limit, 0); index < backups.size(); ++index) {
        const QString& path = backups[index].path;
        // The manifest goes first: a rotation cut short between the two leaves a backup, which the
        // next rotation counts and removes, never a manifest alone, which nothing may sweep from the
        // mirror (another computer may still be bringing its backup there).
        DurabilityCalls::current().unlink(QFile::encodeName(path + manifestSuffix).constData());
        if (DurabilityCalls::current().unlink(QFile::encodeName(path).constData()) != 0)
            throw QuorvelError(QStringLiteral("Could not remove “%1”: %2.").arg(path, systemMessage(errno)));
    }
}

void LibraryStore::copyBackupToICloudIfAvailable(
    const QString& backupPath, const QString& manifestPath, int limit) noexcept
{
    try {
        const std::optional<QString> mirror = backupMirrorFolder();
        if (!mirror)
            return;
        try {
            const QString& folder = *mirror;
            makePrivateFolder(folder);
            removeMirrorTemporaries(folder);
            copyIntoFolder(backupPath, folder);
            copyIntoFolder(manifestPath, folder);
            rotateBackups(folder, limit, QFileInfo(backupPath).fileName());
        } catch (const QuorvelError& error) {
            AppLog::shared().write(
                QStringLiteral("Could not copy a database backup to iCloud: ") + error.description());
        } catch (const std::exception& error) {
            AppLog::shared().write(
                QStringLiteral("Could not copy a database backup to iCloud: ") + QString::fromLocal8Bit(error.what()));
        }
    } catch (...) {
        // Out of memory while reporting: the local backup is complete, and that is what counts.
    }
}

std::optional<QDateTime> LibraryStore::latestBackupDate()
{
    const QString folder = configuredBackupFolder(setting(QStringLiteral("backupPath")), m_libraryDirectory);
    if (!QFileInfo::exists(folder))
        return std::nullopt;
    const QList<FolderEntry> backups = backupFiles(folder);
    if (backups.isEmpty())
        return std::nullopt;
    const auto newest
        = std::max_element(backups.begin(), backups.end(), [](const FolderEntry& left, const FolderEntry& right) {
              return left.modifiedNanoseconds < right.modifiedNanoseconds;
          });
    return QDateTime::fromMSecsSinceEpoch(newest->modifiedNanoseconds / 1'000'000, Qt::UTC);
}

std::optional<QString> LibraryStore::backUpDatabaseIfDue()
{
    const qint64 interval = backupIntervalSeconds(
        setting(QStringLiteral("backupIntervalDays")), setting(QStringLiteral("backupIntervalMinutes")));
    const std::optional<QDateTime> stored = DateParser::date(setting(QStringLiteral("lastBackupAt")));
    const std::optional<QDateTime> last = stored ? stored : latestBackupDate();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A time ahead of now means the clock was fast then or went back since: waiting for it could
    // stop the backups for as long, so one is due at once, and the backup rewrites the time.
    if (!last || *last > now || last->msecsTo(now) >= interval * 1000)
        return backUpDatabase();
    if (!stored)
        setSetting(QStringLiteral("lastBackupAt"), DateParser::isoWithFractional().string(*last));
    return std::nullopt;
}
