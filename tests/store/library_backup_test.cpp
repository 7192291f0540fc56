/*
 * Tests how the library store backs up its database. Each backup is copied, checked against the
 * live library, given a JSON manifest, recorded as the last good backup, rotated down to a limit,
 * and mirrored into a cloud drive folder named by an environment variable. The fixture opens
 * libraries in temporary folders and seeds rows through separate SQLite connections. It also sets
 * file modification times, so that rotation and the due-check see chosen ages. Failures are
 * brought about in several ways: crafted SQL, an SQLite VFS that deletes the backup folder at a
 * chosen open, DurabilityCalls overrides that record or cut file calls, and death tests whose
 * child process shares the parent's temporary root. Results are read from folder listings, the
 * lastBackupAt and lastKnownGoodBackup settings, the backup_verifications table and the app log.
 */
#include "app_log.h"
#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"
#include "sqlite_database.h"

#include "damaged_library.h"
#include "error_capture.h"
#include "recording_durability_calls.h"
#include "temp_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Matches a generated backup name: the fixed prefix, then a UTC time to the millisecond with
// hyphens between hours, minutes and seconds, then Z and .db. It is anchored at both ends, so a
// manifest or ".incomplete" marker beside the backup never matches.
const QRegularExpression backupName(u"^Quorvel Database \\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}Z\\.db$"_s);
// Start of the single log line written when mirroring to the cloud drive fails. Tests count the
// lines containing it to prove there is exactly one per failure, or none.
const QString mirrorFailure = u"Could not copy a database backup to iCloud: "_s;

// Every entry of a folder, hidden ones and folders included, sorted by code unit.
QStringList entriesIn(const QString& folder)
{
    // Hidden and system entries are listed so that dot-prefixed temporary files and markers are
    // seen too.
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sorting by code unit makes the expected lists fixed: a dot-prefixed name comes before an
    // upper-case one, which comes before a lower-case one. For example ".keep" sorts before
    // "Quorvel…", which sorts before "notes.txt", and a manifest sorts right after its own backup.
    entries.sort();
    return entries;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Hashes the file with the external sha256sum tool, so the manifest's digest is checked against a
// source outside the store.
QString sha256sum(const QString& path)
{
    QProcess process;
    process.start(u"sha256sum"_s, { path });
    // An empty result means the tool did not start, did not finish within the default wait, or
    // failed. Callers catch this through the 64-character length check.
    if (!process.waitForFinished() || process.exitCode() != 0)
        return {};
    // The tool prints the digest, then spaces, then the path; the first space-separated section is
    // the hex digest.
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

// The manifest's member names in the order they are written, one per line.
QStringList manifestKeysInOrder(const QByteArray& text)
{
    // Matches an indented line such as `  "bookCount": 3,` and captures the member name. The
    // required leading whitespace skips the brace lines. This assumes one member per line, as
    // indented JSON output has. Reading the raw text keeps the order the keys were written in,
    // which a parsed QJsonObject would not show.
    static const QRegularExpression member(u"^\\s+\"(\\w+)\": "_s);
    QStringList keys;
    for (const QByteArray& line : text.split('\n')) {
        const QRegularExpressionMatch match = member.match(QString::fromUtf8(line));
        if (match.hasMatch())
            keys.append(match.captured(1));
    }
    return keys;
}

class LibraryBackupTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Unset for every test, so no backup is mirrored unless the test names a cloud drive
        // itself.
        setEnv("QUORVEL_CLOUD_DRIVE_DIR", std::nullopt);
    }

    // A prepared library in a chosen folder (rollback journal), or with none in the support
    // folder (write-ahead log).
    static std::unique_ptr<LibraryStore> openLibrary(const std::optional<QString>& folder)
    {
        // Passing no folder uses the support folder, as the comment above says. prepare runs
        // before the store is handed out, so the library database exists for every caller.
        auto store = std::make_unique<LibraryStore>(folder);
        store->prepare(false);
        return store;
    }

    static void addTitles(LibraryStore& store, int books, int audiobooks)
    {
        // A second connection writes the rows and commits them outside the store, as a running app
        // would. Each book gets a 4096-byte cover blob and numbered ids (gr-0, gr-1, …), so every
        // row is unique and the file has some bulk to copy.
        SQLiteDatabase database(store.databaseLocation(), false);
        for (int index = 0; index < books; ++index) {
            database.execute(
                u"INSERT INTO goodreads_books (goodreads_id, title, author, cover_data) VALUES (?, ?, ?, ?)"_s,
                { u"gr-%1"_s.arg(index), u"Title %1"_s.arg(index), u"Author %1"_s.arg(index), QByteArray(4096, 'c') });
        }
        for (int index = 0; index < audiobooks; ++index)
            database.execute(
                u"INSERT INTO audible_books (asin, title) VALUES (?, ?)"_s, { u"B0%1"_s.arg(index), u"Audio"_s });
    }

    static void runSql(LibraryStore& store, const QString& script)
    {
        // Runs raw SQL against the live file. Tests use it to damage the schema, delete rows, or
        // add triggers behind the store's back.
        SQLiteDatabase(store.databaseLocation(), false).executeScript(script);
    }

    static void makeFile(const QString& path, const QDateTime& modified, const QByteArray& bytes = "x")
    {
        // Rotation and the due-check order backups by modification time, not by name, so each file
        // is given an explicit time right after it is written.
        writeFile(path, bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    // A death test's child runs the test again in a temporary folder of its own; the variable points
    // it at the parent's, so that the parent sees what the child left. Empty in the parent.
    QString sharedRoot(QString& base)
    {
        // A death test's child inherits the environment. In the parent the variable is empty, so
        // base becomes its own root and the variable is set to that root. In the child, base
        // becomes the parent's root.
        const QByteArray shared = qgetenv("QUORVEL_BACKUP_TEST_ROOT");
        base = shared.isEmpty() ? root() : QFile::decodeName(shared);
        setEnv("QUORVEL_BACKUP_TEST_ROOT", QFile::encodeName(base));
        // The result is the inherited value: empty only in the parent. Callers therefore read "not
        // empty" as "running in the child".
        return QFile::decodeName(shared);
    }

    // The log's lines that carry the message, after every queued line is written.
    QStringList logLinesWith(const QString& message)
    {
        // Log lines are written from a queue. Waiting makes lines from the step just run visible.
        // A log that does not exist yet counts as having no lines.
        AppLog::shared().waitUntilWritten();
        QFile log(path(u"logs/quorvel.log"_s));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n')) {
            if (line.contains(message))
                lines.append(line);
        }
        return lines;
    }
};

// A write-ahead-log library must produce a single self-contained file. The expected listing rules
// out -wal and -shm companions and the ".incomplete" marker.
TEST_F(LibraryBackupTest, AWriteAheadLogLibraryBacksUpToOneVerifiedFileWithItsManifest)
{
    const auto store = openLibrary(std::nullopt);
    addTitles(*store, 3, 2);
    // The one-millisecond margins on either side absorb the millisecond rounding of the stored
    // timestamps, so a backup made in the same millisecond still falls inside the window.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    const QString backup = store->backUpDatabase();

    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    const QString folder = QDir(store->libraryDirectory()).filePath(u"Database Backups"_s);
    EXPECT_EQ(QFileInfo(backup).absolutePath(), folder);
    EXPECT_TRUE(backupName.match(fileName(backup)).hasMatch()) << backup.toStdString();
    EXPECT_THAT(entriesIn(folder), ElementsAre(fileName(backup), fileName(backup) + u".manifest.json"_s))
        << "no marker, no -wal or -shm";

    const QByteArray text = readFile(backup + u".manifest.json"_s);
    // The nine keys are written in alphabetical order. The size check below proves there are no
    // keys beyond these.
    EXPECT_THAT(manifestKeysInOrder(text),
        ElementsAre("audiobookCount", "bookCount", "createdAt", "databaseSHA256", "formatVersion", "generation",
            "integrityCheck", "libraryUUID", "schemaVersion"));
    const QJsonObject manifest = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(manifest.size(), 9);
    const QString digest = sha256sum(backup);
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(manifest[u"databaseSHA256"_s].toString(), digest);
    EXPECT_EQ(manifest[u"bookCount"_s].toInteger(-1), 3);
    EXPECT_EQ(manifest[u"audiobookCount"_s].toInteger(-1), 2);
    EXPECT_EQ(manifest[u"formatVersion"_s].toInteger(-1), 1);
    EXPECT_EQ(manifest[u"schemaVersion"_s].toInteger(-1), 2);
    EXPECT_EQ(manifest[u"integrityCheck"_s].toString(), u"ok"_s);
    // The manifest's identity must match the live library_metadata row: the same UUID and the same
    // generation number.
    const SQLiteRow identity = SQLiteDatabase(store->databaseLocation(), true)
                                   .query(u"SELECT library_uuid, generation FROM library_metadata"_s)
                                   .value(0);
    EXPECT_EQ(manifest[u"libraryUUID"_s].toString(), identity.string(u"library_uuid"));
    EXPECT_EQ(manifest[u"generation"_s].toInteger(-1), identity.value(u"generation").intValue());
    const std::optional<QDateTime> createdAt
        = DateParser::isoWithFractional().date(manifest[u"createdAt"_s].toString());
    ASSERT_TRUE(createdAt);
    EXPECT_TRUE(*createdAt >= before && *createdAt <= after);

    {
        // Scoped, so the check's connection on the backup is closed before verifyBackup opens the
        // file again.
        SQLiteDatabase copy(backup, true);
        // The copy is in rollback-journal mode even though the live library uses a write-ahead
        // log, which is why no companion files exist.
        EXPECT_EQ(copy.scalar(u"PRAGMA journal_mode"_s), SQLiteValue(u"delete"_s));
        EXPECT_EQ(copy.scalar(u"SELECT COUNT(*) FROM goodreads_books"_s), SQLiteValue(3));
    }
    const std::optional<QDateTime> lastBackupAt
        = DateParser::isoWithFractional().date(store->setting(u"lastBackupAt"_s));
    ASSERT_TRUE(lastBackupAt);
    EXPECT_TRUE(*lastBackupAt >= before && *lastBackupAt <= after);
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), backup);

    // Verifying the same file again replaces its record.
    EXPECT_EQ(store->verifyBackup(backup), backup + u".manifest.json"_s);
    const SQLiteRows records
        = SQLiteDatabase(store->databaseLocation(), true).query(u"SELECT * FROM backup_verifications"_s);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].string(u"backup_path"), backup);
    EXPECT_EQ(records[0].string(u"manifest_path"), backup + u".manifest.json"_s);
    EXPECT_EQ(records[0].string(u"database_sha256"), digest);
    EXPECT_EQ(records[0].value(u"book_count"), SQLiteValue(3));
    EXPECT_EQ(records[0].value(u"audiobook_count"), SQLiteValue(2));
    EXPECT_EQ(sha256sum(backup), digest) << "a second verification leaves the file as it was";
}

