#include "library_store.h"

#include "app_directories.h"
#include "app_log.h"
#include "atomic_file.h"
#include "database_error.h"
#include "library_file_gate.h"
#include "library_location.h"
#include "private_folder.h"
#include "reliability_error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <utility>

namespace {

QString supportDirectoryPath()
{
    return QDir::cleanPath(AppDirectories::supportDirectory());
}

QString resolvedLibraryDirectory(const std::optional<QString>& given)
{
    return given ? QDir::cleanPath(*given) : QuorvelLibraryLocation::configuredDirectory();
}

// Rethrows the error in flight. The lease was free, yet SQLite waited in vain: a copy of the
// program that lost its lease (suspended past it, say) still holds the library.
[[noreturn]] void rethrowBusyAsInUse()
{
    try {
        throw;
    } catch (const DatabaseError& error) {
        if (error.message() != QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY)))
            throw;
        throw DatabaseError::libraryBusy(
            QStringLiteral("This Quorvel library is already in use by another copy of Quorvel. Close that copy, "
                           "and then open Quorvel again."));
    }
}

}

LibraryStore::LibraryStore(std::optional<QString> libraryDirectory, bool importLegacyBooksOnFirstLaunch)
    : m_libraryDirectory(resolvedLibraryDirectory(libraryDirectory))
    , m_databasePath(QDir(m_libraryDirectory).filePath(QStringLiteral("quorvel.db")))
    , m_locationRecordPath(libraryDirectory ? std::nullopt : std::optional(QuorvelLibraryLocation::recordPath()))
    , m_importLegacyBooksOnFirstLaunch(importLegacyBooksOnFirstLaunch)
    , m_localStateDirectory(libraryDirectory ? m_libraryDirectory : supportDirectoryPath())
    , m_credentialStore(QDir(m_localStateDirectory).filePath(QStringLiteral("Credentials.plist")),
          QSet<QString>(protectedSettingKeys().begin(), protectedSettingKeys().end()))
    , m_cloudLineageStore(QDir(m_localStateDirectory).filePath(QStringLiteral("Cloud Library State")))
    , m_lastCommitStore(QDir(supportDirectoryPath()).filePath(QStringLiteral("Cloud Library State")))
    , m_fileCheck([this](SQLiteDatabase& database) { return currentLineage(database); })
{
    m_fileCheck.setOwnWriteHandler([this](SQLiteDatabase& database) { markOwnWrite(database); });
}

LibraryStore::~LibraryStore() = default;

const QStringList& LibraryStore::protectedSettingKeys()
{
    static const QStringList keys { QStringLiteral("goodreadsRssKey"), QStringLiteral("netlifyToken") };
    return keys;
}

SQLiteDatabase& LibraryStore::requireDatabase()
{
    if (!m_database)
        throw DatabaseError::missingDatabase(m_whyNotOpen);
    // Read through this connection's log, the file that came would show a mix of both histories.
    if (m_libraryWrittenOver)
        std::rethrow_exception(m_writeRefusal);
    return *m_database;
}

SQLiteDatabase& LibraryStore::requireWritableDatabase()
{
    const std::exception_ptr refusal = judgeOpenLibrary(requireDatabase());
    logProblem(refusal);
    if (refusal)
        std::rethrow_exception(refusal);
    // The judgement may have opened the library again.
    return requireDatabase();
}

SQLiteDatabase& LibraryStore::requireWritableDatabase(quint64 madeAgainst)
{
    if (madeAgainst != m_libraryInstance)
        throw DatabaseError::libraryChanged(m_libraryDirectory);
    return requireWritableDatabase();
}

LibraryFileCheck::Finding LibraryStore::reopenLibrary(bool othersMayHaveWritten)
{
    try {
        auto fresh = std::make_unique<SQLiteDatabase>(m_databasePath, false);
        const LibraryFileCheck::Finding finding = m_fileCheck.judgeReopened(*fresh, othersMayHaveWritten);
        if (finding.verdict == LibraryFileCheck::Verdict::remounted)
            return { LibraryFileCheck::Verdict::unreachable, QStringLiteral("it is not back yet") };
        if (finding.verdict != LibraryFileCheck::Verdict::same)
            return finding;
        applyConnectionSettings(*fresh, m_libraryDirectory);
        m_fileCheck.followReopened(*fresh);
        recordCommitsOf(*fresh);
        m_database->close();
        m_database = std::move(fresh);
    } catch (...) {
        return { LibraryFileCheck::Verdict::unreachable, errorDescription(std::current_exception()) };
    }
    AppLog::shared().write(QStringLiteral("The library file “%1” is reached again and opened anew.").arg(m_databasePath));
    return {};
}

