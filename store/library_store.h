#pragma once

#include "catalog_records.h"
#include "cloud_lineage.h"
#include "credential_store.h"
#include "database_error.h"
#include "library_file_check.h"
#include "library_file_gate.h"
#include "library_lease.h"
#include "library_records.h"
#include "sqlite_database.h"

#include <QList>
#include <QMap>
#include <QHash>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct GoodreadsFeedBook;
struct QuorvelJobEvent;

// The counts of one Audible library merge.
struct AudibleSyncResult final {
    int total = 0;
    int added = 0;
    int refreshed = 0;

    bool operator==(const AudibleSyncResult&) const = default;
};

// How many books and audiobooks have stored cover bytes.
struct ArtworkCoverage final {
    int books = 0;
    int audiobooks = 0;

    bool operator==(const ArtworkCoverage&) const = default;
};

// Cover bytes already held by the caller, by row id. A list read given them keeps a held cover,
// shared, for a row whose blob is byte-equal to it, and copies only covers that differ or are new.
using HeldCovers = QHash<qint64, QByteArray>;

template <class Record> HeldCovers heldCoversOf(const QList<Record>& records)
{
    HeldCovers held;
    held.reserve(records.size());
    for (const Record& record : records) {
        if (record.coverData)
            held.insert(record.id, *record.coverData);
    }
    return held;
}

// The one owner of the library database: every read and change of the library goes through it.
// A synchronous class; LibraryStoreActor runs its operations one at a time on one thread.
class LibraryStore final {
public:
    // With no folder, the library folder comes from the library-location record and the local
    // state lives in the support folder; with one, both are that folder. Opens nothing.
    explicit LibraryStore(std::optional<QString> libraryDirectory = std::nullopt,
        bool importLegacyBooksOnFirstLaunch = false);
    ~LibraryStore();

    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // The run record's part in the program's own start-up, called on the store's thread once the
    // lease is held: whether the previous run ended uncleanly, read only, and the start of this
    // run, recorded once the library file has been judged and before anything writes to it. A start
    // refused before then never records its run. What either throws fails the start-up.
    struct RunStart {
        std::function<bool()> previousRunBrokeOff;
        std::function<void()> begin;
    };

    // What a shutdown leaves to tell at the next start of a library file it found replaced or
    // written over, and whether what the program held of it was kept (the library or its titles).
    struct QuitNotice {
        QString message;
        bool copyKept = true;
    };

    // Start-up and shutdown. The shutdown answers the notice for the next start that it could not
    // store, told as things stand at quit: the caller tells it before the program ends.
    void prepare(bool recoveringFromCrash);
    void prepareAndBeginRun(const RunStart& run);
    std::optional<QuitNotice> shutdown() noexcept;

    // The open library judged between changes (the model asks at each lease heartbeat): the
    // description of a problem found that the user has not been told of yet, else nothing.
    std::optional<QString> checkLibraryFile();
    // Whether the last look at the library's file found its disk or share out of reach.
    bool libraryUnreachable() const noexcept { return m_libraryUnreachable; }
    // Whether another copy has taken the library's lease over: nothing more is written.
    bool libraryTakenOver() const noexcept { return m_libraryTakenOver; }
    // Before quitting: judges the library once more and keeps the titles as shown where they are
    // all that is left (keepTitlesIfLibraryLost); when the library file was replaced and what the
    // program holds of it is still kept nowhere, why; nothing when nothing is at stake.
    std::optional<QString> changesLeftUnkept(const QList<Book>& books, const QList<Audiobook>& audiobooks);
    // What a shutdown left to tell at the next start (a copy of the library it kept); it stays
    // until taken, so that a start that fails tells it too.
    std::optional<QuitNotice> pendingNotice() const;
    // The text of the notice, which is taken away.
    std::optional<QString> takePendingNotice();
    // Before a reload reads the library: judges the open file, and throws once it was written over,
    // so that what the program shows is never replaced by what came in its place.
    void requireLibraryAsShown();
    // When what the program holds of the library is kept nowhere else (its file was written over
    // in place, or replaced and no copy of it could be made), keeps the titles as shown
    // (keepTitlesForRecovery) and answers what to tell the user: the refusal that names them, or
    // why they could not be kept. Nothing when they are not needed. What is answered counts as
    // told: checkLibraryFile() does not tell it again.
    std::optional<QString> keepTitlesIfLibraryLost(const QList<Book>& books, const QList<Audiobook>& audiobooks);
    // Keeps the titles as the program last showed them, as a JSON file in the Recovery folder
    // (covers left out); its path. Throws QuorvelError.
    QString keepTitlesForRecovery(const QList<Book>& books, const QList<Audiobook>& audiobooks);
    // Keeps text the user typed that no library took (an edit refused after a move) as a plain text
    // file in the Recovery folder; its path. Throws QuorvelError.
    QString keepUnsavedEdit(const QString& text);

