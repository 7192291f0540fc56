#include "app_directories.h"
#include "atomic_file.h"
#include "database_error.h"
#include "library_lease.h"
#include "library_location.h"
#include "library_store.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "cut_off_change.h"
#include "damaged_library.h"
#include "error_capture.h"
#include "event_waits.h"
#include "recording_durability_calls.h"
#include "temp_environment.h"
#include "virtual_lease_clock.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Added to a library, makes its quick check report a NOT NULL violation instead of "ok".
const QString failingQuickCheckScript
    = u"CREATE TABLE t (a);\n"
      "INSERT INTO t VALUES (NULL);\n"
      "PRAGMA writable_schema = ON;\n"
      "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';\n"
      "PRAGMA writable_schema = OFF;\n"_s;

void addTitle(const QString& databasePath, const QString& title)
{
    SQLiteDatabase(databasePath, false)
        .execute(u"INSERT INTO goodreads_books (goodreads_id, title) VALUES (?, ?)"_s, { u"manual:"_s + title, title });
}

// A title added by the store itself, as the user adds one.
void addTitle(LibraryStore& store, const QString& title)
{
    store.addManualBook(ManualBookDraft { .title = title, .author = {}, .shelf = u"to-read"_s, .userRating = 0, .notes = {} },
        std::nullopt);
}

QStringList titlesIn(const QString& databasePath)
{
    QStringList titles;
    for (const SQLiteRow& row :
        SQLiteDatabase(databasePath, true).query(u"SELECT title FROM goodreads_books ORDER BY title"_s))
        titles.append(row.string(u"title"));
    return titles;
}

QStringList titlesOf(LibraryStore& store)
{
    QStringList titles;
    for (const Book& book : store.books())
        titles.append(book.title);
    titles.sort();
    return titles;
}

QString databaseIn(const QString& folder)
{
    return QDir(folder).filePath(u"quorvel.db"_s);
}

bool isLocked(const QString& folder)
{
    return QFileInfo::exists(QDir(folder).filePath(u".Quorvel Locks/Quorvel Library.lock"_s));
}

// The files in a folder, hidden ones included; the lock folder is not a file.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Every file below a folder, hidden ones included, with its bytes. SQLite's shared-memory index is
// listed but not read: readers write to it, and opening it here would disturb the store's locks.
// Folders are left out, as the lease leaves its emptied locks folder behind.
QMap<QString, QByteArray> snapshotOf(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString file = entries.next();
        QByteArray bytes;
        if (!file.endsWith(u"-shm"_s)) {
            QFile reader(file);
            bytes = reader.open(QIODevice::ReadOnly) ? reader.readAll() : "unreadable";
        }
        files.insert(QDir(folder).relativeFilePath(file), bytes);
    }
    return files;
}

// The store the application makes: its library folder comes from the location record (none yet,
// so the support folder), and it writes that record when the library moves.
class LibraryRelocationTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        m_store = std::make_unique<LibraryStore>();
        m_store->prepare(false);
        addTitle(m_store->databaseLocation(), u"Dune"_s);
    }

    static QString support() { return QDir::cleanPath(AppDirectories::supportDirectory()); }

    // Asserts that the store still works on the support folder's library.
    void expectOnTheOldLibrary()
    {
        EXPECT_EQ(m_store->libraryDirectory(), support());
        EXPECT_EQ(m_store->databaseLocation(), databaseIn(support()));
        EXPECT_EQ(titlesOf(*m_store), QStringList { u"Dune"_s });
        EXPECT_TRUE(isLocked(support()));
    }

    std::unique_ptr<LibraryStore> m_store;
};

TEST_F(LibraryRelocationTest, AnEmptyFolderReceivesACopyAndTheStoreSwitchesToIt)
{
    const QString target = path(u"cloud/Reading/Library"_s);
    EXPECT_TRUE(m_store->relocateDatabase(target));

    EXPECT_EQ(m_store->libraryDirectory(), target);
    EXPECT_EQ(m_store->databaseLocation(), databaseIn(target));
    EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), target);
    EXPECT_THAT(filesIn(target), ElementsAre("quorvel.db")) << "no temporary copy and no write-ahead log";
    EXPECT_TRUE(isLocked(target));

    // Outside the support folder a synchronised folder must never hold a write-ahead log.
    EXPECT_EQ(SQLiteDatabase(databaseIn(target), true).scalar(u"PRAGMA journal_mode"_s), SQLiteValue(u"delete"_s));
    EXPECT_EQ(SQLiteDatabase(databaseIn(support()), true).scalar(u"PRAGMA journal_mode"_s), SQLiteValue(u"wal"_s));

    // The old folder keeps its library, without a lock; reads now come from the new file.
    EXPECT_FALSE(isLocked(support()));
    addTitle(databaseIn(support()), u"Left Behind"_s);
    addTitle(databaseIn(target), u"Hyperion"_s);
    EXPECT_EQ(titlesOf(*m_store), QStringList({ u"Dune"_s, u"Hyperion"_s }));
    EXPECT_EQ(titlesIn(databaseIn(support())), QStringList({ u"Dune"_s, u"Left Behind"_s }));
}