TEST_F(LibraryBackupTest, TheFolderIsThePassedOneElseTheSettingElseTheLibrarysOwn)
{
    // Each case gives the backupPath setting, the folder passed in, and the folder expected under
    // the temporary root.
    struct Case {
        std::optional<QString> backupPath;
        std::optional<QString> passed;
        QString expected;
    };
    // Cases in order: a blank setting falls back to the library's own folder. "~" expands to the
    // home folder, which is the temporary "home". Surrounding whitespace is trimmed and ".." is
    // resolved. A passed folder wins over the setting.
    const Case cases[] = {
        { std::nullopt, std::nullopt, u"library0/Database Backups"_s },
        { u" \t\n"_s, std::nullopt, u"library1/Database Backups"_s },
        { u"~/Backups"_s, std::nullopt, u"home/Backups"_s },
        { u" "_s + path(u"a/../chosen"_s) + u"\n"_s, std::nullopt, u"chosen"_s },
        { path(u"ignored"_s), path(u"a/./b/../passed"_s), u"a/passed"_s },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // A separate library for each case, so backups from one case never show up in another's
        // folder.
        const auto store = openLibrary(path(u"library%1"_s.arg(index++)));
        if (c.backupPath)
            store->setSetting(u"backupPath"_s, *c.backupPath);
        const QString backup = store->backUpDatabase(c.passed);
        EXPECT_EQ(QFileInfo(backup).path(), path(c.expected));
        EXPECT_TRUE(QFileInfo(backup).isFile());
        EXPECT_TRUE(QFileInfo(backup + u".manifest.json"_s).isFile());
    }
    // The setting overridden by the passed folder is never created.
    EXPECT_FALSE(QFileInfo::exists(path(u"ignored"_s)));
}

