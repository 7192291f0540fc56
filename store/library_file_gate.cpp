#include "library_file_gate.h"

#include "atomic_file.h"
#include "database_error.h"
#include "date_parser.h"
#include "private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const char* const journalSuffixes[] = { "-journal", "-wal" };

DatabaseError unavailable(const QString& whatIs, const QString& path, const QString& state, const QString& wayOn)
{
    return DatabaseError::open(QStringLiteral("%1 “%2” is %3. It may still be syncing, or be on a disk that is not "
                                              "connected. %4")
                                   .arg(whatIs, path, state, wayOn));
}

const QString openAgain = QStringLiteral("Open Quorvel again once it is there.");

void moveFile(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    const int error = errno;
    if (error == EXDEV) {
        QFile file(from);
        if (file.copy(to) && QFile::remove(from))
            return;
        QFile::remove(to);
        throw QuorvelError(QStringLiteral("Could not move “%1” to “%2”: %3").arg(from, to, file.errorString()));
    }
    throw QuorvelError(
        QStringLiteral("Could not move “%1” to “%2”: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(error))));
}

}

LibraryFileGate::LibraryFileGate(QString databasePath, const QuorvelCloudLineageStore& lineage)
    : m_databasePath(std::move(databasePath))
    , m_lineage(lineage)
{
}

bool LibraryFileGate::isEmptyFile() const
{
    const QFileInfo file(m_databasePath);
    return file.isFile() && file.size() == 0;
}

void LibraryFileGate::refuseEmptyFile(const QString& wayOn, const QString& whatIs) const
{
    if (isEmptyFile())
        throw unavailable(whatIs, m_databasePath, QStringLiteral("empty"), wayOn);
}

void LibraryFileGate::refuseMissingRecordedLibrary() const
{
    const QString record = m_lineage.recordPath(m_databasePath);
    if (QFileInfo::exists(m_databasePath) || !QFileInfo::exists(record))
        return;
    // A library removed on purpose: the record is what keeps a new one from being made.
    throw unavailable(QStringLiteral("The library file"), m_databasePath, QStringLiteral("missing"),
        openAgain + QStringLiteral(" To start a new library there instead, remove “%1”.").arg(record));
}

QString LibraryFileGate::startNewLibraryWayOn() const
{
    return openAgain + QStringLiteral(" To start a new library there instead, remove “%1”.").arg(m_databasePath);
}

QStringList LibraryFileGate::journalsWithContent() const
{
    // An empty journal or log holds nothing SQLite would apply.
    QStringList journals;
    for (const char* suffix : journalSuffixes) {
        const QFileInfo journal(m_databasePath + QLatin1String(suffix));
        if (journal.isFile() && journal.size() > 0)
            journals.append(journal.filePath());
    }
    return journals;
}

bool LibraryFileGate::journalsAreThisMachinesOwn(bool previousRunBrokeOff) const
{
    if (!previousRunBrokeOff)
        return false;
    const std::optional<QuorvelCloudLineage> record = m_lineage.load(m_databasePath);
    const std::optional<QDateTime> recordedAt = record ? DateParser::date(record->recordedAt) : std::nullopt;
    if (!recordedAt)
        return false;
    const QDateTime earliest = recordedAt->addSecs(-journalGraceSeconds);
    for (const QString& journal : journalsWithContent()) {
        if (QFileInfo(journal).lastModified() < earliest)
            return false;
    }
    return true;
}

QStringList LibraryFileGate::moveJournalsAside(const QString& keptPath) const
{
    QStringList kept;
    for (const QString& journal : journalsWithContent()) {
        const QString destination = keptPath + journal.mid(m_databasePath.size());
        moveFile(journal, destination);
        kept.append(destination);
    }
    return kept;
}

QString LibraryFileGate::creatingNotePath() const
{
    QString path = m_lineage.recordPath(m_databasePath);
    path.chop(QStringLiteral(".json").size());
    return path + QStringLiteral(".creating");
}

void LibraryFileGate::noteCreating() const
{
    makePrivateFolder(m_lineage.directory());
    AtomicFile::write(creatingNotePath(), m_databasePath.toUtf8());
}

void LibraryFileGate::clearCreatingNote() const noexcept
{
    QFile::remove(creatingNotePath());
}

bool LibraryFileGate::isUnfinishedCreation() const
{
    return isEmptyFile() && QFileInfo::exists(creatingNotePath());
}

bool LibraryFileGate::isDamage(const DatabaseError& error)
{
    // SQLite names a damaged schema in its own words, with the damage after them.
    const QString& message = error.message();
    return message == QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT))
        || message == QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB))
        || message.startsWith(QStringLiteral("malformed database schema"));
}