// A power loss after the move must never keep a record that names a folder whose library is lost.
TEST_F(LibraryRelocationTest, TheNewFolderIsOnDiskBeforeTheRecordNamesItAndTheRecordAfter)
{
    const QString target = path(u"cloud/Library"_s);
    RecordingDurabilityCalls calls(root());
    {
        const DurabilityCalls::Override seam(calls);
        EXPECT_TRUE(m_store->relocateDatabase(target));
    }
    QStringList steps = calls.calls();
    // The lease's owner record and its folder come first; they are the lease's own.
    steps.removeIf([](const QString& call) { return call.contains(u".Quorvel Locks"_s); });
    // This machine's lineage record of the new library is written last, once the store is on it.
    steps.removeIf([](const QString& call) { return call.contains(u"Cloud Library State"_s); });
    steps.replaceInStrings(QRegularExpression(u"Migration [0-9A-F-]{36}\\.db"_s), u"Migration *.db"_s);
    const QString record = QDir(root()).relativeFilePath(QuorvelLibraryLocation::recordPath());
    const QString recordFolder = QFileInfo(record).path();
    const QString temporary = recordFolder + u"/.Library Location.json.*.tmp"_s;
    EXPECT_THAT(steps,
        ElementsAre(u"move cloud/Library/Quorvel Database Migration *.db -> cloud/Library/quorvel.db"_s,
            u"fsync cloud/Library/"_s, u"fsync cloud/"_s, u"write "_s + temporary, u"fsync "_s + temporary,
            u"rename "_s + temporary + u" -> "_s + record, u"fsync "_s + recordFolder + u"/"_s))
        << steps.join(u'\n').toStdString();
}

TEST_F(LibraryRelocationTest, AFolderWithALibraryIsAdoptedUnchanged)
{
    const QString target = path(u"shared"_s);
    {
        LibraryStore other(target);
        other.prepare(false);
        addTitle(other.databaseLocation(), u"Hyperion"_s);
    }

    EXPECT_FALSE(m_store->relocateDatabase(target));
    EXPECT_EQ(m_store->libraryDirectory(), target);
    EXPECT_EQ(titlesOf(*m_store), QStringList { u"Hyperion"_s });
    EXPECT_EQ(titlesIn(databaseIn(target)), QStringList { u"Hyperion"_s });
    EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), target);
    EXPECT_TRUE(isLocked(target));
    EXPECT_FALSE(isLocked(support()));

    // Moving back adopts the old library as it was left.
    EXPECT_FALSE(m_store->relocateDatabase(support()));
    EXPECT_EQ(titlesOf(*m_store), QStringList { u"Dune"_s });
}

// The library a move back finds is the one left there, not the one in use: the user is told.
TEST_F(LibraryRelocationTest, AMoveBackAdoptsTheLibraryAsItWasLeftAndSaysSo)
{
    const QString moved = path(u"moved"_s);
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(m_store->relocateDatabase(moved));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_FALSE(m_store->takeOpeningNotice()) << "a copy is the library in use";
    addTitle(*m_store, u"Hyperion"_s);

    EXPECT_FALSE(m_store->relocateDatabase(support()));

    EXPECT_EQ(titlesOf(*m_store), QStringList { u"Dune"_s });
    const std::optional<QString> notice = m_store->takeOpeningNotice();
    ASSERT_TRUE(notice);
    // When this machine left it, in the user's locale; the minute may have turned during the move.
    QStringList expected;
    for (const QDateTime& left : { before, after }) {
        const QLocale locale;
        expected.append(u"Quorvel opened the library left in “%1” on %2, %3; the library you used in “%4” stays there."_s
                            .arg(support(), locale.toString(left.date(), QLocale::LongFormat),
                                locale.toString(left.time(), QLocale::ShortFormat), moved));
    }
    EXPECT_THAT(expected, Contains(*notice));
    EXPECT_FALSE(m_store->takeOpeningNotice()) << "told once";
}