TEST_F(LibraryBackupTest, ARelativeFolderIsRefusedBeforeAnythingIsWritten)
{
    const auto store = openLibrary(path(u"library"_s));
    // Recorded first, so the check at the end proves nothing was created relative to the working
    // directory, whether or not "Backups" already existed there.
    const bool existedBefore = QDir::current().exists(u"Backups"_s);
    // The same relative folder is refused both as an argument and as the backupPath setting, with
    // the same kind and message.
    for (const bool passed : { true, false }) {
        SCOPED_TRACE(passed ? "passed" : "setting");
        if (!passed)
            store->setSetting(u"backupPath"_s, u"Backups"_s);
        const auto error = errorOf<DatabaseError>(
            [&] { store->backUpDatabase(passed ? std::optional(u"Backups"_s) : std::nullopt); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        EXPECT_EQ(error->message(), u"The configured backup folder is not an absolute path."_s);
    }
    EXPECT_EQ(QDir::current().exists(u"Backups"_s), existedBefore);
    // Refused before any folder is made: not even the library's default backup folder is created,
    // and no backup time is recorded.
    EXPECT_FALSE(QFileInfo::exists(path(u"library/Database Backups"_s)));
    EXPECT_EQ(store->setting(u"lastBackupAt"_s), QString());
}

TEST_F(LibraryBackupTest, MaximumBackupFilesKeepsTheNewestWithinOneToTwoHundred)
{
    const auto store = openLibrary(path(u"library"_s));
    struct Case {
        QString setting;
        int kept;
    };
    // Parsing of maximumBackupFiles: 0 and negatives become 1, and anything above 200 becomes 200.
    // "+7" is accepted. Letters, an empty value and a leading space all fall back to 20.
    const Case cases[] = {
        { u"0"_s, 1 },
        { u"-3"_s, 1 },
        { u"500"_s, 200 },
        { u"+7"_s, 7 },
        { u"letters"_s, 20 },
        { QString(), 20 },
        { u" 5"_s, 20 },
    };
    // More old files than the largest limit of 200, so every case has to remove some.
    constexpr int older = 205;
    const QDateTime start = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        const QString folder = path(u"limit%1"_s.arg(index++));
        QStringList expected;
        for (int n = 0; n < older; ++n) {
            // Names carry the backup prefix and .db suffix but no timestamp, so rotation counts
            // them as backups. The three-digit padding keeps their sort order equal to their age
            // order.
            const QString name = u"Quorvel Database old %1.db"_s.arg(n, 3, 10, QChar(u'0'));
            // One minute apart from 2020 on, so old 000 is the oldest, and every old file is older
            // than the new backup.
            makeFile(QDir(folder).filePath(name), start.addSecs(60 * n));
            // The new backup counts toward the limit, so only the newest kept − 1 old files
            // survive. For kept 7 that is n ≥ 205 − 6 = 199, which gives files 199 to 204 plus the
            // new one. For kept 1 no old file survives. For kept 200 files 6 to 204 remain.
            if (n >= older - (c.kept - 1))
                expected.append(name);
        }
        store->setSetting(u"maximumBackupFiles"_s, c.setting);
        const QString backup = store->backUpDatabase(folder);
        expected.append(fileName(backup));

        // The ".db" filter also matches "x.db.manifest.json", so manifests are dropped on the next
        // line.
        QStringList backups = entriesIn(folder).filter(u".db"_s);
        backups.removeIf([](const QString& name) { return name.endsWith(u".manifest.json"_s); });
        EXPECT_THAT(backups, UnorderedElementsAreArray(expected));
    }
}

TEST_F(LibraryBackupTest, VerificationRejectsEachFlawWithItsOwnMessage)
{
    const auto store = openLibrary(path(u"library"_s));
    addTitles(*store, 2, 1);
    struct Case {
        QString craft;
        QString message;
    };
    // Each case damages a fresh copy in a different way. The first writes a NULL, then rewrites
    // the stored schema to declare the column NOT NULL, so only the integrity check sees the
    // broken row. The others drop a required table, remove rows so the counts differ, set
    // user_version 3 against the expected 2, or empty the identity table.
    const Case cases[] = {
        { u"CREATE TABLE t (a); INSERT INTO t VALUES (NULL); PRAGMA writable_schema = ON;"
          "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';"_s,
            u"The backup failed its complete integrity check."_s },
        { u"DROP TABLE field_provenance;"_s, u"The backup is missing one or more required tables."_s },
        { u"DELETE FROM audible_books;"_s, u"The reopened backup record counts do not match the live library."_s },
        { u"PRAGMA user_version = 3;"_s, u"The backup schema version is unexpected."_s },
        { u"DELETE FROM library_metadata;"_s, u"The backup has no library identity."_s },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const QString copy = path(u"crafted/%1.db"_s.arg(index++));
        // SQLiteDatabase::backUp writes into the path, so its folder must exist first.
        QDir().mkpath(path(u"crafted"_s));
        SQLiteDatabase::backUp(store->databaseLocation(), copy);
        SQLiteDatabase(copy, false).executeScript(c.craft);

        const auto error = errorOf<DatabaseError>([&] { store->verifyBackup(copy); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        EXPECT_EQ(error->message(), c.message);
        // A rejected backup gets no manifest. Below, it also gets no verification record and does
        // not become the last known good backup.
        EXPECT_FALSE(QFileInfo::exists(copy + u".manifest.json"_s));
    }
    EXPECT_EQ(SQLiteDatabase(store->databaseLocation(), true).scalar(u"SELECT COUNT(*) FROM backup_verifications"_s),
        SQLiteValue(0));
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), QString());

    // A sound copy still needs the live library to compare with.
    const QString sound = path(u"crafted/sound.db"_s);
    SQLiteDatabase::backUp(store->databaseLocation(), sound);
    // This store was never prepared, so it has no live database. Verification then fails with
    // missingDatabase even though the copy is sound.
    LibraryStore closed(path(u"closed"_s));
    const auto error = errorOf<DatabaseError>([&] { closed.verifyBackup(sound); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::missingDatabase);
}

TEST_F(LibraryBackupTest, AFailedVerificationLeavesNothingAndKeepsTheLastBackupTime)
{
    struct Case {
        QString change;
        QString message;
    };
    // The flaw is made in the live library. It therefore reaches the copy and is caught when the
    // copy is checked.
    const Case cases[] = {
        { u"DROP TABLE background_job_history;"_s, u"The backup is missing one or more required tables."_s },
        { u"PRAGMA user_version = 3;"_s, u"The backup schema version is unexpected."_s },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const auto store = openLibrary(path(u"library%1"_s.arg(index++)));
        // A known earlier time, so the test can show that a failed backup leaves it unchanged.
        store->setSetting(u"lastBackupAt"_s, u"2020-01-01T00:00:00.000Z"_s);
        runSql(*store, c.change);

        const auto error = errorOf<DatabaseError>([&] { store->backUpDatabase(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        // Whatever the copy left is removed, so the backup folder lists nothing.
        EXPECT_THAT(entriesIn(QDir(store->libraryDirectory()).filePath(u"Database Backups"_s)), ElementsAre());
        EXPECT_EQ(store->setting(u"lastBackupAt"_s), u"2020-01-01T00:00:00.000Z"_s);
        EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), QString());
    }

    // A library without its identity record is refused before the copy, as a change is.
    const auto store = openLibrary(path(u"library%1"_s.arg(index)));
    store->setSetting(u"lastBackupAt"_s, u"2020-01-01T00:00:00.000Z"_s);
    runSql(*store, u"DELETE FROM library_metadata;"_s);

    const auto error = errorOf([&] { store->backUpDatabase(); });
    ASSERT_TRUE(error);
    const auto refusedChange = errorOf([&] { store->setSetting(u"backupPath"_s, QString()); });
    ASSERT_TRUE(refusedChange);
    // Compared with the error of an ordinary setting change. This shows the backup is refused by
    // the same check that guards writes, before any copy is made, and the backup folder is never
    // created.
    EXPECT_EQ(error->description().toStdString(), refusedChange->description().toStdString());
    EXPECT_FALSE(QFileInfo::exists(QDir(store->libraryDirectory()).filePath(u"Database Backups"_s)));
    EXPECT_EQ(store->setting(u"lastBackupAt"_s), u"2020-01-01T00:00:00.000Z"_s);
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), QString());
}

// The copy of a damaged library fails its check because the library does: the text says so and
// names the newest verified backup while its file is there; the backup folder stays as it was.
TEST_F(LibraryBackupTest, ADamagedLibraryIsReportedWithItsLastVerifiedBackupAndNothingIsWritten)
{
    struct Case {
        const char* name;
        bool backedUpBefore;
        bool backupFileGone;
    };
    const Case cases[] = {
        { "a verified backup", true, false },
        { "its file gone", true, true },
        { "never backed up", false, false },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh library for each case, so an earlier case's backups and settings cannot leak in.
        const auto store = openLibrary(path(u"library%1"_s.arg(index++)));
        const QString folder = QDir(store->libraryDirectory()).filePath(u"Database Backups"_s);
        QString verified;
        if (c.backedUpBefore)
            verified = store->backUpDatabase();
        if (c.backupFileGone) {
            // The setting still names this file below. The expected message still says no verified
            // backup exists, so the message depends on the file being present.
            ASSERT_TRUE(QFile::remove(verified));
        }
        // A limit of 1 means any rotation after a new backup would have removed the earlier
        // backup, which the listing check would catch.
        store->setSetting(u"maximumBackupFiles"_s, u"1"_s);
        // The helper damages the library file itself, so the copy fails its check because the
        // source does.
        ASSERT_NO_FATAL_FAILURE(breakTagIndex(store->databaseLocation()));
        const QStringList before = entriesIn(folder);
        const QString lastBackupAt = store->setting(u"lastBackupAt"_s);

        const auto error = errorOf<DatabaseError>([&] { store->backUpDatabase(); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        EXPECT_EQ(error->description(),
            u"Could not copy the Quorvel database: The Quorvel library failed its integrity check. "_s
                + (c.backedUpBefore && !c.backupFileGone ? u"The last verified backup is "_s + verified + u'.'
                                                         : u"No verified backup exists yet."_s));
        EXPECT_EQ(entriesIn(folder), before) << "no new backup, manifest or marker, and no rotation";
        EXPECT_EQ(store->setting(u"lastBackupAt"_s), lastBackupAt);
        EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), verified);
    }
}

// Removes a folder (one that exists already) as SQLite opens a database file in it for the nth
// time, that file staying open: the folder is gone while the copy is being written or checked.
class FolderRemovedAtOpen final {
public:
    // The folder must already exist: canonicalFilePath is empty for a missing path. The canonical
    // form is kept because SQLite may pass a resolved path rather than the one given.
    FolderRemovedAtOpen(QString folder, int opening)
        : m_folder(std::move(folder))
        , m_canonicalFolder(QFileInfo(m_folder).canonicalFilePath())
        , m_opening(opening)
        , m_base(sqlite3_vfs_find(nullptr))
    {
        // SQLite's xOpen callback carries no user pointer, so the instance is reached through this
        // static. Only one instance may exist at a time.
        s_current = this;
        // Copying the current default VFS makes every other method delegate to it; only xOpen is
        // replaced.
        m_vfs = *m_base;
        m_vfs.zName = "folder-removed-at-open";
        // Cleared because SQLite links registered VFSes through pNext itself.
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        // Registered as the default, so the store's connections, which name no VFS, pass through
        // it.
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FolderRemovedAtOpen()
    {
        // Unregistered before the test's later connections open, so they use the original VFS
        // again.
        sqlite3_vfs_unregister(&m_vfs);
        s_current = nullptr;
    }
    FolderRemovedAtOpen(const FolderRemovedAtOpen&) = delete;
    FolderRemovedAtOpen& operator=(const FolderRemovedAtOpen&) = delete;

    // True once the counted opening has happened. The test asserts this, so it cannot pass without
    // the folder having been removed.
    bool removed() const { return m_opened >= m_opening; }

private:
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        FolderRemovedAtOpen& self = *s_current;
        // The real open runs first, so the removal happens while the file is already open and its
        // handle stays valid.
        const int result = self.m_base->xOpen(self.m_base, name, file, flags, outFlags);
        // SQLite passes no name for some temporary files. Their folder is then empty and never
        // matches.
        const QString folder = name ? QFileInfo(QString::fromUtf8(name)).absolutePath() : QString();
        // Only main database files in the watched folder are counted, so journals and temporary
        // files do not change which opening triggers the removal.
        if (result == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB)
            && (folder == self.m_folder || folder == self.m_canonicalFolder) && ++self.m_opened == self.m_opening)
            QDir(self.m_folder).removeRecursively();
        return result;
    }

    static inline FolderRemovedAtOpen* s_current = nullptr;
    QString m_folder;
    QString m_canonicalFolder;
    int m_opening;
    int m_opened = 0;
    sqlite3_vfs* m_base;
    sqlite3_vfs m_vfs {};
};

