/*
 * Tests the first-launch import of a predecessor Books database into a new Quorvel library folder.
 * A store created with import enabled copies the predecessor, checks and migrates the copy, and
 * leaves a note, while the predecessor's own files stay byte for byte as they were. The fixture
 * builds predecessors from a SQL fixture or from damaging scripts under a temporary root and
 * points the store at them through a static override. The tests then inspect the library folder,
 * its lock and its Recovery folder. The cases cover no predecessor, an existing library, copies
 * that fail their check, a kill mid-copy, an empty file, an unfinished change, a site-id clash,
 * and secrets kept out of migration copies.
 */
#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"
#include "sqlite_database.h"

#include "cut_off_change.h"
#include "damaged_library.h"
#include "error_capture.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The two secrets the predecessor fixture keeps in its settings table.
const QByteArray feedKey = "rss-key-0123456789";
// Only their presence is tested: each Recovery file is searched for these bytes, which must not
// occur.
const QByteArray netlifyToken = "netlify-token-abcdef";

// A database SQLite opens, whose quick check reports a NOT NULL violation instead of "ok".
const QString failingQuickCheckScript
    = u"CREATE TABLE t (a);\n"
      "INSERT INTO t VALUES (NULL);\n"
      "PRAGMA writable_schema = ON;\n"
      "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';\n"
      "PRAGMA writable_schema = OFF;\n"_s;

// Sorting makes the comparison independent of the order books() returns.
QStringList titlesOf(LibraryStore& store)
{
    QStringList titles;
    for (const Book& book : store.books())
        titles.append(book.title);
    titles.sort();
    return titles;
}

class LegacyImportTest : public TempEnvironmentTest {
protected:
    void TearDown() override
    {
        // The override is static and outlives the store, so it is cleared here before the next
        // test can pick up this test's predecessor.
        LibraryStore::setLegacyBooksSupportDirectoryForTesting(std::nullopt);
        TempEnvironmentTest::TearDown();
    }

    // The library folder lies under the fixture's temporary root, so each test starts without one.
    QString library() const { return path(u"library"_s); }
    QString libraryFile(const QString& name) const { return QDir(library()).filePath(name); }

    // The predecessor keeps its database in a "Books" folder inside its own "Books" folder.
    static QString predecessorDatabase(const QString& predecessorFolder)
    {
        // Given ".../data/Books", this yields ".../data/Books/Books/books.db".
        return predecessorFolder + u"/Books/books.db"_s;
    }

    void createPredecessor(const QString& predecessorFolder, const QString& sql)
    {
        const QString database = predecessorDatabase(predecessorFolder);
        // The nested Books folder has to exist before SQLite can create the file.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(database).absolutePath()));
        SQLiteDatabase(database, false).executeScript(sql);
    }

    void createHealthyPredecessor(const QString& predecessorFolder)
    {
        // An empty read means the fixture file is missing, which the next line turns into a
        // failure rather than an empty predecessor.
        const QByteArray sql = readFile(QStringLiteral(QUORVEL_TEST_FIXTURES "/predecessor_library.sql"));
        ASSERT_FALSE(sql.isEmpty());
        createPredecessor(predecessorFolder, QString::fromUtf8(sql));
    }

    // A store that imports on first launch, as the application makes it.
    std::unique_ptr<LibraryStore> importingStore() const { return std::make_unique<LibraryStore>(library(), true); }

    // The library counts as locked while this lock entry exists. A failed start-up must remove it,
    // or the next start would find the folder taken.
    bool libraryFolderIsLocked() const
    {
        return QFileInfo::exists(libraryFile(u".Quorvel Locks/Quorvel Library.lock"_s));
    }