// A folder this machine used holds a library whose history is not the one this machine left there:
// the move is judged as a start-up would judge it, and refused with the library kept for recovery.
TEST_F(LibraryRelocationTest, AMoveBackToALibraryNotAsThisMachineLeftItIsRefusedAsAtStartUp)
{
    struct Case {
        const char* name;
        // Changes the library left in the folder; older is a copy of it from before its last change.
        std::function<void(const QString& database, const QString& older)> change;
        QuorvelReliabilityError::Kind kind;
        QString kept;
    };
    const QList<Case> cases {
        { "rolled back",
            [](const QString& database, const QString& older) {
                ASSERT_TRUE(QFile::remove(database));
                ASSERT_TRUE(QFile::rename(older, database));
            },
            QuorvelReliabilityError::Kind::cloudLibraryRolledBack, u"Cloud Rollback"_s },
        { "split",
            [](const QString& database, const QString&) {
                SQLiteDatabase(database, false).execute(u"UPDATE library_metadata SET lineage_token = 'elsewhere'"_s);
            },
            QuorvelReliabilityError::Kind::cloudLibraryDiverged, u"Cloud Divergence"_s },
        { "another library",
            [](const QString& database, const QString&) {
                SQLiteDatabase(database, false).execute(u"UPDATE library_metadata SET library_uuid = 'another'"_s);
            },
            QuorvelReliabilityError::Kind::cloudLibraryDiverged, u"Library Identity Conflict"_s },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString first = path(QLatin1StringView(each.name) + u"/first"_s);
        const QString second = path(QLatin1StringView(each.name) + u"/second"_s);
        const QString older = path(QLatin1StringView(each.name) + u"/older.db"_s);
        ASSERT_TRUE(m_store->relocateDatabase(first));
        SQLiteDatabase::backUp(databaseIn(first), older);
        addTitle(*m_store, u"Hyperion"_s);
        ASSERT_TRUE(m_store->relocateDatabase(second));
        ASSERT_NO_FATAL_FAILURE(each.change(databaseIn(first), older));
        const QByteArray left = readFile(databaseIn(first));
        const QStringList keptBefore = QDir(support() + u"/Recovery"_s).entryList(QDir::Files);
        const QStringList titles = titlesOf(*m_store);

        const auto error = errorOf<QuorvelReliabilityError>([&] { m_store->relocateDatabase(first); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), each.kind);
        EXPECT_EQ(m_store->libraryDirectory(), second);
        EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), second);
        EXPECT_TRUE(isLocked(second));
        EXPECT_FALSE(isLocked(first));
        EXPECT_EQ(titlesOf(*m_store), titles);
        EXPECT_EQ(readFile(databaseIn(first)), left) << "the library refused stays as it was found";
        QStringList kept = QDir(support() + u"/Recovery"_s).entryList(QDir::Files);
        for (const QString& name : keptBefore)
            kept.removeOne(name);
        ASSERT_EQ(kept.size(), 1) << kept.join(u", "_s).toStdString();
        EXPECT_TRUE(kept.first().startsWith(u"Quorvel "_s + each.kept + u' ')) << kept.first().toStdString();
        SQLiteDatabase::removeFiles(older);
    }
}

// A sync client's placeholder where the library should be: the library stays where it is.
TEST_F(LibraryRelocationTest, AnEmptyLibraryFileInTheFolderIsRefusedAndTheLibraryStays)
{
    const QString target = path(u"cloud/Library"_s);
    writeFile(databaseIn(target), {});

    const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(),
        u"Could not open the Quorvel database: The library file “"_s + databaseIn(target)
            + u"” is empty. It may still be syncing, or be on a disk that is not connected. The library stays where "
              "it is; choose the folder again once the file is there."_s);
    expectOnTheOldLibrary();
    EXPECT_FALSE(isLocked(target));
    EXPECT_EQ(QFileInfo(databaseIn(target)).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
}