// One moment at which the backup folder disappears, for a chosen journal mode.
struct FolderRemovedCase {
    const char* name;
    // In the support folder (write-ahead log), else in a chosen one (rollback journal).
    bool writeAheadLog;
    // The opening of a database file in the backup folder at which it goes: 1 the copy, 2 its check.
    int opening;
};

// Prints the case's name in test output in place of the struct's raw bytes.
void PrintTo(const FolderRemovedCase& value, std::ostream* out)
{
    *out << value.name;
}

class BackupFolderRemovedTest : public LibraryBackupTest, public ::testing::WithParamInterface<FolderRemovedCase> { };

TEST_P(BackupFolderRemovedTest, IsReportedAsSuchAndLeavesTheLastBackupTime)
{
    // Without a folder the library sits in the support folder and uses a write-ahead log.
    // Otherwise it uses a rollback journal, as the case fields describe.
    const auto store = openLibrary(GetParam().writeAheadLog ? std::nullopt : std::optional(path(u"library"_s)));
    addTitles(*store, 3, 1);
    store->setSetting(u"lastBackupAt"_s, u"2020-01-01T00:00:00.000Z"_s);
    const QString folder = path(u"backups"_s);
    // Created up front, because FolderRemovedAtOpen needs an existing folder to resolve its
    // canonical path.
    ASSERT_TRUE(QDir().mkpath(folder));

    std::optional<DatabaseError> error;
    {
        // Scoped, so the VFS is unregistered before the checks below open any connection of their
        // own.
        FolderRemovedAtOpen removing(folder, GetParam().opening);
        error = errorOf<DatabaseError>([&] { store->backUpDatabase(folder); });
        ASSERT_TRUE(removing.removed());
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description().toStdString(),
        (u"Could not copy the Quorvel database: The backup folder “"_s + folder
            + u"” was removed or moved while the backup was being made."_s)
            .toStdString());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(store->setting(u"lastBackupAt"_s), u"2020-01-01T00:00:00.000Z"_s);
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), QString());
    // The live library can still be written after the failure.
    EXPECT_NO_THROW(store->setSetting(u"backupPath"_s, QString())) << "the library is still written";
}