    // Reads.
    QList<Book> books(const HeldCovers& held = {});
    QList<Audiobook> audiobooks(const HeldCovers& held = {});
    QList<TagCount> tags();

    // Settings; the protected keys live in the credential store.
    QMap<QString, QString> settings();
    QString setting(const QString& key);
    void setSetting(const QString& key, const QString& value);
    void setSettings(const QMap<QString, QString>& values);

    // Which library the open connection holds: changes whenever another library is opened in its
    // place (a move that adopts the library found in the new folder), so that a row id read from one
    // library is never taken for a row of another. Every record read carries it (Book::library,
    // Audiobook::library, ArtworkRequest::library), and every change addressed to a row by its id
    // names the library it was made against: one made against another library than the open one
    // changes nothing and throws DatabaseError::libraryChanged.
    quint64 libraryInstance() const noexcept { return m_libraryInstance; }

    // Title edits by the user, against the library the title was read from.
    void updateBook(quint64 library, qint64 id, double rating, const QString& shelf, const QString& notes);
    void setBookHidden(quint64 library, qint64 id, bool hidden);
    void updateAudiobook(
        quint64 library, qint64 id, std::optional<double> rating, const QString& status, const QString& notes);

    // Adding titles.
    void addManualBook(const ManualBookDraft& draft, const std::optional<QByteArray>& artworkData);
    void addAudiobook(const AudibleCatalogBook& book, const QString& status, const std::optional<QUrl>& preferredCover,
        const std::optional<QByteArray>& artworkData);
    void updateAudiobookCover(quint64 library, qint64 id, const QUrl& url, const QByteArray& artworkData);

    // Artwork storage.
    QList<ArtworkRequest> artworkRequestsNeedingCache();
    void storeArtwork(const QByteArray& data, const ArtworkRequest& request, const QString& source);
    ArtworkCoverage artworkCoverage();

    // Staged imports: all or nothing, filling without overwriting the user's values.
    void upsertGoodreadsBooks(const QList<GoodreadsFeedBook>& books);
    AudibleSyncResult mergeAudibleLibraryItems(const QList<AudibleLibraryItem>& items);

    // Verified backups. Without a folder, the backupPath setting or "Database Backups". Refused,
    // leaving the backups as they were, as any change is when the library may not be written.
    QString backUpDatabase(const std::optional<QString>& folder = std::nullopt);
    std::optional<QString> backUpDatabaseIfDue();
    // The days between scheduled backups, 1 to 365: the backupIntervalDays text when it is an
    // integer, else the backupIntervalMinutes text rounded up to whole days, else 1.
    static int backupIntervalDays(const std::optional<QString>& daysText, const std::optional<QString>& minutesText);

    // Job history; the job wrapper records every state of a background job.
    void recordBackgroundJob(const QuorvelJobEvent& event);

    // Moves the library to another folder: copies it into an empty one (true) or adopts the
    // library already there (false). Watching another machine's owner record in that folder takes
    // minutes while the record stands still: `watching` is told when that begins, and `stopWatching`
    // ends it, the move then refused as busy. Both are this move's own, never the start-up's.
    bool relocateDatabase(const QString& directory,
        std::function<void(const QuorvelLibraryLeaseOwner&)> watching = {}, CancellationToken stopWatching = {});

    // What the last start-up or move kept aside for the user to know of, once; then nothing.
    std::optional<QString> takeOpeningNotice() { return std::exchange(m_openingNotice, std::nullopt); }

    // The library database file, also before prepare.
    QString databaseLocation() const { return m_databasePath; }
    const QString& libraryDirectory() const noexcept { return m_libraryDirectory; }
    const QString& localStateDirectory() const noexcept { return m_localStateDirectory; }

