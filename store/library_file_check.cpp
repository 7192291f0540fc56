#include "library_file_check.h"

#include "database_error.h"
#include "quorvel_error.h"
#include "sqlite_database.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <utility>

namespace {

// FUSE (sshfs, bindfs) gives a path one inode number whatever file the far side holds there, and
// an open descriptor reports the size of whatever now has the name.
bool isUserSpaceFileSystem(const QString& path)
{
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs found { };
    return ::statfs(QFile::encodeName(path).constData(), &found) == 0 && found.f_type == fuseMagic;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The same point of the same history, whenever it was read.
bool sameHistory(const QuorvelCloudLineage& one, const QuorvelCloudLineage& other) noexcept
{
    return one.libraryUUID == other.libraryUUID && one.generation == other.generation
        && one.lineageToken == other.lineageToken;
}

// Enough for the commits between two checkpoints many times over.
constexpr qsizetype ownHistoriesKept = 4096;

// With a rollback journal, the main file alone holds what the connection reads once a commit ends.
bool keepsNoLog(SQLiteDatabase& database) noexcept
{
    try {
        return database.scalar(QStringLiteral("PRAGMA journal_mode")) != SQLiteValue(QStringLiteral("wal"));
    } catch (...) {
        return false;
    }
}

}

LibraryFileCheck::LibraryFileCheck(LineageReader readLineage)
    : m_readLineage(std::move(readLineage))
{
}

void LibraryFileCheck::follow(SQLiteDatabase& database, const std::optional<QuorvelCloudLineage>& recorded)
{
    // A connection followed before may be gone already (a relocation closes it): it is left alone.
    m_database = &database;
    m_known = recorded;
    m_place = placeOf(database);
    m_mainFileAlone = keepsNoLog(database);
    m_stamp.reset();
    m_mainFileKnown.reset();
    m_own.clear();
    m_ownCommitUnread = false;
    // What the connection reads now was seen at open, unless it is not the recorded history (or it
    // going on): then the first judgement finds it.
    QuorvelCloudLineage current;
    if (!readLineage(database, current)
        && (!recorded || QuorvelCloudLineage::compare(*recorded, current) == QuorvelCloudLineage::Change::forward))
        m_known = current;
    stampMainFile(database.path());
    if (m_known)
        noteOwn(*m_known);
    observe(database);
    if (m_ownWrite)
        m_ownWrite(database);
}

void LibraryFileCheck::followReopened(SQLiteDatabase& fresh)
{
    if (m_database)
        m_database->setCommitObserver({});
    m_database = &fresh;
    m_place = placeOf(fresh);
    m_mainFileAlone = keepsNoLog(fresh);
    stampMainFile(fresh.path());
    observe(fresh);
    if (m_ownWrite)
        m_ownWrite(fresh);
}

void LibraryFileCheck::observe(SQLiteDatabase& database)
{
    // The own-write handler writes the log into the file, between marks of it.
    if (m_ownWrite)
        database.leaveCheckpointsToOwner();
    database.setCommitObserver([this, &database] {
        // First, so that the stamp is taken after any checkpoint it runs.
        if (m_ownWrite)
            m_ownWrite(database);
        remember(database);
    });
}

bool LibraryFileCheck::follows(const SQLiteDatabase& database) const noexcept
{
    return m_database == &database && database.hasCommitObserver();
}

void LibraryFileCheck::stopFollowing() noexcept
{
    if (m_database)
        m_database->setCommitObserver({});
    m_database = nullptr;
    m_known.reset();
    m_place.reset();
    m_stamp.reset();
    m_mainFileKnown.reset();
    m_mainFileAlone = false;
    m_own.clear();
    m_ownCommitUnread = false;
}

bool LibraryFileCheck::acceptsProgressOfOthers(bool othersMayHaveWritten) const noexcept
{
    return othersMayHaveWritten || m_ownCommitUnread;
}

bool LibraryFileCheck::wroteOrSaw(const QuorvelCloudLineage& lineage) const noexcept
{
    const auto same = [&](const QuorvelCloudLineage& known) { return sameHistory(known, lineage); };
    return (m_known && same(*m_known)) || (m_mainFileKnown && same(*m_mainFileKnown))
        || std::any_of(m_own.cbegin(), m_own.cend(), same);
}

bool LibraryFileCheck::knowsToken(const QString& token) const noexcept
{
    const auto same = [&](const QuorvelCloudLineage& known) { return known.lineageToken == token; };
    return (m_known && same(*m_known)) || (m_mainFileKnown && same(*m_mainFileKnown))
        || std::any_of(m_own.cbegin(), m_own.cend(), same);
}

bool LibraryFileCheck::isOwnHistory(const SQLiteDatabase& database, const QuorvelCloudLineage& lineage) const
{
    if (wroteOrSaw(lineage))
        return true;
    // Another connection's commits are this process's history only back to one this store wrote or
    // saw: one made on top of what another writer put in the file carries that writer's history.
    QString token = lineage.lineageToken;
    for (qsizetype step = 0; step < ownHistoriesKept; ++step) {
        const std::optional<QString> replaced = database.lineageReplacedByProcess(token);
        if (!replaced || replaced->isEmpty())
            return false;
        if (knowsToken(*replaced))
            return true;
        token = *replaced;
    }
    return false;
}

void LibraryFileCheck::noteOwn(const QuorvelCloudLineage& lineage)
{
    if (!m_own.isEmpty() && sameHistory(m_own.constLast(), lineage))
        return;
    if (m_own.size() >= ownHistoriesKept)
        m_own.removeFirst();
    m_own.append(lineage);
}

void LibraryFileCheck::acceptMainFile(const QuorvelCloudLineage& lineage)
{
    m_mainFileKnown = lineage;
    m_own.removeIf([&](const QuorvelCloudLineage& own) { return own.generation < lineage.generation; });
}

void LibraryFileCheck::remember(SQLiteDatabase& database) noexcept
{
    try {
        m_known = m_readLineage(database);
        noteOwn(*m_known);
    } catch (...) {
        // The next judgement takes the history it reads for this commit's, and the main file is read alone.
        m_ownCommitUnread = true;
        stampMainFile(database.path());
        return;
    }
    stampMainFile(database.path(), m_mainFileAlone ? m_known : std::nullopt);
}

std::optional<LibraryFileCheck::FileStamp> LibraryFileCheck::stampOf(const QString& databasePath)
{
    struct stat found { };
    if (::stat(QFile::encodeName(databasePath).constData(), &found) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileStamp { qint64(found.st_size), nanoseconds(found.st_mtim), nanoseconds(found.st_ctim) };
}

void LibraryFileCheck::stampMainFile(
    const QString& databasePath, const std::optional<QuorvelCloudLineage>& heldAlone) noexcept
{
    const std::optional<FileStamp> stamp = stampOf(databasePath);
    if (heldAlone) {
        m_stamp = stamp;
        m_mainFileKnown.reset();
        if (stamp)
            acceptMainFile(*heldAlone);
        return;
    }
    // In WAL mode the main file changes only when a checkpoint runs, so it is seldom read again.
    if (stamp && stamp == m_stamp && m_mainFileKnown)
        return;
    m_stamp = stamp;
    m_mainFileKnown.reset();
    try {
        QuorvelCloudLineage alone;
        if (stamp && !readLineage(*SQLiteDatabase::openAsItLies(databasePath), alone))
            acceptMainFile(alone);
    } catch (...) {
        // Then a later change of the file is judged by the connection's history alone.
    }
}

std::optional<LibraryFileCheck::Finding> LibraryFileCheck::readLineage(
    SQLiteDatabase& database, QuorvelCloudLineage& lineage) const
{
    try {
        lineage = m_readLineage(database);
    } catch (const DatabaseError& error) {
        return Finding { Verdict::unreadable, error.message() };
    } catch (const QuorvelError& error) {
        return Finding { Verdict::unreadable, error.description() };
    }
    return std::nullopt;
}

LibraryFileCheck::Finding LibraryFileCheck::judgeChangedInPlace(
    const SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    QuorvelCloudLineage alone;
    std::optional<Finding> unread;
    try {
        unread = readLineage(*SQLiteDatabase::openAsItLies(databasePath), alone);
    } catch (const DatabaseError& error) {
        unread = Finding { Verdict::unreadable, error.message() };
    }
    if (unread) {
        // Unless it could not be read alone before either (all of it still in the log).
        if (m_mainFileKnown)
            return *unread;
    } else if (m_mainFileKnown) {
        // Anyone's checkpoint or commit only moves it forward from what it held.
        if (QuorvelCloudLineage::compare(*m_mainFileKnown, alone) != QuorvelCloudLineage::Change::forward)
            return { Verdict::writtenOver, {} };
    } else if (m_known && alone.libraryUUID != m_known->libraryUUID) {
        return { Verdict::writtenOver, {} };
    }
    // Only this process's own commits come into it while no one else may write.
    if (!unread && m_known && !acceptsProgressOfOthers(othersMayHaveWritten) && !isOwnHistory(database, alone))
        return { Verdict::writtenOver, {} };
    // A checkpoint brings the log's commits into it up to the last one written: a file that moved on
    // to one of this store's own histories but stopped behind what the connection last read is an
    // older copy written in (a backup restored over the open file), which the next checkpoint would
    // write over again.
    if (!unread && m_known && m_mainFileKnown && !acceptsProgressOfOthers(othersMayHaveWritten)
        && !sameHistory(alone, *m_mainFileKnown) && !sameHistory(alone, *m_known)
        && QuorvelCloudLineage::compare(alone, *m_known) == QuorvelCloudLineage::Change::forward)
        return { Verdict::writtenOver, {} };
    m_stamp = stampOf(databasePath);
    m_mainFileKnown.reset();
    if (!unread)
        acceptMainFile(alone);
    return {};
}

std::optional<LibraryFileCheck::Place> LibraryFileCheck::placeOf(const SQLiteDatabase& database)
{
    struct stat folder { };
    if (database.fileHasMoved() || ::stat(QFile::encodeName(QFileInfo(database.path()).path()).constData(), &folder) != 0)
        return std::nullopt;
    return Place { folder.st_dev, folder.st_ino };
}

LibraryFileCheck::Finding LibraryFileCheck::judgeFile(
    SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    const QString folderPath = QFileInfo(databasePath).path();
    struct stat folder { };
    if (::stat(QFile::encodeName(folderPath).constData(), &folder) != 0)
        return { Verdict::unreachable, systemReason(errno) };
    if (!S_ISDIR(folder.st_mode))
        return { Verdict::unreachable, systemReason(ENOTDIR) };
    // What was mounted on the folder went away: the folder found is the one underneath, or another.
    const bool otherFolder
        = m_place && (folder.st_dev != m_place->folderDevice || folder.st_ino != m_place->folderInode);

    struct stat found { };
    if (::stat(QFile::encodeName(databasePath).constData(), &found) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            return { Verdict::unreachable, systemReason(error) };
        if (otherFolder)
            return { Verdict::unreachable, QStringLiteral("“%1” is no longer connected").arg(folderPath) };
        // The file went from the folder it was opened in.
        return { Verdict::replaced, {} };
    }
    if (m_place && folder.st_dev != m_place->folderDevice)
        return { Verdict::remounted, {} };
    if (database.fileHasMoved())
        return { Verdict::replaced, {} };
    const std::optional<qint64> openSize = database.openFileSize();
    // A descriptor that no longer reads belongs to a share that went away and is back on the same device.
    if (!openSize && m_place)
        return { Verdict::remounted, {} };
    // One inode number per path: a file replaced on the server differs in what it holds.
    if (openSize && *openSize != qint64(found.st_size))
        return { Verdict::replaced, {} };
    if (isUserSpaceFileSystem(databasePath) && database.pathReadsAsOpenFile(QStringLiteral("library_metadata")) == false)
        return { Verdict::replaced, {} };
    if (m_stamp && stampOf(databasePath) != m_stamp)
        return judgeChangedInPlace(database, databasePath, othersMayHaveWritten);
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judge(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    if (const Finding file = judgeFile(database, databasePath, othersMayHaveWritten); file.verdict != Verdict::same)
        return file;
    QuorvelCloudLineage current;
    if (const std::optional<Finding> unread = readLineage(database, current))
        return *unread;
    if (m_known && QuorvelCloudLineage::compare(*m_known, current) != QuorvelCloudLineage::Change::forward)
        return { Verdict::writtenOver, {} };
    // No one else may write while this copy holds the library: a history that neither this store
    // nor another connection of this process wrote (on what this store wrote or saw) came over the
    // file, even one further on.
    if (m_known && !acceptsProgressOfOthers(othersMayHaveWritten) && !sameHistory(*m_known, current)
        && !isOwnHistory(database, current))
        return { Verdict::writtenOver, {} };
    if (m_known && othersMayHaveWritten && !sameHistory(*m_known, current))
        return { Verdict::changedElsewhere, {} };
    m_known = current;
    noteOwn(current);
    m_ownCommitUnread = false;
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judgeReopened(SQLiteDatabase& fresh, bool othersMayHaveWritten)
{
    // Judged where it was found, while the followed connection keeps its own place.
    const std::optional<Place> followed = std::exchange(m_place, placeOf(fresh));
    const Finding finding = judge(fresh, fresh.path(), othersMayHaveWritten);
    m_place = followed;
    return finding;
}