INSTANTIATE_TEST_SUITE_P(Moments, BackupFolderRemovedTest,
    ::testing::Values(FolderRemovedCase { "logDuringTheCopy", true, 1 }, FolderRemovedCase { "logDuringTheCheck", true, 2 },
        FolderRemovedCase { "journalDuringTheCheck", false, 2 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryBackupTest, AFailureAfterVerificationKeepsTheVerifiedBackup)
{
    const auto store = openLibrary(path(u"library"_s));
    // Fails only the insertion of the lastBackupAt row. On a fresh library that is the first write
    // of that setting, so the backup fails after its copy has been made and checked.
    runSql(*store,
        u"CREATE TRIGGER refuse_last_backup BEFORE INSERT ON settings WHEN NEW.key = 'lastBackupAt'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;"_s);

    EXPECT_TRUE(errorOf([&] { store->backUpDatabase(); }));

    const QString folder = path(u"library/Database Backups"_s);
    const QStringList left = entriesIn(folder);
    ASSERT_EQ(left.size(), 2);
    EXPECT_TRUE(backupName.match(left[0]).hasMatch());
    EXPECT_EQ(left[1], left[0] + u".manifest.json"_s);
    // The verified backup and its manifest stay, and are already recorded as the last known good
    // backup, even though the call failed.
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), QDir(folder).filePath(left[0]));
}

TEST_F(LibraryBackupTest, RotationKeepsTheNewestBackupsAndTouchesNothingElse)
{
    const QString folder = path(u"rotation"_s);
    const QDateTime day = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Modification times, not names, decide which are newest.
    const std::pair<const char*, int> backups[] = { { "a", 3 }, { "b", 5 }, { "c", 1 }, { "d", 4 }, { "e", 2 } };
    for (const auto& [letter, days] : backups) {
        const QString name = u"Quorvel Database %1.db"_s.arg(QLatin1StringView(letter));
        makeFile(QDir(folder).filePath(name), day.addDays(days));
        if (name != u"Quorvel Database e.db"_s)
            makeFile(QDir(folder).filePath(name + u".manifest.json"_s), day);
    }
    // None of these counts as a backup: a name without the prefix, a prefixed name without .db,
    // and a hidden name.
    for (const QString& other : { u"notes.db"_s, u"Quorvel Database copy.txt"_s, u".Quorvel Database hidden.db"_s })
        makeFile(QDir(folder).filePath(other), day);
    // A folder and a symbolic link with backup-style names stay as well, so only regular files are
    // rotated.
    ASSERT_TRUE(QDir(folder).mkdir(u"Quorvel Database folder.db"_s));
    ASSERT_TRUE(
        QFile::link(QDir(folder).filePath(u"notes.db"_s), QDir(folder).filePath(u"Quorvel Database link.db"_s)));

    LibraryStore(path(u"library"_s)).rotateBackups(folder, 3);

    EXPECT_THAT(entriesIn(folder),
        ElementsAreArray(
            { u".Quorvel Database hidden.db"_s, u"Quorvel Database a.db"_s, u"Quorvel Database a.db.manifest.json"_s,
                u"Quorvel Database b.db"_s, u"Quorvel Database b.db.manifest.json"_s, u"Quorvel Database copy.txt"_s,
                u"Quorvel Database d.db"_s, u"Quorvel Database d.db.manifest.json"_s, u"Quorvel Database folder.db"_s,
                u"Quorvel Database link.db"_s, u"notes.db"_s }));

    EXPECT_TRUE(errorOf([&] {
        // Given a regular file in place of a folder, the rotation cannot list it and throws.
        LibraryStore(path(u"library"_s)).rotateBackups(QDir(folder).filePath(u"notes.db"_s), 3);
    })) << "a folder that cannot be listed";
}

TEST_F(LibraryBackupTest, ABackupIsDueOnceTheConfiguredIntervalHasPassed)
{
    const auto store = openLibrary(path(u"library"_s));
    struct Case {
        std::optional<QString> days;
        std::optional<QString> minutes;
        int expectedDays;
    };
    // Interval parsing as these cases show: a days value that reads as an integer wins and is kept
    // within 1 to 365, so -2 becomes 1 and 400 becomes 365. An empty or unreadable days value
    // falls back to minutes, rounded up to whole days: 2880 is 2 and 2881 is 3. With neither
    // value, or 0 minutes, the interval is 1 day.
    const Case cases[] = {
        { std::nullopt, std::nullopt, 1 },
        { u"0"_s, std::nullopt, 1 },
        { u"-2"_s, u"2880"_s, 1 },
        { u"+3"_s, std::nullopt, 3 },
        { u"400"_s, std::nullopt, 365 },
        { QString(), u"2880"_s, 2 },
        { QString(), u"2881"_s, 3 },
        { u" 3"_s, u"1441"_s, 2 },
        { std::nullopt, u"0"_s, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.days.value_or(u"absent"_s).toStdString() << " / "
                                        << c.minutes.value_or(u"absent"_s).toStdString());
        // Deleted with SQL, so an absent case really has no row rather than an empty value.
        runSql(*store, u"DELETE FROM settings WHERE key IN ('backupIntervalDays', 'backupIntervalMinutes')"_s);
        if (c.days)
            store->setSetting(u"backupIntervalDays"_s, *c.days);
        if (c.minutes)
            store->setSetting(u"backupIntervalMinutes"_s, *c.minutes);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // For example, 2 days is 172800 seconds.
        const qint64 interval = qint64(c.expectedDays) * 86'400;

        // Ten minutes short of the interval: the backup is not due, and the stored time must stay
        // as it was.
        const QString recent = DateParser::timestamp(now.addSecs(-interval + 600));
        store->setSetting(u"lastBackupAt"_s, recent);
        EXPECT_EQ(store->backUpDatabaseIfDue(), std::nullopt);
        EXPECT_EQ(store->setting(u"lastBackupAt"_s), recent);

        // Ten minutes past the interval: a backup is made, and lastBackupAt becomes a time no
        // earlier than the start of the case.
        store->setSetting(u"lastBackupAt"_s, DateParser::timestamp(now.addSecs(-interval - 600)));
        const std::optional<QString> made = store->backUpDatabaseIfDue();
        ASSERT_TRUE(made);
        EXPECT_TRUE(QFileInfo(*made).isFile());
        EXPECT_GE(*DateParser::date(store->setting(u"lastBackupAt"_s)), now);
    }
}