std::exception_ptr LibraryStore::keepReplacedLibrary(SQLiteDatabase& database) noexcept
{
    if (m_replacedLibraryCopy.isEmpty()) {
        try {
            m_replacedLibraryCopy = preserveOpenDatabaseForRecovery(database, QStringLiteral("Replaced Library"));
        } catch (...) {
            m_replacedLibraryCopyFailure
                = QStringLiteral("the copy in “%1” failed (%2)")
                      .arg(QDir(m_localStateDirectory).filePath(QStringLiteral("Recovery")),
                          errorDescription(std::current_exception()));
        }
    }
    return replacedLibraryRefusal();
}

std::exception_ptr LibraryStore::replacedLibraryRefusal() const noexcept
{
    if (!m_replacedLibraryCopy.isEmpty())
        return std::make_exception_ptr(QuorvelReliabilityError::libraryReplaced(m_replacedLibraryCopy));
    if (!m_keptTitles.isEmpty())
        return std::make_exception_ptr(
            QuorvelReliabilityError::libraryReplacedTitlesKept(m_keptTitles, m_replacedLibraryCopyFailure));
    return std::make_exception_ptr(QuorvelReliabilityError::libraryReplacedNotKept(m_replacedLibraryCopyFailure));
}

void LibraryStore::prepare(bool recoveringFromCrash)
{
    prepareAndBeginRun({ [recoveringFromCrash] { return recoveringFromCrash; }, [] {} });
}

void LibraryStore::prepareAndBeginRun(const RunStart& run)
{
    try {
        openAndBeginRun(run);
        m_whyNotOpen.clear();
    } catch (...) {
        m_whyNotOpen = errorDescription(std::current_exception());
        throw;
    }
}

void LibraryStore::openAndBeginRun(const RunStart& run)
{
    if (m_database)
        return;

    refuseMissingLibrary();
    makePrivateFolder(m_libraryDirectory);
    rejectCloudConflictCopies();

    auto lease = std::make_unique<QuorvelLibraryLease>(m_libraryDirectory, m_leaseSettings);
    lease->acquire();
    const bool recoveringFromCrash = run.previousRunBrokeOff();

    // From here on a failure closes what was opened and releases the new lease (its destructor).
    const LibraryFileGate gate(m_databasePath, m_cloudLineageStore);
    std::unique_ptr<SQLiteDatabase> database;
    bool creating = false;
    try {
        // Under the lease no other copy is making it: the empty file of a start-up here that never finished.
        if (gate.isUnfinishedCreation())
            SQLiteDatabase::removeFiles(m_databasePath);
        const bool firstStart = !QFileInfo::exists(m_databasePath);
        if (firstStart)
            gate.noteCreating();
        if (m_importLegacyBooksOnFirstLaunch && firstStart)
            importLegacyBooksDatabaseIfAvailable();
        // An imported copy follows the import's own rules; a file SQLite makes now is this start-up's.
        creating = !QFileInfo::exists(m_databasePath);
        // Judged by the file as the crash left it, before a journal beside it is moved or applied.
        std::optional<QuorvelLastCommit> lastCommit = recoveringFromCrash ? lastCommitToProve(gate) : std::nullopt;
        const std::optional<LibraryFileGate::DamagedStop> damagedReplaced = damagedFileReplaced(gate);
        const QString journalKept = keepForeignJournalsBeforeOpening(m_databasePath, recoveringFromCrash);
        const auto judge = [&](SQLiteDatabase& file) {
            if (damagedReplaced && acceptInPlaceOfDamaged(file, gate, *damagedReplaced)) {
                lastCommit.reset();
                return;
            }
            refuseDamagedLibrary(file);
            validateCloudLineage(file, m_databasePath, lastCommit);
        };
        try {
            // A file refused here stays byte for byte as it was found: opening it writes (its
            // journal mode, a migration), and so does the start of the run.
            bool judged = false;
            if (const std::unique_ptr<SQLiteDatabase> file = openToJudgeAsItLies(m_databasePath)) {
                judge(*file);
                judged = true;
            }
            run.begin();
            database = openPreparedDatabase(m_databasePath, m_libraryDirectory);
            if (!judged)
                judge(*database);
        } catch (const DatabaseError& error) {
            if (creating || !LibraryFileGate::isDamage(error))
                throw;
            database.reset();
            throw keepDamagedLibrary(error.message(), journalKept);
        }
        // A journal cut off in a later commit began on the file as the start-up's commits left it.
        database->setCommitObserver([this, &opened = *database] { markLibraryFile(opened.path(), false, &opened); });
        migrateCredentials(*database);
        if (recoveringFromCrash)
            runPostCrashChecks(*database);
        cleanStaleTemporaryFiles(*database);
        m_cloudLineageStore.save(currentLineage(*database), m_databasePath);
        gate.clearCreatingNote();
        // A library opened at the path ends a damaged stop there: nothing stands in for that file now.
        gate.clearDamagedStop();
    } catch (...) {
        // A library this start-up made and could not finish would stop every later one as empty.
        if (creating) {
            database.reset();
            SQLiteDatabase::removeFiles(m_databasePath);
        }
        // The note stays only beside a file it speaks for.
        if (!QFileInfo::exists(m_databasePath))
            gate.clearCreatingNote();
        rethrowBusyAsInUse();
    }

    m_database = std::move(database);
    m_libraryLease = std::move(lease);
    m_writeRefusal = nullptr;
    m_replacedLibraryCopy.clear();
    followOpenLibrary();
}