// Everything below a folder, folders and hidden entries included.
QStringList entriesBelow(const QString& folder)
{
    QStringList entries;
    QDirIterator below(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (below.hasNext())
        entries.append(QDir(folder).relativeFilePath(below.next()));
    entries.sort();
    return entries;
}

// A refused move leaves the place it was refused at as it found it: no lock folder, no folder it made.
TEST_F(LibraryRelocationTest, ARefusedMoveLeavesTheTargetAsItWas)
{
    struct Case {
        const char* name;
        const char* target;
        std::function<void(const QString& target)> arrange;
    };
    const auto damagedLibrary = [this](const QString& target) {
        LibraryStore(path(u"made"_s)).prepare(false);
        SQLiteDatabase(databaseIn(path(u"made"_s)), false).executeScript(failingQuickCheckScript);
        writeFile(databaseIn(target), readFile(databaseIn(path(u"made"_s))));
    };
    const QList<Case> cases {
        { "emptyFile", "cloud/Empty", [this](const QString& target) { writeFile(databaseIn(target), {}); } },
        { "damagedLibrary", "cloud/Damaged", damagedLibrary },
        { "locationRecordUnwritable", "cloud/New/Library",
            [](const QString&) { ASSERT_TRUE(QDir().mkpath(QuorvelLibraryLocation::recordPath())); } },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString target = path(QLatin1StringView(each.target));
        each.arrange(target);
        const QStringList before = entriesBelow(path(u"cloud"_s));

        EXPECT_TRUE(errorOf([&] { m_store->relocateDatabase(target); }));

        EXPECT_EQ(entriesBelow(path(u"cloud"_s)), before);
        expectOnTheOldLibrary();
        QDir(QuorvelLibraryLocation::recordPath()).removeRecursively();
    }
}

// Another computer's change to its own library, cut off midway, left only its journal in the folder.
TEST_F(LibraryRelocationTest, AJournalInTheFolderIsKeptAsideAndNeverAppliedToTheMovedLibrary)
{
    const QString other = path(u"other"_s);
    LibraryStore(other).prepare(false);
    addTitle(databaseIn(other), u"Other"_s);
    const QByteArray journal = cutOffChange(databaseIn(other), u"-journal"_s).journal;
    const QString target = path(u"cloud/Library"_s);
    writeFile(databaseIn(target) + u"-journal"_s, journal);

    EXPECT_TRUE(m_store->relocateDatabase(target));

    EXPECT_EQ(titlesOf(*m_store), QStringList { u"Dune"_s });
    EXPECT_TRUE(SQLiteDatabase(databaseIn(target), true).integrityCheck());
    EXPECT_THAT(filesIn(target), ElementsAre("quorvel.db"));
    const QStringList kept = QDir(support() + u"/Recovery"_s).entryList({ u"*.db-journal"_s }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = support() + u"/Recovery/"_s + kept.first();
    EXPECT_EQ(readFile(keptPath), journal);
    const std::optional<QString> notice = m_store->takeOpeningNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(keptPath)) << notice->toStdString();
    EXPECT_TRUE(notice->contains(u"in “"_s + target + u"”, the folder the library was moved to"_s))
        << notice->toStdString();
    EXPECT_TRUE(notice->contains(u"the library was moved there as it was"_s)) << notice->toStdString();
    EXPECT_TRUE(notice->endsWith(u"Quorvel kept what it found, as it was, in “"_s + keptPath + u"”."_s))
        << "no library file stood there to keep: " << notice->toStdString();
}

// Renames another library over the current one's name once the target's lease is taken, as a sync
// client may while the move runs.
class ReplacingOnceLeased final : public DurabilityCalls {
public:
    ReplacingOnceLeased(QString target, QString replacement, QString current)
        : m_target(std::move(target))
        , m_replacement(std::move(replacement))
        , m_current(std::move(current))
    {
    }

    int rename(const char* from, const char* to) override
    {
        const int result = DurabilityCalls::rename(from, to);
        if (!replaced && QFile::decodeName(to).startsWith(m_target)) {
            // The library's log and index go with it, as a sync client replacing the file leaves none.
            replaced = true;
            for (const QString& suffix : { u""_s, u"-wal"_s, u"-shm"_s })
                replaced = replaced && QFile::rename(m_current + suffix, m_current + suffix + u".moved-away"_s);
            replaced = replaced && QFile::rename(m_replacement, m_current);
        }
        return result;
    }

    bool replaced = false;

private:
    QString m_target;
    QString m_replacement;
    QString m_current;
};

TEST_F(LibraryRelocationTest, TheLibraryMovedIsTheOneOpenEvenWhenAnotherFileTookItsName)
{
    const QString other = path(u"other"_s);
    LibraryStore(other).prepare(false);
    addTitle(databaseIn(other), u"Other"_s);
    const QString target = path(u"cloud/Library"_s);
    ReplacingOnceLeased calls(target, databaseIn(other), m_store->databaseLocation());
    {
        const DurabilityCalls::Override seam(calls);
        EXPECT_TRUE(m_store->relocateDatabase(target));
    }
    ASSERT_TRUE(calls.replaced);
    EXPECT_EQ(titlesIn(databaseIn(target)), QStringList { u"Dune"_s });
}

TEST_F(LibraryRelocationTest, TheCurrentFolderUnderAnySpellingChangesNothing)
{
    const QString link = path(u"link"_s);
    ASSERT_TRUE(QFile::link(support(), link));
    for (const QString& spelling :
        { support(), support() + u"/"_s, support() + u"/../"_s + QFileInfo(support()).fileName() + u"/."_s, link }) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_FALSE(m_store->relocateDatabase(spelling));
        expectOnTheOldLibrary();
    }
    EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
}

// Adopting the current file through a link would leave two connections writing one file.
TEST_F(LibraryRelocationTest, AFolderWhoseDatabaseIsTheCurrentFileIsRefused)
{
    const QString linkedSupport = path(u"linked-support"_s);
    ASSERT_TRUE(QFile::link(support(), linkedSupport));
    struct Case {
        const char* name;
        std::function<bool(const QString& linkPath)> makeLink;
    };
    const QList<Case> cases {
        { "symbolic link", [](const QString& at) { return QFile::link(databaseIn(support()), at); } },
        { "link through a linked folder",
            [&](const QString& at) { return QFile::link(databaseIn(linkedSupport), at); } },
        { "hard link",
            [](const QString& at) {
                return ::link(QFile::encodeName(databaseIn(support())).constData(), QFile::encodeName(at).constData())
                    == 0;
            } },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString target = path(QLatin1StringView(each.name));
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(each.makeLink(databaseIn(target)));
        const auto supportBefore = snapshotOf(support());
        const auto targetBefore = snapshotOf(target);

        const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::invalidLibraryLocation);
        EXPECT_EQ(error->description(), u"The Quorvel database in that folder is the library already in use."_s);
        EXPECT_EQ(snapshotOf(support()), supportBefore);
        EXPECT_EQ(snapshotOf(target), targetBefore);
        EXPECT_FALSE(isLocked(target));
        expectOnTheOldLibrary();
        EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
    }
}

// What a move killed between the rename and the location record leaves in the target: a complete
// copy in the target's journal mode that the store never opened as its library.
void leaveInterruptedMove(LibraryStore& store, const QString& target)
{
    ASSERT_TRUE(QDir().mkpath(target));
    SQLiteDatabase::backUp(store.databaseLocation(), databaseIn(target));
    store.openPreparedDatabase(databaseIn(target), target);
}