TEST_F(LibraryBackupTest, WithoutARecordedTimeTheNewestBackupFileDecides)
{
    {
        const auto empty = openLibrary(path(u"empty"_s));
        // No recorded time and no backup files: a backup is due at once, in the library's default
        // folder.
        const std::optional<QString> made = empty->backUpDatabaseIfDue();
        ASSERT_TRUE(made) << "nothing recorded and no backup: one is made at once";
        EXPECT_EQ(QFileInfo(*made).path(), path(u"empty/Database Backups"_s));
    }

    const auto store = openLibrary(path(u"library"_s));
    const QString folder = path(u"library/Database Backups"_s);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime twoHoursAgo = now.addSecs(-2 * 3600);
    // Only this prefixed, visible .db file counts. It is the newest at two hours old, so the
    // one-day interval has not passed. The three-day-old old.db shows that the newest file
    // decides, not the oldest.
    makeFile(QDir(folder).filePath(u"Quorvel Database recent.db"_s), twoHoursAgo);
    makeFile(QDir(folder).filePath(u"Quorvel Database old.db"_s), now.addDays(-3));
    makeFile(QDir(folder).filePath(u".Quorvel Database hidden.db"_s), now.addDays(-3));
    makeFile(QDir(folder).filePath(u"notes.db"_s), now.addDays(-3));
    const QStringList before = entriesIn(folder);

    EXPECT_EQ(store->backUpDatabaseIfDue(), std::nullopt);
    // The time taken from the file is written back as lastBackupAt, so later checks need not list
    // the folder again.
    EXPECT_EQ(store->setting(u"lastBackupAt"_s), DateParser::timestamp(twoHoursAgo));
    EXPECT_EQ(entriesIn(folder), before);

    // Only the configured folder counts, and one that cannot be listed stops the check.
    const auto other = openLibrary(path(u"other"_s));
    const QString elsewhere = other->backUpDatabase(path(u"elsewhere"_s));
    other->setSetting(u"lastBackupAt"_s, QString());
    // A manifest file set as the backup folder cannot be listed. The check then throws instead of
    // making a backup, and the folder elsewhere keeps its two entries.
    other->setSetting(u"backupPath"_s, elsewhere + u".manifest.json"_s);
    EXPECT_TRUE(errorOf([&] { other->backUpDatabaseIfDue(); }));
    EXPECT_EQ(entriesIn(path(u"elsewhere"_s)).size(), 2);
    // Clearing the setting returns to the library's own empty folder, where a backup is due at
    // once.
    other->setSetting(u"backupPath"_s, QString());
    const std::optional<QString> made = other->backUpDatabaseIfDue();
    ASSERT_TRUE(made);
    EXPECT_EQ(QFileInfo(*made).path(), path(u"other/Database Backups"_s));
}

// A time ahead of now is a clock that went back: waiting for it would stop the backups.
TEST_F(LibraryBackupTest, ALastBackupTimeInTheFutureMakesABackupAtOnce)
{
    const QDateTime nextYear = QDateTime::currentDateTimeUtc().addDays(365);
    for (const bool stored : { true, false }) {
        SCOPED_TRACE(stored ? "stored" : "from the folder");
        const QString library = path(stored ? u"stored"_s : u"folder"_s);
        const auto store = openLibrary(library);
        const QString ahead = QDir(library).filePath(u"Database Backups/Quorvel Database ahead.db"_s);
        // A backup dated a year ahead. It is used as the recorded time in one case and found in
        // the folder in the other.
        makeFile(ahead, nextYear);
        store->setSetting(u"lastBackupAt"_s, stored ? DateParser::timestamp(nextYear) : QString());

        const QDateTime before = QDateTime::currentDateTimeUtc();
        const std::optional<QString> made = store->backUpDatabaseIfDue();
        const QDateTime after = QDateTime::currentDateTimeUtc();

        ASSERT_TRUE(made);
        EXPECT_TRUE(QFileInfo(*made).isFile());
        // The future-dated file is not removed.
        EXPECT_TRUE(QFileInfo(ahead).isFile());
        const std::optional<QDateTime> rewritten = DateParser::date(store->setting(u"lastBackupAt"_s));
        ASSERT_TRUE(rewritten);
        EXPECT_TRUE(*rewritten >= before && *rewritten <= after);
        // The rewritten time is now, so an immediate second check finds nothing due.
        EXPECT_EQ(store->backUpDatabaseIfDue(), std::nullopt) << "the next check waits the interval";
    }
}

// Backups dated ahead, made while the clock ran fast, never push out the one just made, nor at
// the next run the one made before it.
TEST_F(LibraryBackupTest, TheBackupsMadeSinceTheClockRanFastAreKeptWhateverTheDatesOfTheOthers)
{
    const QString cloud = path(u"cloud"_s);
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(cloud));
    const QString local = path(u"library/Database Backups"_s);
    const QString mirror = path(u"cloud/Quorvel/Database Backups"_s);
    const QDateTime nextYear = QDateTime::currentDateTimeUtc().addDays(365);
    // Two future-dated backups, each with its manifest, in both the local folder and the mirror,
    // so both folders' rotations are tested.
    for (const QString& folder : { local, mirror }) {
        for (const int day : { 1, 2 }) {
            const QString name = QDir(folder).filePath(u"Quorvel Database ahead%1.db"_s.arg(day));
            makeFile(name, nextYear.addDays(day));
            makeFile(name + u".manifest.json"_s, nextYear.addDays(day));
        }
    }

    const auto store = openLibrary(path(u"library"_s));
    // A limit of 2 means the new backup competes with both future-dated ones for two places.
    store->setSetting(u"maximumBackupFiles"_s, u"2"_s);
    const QString backup = store->backUpDatabase();

    const QString name = fileName(backup);
    for (const QString& folder : { local, mirror }) {
        SCOPED_TRACE(folder.toStdString());
        // The new backup is kept even though its time is older than both others. Of the
        // future-dated pair only ahead2, the later one, stays.
        EXPECT_THAT(entriesIn(folder),
            ElementsAreArray({ name, name + u".manifest.json"_s, u"Quorvel Database ahead2.db"_s,
                u"Quorvel Database ahead2.db.manifest.json"_s }));
    }
    EXPECT_EQ(store->setting(u"lastKnownGoodBackup"_s), backup);

    const QString next = fileName(store->backUpDatabase());
    for (const QString& folder : { local, mirror }) {
        SCOPED_TRACE(folder.toStdString());
        // At the next run, both backups made by the store are kept and the remaining future-dated
        // one goes.
        EXPECT_THAT(entriesIn(folder),
            ElementsAreArray({ name, name + u".manifest.json"_s, next, next + u".manifest.json"_s }));
    }
}

