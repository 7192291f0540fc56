#include "library_file_check.h"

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
    m_place = placeOf(database);
    if (!m_known)
        remember(database);
    observe(database);
}

void LibraryFileCheck::followReopened(SQLiteDatabase& fresh)
{
    if (m_database)
        m_database->setCommitObserver({});
    m_database = &fresh;
    m_place = placeOf(fresh);
    observe(fresh);
}

void LibraryFileCheck::observe(SQLiteDatabase& database)
{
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
    m_place.reset();
}

void LibraryFileCheck::remember(SQLiteDatabase& database) noexcept
{
    try {
        m_known = m_readLineage(database);
    } catch (...) {
        // The next judgement compares with the last history read.
    }
}

std::optional<LibraryFileCheck::Place> LibraryFileCheck::placeOf(const SQLiteDatabase& database)
{
    struct stat folder { };
    if (database.fileHasMoved() || ::stat(QFile::encodeName(QFileInfo(database.path()).path()).constData(), &folder) != 0)
        return std::nullopt;
    return Place { folder.st_dev, folder.st_ino };
}

LibraryFileCheck::Finding LibraryFileCheck::judgeFile(const SQLiteDatabase& database, const QString& databasePath) const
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
    return {};
}

LibraryFileCheck::Finding LibraryFileCheck::judge(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten)
{
    if (const Finding file = judgeFile(database, databasePath); file.verdict != Verdict::same)
        return file;
    QuorvelCloudLineage current;
    try {
        current = m_readLineage(database);
    } catch (const QuorvelError& error) {
        return { Verdict::unreachable, error.description() };
    }
    if (m_known && QuorvelCloudLineage::compare(*m_known, current) != QuorvelCloudLineage::Change::forward)
        return { Verdict::writtenOver, {} };
    if (m_known && othersMayHaveWritten
        && (m_known->generation != current.generation || m_known->lineageToken != current.lineageToken))
        return { Verdict::changedElsewhere, {} };
    m_known = current;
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