TEST_F(LibraryRelocationTest, ANeverOpenedCopyBehindTheLibraryIsRefused)
{
    const QString target = path(u"cloud/Library"_s);
    leaveInterruptedMove(*m_store, target);
    addTitle(m_store->databaseLocation(), u"Hyperion"_s);
    const auto supportBefore = snapshotOf(support());
    const auto targetBefore = snapshotOf(target);
    ASSERT_TRUE(targetBefore.contains(u"quorvel.db"_s));

    const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::invalidLibraryLocation);
    EXPECT_EQ(error->description(),
        u"The Quorvel database in that folder is an older copy of this library that was never opened. "
        "Move it away, or choose another folder."_s);
    EXPECT_EQ(snapshotOf(support()), supportBefore);
    EXPECT_EQ(snapshotOf(target), targetBefore);
    EXPECT_FALSE(isLocked(target));
    EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
    EXPECT_EQ(titlesOf(*m_store), QStringList({ u"Dune"_s, u"Hyperion"_s }));
    EXPECT_EQ(m_store->libraryDirectory(), support());
    EXPECT_TRUE(isLocked(support()));
}

// Only a copy of this library, behind it and never opened, is refused; every other library is
// adopted as it stands.
TEST_F(LibraryRelocationTest, OtherLibrariesBehindTheCurrentOneAreAdopted)
{
    struct Case {
        const char* name;
        // Makes the target's library and returns its folder and the titles it holds.
        std::function<std::pair<QString, QStringList>()> arrange;
    };
    const QList<Case> cases {
        { "a never-opened copy as far as the library",
            [&] {
                const QString target = path(u"even"_s);
                leaveInterruptedMove(*m_store, target);
                return std::pair(target, QStringList { u"Dune"_s });
            } },
        { "another library with fewer changes",
            [&] {
                const QString target = path(u"other"_s);
                LibraryStore(target).prepare(false);
                addTitle(m_store->databaseLocation(), u"Hyperion"_s);
                return std::pair(target, QStringList());
            } },
        { "the previous library folder",
            [&] {
                EXPECT_TRUE(m_store->relocateDatabase(path(u"moved"_s)));
                addTitle(m_store->databaseLocation(), u"Hyperion"_s);
                return std::pair(support(), QStringList { u"Dune"_s });
            } },
        { "the previous library folder through a link",
            [&] {
                EXPECT_TRUE(m_store->relocateDatabase(path(u"moved-again"_s)));
                addTitle(m_store->databaseLocation(), u"Hyperion"_s);
                const QString link = path(u"support-link"_s);
                EXPECT_TRUE(QFile::link(support(), link));
                return std::pair(link, QStringList { u"Dune"_s });
            } },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case starts on the support folder's library holding Dune alone.
        if (m_store->libraryDirectory() != support()) {
            ASSERT_FALSE(m_store->relocateDatabase(support()));
        }
        SQLiteDatabase(m_store->databaseLocation(), false)
            .execute(u"DELETE FROM goodreads_books WHERE title <> 'Dune'"_s);

        const auto [target, titles] = each.arrange();
        bool copied = true;
        EXPECT_NO_THROW(copied = m_store->relocateDatabase(target));
        EXPECT_FALSE(copied);
        EXPECT_EQ(m_store->libraryDirectory(), target);
        EXPECT_EQ(titlesOf(*m_store), titles);
        EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), target);
    }
}

TEST_F(LibraryRelocationTest, ARelativeFolderIsRefusedAndNothingIsCreated)
{
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root()));
    const QStringList before = QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& relative : { u"Library"_s, u"./Library"_s, u"~/Library"_s, QString() }) {
        SCOPED_TRACE(relative.toStdString());
        const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(relative); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::invalidLibraryLocation);
        EXPECT_EQ(error->description(), u"Choose an absolute folder for the Quorvel library."_s);
    }
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QDir::setCurrent(workingFolder);
    expectOnTheOldLibrary();
}

TEST_F(LibraryRelocationTest, AFolderHeldByAnotherOwnerIsBusy)
{
    const QString target = path(u"busy"_s);
    QuorvelLibraryLease holder(target);
    holder.acquire();

    const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::libraryBusy);
    expectOnTheOldLibrary();
    EXPECT_THAT(filesIn(target), ElementsAre());
    EXPECT_TRUE(holder.isAcquired());
}