TEST_F(LibraryBackupTest, TheCloudDriveGetsTheBackupAndItsManifestAndIsRotatedToo)
{
    const QString cloud = path(u"cloud"_s);
    const QString mirror = path(u"cloud/Quorvel/Database Backups"_s);
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(cloud));
    const QDateTime old = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    // old1 is a day older than old2. With a limit of 2, the new backup and old2 stay, and old1
    // goes together with its manifest.
    for (const QString& name : { u"Quorvel Database old1.db"_s, u"Quorvel Database old2.db"_s }) {
        makeFile(QDir(mirror).filePath(name), name.contains(u'1') ? old : old.addDays(1));
        makeFile(QDir(mirror).filePath(name + u".manifest.json"_s), old);
    }
    // Left by a mirror that was cut short, beside files that are none of ours and a copy that
    // another computer is bringing in right now.
    makeFile(QDir(mirror).filePath(u".Quorvel Database old3.db.0123456789abcdef.tmp"_s), old);
    makeFile(QDir(mirror).filePath(u".Quorvel Database old3.db.manifest.json.fedcba9876543210.tmp"_s), old);
    // This file differs from the swept ones in its current modification time and its name, and it
    // must survive.
    const QString inFlight = u".Quorvel Database other.db.89abcdef01234567.tmp"_s;
    makeFile(QDir(mirror).filePath(inFlight), QDateTime::currentDateTimeUtc());
    makeFile(QDir(mirror).filePath(u".keep"_s), old);
    makeFile(QDir(mirror).filePath(u"notes.txt"_s), old);

    const auto store = openLibrary(path(u"library"_s));
    addTitles(*store, 2, 0);
    store->setSetting(u"maximumBackupFiles"_s, u"2"_s);
    const QString backup = store->backUpDatabase();

    const QString name = fileName(backup);
    EXPECT_THAT(entriesIn(mirror),
        ElementsAreArray({ inFlight, u".keep"_s, name, name + u".manifest.json"_s, u"Quorvel Database old2.db"_s,
            u"Quorvel Database old2.db.manifest.json"_s, u"notes.txt"_s }));
    // The mirror's copy and manifest match the local files byte for byte.
    EXPECT_EQ(readFile(QDir(mirror).filePath(name)), readFile(backup));
    EXPECT_EQ(readFile(QDir(mirror).filePath(name + u".manifest.json"_s)), readFile(backup + u".manifest.json"_s));
    EXPECT_THAT(logLinesWith(mirrorFailure), ElementsAre());
}

// Each rename is on disk before the next step counts on it, and so is the marker's removal: a marker
// that a power loss brought back would have the next start-up delete the verified backup.
TEST_F(LibraryBackupTest, EachStepIsOnDiskBeforeTheNext)
{
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path(u"cloud"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"cloud"_s)));
    const auto store = openLibrary(path(u"library"_s));
    // Records each durability call with its path relative to the temporary root. The override is
    // scoped, so only the backup's calls are recorded.
    RecordingDurabilityCalls calls(root());
    QString backup;
    {
        const DurabilityCalls::Override seam(calls);
        backup = store->backUpDatabase();
    }
    // The recorded calls show * for the random part of each temporary name, as the exact match
    // below needs. Replacing the backup's name with B makes the list fixed.
    QStringList steps = calls.calls();
    // This machine's mark of the library file, after the backup's record is committed: the store's own.
    steps.removeIf([](const QString& call) { return call.contains(u"Cloud Library State"_s); });
    steps.replaceInStrings(fileName(backup), u"B"_s);
    const QString local = u"library/Database Backups/"_s;
    const QString mirror = u"cloud/Quorvel/Database Backups/"_s;
    // Order: the ".incomplete" marker is written through a temporary file and renamed, then the
    // folder is synced. The manifest follows the same steps. Two folder syncs come next, then the
    // mirror's copy and manifest, each written as a temporary file, synced, renamed and followed
    // by a folder sync.
    EXPECT_THAT(steps,
        ElementsAre(u"fsync "_s + local + u".B.incomplete.*.tmp"_s,
            u"rename "_s + local + u".B.incomplete.*.tmp -> "_s + local + u"B.incomplete"_s, u"fsync "_s + local,
            u"write "_s + local + u".B.manifest.json.*.tmp"_s, u"fsync "_s + local + u".B.manifest.json.*.tmp"_s,
            u"rename "_s + local + u".B.manifest.json.*.tmp -> "_s + local + u"B.manifest.json"_s,
            u"fsync "_s + local, u"fsync "_s + local, u"write "_s + mirror + u".B.*.tmp"_s,
            u"fsync "_s + mirror + u".B.*.tmp"_s, u"rename "_s + mirror + u".B.*.tmp -> "_s + mirror + u"B"_s,
            u"fsync "_s + mirror, u"write "_s + mirror + u".B.manifest.json.*.tmp"_s,
            u"fsync "_s + mirror + u".B.manifest.json.*.tmp"_s,
            u"rename "_s + mirror + u".B.manifest.json.*.tmp -> "_s + mirror + u"B.manifest.json"_s,
            u"fsync "_s + mirror))
        << steps.join(u'\n').toStdString();
    // The marker is removed once the backup is complete.
    EXPECT_FALSE(QFileInfo::exists(backup + u".incomplete"_s));
}

TEST_F(LibraryBackupTest, WithoutACloudDriveTheMirrorDoesNothing)
{
    // Each setting leaves mirroring off: unset, only spaces, and a folder that does not exist.
    for (const std::optional<QByteArray>& setting : { std::optional<QByteArray>(), std::optional(QByteArray("  ")),
             std::optional(QFile::encodeName(path(u"missing"_s))) }) {
        setEnv("QUORVEL_CLOUD_DRIVE_DIR", setting);
        const auto store = openLibrary(path(u"library"_s));
        EXPECT_TRUE(QFileInfo(store->backUpDatabase()).isFile());
    }
    // A cloud drive folder that does not exist is not created.
    EXPECT_FALSE(QFileInfo::exists(path(u"missing"_s)));
    EXPECT_THAT(logLinesWith(u"iCloud"_s), ElementsAre());
}

TEST_F(LibraryBackupTest, AFailingMirrorLogsOneLineAndTheBackupStillSucceeds)
{
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path(u"cloud"_s)));
    // A regular file stands where the mirror's folder has to be created, so mirroring fails.
    writeFile(path(u"cloud/Quorvel"_s), "a file where the folder belongs");
    const auto store = openLibrary(path(u"library"_s));

    const QString backup = store->backUpDatabase();

    EXPECT_TRUE(QFileInfo(backup).isFile());
    EXPECT_TRUE(QFileInfo(backup + u".manifest.json"_s).isFile());
    EXPECT_TRUE(DateParser::date(store->setting(u"lastBackupAt"_s)));
    const QStringList lines = logLinesWith(mirrorFailure);
    ASSERT_EQ(lines.size(), 1);
    // The message follows the log line's "] " separator, so it is written as its own entry.
    EXPECT_TRUE(lines[0].contains(u"] "_s + mirrorFailure)) << lines[0].toStdString();
}

TEST_F(LibraryBackupTest, AMirrorCopyThatFailsLeavesNoPartialFile)
{
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path(u"cloud"_s)));
    const QString mirror = path(u"cloud/Quorvel/Database Backups"_s);
    const QString backup = path(u"local/Quorvel Database x.db"_s);
    // A 3 MiB backup (3 << 20 bytes), so the copy writes real data before it fails.
    writeFile(backup, QByteArray(3 << 20, 'b'));
    writeFile(backup + u".manifest.json"_s, "{}");
    // A folder under the backup's name: the finished copy cannot take its place.
    ASSERT_TRUE(QDir().mkpath(QDir(mirror).filePath(u"Quorvel Database x.db"_s)));

    // The finished copy cannot be renamed onto the folder that has the backup's name.
    LibraryStore(path(u"library"_s)).copyBackupToICloudIfAvailable(backup, backup + u".manifest.json"_s, 5);

    // The temporary copy is removed after the failure. Only the blocking folder remains, and the
    // manifest is not mirrored.
    EXPECT_THAT(entriesIn(mirror), ElementsAre("Quorvel Database x.db"));
    EXPECT_EQ(logLinesWith(mirrorFailure).size(), 1);
}