    // Every file below the Recovery folder, side files included.
    QStringList recoveryFiles() const
    {
        QStringList files;
        // Hidden and System are added so that dot files and side files are listed too.
        // Subdirectories walks any nested folders.
        QDirIterator found(
            libraryFile(u"Recovery"_s), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (found.hasNext())
            files.append(found.next());
        files.sort();
        return files;
    }

    // Neither secret in any byte of a Recovery file, and each file readable by its owner only.
    void expectRecoveryKeepsNoSecret() const
    {
        // SCOPED_TRACE names the file in any failure below.
        for (const QString& file : recoveryFiles()) {
            SCOPED_TRACE(file.toStdString());
            const QByteArray bytes = readFile(file);
            EXPECT_FALSE(bytes.contains(feedKey));
            EXPECT_FALSE(bytes.contains(netlifyToken));
            struct stat info { };
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
            // The mask keeps only the permission bits, dropping the file-type bits, so 0600 means
            // read and write for the owner and nothing for group or others.
            EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
        }
    }
};

TEST_F(LegacyImportTest, FirstStartUpImportsThePredecessorLibraryAndLeavesANote)
{
    // Where the predecessor kept its data by default: "Books" in the user's data folder.
    const QString predecessor = path(u"data/Books"_s);
    // With no override set, the store is expected to find the predecessor in this default place.
    createHealthyPredecessor(predecessor);
    // The length is given explicitly so that the byte array keeps every byte, the control and high
    // bytes included, and the copy is checked for exactness.
    const QByteArray siteID("5f0c-site\n\x01\xff", 12);
    writeFile(predecessor + u"/Books/deploy/.site-id"_s, siteID);
    const QByteArray predecessorBytes = readFile(predecessorDatabase(predecessor));

    // The window around prepare() is widened by a millisecond on each side before the note's
    // parsed stamp is compared with it.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    auto store = importingStore();
    store->prepare(false);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    EXPECT_EQ(titlesOf(*store), QStringList({ u"Dune"_s, u"Fantastic Mr Fox"_s, u"Field Notes"_s }));
    QStringList tags;
    for (const TagCount& tag : store->tags())
        tags.append(tag.tag + u':' + QString::number(tag.count));
    // Tags are listed in name order with their counts, so ElementsAre checks both the names and
    // the counts.
    EXPECT_THAT(tags, ElementsAre("favourites:2", "science-fiction:1"));
    EXPECT_EQ(store->setting(u"goodreadsUserId"_s), u"4242"_s);
    // Version 2 shows that both migration steps ran on the copy. The secrets test later finds one
    // Recovery copy before each step.
    EXPECT_EQ(SQLiteDatabase(store->databaseLocation(), true).scalar(u"PRAGMA user_version"_s), SQLiteValue(2));

    EXPECT_EQ(readFile(libraryFile(u"deploy/.site-id"_s)), siteID);
    // The predecessor's bytes must not change even though the import opens it.
    EXPECT_EQ(readFile(predecessorDatabase(predecessor)), predecessorBytes);

    const QString note = QString::fromUtf8(readFile(libraryFile(u"Quorvel Import.txt"_s)));
    // The whole note must match: the first line ends in the import time, and the second says the
    // two databases are independent. Only the captured time is parsed.
    const QRegularExpression form(
        u"^Quorvel created this isolated database from the preserved Books library on (.+)\\.\n"
        "Changes made in Quorvel do not change the preserved Books database\\.$"_s);
    const QRegularExpressionMatch match = form.match(note);
    ASSERT_TRUE(match.hasMatch()) << note.toStdString();
    const std::optional<QDateTime> importedAt = DateParser::date(match.captured(1));
    ASSERT_TRUE(importedAt);
    EXPECT_GE(*importedAt, before);
    EXPECT_LE(*importedAt, after);
}

TEST_F(LegacyImportTest, WithoutAPredecessorTheLibraryStartsEmptyWithoutANote)
{
    // This folder is never created, so no predecessor is found.
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(path(u"elsewhere/Books"_s));
    auto store = importingStore();
    store->prepare(false);

    EXPECT_TRUE(store->books().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(store->databaseLocation()));
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
    // No deploy folder means nothing was copied, not even an empty site-id folder.
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"deploy"_s)));
}