    // Internal steps, public so tests can drive them on their own connections.
    std::unique_ptr<SQLiteDatabase> openPreparedDatabase(const QString& databasePath, const QString& libraryDirectory);
    // The pragmas every connection to a library in that folder runs with.
    static void applyConnectionSettings(SQLiteDatabase& database, const QString& libraryDirectory);
    // How many of the tokens a library passed through between commits it keeps at least
    // (lineage_history): a copy that went further than this from this machine's last commit cannot
    // prove it went on from it. The oldest go in batches, at every lineageHistoryPrunedEvery-th
    // commit, so that the others write one page of the history (fewer than
    // lineageHistoryKept + lineageHistoryPrunedEvery are kept).
    static constexpr int lineageHistoryKept = 500;
    static constexpr int lineageHistoryPrunedEvery = 50;
    void migrate(SQLiteDatabase& database);
    static void migrateToVersion1(SQLiteDatabase& database);
    static void addColumnIfMissing(const QString& column, const QString& definition, const QString& table,
        SQLiteDatabase& database);
    QString createMigrationRecoveryBackup(SQLiteDatabase& database, int targetVersion);
    void migrateCredentials(SQLiteDatabase& database);
    void rejectCloudConflictCopies();
    void validateCloudLineage(SQLiteDatabase& database) { validateCloudLineage(database, m_databasePath); }
    // The same for the library at databasePath, against this machine's record of that path; after an
    // unclean end, also against this machine's last commit to it (lastCommit): a history that neither
    // holds that commit (or the state before it) nor goes on from it split from this machine's own.
    void validateCloudLineage(SQLiteDatabase& database, const QString& databasePath,
        const std::optional<QuorvelLastCommit>& lastCommit = std::nullopt);
    QuorvelCloudLineage currentLineage(SQLiteDatabase& database);
    QString preserveDatabaseForRecovery(const QString& databasePath, const QString& reason);
    // The same through an open connection, which also reads a file that no longer has a name.
    // The copy is checked to hold what the connection last committed or read.
    QString preserveOpenDatabaseForRecovery(SQLiteDatabase& database, const QString& reason);
    // Moves a journal or log with content beside the database aside into Recovery, with a copy of the
    // database beside it, before anything opens it, unless it is this machine's own unfinished write
    // into that very file after a crash (LibraryFileGate), which SQLite then replays. What was kept
    // is named in the opening notice, and returned (the places, quoted; empty when nothing was).
    enum class OpeningDoor { startUp, move };
    QString keepForeignJournalsBeforeOpening(
        const QString& databasePath, bool previousRunBrokeOff, OpeningDoor door = OpeningDoor::startUp);
    // Stops a start-up that would make a new library where this machine's record says one was, or
    // over a file that is there but empty (a synced file not yet downloaded, a disk not mounted).
    // An empty file that this machine's own first start-up left behind is removed instead.
    void refuseMissingLibrary();
    // Throws SQLite's damage error when the opened library fails the quick check. A file as this
    // machine last left it, by its lineage record, is taken as whole without one.
    void refuseDamagedLibrary(SQLiteDatabase& database) { refuseDamagedLibrary(database, m_databasePath); }
    void refuseDamagedLibrary(SQLiteDatabase& database, const QString& databasePath);
    // Judges the library file as it lies, before anything writes to it: a damaged file, another
    // library or another history than this machine's record is refused (and kept) unchanged. False
    // when it cannot be judged before it is opened: missing, still to be made, with this machine's
    // own unfinished change beside it, or of a schema that holds no identity yet.
    bool judgeLibraryAsItLies() { return judgeLibraryAsItLies(m_databasePath); }
    // The same for the library at databasePath (a move into a folder that holds one).
    bool judgeLibraryAsItLies(
        const QString& databasePath, const std::optional<QuorvelLastCommit>& lastCommit = std::nullopt);
    // The library at databasePath opened as it lies, to be judged so; nothing when it cannot be.
    std::unique_ptr<SQLiteDatabase> openToJudgeAsItLies(const QString& databasePath);
    // After an unclean end: this machine's last commit to the library at the gate's path, which the file
    // found must hold or go on from (or hold the state before it, where the commit may have been cut
    // off in that file: mayBeCutOff). Nothing where the machine has restarted since the record and
    // the file is the one this machine marked, as it marked it: then all it holds is this machine's
    // own, also after a power loss took the last commits of a log that is not synced at each commit.
    std::optional<QuorvelLastCommit> lastCommitToProve(const LibraryFileGate& gate) const;
    // Records, at each commit of the followed connection, the lineage it writes (what the start-up
    // after an unclean end proves the file against), starting from what the connection holds now.
    void recordCommitsOf(SQLiteDatabase& database) noexcept;
    // Keeps a copy of the damaged library file and returns the error that says so, with SQLite's
    // report, and names where the backups are, and where a journal found beside the file was kept
    // unapplied (journalKept, from keepForeignJournalsBeforeOpening; at a later start, from the record
    // of the copy). The stop is recorded (LibraryFileGate::DamagedStop).
    DatabaseError keepDamagedLibrary(const QString& reported, QString journalKept = {});
    // The record of a start-up stopped by a damaged library file, when another file is at the path now.
    std::optional<LibraryFileGate::DamagedStop> damagedFileReplaced(const LibraryFileGate& gate) const;
    // A file put in place of the damaged one (a backup restored as the stop advised) is taken as the
    // library, whatever history it holds, when it is whole and the same library: this machine's
    // records are set to it, the stop's record removed, and the opening notice says so. False for
    // another library; throws SQLite's damage error for a damaged file.
    bool acceptInPlaceOfDamaged(
        SQLiteDatabase& file, const LibraryFileGate& gate, const LibraryFileGate::DamagedStop& stop);
    void runPostCrashChecks(SQLiteDatabase& database);
    void markInterruptedJobs(SQLiteDatabase& database);
    void cleanStaleTemporaryFiles(SQLiteDatabase& database);
    void importLegacyBooksDatabaseIfAvailable();
    // Where the predecessor program kept its library; tests point it at their own folder.
    static void setLegacyBooksSupportDirectoryForTesting(std::optional<QString> directory);
    static void recordProvenance(const QString& entityKind, qint64 entityID, const QMap<QString, QString>& fields,
        const QString& source, bool applied, SQLiteDatabase& database);
    static void recordAudibleProvenance(const AudibleLibraryItem& item, qint64 entityID, bool applied,
        SQLiteDatabase& database);
    static void stageGoodreadsBooks(const QList<GoodreadsFeedBook>& books, SQLiteDatabase& database);
    static void stageAudibleItems(const QList<AudibleLibraryItem>& items, SQLiteDatabase& database);
    static QString normalizedText(const QString& text);
    QString verifyBackup(const QString& backupPath);
    // Keeps the limit's newest backups; madeNow, a backup's file name, is kept as the newest.
    void rotateBackups(const QString& folder, int limit, const QString& madeNow = {});
    void copyBackupToICloudIfAvailable(const QString& backupPath, const QString& manifestPath, int limit) noexcept;
    std::optional<QDateTime> latestBackupDate();

