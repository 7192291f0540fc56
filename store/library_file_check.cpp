#include "library_file_check.h"

#include "database_error.h"
#include "quorvel_error.h"
#include "sqlite_database.h"

#include <QFile>
#include <QFileInfo>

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
    if (!m_known)
        remember(database);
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
}

void LibraryFileCheck::remember(SQLiteDatabase& database) noexcept
{
    try {
        m_known = m_readLineage(database);
    } catch (...) {
        // The next judgement compares with the last history read.
    }
}

LibraryFileCheck::Finding LibraryFileCheck::judgeFile(SQLiteDatabase& database, const QString& databasePath)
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
    if (isUserSpaceFileSystem(databasePath) && database.pathReadsAsOpenFile(QStringLiteral("library_metadata")) == false)
        return { Verdict::replaced, {} };
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judge(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    if (const Finding file = judgeFile(database, databasePath); file.verdict != Verdict::same)
        return file;
    QuorvelCloudLineage current;
    try {
        current = m_readLineage(database);
    } catch (const DatabaseError& error) {
        return { Verdict::unreadable, error.message() };
    } catch (const QuorvelError& error) {
        return { Verdict::unreadable, error.description() };
    }
    if (m_known && QuorvelCloudLineage::compare(*m_known, current) != QuorvelCloudLineage::Change::forward)
        return { Verdict::writtenOver, {} };
    if (m_known && othersMayHaveWritten
        && (m_known->generation != current.generation || m_known->lineageToken != current.lineageToken))
        return { Verdict::changedElsewhere, {} };
    m_known = current;
    return {};
}