TEST_F(LibraryBackupTest, ABackupCutShortAfterTheCopyIsSweptAwayAtTheNextStart)
{
    QString base;
    const bool inChild = !sharedRoot(base).isEmpty();
    const QString library = base + u"/library"_s;
    const QString folder = library + u"/Database Backups"_s;
    // Only the parent creates the library. The child reuses the parent's folder, and setting it up
    // again would change what the parent later checks.
    if (!inChild)
        openLibrary(library)->shutdown();

    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    // Makes the backup end the process with exit code 86 right after the copy.
    setEnv("QUORVEL_FAILURE_POINT", "backup-after-copy");
    EXPECT_EXIT(openLibrary(library)->backUpDatabase(), ::testing::ExitedWithCode(86), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    const QStringList left = entriesIn(folder);
    ASSERT_EQ(left.size(), 2);
    EXPECT_TRUE(backupName.match(left[0]).hasMatch());
    // The cut backup is left with its ".incomplete" marker beside it, which sorts right after it.
    EXPECT_EQ(left[1], left[0] + u".incomplete"_s);

    // Opening the library again removes both the marker and the backup it marks.
    openLibrary(library);
    EXPECT_THAT(entriesIn(folder), ElementsAre());
}

// Ends the process right after the first removal in one folder, or fails every backup's removal
// there; removals elsewhere are made as usual.
class CuttingCalls final : public DurabilityCalls {
public:
    // The folder is cleaned, so it compares equal to the cleaned parent folder of each removed
    // path.
    CuttingCalls(const QString& folder, bool kill)
        : m_folder(QDir::cleanPath(folder))
        , m_kill(kill)
    {
    }

    int unlink(const char* path) override
    {
        const QString name = QFile::decodeName(path);
        // Removals outside the chosen folder pass straight through.
        if (QDir::cleanPath(QFileInfo(name).path()) != m_folder)
            return DurabilityCalls::unlink(path);
        if (m_kill) {
            // The removal is made first, so it reaches the disk before the process dies and
            // nothing after it runs.
            DurabilityCalls::unlink(path);
            ::kill(::getpid(), SIGKILL);
        }
        // Backup files (.db) fail with EIO. Manifests, markers and temporary files are still
        // removed.
        if (name.endsWith(u".db"_s)) {
            errno = EIO;
            return -1;
        }
        return DurabilityCalls::unlink(path);
    }

private:
    const QString m_folder;
    const bool m_kill;
};

// The manifests of a folder whose backup is not there.
QStringList manifestsWithoutBackup(const QString& folder)
{
    QStringList orphans;
    for (const QString& name : entriesIn(folder)) {
        // sizeof counts the terminating zero, so 1 is subtracted to get the length of the
        // ".manifest.json" suffix.
        if (name.endsWith(u".manifest.json"_s)
            && !QFileInfo::exists(QDir(folder).filePath(name.chopped(qsizetype(sizeof(".manifest.json") - 1)))))
            orphans.append(name);
    }
    return orphans;
}

// One way to cut a rotation, named for output by PrintTo.
struct CutRotation {
    const char* name;
    friend void PrintTo(const CutRotation& value, std::ostream* out) { *out << value.name; }
    // Otherwise in the local backup folder.
    bool inMirror;
    // Otherwise the removal of each backup there fails.
    bool killed;
};

class LibraryBackupRotationCutTest : public LibraryBackupTest, public ::testing::WithParamInterface<CutRotation> { };

// A manifest in the cloud folder may have arrived there before its backup, so no sweep may take a
// manifest alone: a cut rotation must leave none, and the next rotation must finish its work.
TEST_P(LibraryBackupRotationCutTest, LeavesNoManifestWithoutItsBackupAndTheNextKeepsTheLimit)
{
    QString base;
    const bool inChild = !sharedRoot(base).isEmpty();
    const QString library = base + u"/library"_s;
    const QString local = library + u"/Database Backups"_s;
    const QString mirror = base + u"/cloud/Quorvel/Database Backups"_s;
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(base + u"/cloud"_s));
    if (!inChild) {
        const auto store = openLibrary(library);
        store->setSetting(u"maximumBackupFiles"_s, u"2"_s);
        store->shutdown();
        // Three earlier backups in each folder: the next backup removes the two oldest.
        const QDateTime earlier(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        for (const QString& folder : { local, mirror }) {
            for (int day = 1; day <= 3; ++day) {
                const QString backup
                    = QDir(folder).filePath(u"Quorvel Database 2026-03-0%1T12-00-00.000Z.db"_s.arg(day));
                makeFile(backup, earlier.addDays(day));
                makeFile(backup + u".manifest.json"_s, earlier.addDays(day));
            }
        }
    }

    const auto backUpWithCut = [&] {
        const auto store = openLibrary(library);
        // Only removals in the chosen folder are cut. The other folder rotates as usual.
        CuttingCalls calls(GetParam().inMirror ? mirror : local, GetParam().killed);
        const DurabilityCalls::Override seam(calls);
        store->backUpDatabase();
    };
    if (GetParam().killed) {
        // The parent checks what the killed child left in the shared folders.
        EXPECT_EXIT(backUpWithCut(), ::testing::KilledBySignal(SIGKILL), "");
    } else {
        const std::optional<QuorvelError> error = errorOf(backUpWithCut);
        // A failed local rotation throws. A failed mirror rotation is only logged once, and the
        // backup succeeds.
        EXPECT_EQ(error.has_value(), !GetParam().inMirror) << "only the local rotation's failure is thrown";
        EXPECT_EQ(logLinesWith(mirrorFailure).size(), GetParam().inMirror ? 1 : 0);
    }
    // However the rotation was cut, no folder may hold a manifest whose backup is gone.
    for (const QString& folder : { local, mirror })
        EXPECT_EQ(manifestsWithoutBackup(folder).join(u", "_s).toStdString(), "") << folder.toStdString();

    // A backup with no cut finishes the earlier rotation's work.
    const QString backup = openLibrary(library)->backUpDatabase();

    for (const QString& folder : { local, mirror }) {
        SCOPED_TRACE(folder.toStdString());
        const QStringList left = entriesIn(folder);
        // Two backups under the limit, each directly followed by its manifest in the sorted
        // listing.
        ASSERT_EQ(left.size(), 4) << left.join(u", "_s).toStdString();
        for (qsizetype index = 0; index < left.size(); index += 2) {
            EXPECT_TRUE(backupName.match(left[index]).hasMatch()) << left[index].toStdString();
            EXPECT_EQ(left[index + 1], left[index] + u".manifest.json"_s);
        }
        EXPECT_TRUE(left.contains(fileName(backup)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, LibraryBackupRotationCutTest,
    ::testing::Values(CutRotation { "killedInTheBackupFolder", false, true },
        CutRotation { "killedInTheMirror", true, true }, CutRotation { "failingInTheBackupFolder", false, false },
        CutRotation { "failingInTheMirror", true, false }),
    [](const auto& info) { return std::string(info.param.name); });

}