// Another machine's owner record in the folder is watched on this machine's clock, which takes
// minutes while it stands still: the move tells its own handler, stops when asked, and is busy once
// the record moves. Either way the library stays open and writable where it was, and nothing is
// written into the folder. A record that stands still for the whole span lets the move go on.
TEST_F(LibraryRelocationTest, AMoveWatchingAnotherMachinesRecordTellsItAndCanBeStopped)
{
    enum class During { stopped, recordMoves, recordStaysStill };
    const struct {
        const char* name;
        During during;
    } cases[] = {
        { "Stopped", During::stopped },
        { "RecordMoves", During::recordMoves },
        // Last: the store is on that folder afterwards.
        { "RecordStaysStill", During::recordStaysStill },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const QString target = path(u"cloud/"_s + QLatin1StringView(each.name));
        const QString record = target + u"/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s;
        QuorvelLibraryLeaseOwner other {
            .token = QUuid::createUuid(),
            .processID = 4242,
            .hostName = u"machine-b"_s,
            .hostID = u"platform:other"_s,
            .createdAt = QDateTime::currentDateTimeUtc().addSecs(-60),
            .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC),
        };
        ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
        AtomicFile::write(record, other.encoded());
        const auto clock = std::make_shared<VirtualLeaseClock>();
        QuorvelLibraryLeaseSettings settings;
        settings.clock = clock;
        m_store->setLeaseSettings(settings);

        std::mutex mutex;
        QStringList watched;
        const auto watching = [&](const QuorvelLibraryLeaseOwner& owner) {
            std::lock_guard lock(mutex);
            watched.append(owner.hostName);
        };
        const auto wasWatched = [&] {
            std::lock_guard lock(mutex);
            return watched;
        };
        CancellationToken stop;
        auto moving = std::async(std::launch::async,
            [&] { return errorOf<DatabaseError>([&] { m_store->relocateDatabase(target, watching, stop); }); });
        const auto moved = [&] { return moving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        EXPECT_TRUE(eventually([&] { return !wasWatched().isEmpty() || moved(); }));
        QMap<QString, QByteArray> expectedTarget = snapshotOf(target);
        switch (each.during) {
        case During::stopped:
            stop.cancel();
            break;
        case During::recordMoves:
            other.refreshedAt = other.refreshedAt->addSecs(30);
            AtomicFile::write(record, other.encoded());
            expectedTarget = snapshotOf(target);
            break;
        case During::recordStaysStill:
            break;
        }
        // Moves the watch's clock on until the move ends, so that a move that never stops still ends.
        ASSERT_TRUE(clock->advanceAtEachWait(moved));
        const std::optional<DatabaseError> error = moving.get();

        EXPECT_EQ(wasWatched().join(u", "_s).toStdString(), "machine-b");
        if (each.during == During::recordStaysStill) {
            EXPECT_FALSE(error) << error->description().toStdString();
            EXPECT_GE(clock->elapsed(), QuorvelLibraryLease::watchSpan);
            EXPECT_EQ(m_store->libraryDirectory(), target);
            EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(record))->processID, QCoreApplication::applicationPid());
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::libraryBusy);
        EXPECT_LT(clock->elapsed(), QuorvelLibraryLease::watchSpan);
        expectOnTheOldLibrary();
        EXPECT_NO_THROW(addTitle(*m_store, u"Emma"_s));
        EXPECT_EQ(titlesIn(databaseIn(support())), QStringList({ u"Dune"_s, u"Emma"_s }));
        EXPECT_EQ(snapshotOf(target), expectedTarget);
        EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
        SQLiteDatabase(databaseIn(support()), false).execute(u"DELETE FROM goodreads_books WHERE title = 'Emma'"_s);
    }
}

TEST_F(LibraryRelocationTest, AFailedRecordWriteKeepsTheOldLibraryAndLeavesNoCopyToAdoptLater)
{
    // A folder where the record file should be: the atomic rename over it fails.
    ASSERT_TRUE(QDir().mkpath(QuorvelLibraryLocation::recordPath()));
    const QString target = path(u"cloud/Library"_s);

    EXPECT_TRUE(errorOf([&] { m_store->relocateDatabase(target); }));
    expectOnTheOldLibrary();
    EXPECT_FALSE(isLocked(target));
    EXPECT_THAT(filesIn(target), ElementsAre());

    // Once the record can be written, the library is copied again, not a stale copy adopted.
    ASSERT_TRUE(QDir(QuorvelLibraryLocation::recordPath()).removeRecursively());
    addTitle(m_store->databaseLocation(), u"Hyperion"_s);
    EXPECT_TRUE(m_store->relocateDatabase(target));
    EXPECT_EQ(titlesOf(*m_store), QStringList({ u"Dune"_s, u"Hyperion"_s }));
}

TEST_F(LibraryRelocationTest, ALibraryThatFailsItsCheckIsNeitherCopiedNorAdopted)
{
    struct Case {
        const char* name;
        bool damageTheCurrentLibrary;
        QString message;
    };
    const QList<Case> cases {
        { "copy", true, u"The copied Quorvel database failed its integrity check."_s },
        { "adopt", false, u"The existing Quorvel database in that folder failed its integrity check."_s },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString target = path(QLatin1StringView(each.name));
        if (each.damageTheCurrentLibrary) {
            SQLiteDatabase(m_store->databaseLocation(), false).executeScript(failingQuickCheckScript);
        } else {
            LibraryStore(target).prepare(false);
            SQLiteDatabase(databaseIn(target), false).executeScript(failingQuickCheckScript);
        }
        const QStringList targetFiles = filesIn(target);

        const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::invalidLibraryLocation);
        EXPECT_TRUE(error->description().startsWith(each.message)) << error->description().toStdString();
        EXPECT_EQ(filesIn(target), targetFiles) << "no temporary copy stays";
        EXPECT_FALSE(isLocked(target));
        expectOnTheOldLibrary();
        EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
    }
}