    static constexpr int currentSchemaVersion = 2;

    // The settings kept in the credential store instead of the table, in the order they move.
    static const QStringList& protectedSettingKeys();

    // How leases taken by this store are made; tests shorten the heartbeat.
    void setLeaseSettings(QuorvelLibraryLeaseSettings settings) { m_leaseSettings = std::move(settings); }
    // Who is told, on the heartbeat's thread, when another copy takes a lease of this store over.
    void setLeaseTakenOverHandler(std::function<void(const QuorvelLibraryLeaseOwner&)> handler)
    {
        m_leaseSettings.takenOver = std::move(handler);
    }
    // Who is told, on the heartbeat's thread, at each beat of the lease: the time to ask
    // checkLibraryFile() on the store's thread.
    void setLeaseBeatHandler(std::function<void()> handler) { m_leaseSettings.beat = std::move(handler); }
    // Who is told when taking a lease waits to watch another machine's owner record, and what ends that wait.
    void setLeaseWatchHandler(std::function<void(const QuorvelLibraryLeaseOwner&)> handler, CancellationToken stop)
    {
        m_leaseSettings.watching = std::move(handler);
        m_leaseSettings.stopWatching = std::move(stop);
    }

private:
    void openAndBeginRun(const RunStart& run);
    // The open connection, or DatabaseError::missingDatabase with why the last opening failed.
    SQLiteDatabase& requireDatabase();
    // The open connection for a change. Once another copy has taken the lease over or the file at
    // the library's path is no longer the one opened, the store changes nothing more and every
    // change throws why; a path that cannot be reached refuses only this change.
    SQLiteDatabase& requireWritableDatabase();
    // The same for a change addressed to rows of the library madeAgainst: refused unless that is
    // still the open one.
    SQLiteDatabase& requireWritableDatabase(quint64 madeAgainst);
    // Judges the open library at one of its doors, keeps what must be kept and takes a vanished
    // lease again; what refuses changes now, or null.
    std::exception_ptr judgeOpenLibrary(SQLiteDatabase& database) noexcept;
    // Starts judging the open connection at the doors, from the folder its file is found in now
    // and the history last recorded for it: called as soon as a library is opened or moved.
    void followOpenLibrary() noexcept;
    // Opens the library's path again once its disk or share is back, and goes on with that
    // connection when it holds the history of the open one; the judgement of the file found.
    LibraryFileCheck::Finding reopenLibrary(bool othersMayHaveWritten);
    // Why a change is refused while the file at the path cannot be read as the library.
    QuorvelError unreadableLibraryError(const QString& reason) const;
    // Logs a refusal the first time it is found; a door that finds none ends it, so that the next
    // problem is logged and told again.
    void logProblem(const std::exception_ptr& refusal) noexcept;
    // A new, unused name in the Recovery folder, which is made when missing.
    QString recoveryCopyPath(const QString& reason, const QString& extension = QStringLiteral("db"));
    // Keeps what the connection holds of a library file that lost its name, trying again at each
    // call until a copy is made; the refusal that says where it is, or why it could not be made.
    std::exception_ptr keepReplacedLibrary(SQLiteDatabase& database) noexcept;
    // The refusal of a replaced library: where it or its titles were kept, or why not.
    std::exception_ptr replacedLibraryRefusal() const noexcept;
    // Whether nothing but the titles as shown can keep what the program holds of the library now.
    bool libraryHeldOnlyAsShown() const noexcept;
    // Asks the model at once, rather than at the next beat, for the titles as it shows them.
    void askForTitlesAsShown() const;
    QString pendingNoticePath() const;
    // What the next start tells of a library file found replaced or written over at shutdown; or,
    // not atNextStart, what the shutdown tells of it at once.
    QString changedAtQuitNotice(bool atNextStart = true) const;
    static void copyForRecovery(const QString& source, const QString& copyPath);
    // After this store's own write through the connection (and as following begins): marks the main
    // file as it left it, for the next start-up's LibraryFileGate, and runs the log's checkpoint
    // itself, marked before and after, once the log is long.
    void markOwnWrite(SQLiteDatabase& database) noexcept;
    // Records the file at the path as this store leaves it, when that changed; checkpointing marks a
    // checkpoint (or the one closing runs) about to write the log into it, logInFile one that wrote all
    // of it there. True when the mark stands recorded as the file is now.
    // open: a connection that has the file open, through which it is read.
    bool markLibraryFile(
        const QString& databasePath, bool checkpointing, const SQLiteDatabase* open, bool logInFile = false) noexcept;
    // Opens a copy of the open library on its own, folds its log in, and throws unless it is whole
    // and holds the expected history.
    void verifyRecoveryCopy(const QString& copyPath, const std::optional<QuorvelCloudLineage>& expected);