bool LibraryStore::judgeLibraryAsItLies(const QString& databasePath, const std::optional<QuorvelLastCommit>& lastCommit)
{
    const std::unique_ptr<SQLiteDatabase> file = openToJudgeAsItLies(databasePath);
    if (!file)
        return false;
    refuseDamagedLibrary(*file, databasePath);
    validateCloudLineage(*file, databasePath, lastCommit);
    return true;
}

std::unique_ptr<SQLiteDatabase> LibraryStore::openToJudgeAsItLies(const QString& databasePath)
{
    // SQLite first applies a journal of this machine's own beside the file: only then is it whole.
    const LibraryFileGate gate(databasePath, m_cloudLineageStore);
    if (!QFileInfo::exists(databasePath) || !gate.journalsWithContent().isEmpty())
        return nullptr;
    std::unique_ptr<SQLiteDatabase> file = SQLiteDatabase::openAsItLies(databasePath);
    // An older schema has no identity to judge yet; each migration step keeps a copy before it.
    const std::optional<SQLiteValue> version = file->scalar(QStringLiteral("PRAGMA user_version"));
    if (!version || version->intValue().value_or(0) < currentSchemaVersion)
        return nullptr;
    return file;
}

void LibraryStore::refuseMissingLibrary()
{
    const LibraryFileGate gate(m_databasePath, m_cloudLineageStore);
    if (!gate.isUnfinishedCreation())
        gate.refuseEmptyFile(gate.startNewLibraryWayOn());
    gate.refuseMissingRecordedLibrary();
}

std::optional<LibraryStore::QuitNotice> LibraryStore::shutdown() noexcept
{
    std::optional<QuitNotice> unstored;
    if (m_database) {
        // Neither a file that is not the one opened nor a library another copy took over is
        // recorded as what this machine last saw: the next start-up judges the file found then.
        const std::exception_ptr refusal = judgeOpenLibrary(*m_database);
        logProblem(refusal);
        if (!refusal) {
            try {
                m_cloudLineageStore.save(currentLineage(*m_database), m_databasePath);
            } catch (...) {
                // The record is brought up to date again at the next start-up.
            }
        } else if (m_libraryReplaced || m_libraryWrittenOver || !m_keptTitles.isEmpty()) {
            m_lastCommitStore.remove(m_databasePath);
            // Named at the next start too: the user may have seen it only in a background job's log.
            const bool copyKept = !m_replacedLibraryCopy.isEmpty() || (!m_libraryReplaced && !m_keptTitles.isEmpty());
            const QJsonObject notice {
                { QStringLiteral("message"), changedAtQuitNotice() },
                { QStringLiteral("copyKept"), copyKept },
            };
            try {
                AtomicFile::write(pendingNoticePath(), QJsonDocument(notice).toJson());
            } catch (...) {
                const QString why = errorDescription(std::current_exception());
                AppLog::shared().write(QStringLiteral("Could not keep the notice for the next start: ") + why);
                // Then it is told now, while the window is still there.
                unstored = QuitNotice {
                    changedAtQuitNotice(false) + QStringLiteral(" Quorvel could not keep this notice for its next start: ") + why,
                    copyKept,
                };
            }
        }
        m_fileCheck.stopFollowing();
        // Closing writes the log into the file; a connection refused keeps it unapplied.
        if (!refusal)
            markLibraryFile(m_databasePath, true, m_database.get());
        m_database->close();
        if (!refusal)
            markLibraryFile(m_databasePath, false, nullptr);
    }
    m_database.reset();
    if (m_libraryLease) {
        m_libraryLease->release();
        m_libraryLease.reset();
    }
    m_writeRefusal = nullptr;
    m_libraryReplaced = false;
    m_libraryWrittenOver = false;
    m_libraryUnreachable = false;
    m_keptTitles.clear();
    m_keptTitlesFailure.clear();
    m_replacedLibraryCopy.clear();
    m_replacedLibraryCopyFailure.clear();
    m_lastFileMark.reset();
    m_loggedProblem.clear();
    m_toldProblem.clear();
    return unstored;
}