// Damage only the complete check finds, in the target's library or in the copy: nothing changes,
// no Recovery copy is made, and the error names the file that failed.
TEST_F(LibraryRelocationTest, DamageOnlyTheCompleteCheckFindsStopsTheMoveAndNamesTheFile)
{
    struct Case {
        const char* name;
        // Damages the target's library, or the current one to be copied, and returns the text expected.
        std::function<QString(const QString& target)> arrange;
    };
    const auto adopted = [](const QString& target) {
        return QRegularExpression::escape(u"The existing Quorvel database in that folder failed its integrity check. "
                                          "The file is “"_s
            + databaseIn(target) + u"”."_s);
    };
    const QList<Case> cases {
        { "a library of this version",
            [&](const QString& target) {
                LibraryStore(target).prepare(false);
                breakTagIndex(databaseIn(target));
                return adopted(target);
            } },
        // Opened as it was, it would be migrated, and copied for recovery first.
        { "a library of an older version",
            [&](const QString& target) {
                EXPECT_TRUE(QDir().mkpath(target));
                SQLiteDatabase(databaseIn(target), false)
                    .executeScript(
                        QString::fromUtf8(readFile(QStringLiteral(QUORVEL_TEST_FIXTURES "/predecessor_library.sql"))));
                breakTagIndex(databaseIn(target));
                return adopted(target);
            } },
        // Last: the current library stays damaged.
        { "a copy of the current library",
            [&](const QString& target) {
                breakTagIndex(m_store->databaseLocation());
                return u"The copied Quorvel database failed its integrity check\\. The copy “"_s
                    + QRegularExpression::escape(target)
                    + u"/Quorvel Database Migration [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.db” of “"_s
                    + QRegularExpression::escape(databaseIn(support())) + u"” was removed\\."_s;
            } },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString target = path(QLatin1StringView(each.name));
        QString expected;
        ASSERT_NO_FATAL_FAILURE(expected = each.arrange(target));
        const QStringList titles = titlesOf(*m_store);
        const auto supportBefore = snapshotOf(support());
        const auto targetBefore = snapshotOf(target);

        const auto error = errorOf<DatabaseError>([&] { m_store->relocateDatabase(target); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::invalidLibraryLocation);
        EXPECT_TRUE(QRegularExpression(u'^' + expected + u'$').match(error->description()).hasMatch())
            << error->description().toStdString();
        EXPECT_EQ(snapshotOf(support()), supportBefore) << "no Recovery copy beside the current library";
        EXPECT_EQ(snapshotOf(target), targetBefore);
        EXPECT_FALSE(isLocked(target));
        EXPECT_FALSE(QFileInfo::exists(QuorvelLibraryLocation::recordPath()));
        EXPECT_EQ(m_store->libraryDirectory(), support());
        EXPECT_TRUE(isLocked(support()));
        EXPECT_EQ(titlesOf(*m_store), titles);
    }
}

// A death test's child runs the test again in a temporary folder of its own; the variable points
// it at the parent's, so that the parent sees what the child left.
TEST_F(LibraryRelocationTest, ACrashAfterTheCopyLeavesTheRecordAndTheOldLibraryInPlace)
{
    const QByteArray shared = qgetenv("QUORVEL_RELOCATION_TEST_ROOT");
    const QString base = shared.isEmpty() ? root() : QFile::decodeName(shared);
    setEnv("QUORVEL_RELOCATION_TEST_ROOT", QFile::encodeName(base));
    setEnv("HOME", QFile::encodeName(base + u"/home"_s));
    setEnv("XDG_DATA_HOME", QFile::encodeName(base + u"/data"_s));
    m_store.reset();

    const QString first = base + u"/first"_s;
    const QString target = base + u"/target"_s;
    if (shared.isEmpty()) {
        QuorvelLibraryLocation::save(first, QuorvelLibraryLocation::recordPath());
        LibraryStore store;
        store.prepare(false);
        addTitle(store.databaseLocation(), u"Dune"_s);
    }
    const QByteArray record = readFile(QuorvelLibraryLocation::recordPath());

    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "relocation-after-copy");
    EXPECT_EXIT(
        {
            LibraryStore store;
            store.prepare(false);
            store.relocateDatabase(target);
        },
        ::testing::ExitedWithCode(86), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    EXPECT_EQ(readFile(QuorvelLibraryLocation::recordPath()), record);
    const QStringList left = filesIn(target);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(QRegularExpression(u"^Quorvel Database Migration [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.db$"_s)
                    .match(left.first())
                    .hasMatch())
        << left.first().toStdString();
    EXPECT_EQ(titlesIn(QDir(target).filePath(left.first())), QStringList { u"Dune"_s });

    LibraryStore next;
    next.prepare(false);
    EXPECT_EQ(next.libraryDirectory(), first);
    EXPECT_EQ(titlesOf(next), QStringList { u"Dune"_s });
}

// ---- Changes read from the library a move left ----------------------------------------------------

// Every title row of a library file with what a change can touch, as text.
QStringList rowsIn(const QString& databasePath)
{
    QStringList rows;
    SQLiteDatabase database(databasePath, true);
    for (const QString& query :
        { u"SELECT quote(id) || ' ' || quote(title) || ' ' || quote(notes) || ' ' || quote(user_rating) || ' '"
          " || quote(shelf) || ' ' || quote(hidden) || ' ' || quote(cover_data) AS line FROM goodreads_books ORDER BY id"_s,
            u"SELECT quote(id) || ' ' || quote(title) || ' ' || quote(notes) || ' ' || quote(user_rating) || ' '"
            " || quote(status) || ' ' || quote(cover_url) || ' ' || quote(cover_data) AS line FROM audible_books ORDER BY id"_s }) {
        for (const SQLiteRow& row : database.query(query))
            rows.append(row.string(u"line"));
    }
    return rows;
}

void addAudiobook(const QString& databasePath, const QString& title)
{
    SQLiteDatabase(databasePath, false)
        .execute(u"INSERT INTO audible_books (asin, title) VALUES (?, ?)"_s, { u"asin:"_s + title, title });
}

// What a screen or a background job holds of the library it read, and a change it makes to it.
struct HeldRows {
    Book book;
    Audiobook audiobook;
    ArtworkRequest artwork;
};

struct StaleChange {
    const char* name;
    std::function<void(LibraryStore&, const HeldRows&)> change;
    friend void PrintTo(const StaleChange& value, std::ostream* out) { *out << value.name; }
};

class StaleChangeTest : public LibraryRelocationTest, public ::testing::WithParamInterface<StaleChange> {
protected:
    HeldRows read()
    {
        const QList<ArtworkRequest> artwork = m_store->artworkRequestsNeedingCache();
        return { m_store->books().value(0), m_store->audiobooks().value(0), artwork.value(0) };
    }
};

// The same ids name other titles in another library: a change read from the library the move left
// reaches neither that one nor the library now open, and says why. Read anew, it is saved.
TEST_P(StaleChangeTest, AChangeReadBeforeAMoveThatAdoptedAnotherLibraryIsRefused)
{
    addAudiobook(m_store->databaseLocation(), u"Heard"_s);
    const QString target = path(u"shared"_s);
    {
        LibraryStore other(target);
        other.prepare(false);
        addTitle(other.databaseLocation(), u"Other Library 1"_s);
        addAudiobook(other.databaseLocation(), u"Other Heard"_s);
    }
    const HeldRows before = read();
    ASSERT_EQ(before.book.title, u"Dune"_s);
    ASSERT_EQ(before.artwork.title, u"Dune"_s);

    ASSERT_FALSE(m_store->relocateDatabase(target));
    const QHash<QString, QStringList> rows { { support(), rowsIn(databaseIn(support())) },
        { target, rowsIn(databaseIn(target)) } };
    const HeldRows after = read();
    ASSERT_EQ(after.book.id, before.book.id) << "the same id in both libraries";
    ASSERT_EQ(after.audiobook.id, before.audiobook.id);

    const auto error = errorOf<DatabaseError>([&] { GetParam().change(*m_store, before); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::libraryChanged);
    EXPECT_EQ(error->description(),
        u"This change was made to the library you used before the move, so it was not saved: the library in use now "
        "is in “%1”. Nothing you typed is lost; open the title there and save again."_s.arg(target));
    EXPECT_EQ(rowsIn(databaseIn(target)), rows.value(target));
    EXPECT_EQ(rowsIn(databaseIn(support())), rows.value(support()));

    GetParam().change(*m_store, after);
    EXPECT_NE(rowsIn(databaseIn(target)), rows.value(target));
    EXPECT_EQ(rowsIn(databaseIn(support())), rows.value(support()));
}

// A move that copies the library keeps its rows under the same ids: a change read before it is the
// library's still, and lands in the copy now in use.
TEST_P(StaleChangeTest, AChangeReadBeforeAMoveThatCopiedTheLibraryIsSavedInTheCopy)
{
    addAudiobook(m_store->databaseLocation(), u"Heard"_s);
    const HeldRows before = read();
    const QString target = path(u"moved"_s);
    ASSERT_TRUE(m_store->relocateDatabase(target));
    const QStringList copied = rowsIn(databaseIn(target));
    const QStringList left = rowsIn(databaseIn(support()));

    GetParam().change(*m_store, before);
    EXPECT_NE(rowsIn(databaseIn(target)), copied);
    EXPECT_EQ(rowsIn(databaseIn(support())), left);
}

INSTANTIATE_TEST_SUITE_P(EachChangeByRowID, StaleChangeTest,
    ::testing::Values(
        StaleChange { "notes",
            [](LibraryStore& store, const HeldRows& held) {
                store.updateBook(held.book.library, held.book.id, 4, u"read"_s, u"a note"_s);
            } },
        StaleChange { "hide",
            [](LibraryStore& store, const HeldRows& held) {
                store.setBookHidden(held.book.library, held.book.id, true);
            } },
        StaleChange { "audiobook",
            [](LibraryStore& store, const HeldRows& held) {
                store.updateAudiobook(held.audiobook.library, held.audiobook.id, 4.5, u"reading"_s, u"a note"_s);
            } },
        StaleChange { "audiobookCover",
            [](LibraryStore& store, const HeldRows& held) {
                store.updateAudiobookCover(
                    held.audiobook.library, held.audiobook.id, QUrl(u"https://covers.example/new.jpg"_s), "cover");
            } },
        StaleChange { "artwork",
            [](LibraryStore& store, const HeldRows& held) { store.storeArtwork("cover", held.artwork, u"test"_s); } }),
    [](const ::testing::TestParamInfo<StaleChange>& info) { return std::string(info.param.name); });

}