TEST_F(LegacyImportTest, AnExistingLibraryIsNeverReplacedByThePredecessor)
{
    // A store created without the import flag makes an empty library first. The importing store
    // that follows must keep that library as it is.
    LibraryStore(library()).prepare(false);
    const QString predecessor = path(u"predecessor"_s);
    createHealthyPredecessor(predecessor);
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    auto store = importingStore();
    store->prepare(false);
    EXPECT_TRUE(store->books().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
}

// A copy that never passed its check is removed, so the next start-up imports again instead of
// opening a damaged or empty library.
TEST_F(LegacyImportTest, ACopyThatFailsItsCheckIsRemovedAndTheImportIsTriedAgain)
{
    // damage writes a bad predecessor into the given folder. description, when set, is the exact
    // text expected. For the file that is not a database, only the error kind is checked.
    struct Case {
        const char* name;
        std::function<void(const QString& predecessorFolder)> damage;
        std::optional<QString> description;
    };
    const QList<Case> cases {
        { "quick check not ok", [&](const QString& folder) { createPredecessor(folder, failingQuickCheckScript); },
            u"Could not copy the Quorvel database: The imported Books database failed its integrity check."_s },
        { "not a database",
            [&](const QString& folder) { writeFile(predecessorDatabase(folder), QByteArray(4096, 'x')); },
            std::nullopt },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case gets its own predecessor folder, so the two cases do not share files.
        const QString predecessor = path(u"predecessor/"_s + QLatin1StringView(each.name));
        each.damage(predecessor);
        LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);
        // Removing the library folder means each case starts without a library.
        QDir(library()).removeRecursively();

        auto failing = importingStore();
        const auto error = errorOf<DatabaseError>([&] { failing->prepare(false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        if (each.description) {
            EXPECT_EQ(error->description(), *each.description);
        }
        // The failed copy and any side files of it are gone, so the next start imports again
        // instead of opening them.
        EXPECT_THAT(QDir(library()).entryList(QDir::Files | QDir::Hidden), ElementsAre())
            << "no copy or side file stays";
        EXPECT_FALSE(libraryFolderIsLocked());
        // A store whose prepare() failed stays unusable, so reading its books throws rather than
        // showing an empty library.
        EXPECT_THROW(failing->books(), DatabaseError);

        // The damaged file is removed first so that the fixture script builds a fresh database
        // instead of running on the broken one.
        ASSERT_TRUE(QFile::remove(predecessorDatabase(predecessor)));
        createHealthyPredecessor(predecessor);
        auto next = importingStore();
        next->prepare(false);
        EXPECT_EQ(titlesOf(*next).size(), 3);
        EXPECT_TRUE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
    }
}

// A first start-up killed while it copies a large predecessor (here by the file size limit, at the
// copy's first write past it) leaves no library behind: the next start-up imports again. A death
// test's child runs the test again in a folder of its own; the variable points it at the parent's.
TEST_F(LegacyImportTest, AStartUpKilledDuringTheCopyIsFollowedByAnImportThatOpens)
{
    const QByteArray shared = qgetenv("QUORVEL_IMPORT_TEST_ROOT");
    // In the death test's child the variable is already set, so the child uses the parent's
    // folders rather than its own new root.
    const QString base = shared.isEmpty() ? root() : QFile::decodeName(shared);
    setEnv("QUORVEL_IMPORT_TEST_ROOT", QFile::encodeName(base));
    const QString predecessor = base + u"/predecessor"_s;
    const QString libraryFolder = base + u"/library"_s;
    // The limit is 256 KiB, both soft and hard, and applies only inside the child that is killed.
    const rlim_t sizeLimit = 256 * 1024;
    // Only the parent builds the predecessor. The child finds it under the shared root.
    if (shared.isEmpty()) {
        createHealthyPredecessor(predecessor);
        // The padding is 1024 random blobs of 2048 bytes, about 2 MiB. Random data keeps the file
        // from staying small.
        SQLiteDatabase(predecessorDatabase(predecessor), false)
            .executeScript(u"CREATE TABLE padding (bytes BLOB);\n"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1024)\n"
                           "INSERT INTO padding SELECT randomblob(2048) FROM n;\n"_s);
        // More than four times the limit, 1 MiB, ensures the copy reaches the limit well before it
        // is done.
        ASSERT_GT(QFileInfo(predecessorDatabase(predecessor)).size(), qint64(sizeLimit) * 4);
    }
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    const auto startUpCutOff = [&] {
        // The core-dump limit is set to zero so that the kill leaves no core file in the folders.
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit fileSize { sizeLimit, sizeLimit };
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        // With the default action, the first write past the limit kills the process with SIGXFSZ
        // instead of failing with an error the store could handle.
        std::signal(SIGXFSZ, SIG_DFL);
        LibraryStore(libraryFolder, true).prepare(false);
    };
    EXPECT_EXIT(startUpCutOff(), ::testing::KilledBySignal(SIGXFSZ), "");
    // The copy is judged by the final name: nothing named quorvel.db may exist after the kill.
    EXPECT_FALSE(QFileInfo::exists(libraryFolder + u"/quorvel.db"_s)) << "the cut-off copy never took the name";

    LibraryStore next(libraryFolder, true);
    // The next start, in this process and with no limit, must import from the start.
    ASSERT_NO_THROW(next.prepare(false));
    EXPECT_EQ(titlesOf(next), QStringList({ u"Dune"_s, u"Fantastic Mr Fox"_s, u"Field Notes"_s }));
    EXPECT_TRUE(QFileInfo::exists(libraryFolder + u"/Quorvel Import.txt"_s));
    EXPECT_THAT(QDir(libraryFolder).entryList({ u"Quorvel Import *"_s }, QDir::Files | QDir::Hidden), ElementsAre())
        << "the cut-off copy is gone";
}

// Damage only the complete check finds must not reach the library folder, where the next
// start-up would open it, migrate it and fail there instead.
TEST_F(LegacyImportTest, APredecessorThatFailsTheCompleteCheckIsRefusedAtEveryStartUpUntilMovedAway)
{
    const QString predecessor = path(u"predecessor"_s);
    createHealthyPredecessor(predecessor);
    ASSERT_NO_FATAL_FAILURE(breakTagIndex(predecessorDatabase(predecessor)));
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);
    const QByteArray predecessorBytes = readFile(predecessorDatabase(predecessor));

    // The refusal is checked on two starts in a row, showing that the first refusal left nothing
    // behind that would let the second start open a library.
    for (const char* startUp : { "first start-up", "next start-up" }) {
        SCOPED_TRACE(startUp);
        auto store = importingStore();
        const auto error = errorOf<DatabaseError>([&] { store->prepare(false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        EXPECT_EQ(error->description(),
            u"Could not copy the Quorvel database: The imported Books database failed its integrity check."_s);
        EXPECT_THAT(QDir(library()).entryList(QDir::Files | QDir::Hidden), ElementsAre())
            << "no copy, side file or note stays";
        EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Recovery"_s))) << "nothing was migrated";
        EXPECT_FALSE(libraryFolderIsLocked());
        // Refusing the predecessor never changes its bytes.
        EXPECT_EQ(readFile(predecessorDatabase(predecessor)), predecessorBytes);
    }

    // Once the file is renamed away, no predecessor is found, and the start-up makes an empty
    // library without a note.
    ASSERT_TRUE(QFile::rename(predecessorDatabase(predecessor), predecessor + u"/books.db.damaged"_s));
    auto next = importingStore();
    next->prepare(false);
    EXPECT_TRUE(next->books().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
}

// A predecessor not synced down yet: nothing is imported or made, and it is imported once it is there.
TEST_F(LegacyImportTest, AnEmptyPredecessorStopsTheStartUpUntilItArrives)
{
    const QString predecessor = path(u"predecessor"_s);
    // A file of zero bytes stands for a predecessor that has not arrived yet.
    writeFile(predecessorDatabase(predecessor), {});
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    auto store = importingStore();
    const auto error = errorOf<DatabaseError>([&] { store->prepare(false); });
    ASSERT_TRUE(error);
    // The message names the predecessor's path twice: once as the file that is empty, and once as
    // the file to remove in order to start without importing.
    EXPECT_EQ(error->description(),
        u"Could not open the Quorvel database: The Books library file “"_s + predecessorDatabase(predecessor)
            + u"” is empty. It may still be syncing, or be on a disk that is not connected. Open Quorvel again once "
              "it is there. To start without importing it, remove “"_s
            + predecessorDatabase(predecessor) + u"”."_s);
    EXPECT_THAT(QDir(library()).entryList(QDir::Files | QDir::Hidden), ElementsAre());
    // The state folder must hold no record either, so the later start treats the library as never
    // made.
    EXPECT_THAT(QDir(libraryFile(u"Cloud Library State"_s)).entryList(QDir::Files | QDir::Hidden), ElementsAre())
        << "no note of a library being made stays";
    EXPECT_FALSE(libraryFolderIsLocked());

    // The empty file is removed first so that the fixture builds a complete database in its place.
    ASSERT_TRUE(QFile::remove(predecessorDatabase(predecessor)));
    createHealthyPredecessor(predecessor);
    auto next = importingStore();
    next->prepare(false);
    EXPECT_EQ(titlesOf(*next).size(), 3);
}

// A predecessor killed in the middle of a change is taken as it would open, its change rolled back in
// a copy; its own files stay exactly as they are.
TEST_F(LegacyImportTest, APredecessorWithAnUnfinishedChangeIsImportedAsItWouldOpen)
{
    const QString predecessor = path(u"predecessor"_s);
    createHealthyPredecessor(predecessor);
    const QString database = predecessorDatabase(predecessor);
    // The database and its hot rollback journal, as left by a change cut off midway, are written
    // over the predecessor's files.
    const CutOffChange killed = cutOffChange(database, u"-journal"_s);
    writeFile(database, killed.database);
    writeFile(database + u"-journal"_s, killed.journal);
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    auto store = importingStore();
    store->prepare(false);

    // All three titles are present, so the imported copy shows the database with the unfinished
    // change rolled back.
    EXPECT_EQ(titlesOf(*store), QStringList({ u"Dune"_s, u"Fantastic Mr Fox"_s, u"Field Notes"_s }));
    // The hot journal must not be rolled back in place. Both of the predecessor's files keep their
    // exact bytes.
    EXPECT_EQ(readFile(database), killed.database);
    EXPECT_EQ(readFile(database + u"-journal"_s), killed.journal);
    // No new side file, for example a lock or shared-memory file, appears beside the predecessor.
    EXPECT_THAT(QDir(QFileInfo(database).path()).entryList(QDir::Files | QDir::Hidden),
        ElementsAre("books.db", "books.db-journal"));
    // No file with "predecessor" in its name stays in the library folder.
    EXPECT_THAT(QDir(library()).entryList({ u"*predecessor*"_s }, QDir::Files | QDir::Hidden), ElementsAre());
}

// A predecessor whose pages SQLite cannot read is named as the predecessor, never as the user's library.
TEST_F(LegacyImportTest, APredecessorSQLiteFindsMalformedIsNamedAsThePredecessor)
{
    struct Case {
        const char* name;
        qint64 offset;
    };
    // The schema case overwrites bytes 3000 to 4095 and the pages case bytes 4096 to 5191. Either
    // way SQLite reads damaged content, and the error must name the imported Books database.
    for (const Case& each : { Case { "schema", 3000 }, Case { "pages", 4096 } }) {
        SCOPED_TRACE(each.name);
        const QString predecessor = path(u"predecessor/"_s + QLatin1StringView(each.name));
        createHealthyPredecessor(predecessor);
        QByteArray bytes = readFile(predecessorDatabase(predecessor));
        // The file must be longer than offset plus 1096 so that replace overwrites bytes rather
        // than extending the file.
        ASSERT_GT(bytes.size(), each.offset + 1096);
        // The fill byte is the same in both cases; only the position differs.
        bytes.replace(each.offset, 1096, QByteArray(1096, '\xa5'));
        writeFile(predecessorDatabase(predecessor), bytes);
        LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);
        // The library is removed between cases so that each case starts without one.
        QDir(library()).removeRecursively();

        auto store = importingStore();
        const auto error = errorOf<DatabaseError>([&] { store->prepare(false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(),
            u"Could not copy the Quorvel database: The imported Books database failed its integrity check."_s);
        EXPECT_THAT(QDir(library()).entryList(QDir::Files | QDir::Hidden), ElementsAre());
        EXPECT_EQ(readFile(predecessorDatabase(predecessor)), bytes);
    }
}

TEST_F(LegacyImportTest, ASiteIDThatCannotBeCopiedStopsTheStartUpButKeepsTheCheckedCopy)
{
    const QString predecessor = path(u"predecessor"_s);
    createHealthyPredecessor(predecessor);
    writeFile(predecessor + u"/Books/deploy/.site-id"_s, "predecessor-site");
    // A site-id already in the library is not to be overwritten, so copying the predecessor's
    // site-id fails.
    writeFile(libraryFile(u"deploy/.site-id"_s), "already-here");
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    auto failing = importingStore();
    // The error type is not given here; only the file named in the description is checked.
    const auto error = errorOf([&] { failing->prepare(false); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->description().toStdString(), ::testing::HasSubstr(".site-id"));
    // The existing site-id is kept as it was.
    EXPECT_EQ(readFile(libraryFile(u"deploy/.site-id"_s)), "already-here");
    // No note is written when the start-up stops at the site-id.
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
    EXPECT_FALSE(libraryFolderIsLocked());

    // The copy passed its check, so it is the library from now on; nothing is imported twice.
    auto next = importingStore();
    next->prepare(false);
    // Three titles show that the kept copy is the library that opens, even though its note was
    // never written.
    EXPECT_EQ(titlesOf(*next).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(libraryFile(u"Quorvel Import.txt"_s)));
}

// The copies that the migration makes before each step are taken while the secrets are still in
// the table; the start-up moves the secrets into the credential store and none stays in a copy,
// whether the copies keep a rollback journal or a write-ahead log beside them.
TEST_F(LegacyImportTest, TheSecretsMoveToTheCredentialStoreAndNoRecoveryFileKeepsThem)
{
    for (const QString& journalMode : { u"DELETE"_s, u"WAL"_s }) {
        SCOPED_TRACE(journalMode.toStdString());
        const QString predecessor = path(u"predecessor/"_s + journalMode);
        createHealthyPredecessor(predecessor);
        // Setting the journal mode in the predecessor decides which side file the migration copies
        // would keep beside them.
        SQLiteDatabase(predecessorDatabase(predecessor), false)
            .executeScript(u"PRAGMA journal_mode = "_s + journalMode + u';');
        LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);
        QDir(library()).removeRecursively();

        auto store = importingStore();
        store->prepare(false);
        // The secrets are still readable through the store after they are moved out of the
        // settings table.
        EXPECT_EQ(store->setting(u"goodreadsRssKey"_s), QString::fromUtf8(feedKey));
        const QMap<QString, QString> settings = store->settings();
        EXPECT_EQ(settings.value(u"netlifyToken"_s), QString::fromUtf8(netlifyToken));
        EXPECT_EQ(settings.value(u"goodreadsUserId"_s), u"4242"_s);
        // The store is shut down before the Recovery folder is read, so its files are closed.
        store->shutdown();

        const QStringList files = recoveryFiles();
        // Exactly two files, one copy before each of the two schema steps, with no log or journal
        // left beside them in either journal mode.
        ASSERT_EQ(files.size(), 2) << files.join(u", "_s).toStdString();
        expectRecoveryKeepsNoSecret();
        // Only the secrets went: each copy is otherwise the library before its step.
        for (int version = 1; version <= 2; ++version) {
            const QString& copyPath = files.at(version - 1);
            EXPECT_THAT(QFileInfo(copyPath).fileName().toStdString(),
                StartsWith("Quorvel Before Schema " + std::to_string(version) + " "));
            SQLiteDatabase copy(copyPath, false);
            EXPECT_EQ(copy.scalar(u"PRAGMA journal_mode"_s), SQLiteValue(journalMode.toLower()));
            EXPECT_TRUE(copy.integrityCheck());
            EXPECT_EQ(copy.scalar(u"PRAGMA user_version"_s), SQLiteValue(version - 1));
            // group_concat over all keys returns just goodreadsUserId, so both secrets were
            // removed from the copy and nothing else was.
            EXPECT_EQ(copy.scalar(u"SELECT group_concat(key) FROM settings"_s), SQLiteValue(u"goodreadsUserId"_s));
            EXPECT_EQ(copy.scalar(u"SELECT count(*) FROM goodreads_books"_s), SQLiteValue(3));
        }
    }
}

TEST_F(LegacyImportTest, ADamagedPredecessorStopsTheStartUpAndLeavesNoCopyWithItsSecrets)
{
    const QString predecessor = path(u"predecessor"_s);
    createHealthyPredecessor(predecessor);
    // An index that no longer matches its table passes a quick check but not the full one, which
    // the import runs on its copy.
    SQLiteDatabase(predecessorDatabase(predecessor), false)
        .executeScript(u"PRAGMA writable_schema = ON;\n"
                       "UPDATE sqlite_master SET sql = 'CREATE INDEX idx_book_tags_tag ON book_tags(book_id)'\n"
                       "    WHERE name = 'idx_book_tags_tag';\n"
                       "PRAGMA writable_schema = OFF;\n"_s);
    LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);

    auto store = importingStore();
    const auto error = errorOf<DatabaseError>([&] { store->prepare(false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
    // message() holds the reason without the "Could not copy" prefix that description() carries in
    // the other tests.
    EXPECT_EQ(error->message(), u"The imported Books database failed its integrity check."_s);
    EXPECT_FALSE(libraryFolderIsLocked());
    // A store whose prepare() failed stays unusable.
    EXPECT_THROW(store->books(), DatabaseError);
    // No migration copy was made, since the damaged copy never passed its check.
    EXPECT_TRUE(recoveryFiles().isEmpty());
    expectRecoveryKeepsNoSecret();
}

}
