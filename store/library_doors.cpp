#include "library_store.h"

#include "app_log.h"
#include "atomic_file.h"
#include "database_error.h"
#include "reliability_error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QuorvelError LibraryStore::unreadableLibraryError(const QString& reason) const
{
    return QuorvelError(QStringLiteral("Quorvel could not read the library file “%1” as its library (%2), so this change "
                                       "was not saved. The file may be damaged; Quorvel tries again at your next change. "
                                       "If this stays, restore the last verified backup, from the folder set in Settings "
                                       "› Data.")
                            .arg(m_databasePath, reason));
}

void LibraryStore::followOpenLibrary() noexcept
{
    if (!m_database)
        return;
    m_fileCheck.follow(*m_database, m_cloudLineageStore.load(m_databasePath));
    recordCommitsOf(*m_database);
}

std::exception_ptr LibraryStore::judgeOpenLibrary(SQLiteDatabase& database) noexcept
{
    m_libraryUnreachable = false;
    m_ownerBeingChecked = false;
    if (m_writeRefusal)
        return m_writeRefusal;
    if (m_libraryReplaced)
        return keepReplacedLibrary(database);
    try {
        std::optional<QuorvelLibraryLeaseOwner> other;
        try {
            other = m_libraryLease ? m_libraryLease->takenOverBy() : std::nullopt;
        } catch (const QuorvelError&) {
            // Another machine's record is being watched: nothing is written until it is judged.
            m_ownerBeingChecked = true;
            throw;
        }
        if (other) {
            m_writeRefusal = std::make_exception_ptr(QuorvelLibraryLease::takenOverError(*other));
            m_libraryTakenOver = true;
            return m_writeRefusal;
        }
        if (!m_fileCheck.follows(database))
            followOpenLibrary();
        // Another copy cleared the lock as stale (this one was suspended past it) and released it:
        // whatever it wrote meanwhile was written over what this copy shows.
        const bool leaseLost = m_libraryLease && m_libraryLease->lockVanished();
        LibraryFileCheck::Finding finding = m_fileCheck.judge(database, m_databasePath, leaseLost);
        if (finding.verdict == LibraryFileCheck::Verdict::remounted)
            finding = reopenLibrary(leaseLost);
        switch (finding.verdict) {
        case LibraryFileCheck::Verdict::unreachable:
        case LibraryFileCheck::Verdict::remounted:
            m_libraryUnreachable = true;
            return std::make_exception_ptr(QuorvelReliabilityError::libraryUnreachable(finding.reason));
        case LibraryFileCheck::Verdict::unreadable:
            return std::make_exception_ptr(unreadableLibraryError(finding.reason));
        case LibraryFileCheck::Verdict::replaced: {
            // Closing would apply this connection's log and remove the log by name, which may be the new
            // file's: SQLite itself holds back only when the inode at the path changed, which on sshfs it does not.
            database.leaveLogUnappliedOnClose();
            m_libraryReplaced = true;
            const std::exception_ptr refusal = keepReplacedLibrary(database);
            if (libraryHeldOnlyAsShown())
                askForTitlesAsShown();
            return refusal;
        }
        case LibraryFileCheck::Verdict::writtenOver:
            // Closing would apply this connection's log to the file that came in its place.
            database.leaveLogUnappliedOnClose();
            m_libraryWrittenOver = true;
            m_writeRefusal = std::make_exception_ptr(QuorvelReliabilityError::libraryWrittenOver());
            askForTitlesAsShown();
            return m_writeRefusal;
        case LibraryFileCheck::Verdict::changedElsewhere:
            m_writeRefusal = std::make_exception_ptr(QuorvelLibraryLease::changedWhileLostError());
            return m_writeRefusal;
        case LibraryFileCheck::Verdict::same:
            break;
        }
        // The file is still as this copy left it: the lease is taken again before anything is written.
        if (leaseLost)
            m_libraryLease->acquire();
    } catch (const DatabaseError& error) {
        if (error.kind() != DatabaseError::Kind::libraryBusy)
            return std::current_exception();
        m_writeRefusal = std::current_exception();
        return m_writeRefusal;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void LibraryStore::logProblem(const std::exception_ptr& refusal) noexcept
{
    // A door that finds no problem ends the last one: a problem found later is said again.
    if (!refusal)
        m_toldProblem.clear();
    const QString problem = refusal ? errorDescription(refusal) : QString();
    if (problem == m_loggedProblem)
        return;
    m_loggedProblem = problem;
    if (!problem.isEmpty())
        AppLog::shared().write(QStringLiteral("The library file “%1” is not changed: %2").arg(m_databasePath, problem));
}

std::optional<QString> LibraryStore::checkLibraryFile()
{
    if (!m_database)
        return std::nullopt;
    const std::exception_ptr refusal = judgeOpenLibrary(*m_database);
    logProblem(refusal);
    // A change refused for the same reason may have been a background job's, which tells no one.
    // A watch of another machine's record is no problem of the file: a change is told why it waits.
    if (m_ownerBeingChecked)
        return std::nullopt;
    const QString problem = refusal ? errorDescription(refusal) : QString();
    if (problem == m_toldProblem)
        return std::nullopt;
    m_toldProblem = problem;
    if (problem.isEmpty())
        return std::nullopt;
    return problem;
}

std::optional<QString> LibraryStore::changesLeftUnkept(const QList<Book>& books, const QList<Audiobook>& audiobooks)
{
    if (!m_database)
        return std::nullopt;
    logProblem(judgeOpenLibrary(*m_database));
    // Whatever took the library from under this copy: what it holds is kept somewhere, or the user is asked.
    const std::optional<QString> told = keepTitlesIfLibraryLost(books, audiobooks);
    if (!told || !m_keptTitles.isEmpty())
        return std::nullopt;
    return m_libraryReplaced ? errorDescription(replacedLibraryRefusal()) : *told;
}

bool LibraryStore::libraryHeldOnlyAsShown() const noexcept
{
    return m_libraryWrittenOver || (m_libraryReplaced && m_replacedLibraryCopy.isEmpty());
}

void LibraryStore::askForTitlesAsShown() const
{
    // At once rather than at the next beat: what the program shows is all that is left.
    if (m_leaseSettings.beat)
        m_leaseSettings.beat();
}

QString LibraryStore::pendingNoticePath() const
{
    return QDir(m_localStateDirectory).filePath(QStringLiteral("Library Notice.txt"));
}

QString LibraryStore::changedAtQuitNotice(bool atNextStart) const
{
    const QString file = (atNextStart ? QStringLiteral("When Quorvel last quit, the library file “%1” had been ")
                                      : QStringLiteral("The library file “%1” has been "))
                             .arg(m_databasePath);
    QString titles = QStringLiteral("Quorvel kept the titles as it last showed them in “%1”.").arg(m_keptTitles);
    if (m_keptTitles.isEmpty())
        titles = m_keptTitlesFailure.isEmpty()
            ? QStringLiteral("Changes made in that run may be missing; restore a backup if they are.")
            : QStringLiteral("Quorvel could not keep the titles as it last showed them: %1.").arg(m_keptTitlesFailure);
    if (!m_libraryReplaced)
        return file + QStringLiteral("written over by another copy, for instance by a cloud service. ") + titles;
    QString kept = QStringLiteral("Quorvel kept the library as it had it in “%1”.").arg(m_replacedLibraryCopy);
    if (m_replacedLibraryCopy.isEmpty()) {
        kept = QStringLiteral("Quorvel could not keep a copy of the library as it had it: %1.").arg(m_replacedLibraryCopyFailure);
        if (!m_keptTitles.isEmpty())
            kept += QStringLiteral(" ") + titles;
    }
    return file + QStringLiteral("replaced by another copy, for instance by a cloud service. ") + kept;
}

std::optional<LibraryStore::QuitNotice> LibraryStore::pendingNotice() const
{
    QFile file(pendingNoticePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stored = file.readAll();
    // A notice left by an earlier version is its text alone.
    QuitNotice notice { QString::fromUtf8(stored) };
    if (const QJsonObject record = QJsonDocument::fromJson(stored).object(); record.value(u"message").isString()) {
        notice.message = record.value(u"message").toString();
        notice.copyKept = record.value(u"copyKept").toBool(true);
    }
    if (notice.message.isEmpty())
        return std::nullopt;
    return notice;
}

std::optional<QString> LibraryStore::takePendingNotice()
{
    const std::optional<QuitNotice> notice = pendingNotice();
    QFile::remove(pendingNoticePath());
    if (!notice)
        return std::nullopt;
    return notice->message;
}

void LibraryStore::requireLibraryAsShown()
{
    if (m_database)
        logProblem(judgeOpenLibrary(*m_database));
    requireDatabase();
}

QString LibraryStore::keepTitlesForRecovery(const QList<Book>& books, const QList<Audiobook>& audiobooks)
{
    if (!m_keptTitles.isEmpty())
        return m_keptTitles;
    // Everything a user set or read, as text: covers are bytes that stay on the services.
    const auto listed = [](const auto& records) {
        QJsonArray list;
        for (const auto& record : records) {
            QVariantMap fields = record.encoded();
            fields.remove(QStringLiteral("coverData"));
            list.append(QJsonObject::fromVariantMap(fields));
        }
        return list;
    };
    const QJsonObject titles {
        { QStringLiteral("libraryFile"), m_databasePath },
        { QStringLiteral("books"), listed(books) },
        { QStringLiteral("audiobooks"), listed(audiobooks) },
    };
    const QString path = recoveryCopyPath(QStringLiteral("Titles As Shown"), QStringLiteral("json"));
    AtomicFile::write(path, QJsonDocument(titles).toJson());
    AppLog::shared().write(QStringLiteral("Kept the titles as shown in “%1”").arg(path));
    m_keptTitles = path;
    // Every later refusal says where they are.
    if (m_libraryWrittenOver)
        m_writeRefusal = std::make_exception_ptr(QuorvelReliabilityError::libraryWrittenOver(path));
    return path;
}

QString LibraryStore::keepUnsavedEdit(const QString& text)
{
    const QString path = recoveryCopyPath(QStringLiteral("Unsaved Edit"), QStringLiteral("txt"));
    AtomicFile::write(path, text.toUtf8());
    AppLog::shared().write(QStringLiteral("Kept an edit no library took in “%1”").arg(path));
    return path;
}

std::optional<QString> LibraryStore::keepTitlesIfLibraryLost(const QList<Book>& books, const QList<Audiobook>& audiobooks)
{
    if (!libraryHeldOnlyAsShown())
        return std::nullopt;
    QString failure;
    try {
        keepTitlesForRecovery(books, audiobooks);
    } catch (...) {
        failure = errorDescription(std::current_exception());
        m_keptTitlesFailure = failure;
        AppLog::shared().write(QStringLiteral("Could not keep the titles as shown: ") + failure);
    }
    const QString refusal = errorDescription(m_libraryWrittenOver ? m_writeRefusal : replacedLibraryRefusal());
    m_toldProblem = refusal;
    if (failure.isEmpty())
        return refusal;
    return refusal
        + QStringLiteral(" Quorvel could not keep the titles as it last showed them (%1); keep Quorvel open and make a "
                         "note of your recent changes.")
              .arg(failure);
}