    std::unique_ptr<SQLiteDatabase> m_database;
    quint64 m_libraryInstance = 0;
    // What the user was told when the library last failed to open; empty once it opened.
    QString m_whyNotOpen;
    QString m_libraryDirectory;
    QString m_databasePath;
    std::unique_ptr<QuorvelLibraryLease> m_libraryLease;
    std::optional<QString> m_locationRecordPath;
    bool m_importLegacyBooksOnFirstLaunch;
    QString m_localStateDirectory;
    QuorvelCredentialStore m_credentialStore;
    QuorvelCloudLineageStore m_cloudLineageStore;
    // In this machine's own support folder, also for a library in a chosen folder.
    QuorvelLastCommitStore m_lastCommitStore;
    QuorvelLibraryLeaseSettings m_leaseSettings;
    // Why the open library is no longer changed, once that is known.
    std::exception_ptr m_writeRefusal;
    LibraryFileCheck m_fileCheck;
    // The file at the library's path is another than the one opened; what the connection holds of
    // it was kept there, or could not be kept for that reason.
    bool m_libraryReplaced = false;
    // The file at the path holds another history now: nothing is read from it either.
    bool m_libraryWrittenOver = false;
    // Why the titles as shown could not be kept, when they could not.
    QString m_keptTitlesFailure;
    // Where the titles as shown were kept, once they were.
    QString m_keptTitles;
    bool m_libraryUnreachable = false;
    bool m_libraryTakenOver = false;
    // The last judgement found another machine's record in the lock, still being watched.
    bool m_ownerBeingChecked = false;
    QString m_replacedLibraryCopy;
    QString m_replacedLibraryCopyFailure;
    // The last problem logged, and the last the heartbeat told, so that each is said once.
    QString m_loggedProblem;
    QString m_toldProblem;
    std::optional<QString> m_openingNotice;
    // The last mark recorded, and for which file.
    std::optional<LibraryFileMark> m_lastFileMark;
    QString m_lastFileMarkPath;
    // The addresses the last read of each list parsed, by their stored text: a reload parses only the
    // addresses that are new since, and the table holds no more than the library's addresses.
    QHash<QString, std::optional<QUrl>> m_parsedBookAddresses;
    QHash<QString, std::optional<QUrl>> m_parsedAudiobookAddresses;
};
