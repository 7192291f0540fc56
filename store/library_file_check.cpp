#include "library_file_check.h"

#include "database_error.h"
#include "quorvel_error.h"
#include "sqlite_database.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    m_stamp.reset();
    m_mainFileKnown.reset();
    if (!m_known)
        remember(database);
    else
        stampMainFile(database.path());
    database.setCommitObserver([this, &database] { remember(database); });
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
    m_stamp.reset();
    m_mainFileKnown.reset();
}

void LibraryFileCheck::remember(SQLiteDatabase& database) noexcept
{
    try {
        m_known = m_readLineage(database);
    } catch (...) {
        // The next judgement compares with the last history read.
    }
    stampMainFile(database.path());
}

std::optional<LibraryFileCheck::FileStamp> LibraryFileCheck::stampOf(const QString& databasePath)
{
    struct stat found { };
    if (::stat(QFile::encodeName(databasePath).constData(), &found) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileStamp { qint64(found.st_size), nanoseconds(found.st_mtim), nanoseconds(found.st_ctim) };
}

void LibraryFileCheck::stampMainFile(const QString& databasePath) noexcept
{
    const std::optional<FileStamp> stamp = stampOf(databasePath);
    // In WAL mode the main file changes only when a checkpoint runs, so it is seldom read again.
    if (stamp && stamp == m_stamp && m_mainFileKnown)
        return;
    m_stamp = stamp;
    m_mainFileKnown.reset();
    try {
        QuorvelCloudLineage alone;
        if (stamp && !readLineage(*SQLiteDatabase::openMainFileAlone(databasePath), alone))
            m_mainFileKnown = alone;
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

LibraryFileCheck::Finding LibraryFileCheck::judgeChangedInPlace(const QString& databasePath)
{
    QuorvelCloudLineage alone;
    std::optional<Finding> unread;
    try {
        unread = readLineage(*SQLiteDatabase::openMainFileAlone(databasePath), alone);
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
    m_stamp = stampOf(databasePath);
    m_mainFileKnown = unread ? std::nullopt : std::optional(alone);
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judgeFile(const SQLiteDatabase& database, const QString& databasePath)
{
    struct stat found { };
    if (::stat(QFile::encodeName(databasePath).constData(), &found) != 0) {
        const int error = errno;
        // The file went from a folder that is still there; a folder gone with it is a disk or
        // share that is not there now.
        if ((error == ENOENT || error == ENOTDIR) && QFileInfo(QFileInfo(databasePath).path()).isDir())
            return { Verdict::replaced, {} };
        return { Verdict::unreachable, systemReason(error) };
    }
    if (database.fileHasMoved())
        return { Verdict::replaced, {} };
    // One inode number per path: a file replaced on the server differs in what it holds.
    const std::optional<qint64> openSize = database.openFileSize();
    if (openSize && *openSize != qint64(found.st_size))
        return { Verdict::replaced, {} };
    if (m_stamp && stampOf(databasePath) != m_stamp)
        return judgeChangedInPlace(databasePath);
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judge(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    if (const Finding file = judgeFile(database, databasePath); file.verdict != Verdict::same)
        return file;
    QuorvelCloudLineage current;
    if (const std::optional<Finding> unread = readLineage(database, current))
        return *unread;
    if (m_known && QuorvelCloudLineage::compare(*m_known, current) != QuorvelCloudLineage::Change::forward)
        return { Verdict::writtenOver, {} };
    if (m_known && othersMayHaveWritten
        && (m_known->generation != current.generation || m_known->lineageToken != current.lineageToken))
        return { Verdict::changedElsewhere, {} };
    m_known = current;
    return {};
}
