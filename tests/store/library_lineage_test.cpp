/*
 * These tests cover how a library store checks its cloud lineage: reading the identity row, the
 * per-machine JSON record, comparing the two, making recovery copies, and refusing cloud conflict
 * copies. Each LibraryLineageTest builds a fresh LibraryStore in a temporary folder. openLibrary
 * prepares a real database, setLineage rewrites its identity row, and lineageStore saves or loads
 * this machine's record beside it. After each check, the tests read the Recovery folder through
 * recoveryCopies to see which copies were made and why. Parameterized suites run a table of
 * record-versus-library cases and a list of conflict-copy names through the same steps.
 */
#include "cloud_lineage.h"
#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"
#include "reliability_error.h"

#include "temp_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>

namespace {

// The error a call throws when it is a reliability error; nothing when it returns.
// Any other error fails the test.
std::optional<QuorvelReliabilityError> reliabilityErrorOf(const std::function<void()>& call)
{
    // Catch clauses are tried in order, so a reliability error is matched before the general
    // QuorvelError clause can take it. Exceptions outside QuorvelError leave the helper and fail
    // the test through gtest's own handling.
    try {
        call();
    } catch (const QuorvelReliabilityError& error) {
        return error;
    } catch (const QuorvelError& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    // After an unexpected QuorvelError the failure is already recorded, so returning nothing also
    // makes the caller's comparison fail when it expected an error.
    return std::nullopt;
}

// Masking with 07777 keeps the permission bits plus setuid, setgid and sticky and drops the
// file-type bits, so a private folder with mode 040700 gives 0700. A failed stat gives 0, which
// never matches an expected mode.
mode_t permissionsOf(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Reads the generation of any database file, such as a recovery copy. When the scalar has no
// integer value it yields -1, which no generation in these tests equals.
qint64 generationOf(const QString& databasePath)
{
    SQLiteDatabase database(databasePath, true);
    return database.scalar(QStringLiteral("SELECT generation FROM library_metadata"))->intValue().value_or(-1);
}

class LibraryLineageTest : public TempEnvironmentTest {
protected:
    // The base set-up must run first so that path() points into the temporary environment before
    // the store is built under its library folder.
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        m_store = std::make_unique<LibraryStore>(path("library"));
    }

    LibraryStore& store() { return *m_store; }
    QString databasePath() const { return m_store->databaseLocation(); }
    QString recoveryPath() const { return path("library/Recovery"); }

    // A real library as start-up leaves it, in a folder start-up has made.
    std::unique_ptr<SQLiteDatabase> openLibrary()
    {
        // EXPECT rather than ASSERT lets the test go on to the database call, which reports its
        // own failure if the folder is missing.
        EXPECT_TRUE(QDir().mkpath(store().libraryDirectory()));
        return store().openPreparedDatabase(databasePath(), store().libraryDirectory());
    }

    // Only the singleton row is changed, and the values bind in order as uuid, generation, token.
    // With no row present the update changes nothing.
    static void setLineage(SQLiteDatabase& database, const QString& uuid, qint64 generation, const QString& token)
    {
        database.execute(
            QStringLiteral("UPDATE library_metadata SET library_uuid = ?, generation = ?, lineage_token = ? "
                           "WHERE singleton = 1"),
            { uuid, generation, token });
    }

    QuorvelCloudLineageStore lineageStore() const
    {
        return QuorvelCloudLineageStore(path("library/Cloud Library State"));
    }

    // The copies in the Recovery folder, as (reason, full path); each name must have the copy form.
    QList<std::pair<QString, QString>> recoveryCopies() const
    {
        // The name must read "Quorvel", the reason, a timestamp with hyphens where colons would
        // be, and an upper-case UUID. For example "Quorvel Cloud Rollback 2025-01-02T03-04-05.678Z
        // <UUID>.db" gives the reason "Cloud Rollback". The pattern is static, so it is compiled
        // once.
        static const QRegularExpression form(
            QStringLiteral("^Quorvel (.+) (\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}Z) "
                           "([0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12})\\.db$"));
        QList<std::pair<QString, QString>> copies;
        const QDir recovery(recoveryPath());
        // Hidden files are listed too, so a badly named hidden copy still fails the form check. A
        // name that fails is still appended, with the empty reason an unmatched capture returns.
        for (const QString& name : recovery.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            const QRegularExpressionMatch match = form.match(name);
            EXPECT_TRUE(match.hasMatch()) << name.toStdString();
            copies.append({ match.captured(1), recovery.filePath(name) });
        }
        return copies;
    }

    // Sorting makes comparisons of reasons independent of how many copies were made and in what
    // order.
    QStringList recoveryReasons() const
    {
        QStringList reasons;
        for (const auto& [reason, copyPath] : recoveryCopies())
            reasons.append(reason);
        reasons.sort();
        return reasons;
    }

private:
    // Held by pointer so the store is built in SetUp, once the temporary environment exists.
    std::unique_ptr<LibraryStore> m_store;
};

// Each description is checked word for word. Equality compares both the error case and its
// payload, so the same case with another file name is unequal.
TEST(QuorvelReliabilityErrorTest, DescriptionsAndEquality)
{
    const QString name = QStringLiteral("quorvel (conflicted copy 2024-05-01).db");
    const std::pair<QuorvelReliabilityError, QString> cases[] = {
        { QuorvelReliabilityError::cloudConflictCopy(name),
            QStringLiteral(
                "The cloud service created a conflicting Quorvel database named \u201Cquorvel (conflicted "
                "copy 2024-05-01).db\u201D. Quorvel will not write until the conflicting copies are reviewed.") },
        { QuorvelReliabilityError::invalidImport(QStringLiteral("Too many titles.")),
            QStringLiteral("Quorvel rejected imported library data before changing the database: Too many titles.") },
        { QuorvelReliabilityError::cloudLibraryRolledBack(),
            QStringLiteral("This cloud library is older than the copy previously opened on this Mac. Quorvel preserved "
                           "it for recovery and will not overwrite it. Allow the cloud service to finish syncing, then "
                           "reopen Quorvel.") },
        { QuorvelReliabilityError::cloudLibraryDiverged(),
            QStringLiteral("This cloud library has diverged from the copy previously opened on this Mac. Quorvel "
                           "preserved it for recovery and will not overwrite either history.") },
    };
    for (const auto& [error, description] : cases)
        EXPECT_EQ(error.description(), description);

    EXPECT_EQ(QuorvelReliabilityError::cloudConflictCopy(name), QuorvelReliabilityError::cloudConflictCopy(name));
    EXPECT_FALSE(
        QuorvelReliabilityError::cloudConflictCopy(name) == QuorvelReliabilityError::cloudConflictCopy("b.db"));
    EXPECT_FALSE(QuorvelReliabilityError::invalidImport(QString()) == QuorvelReliabilityError::cloudLibraryDiverged());

    // Errors cross QtConcurrent through clone and raise; the case and payload must survive.
    const std::unique_ptr<QException> copy(QuorvelReliabilityError::cloudConflictCopy(name).clone());
    // raise must throw the concrete reliability type with its payload. FAIL only runs if raise
    // returns without throwing.
    try {
        copy->raise();
        FAIL();
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_EQ(error, QuorvelReliabilityError::cloudConflictCopy(name));
    }
}

TEST_F(LibraryLineageTest, CurrentLineageReadsTheIdentityRow)
{
    auto database = openLibrary();
    setLineage(*database, QStringLiteral("library-a"), 42, QStringLiteral("token-a"));
    const QuorvelCloudLineage lineage = store().currentLineage(*database);
    EXPECT_EQ(lineage.libraryUUID, "library-a");
    EXPECT_EQ(lineage.generation, 42);
    EXPECT_EQ(lineage.lineageToken, "token-a");
    // recordedAt is not taken from the row. It is a fresh timestamp that must parse as ISO time
    // with fractional seconds.
    EXPECT_TRUE(DateParser::isoWithFractional().date(lineage.recordedAt)) << lineage.recordedAt.toStdString();

    // With the identity row gone, both reading and validating must fail the same way: an open
    // error naming the missing record.
    database->execute(QStringLiteral("DELETE FROM library_metadata"));
    for (const auto& call : { std::function<void()>([&] { store().currentLineage(*database); }),
             std::function<void()>([&] { store().validateCloudLineage(*database); }) }) {
        try {
            call();
            FAIL();
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::open);
            EXPECT_EQ(
                error.description(), "Could not open the Quorvel database: The library identity record is missing.");
        }
    }
    // A missing identity row is a database error, not a lineage conflict, so nothing is preserved
    // for recovery.
    EXPECT_TRUE(recoveryReasons().isEmpty());
}

TEST_F(LibraryLineageTest, RecordFileIsNamedByThePathDigestAndHoldsFourSortedKeys)
{
    const QString databaseFile = path("cloud/quorvel.db");
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(databaseFile.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QuorvelCloudLineageStore records = lineageStore();
    const QString recordFile = records.recordPath(databaseFile);
    EXPECT_EQ(recordFile, path("library/Cloud Library State/") + digest + ".json");
    // The path is normalized before hashing, so "cloud/./sub/../quorvel.db" lands on the same
    // record, while a different folder gets a different one.
    EXPECT_EQ(records.recordPath(path("cloud/./sub/../quorvel.db")), recordFile);
    EXPECT_NE(records.recordPath(path("other/quorvel.db")), recordFile);

    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Writing the generation
    // through a double would change its last digit, which the check on the file bytes would catch.
    const QuorvelCloudLineage lineage { QStringLiteral("uuid"), 9'007'199'254'740'993, QStringLiteral("token"),
        QStringLiteral("2025-01-02T03:04:05.678Z") };
    // Before any save there is no record, and load gives an empty result.
    EXPECT_FALSE(records.load(databaseFile));
    records.save(lineage, path("cloud/./sub/../quorvel.db"));
    EXPECT_EQ(records.load(databaseFile), lineage);
    // The state folder is created private to the owner.
    EXPECT_EQ(permissionsOf(records.directory()), 0700u);

    const QByteArray bytes = readFile(recordFile);
    EXPECT_TRUE(bytes.contains('\n')) << "pretty-printed";
    // Each key must appear after the one before it, so the file holds them in sorted order. A
    // missing key gives -1, which fails against any earlier position.
    const QList<QByteArray> keys { "\"generation\"", "\"libraryUUID\"", "\"lineageToken\"", "\"recordedAt\"" };
    qsizetype previous = -1;
    for (const QByteArray& key : keys) {
        const qsizetype at = bytes.indexOf(key);
        EXPECT_GT(at, previous) << key.toStdString();
        previous = at;
    }
    EXPECT_EQ(QJsonDocument::fromJson(bytes).object().size(), 4);
    EXPECT_TRUE(bytes.contains("9007199254740993")) << "the generation keeps every digit";
}

TEST_F(LibraryLineageTest, SaveFailsWhereTheStateFolderCannotBeMade)
{
    // A plain file where the folder's parent belongs makes creating the state folder impossible,
    // so save must throw rather than lose the record silently.
    writeFile(path("blocked"), "a file where the folder belongs");
    const QuorvelCloudLineageStore records(path("blocked/Cloud Library State"));
    EXPECT_THROW(records.save(QuorvelCloudLineage {}, path("library/quorvel.db")), QuorvelError);
}

TEST_F(LibraryLineageTest, RecordsThatDoNotDecodeCountAsMissing)
{
    // Empty, non-JSON and array input, each key missing in turn, a string generation, a fractional
    // generation and a non-string UUID must all fail to decode.
    const QList<QByteArray> unreadable {
        "",
        "not json",
        "[]",
        R"({"libraryUUID": "u", "lineageToken": "t", "recordedAt": "r"})",
        R"({"generation": 12, "lineageToken": "t", "recordedAt": "r"})",
        R"({"generation": 12, "libraryUUID": "u", "recordedAt": "r"})",
        R"({"generation": 12, "libraryUUID": "u", "lineageToken": "t"})",
        R"({"generation": "12", "libraryUUID": "u", "lineageToken": "t", "recordedAt": "r"})",
        R"({"generation": 12.5, "libraryUUID": "u", "lineageToken": "t", "recordedAt": "r"})",
        R"({"generation": 12, "libraryUUID": 7, "lineageToken": "t", "recordedAt": "r"})",
    };
    auto database = openLibrary();
    setLineage(*database, QStringLiteral("u"), 10, QStringLiteral("t"));
    const QString recordFile = lineageStore().recordPath(databasePath());
    for (const QByteArray& bytes : unreadable) {
        writeFile(recordFile, bytes);
        // A record that fails to decode counts as no record: load gives nothing and validation
        // passes without a reliability error.
        EXPECT_FALSE(lineageStore().load(databasePath())) << bytes.toStdString();
        EXPECT_FALSE(reliabilityErrorOf([&] { store().validateCloudLineage(*database); })) << bytes.toStdString();
    }
    EXPECT_TRUE(recoveryReasons().isEmpty());

    // The same file with every key present is a record, and this one says the library went back.
    writeFile(recordFile, R"({"generation": 12, "libraryUUID": "u", "lineageToken": "t", "recordedAt": "r"})");
    // Here the record holds generation 12 and the library holds 10, so the now-valid record
    // reports a rollback.
    EXPECT_EQ(reliabilityErrorOf([&] { store().validateCloudLineage(*database); }),
        QuorvelReliabilityError::cloudLibraryRolledBack());
}

// One row of the comparison table. The library's UUID is always "library-a", while the record's
// UUID, generation and token vary. error is empty when the check must pass.
struct LineageCase {
    const char* label;
    const char* recordedUUID;
    qint64 recordedGeneration;
    const char* recordedToken;
    qint64 currentGeneration;
    const char* currentToken;
    std::optional<QuorvelReliabilityError> error;
    const char* reason; // of the one recovery copy, when an error is expected
};

// gtest uses this to print a parameter in failure messages, and it shows only the label.
void PrintTo(const LineageCase& check, std::ostream* out)
{
    *out << check.label;
}

class LineageCheckTest : public LibraryLineageTest, public ::testing::WithParamInterface<LineageCase> { };

TEST_P(LineageCheckTest, ComparesTheLibraryWithThisMachinesRecord)
{
    const LineageCase& check = GetParam();
    auto database = openLibrary();
    setLineage(
        *database, QStringLiteral("library-a"), check.currentGeneration, QString::fromLatin1(check.currentToken));
    lineageStore().save({ QString::fromLatin1(check.recordedUUID), check.recordedGeneration,
                            QString::fromLatin1(check.recordedToken), DateParser::timestampNow() },
        databasePath());

    // The expected error, or none, must match exactly, including its case.
    EXPECT_EQ(reliabilityErrorOf([&] { store().validateCloudLineage(*database); }), check.error);

    const auto copies = recoveryCopies();
    if (!check.error) {
        EXPECT_TRUE(copies.isEmpty());
        return;
    }
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].first, QString::fromLatin1(check.reason));
    // The preserved copy carries the library's own generation, not the record's, so it is the
    // database as found before anything changed.
    EXPECT_EQ(generationOf(copies[0].second), check.currentGeneration) << "the copy is the library as found";
    EXPECT_EQ(permissionsOf(recoveryPath()), 0700u);
}

// The table shows the rules. A record generation above the library's is a rollback whatever the
// tokens are (12 against 10, and 12 against 11 with the same token). The same generation with a
// different token is a divergence. A different UUID, even one differing only in case, is an
// identity conflict, even when the record is older (5 against 12). An equal generation and token
// passes, and so does a newer library with any token.
INSTANTIATE_TEST_SUITE_P(Cases, LineageCheckTest,
    ::testing::Values(LineageCase { "RolledBack", "library-a", 12, "t12", 10, "t10",
                          QuorvelReliabilityError::cloudLibraryRolledBack(), "Cloud Rollback" },
        LineageCase { "RolledBackSameToken", "library-a", 12, "t", 11, "t",
            QuorvelReliabilityError::cloudLibraryRolledBack(), "Cloud Rollback" },
        LineageCase { "Diverged", "library-a", 12, "t12", 12, "other", QuorvelReliabilityError::cloudLibraryDiverged(),
            "Cloud Divergence" },
        LineageCase { "OtherLibrary", "library-b", 5, "t", 12, "t", QuorvelReliabilityError::cloudLibraryDiverged(),
            "Library Identity Conflict" },
        LineageCase { "OtherLibraryCaseOnly", "LIBRARY-A", 12, "t", 12, "t",
            QuorvelReliabilityError::cloudLibraryDiverged(), "Library Identity Conflict" },
        LineageCase { "SameGenerationAndToken", "library-a", 12, "t12", 12, "t12", std::nullopt, "" },
        LineageCase { "NewerWithAnyToken", "library-a", 12, "t12", 13, "other", std::nullopt, "" }),
    [](const ::testing::TestParamInfo<LineageCase>& info) { return std::string(info.param.label); });

TEST_F(LibraryLineageTest, FailedPreservationReplacesTheReliabilityError)
{
    auto database = openLibrary();
    setLineage(*database, QStringLiteral("library-a"), 10, QStringLiteral("t"));
    // Record 12 against library 10 would be a rollback, so validation has to try to preserve a
    // copy.
    lineageStore().save({ QStringLiteral("library-a"), 12, QStringLiteral("t"), QString() }, databasePath());
    // Migration copies made the Recovery folder; a file in its place makes preservation fail.
    ASSERT_TRUE(QDir(recoveryPath()).removeRecursively());
    writeFile(recoveryPath(), "in the way");

    try {
        store().validateCloudLineage(*database);
        FAIL();
    } catch (const QuorvelReliabilityError&) {
        FAIL() << "the preservation's error comes first";
    } catch (const QuorvelError& error) {
        // The preservation failure is thrown in place of the rollback error, and its message names
        // the Recovery folder.
        EXPECT_TRUE(error.description().contains("Recovery")) << error.what();
    }
}

TEST_F(LibraryLineageTest, PreservedCopyNameHasNoColonOrSlashFromItsParts)
{
    // The returned database is discarded at once, which closes it before the copy is made.
    openLibrary();
    const QString copy = store().preserveDatabaseForRecovery(databasePath(), QStringLiteral("Sync/Cloud"));
    EXPECT_EQ(QFileInfo(copy).absolutePath(), recoveryPath());
    EXPECT_TRUE(QFileInfo(copy).isFile());
    const auto copies = recoveryCopies();
    ASSERT_EQ(copies.size(), 1);
    // A slash in the reason becomes a hyphen. The timestamp in the name uses hyphens, so no colon
    // appears either.
    EXPECT_EQ(copies[0].first, "Sync-Cloud");
    EXPECT_EQ(copies[0].second, copy);
    EXPECT_FALSE(QFileInfo(copy).fileName().contains(':'));

    // Copies never replace each other.
    const QString second = store().preserveDatabaseForRecovery(databasePath(), QStringLiteral("Sync/Cloud"));
    // Two copies with the same reason still get distinct names, and neither overwrites the other.
    EXPECT_NE(second, copy);
    EXPECT_EQ(recoveryCopies().size(), 2);
}

TEST_F(LibraryLineageTest, PreservationFallsBackToAPlainCopyAndThrowsWhenBothFail)
{
    const QByteArray garbage = "half a file from the cloud, no SQLite header";
    writeFile(path("elsewhere/broken.db"), garbage);
    const QString copy = store().preserveDatabaseForRecovery(path("elsewhere/broken.db"), QStringLiteral("Test"));
    // A file that is not a valid SQLite database is still preserved, byte for byte, as a plain
    // copy.
    EXPECT_EQ(readFile(copy), garbage);

    EXPECT_THROW(
        store().preserveDatabaseForRecovery(path("elsewhere/missing.db"), QStringLiteral("Test")), QuorvelError);
    // A missing source throws and adds no file, so only the earlier copy remains.
    EXPECT_EQ(recoveryCopies().size(), 1) << "a failed preservation leaves nothing behind";
}

class ConflictCopyTest : public LibraryLineageTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(ConflictCopyTest, StopsAndPreservesBothDatabases)
{
    // Each parameter is a file name that must be taken for a cloud conflict copy.
    const QString name = QString::fromUtf8(GetParam());
    {
        auto database = openLibrary();
        setLineage(*database, QStringLiteral("library-a"), 7, QStringLiteral("t"));
    }
    // The library and the conflict file differ only in generation: 7 against 8. This shows which
    // file each recovery copy came from.
    ASSERT_TRUE(QFile::copy(databasePath(), path("library/") + name));
    {
        SQLiteDatabase conflicting(path("library/") + name, false);
        conflicting.execute(QStringLiteral("UPDATE library_metadata SET generation = 8"));
    }
    // An unrelated file containing "conflict" must not be mistaken for a database copy.
    writeFile(path("library/conflict-notes.txt"), "notes");

    const auto error = reliabilityErrorOf([&] { store().rejectCloudConflictCopies(); });
    EXPECT_EQ(error, QuorvelReliabilityError::cloudConflictCopy(name));

    QMap<QString, qint64> generations;
    for (const auto& [reason, copy] : recoveryCopies())
        generations.insert(reason, generationOf(copy));
    const QMap<QString, qint64> expected { { "Cloud Conflict", 8 }, { "Cloud Conflict Current", 7 } };
    // Both databases are preserved: the conflict copy under "Cloud Conflict" and the library
    // itself under "Cloud Conflict Current".
    EXPECT_EQ(generations, expected);
    EXPECT_TRUE(QFileInfo::exists(path("library/") + name)) << "the conflict copy stays for the user to review";
}

std::string conflictCaseName(const ::testing::TestParamInfo<const char*>& info)
{
    // Indexed by parameter position, so these labels must stay in the same order and count as the
    // names in the instantiation below.
    static const char* const labels[] = { "DropboxStyle", "SyncthingStyle", "UpperCase", "NonAscii" };
    return labels[info.index];
}

// The names cover a parenthesized "conflicted copy", a sync-conflict suffix, an upper-case name
// and extension, and non-ASCII text. Together they show the match ignores case and needs only
// "conflict" and a .db ending.
INSTANTIATE_TEST_SUITE_P(Names, ConflictCopyTest,
    ::testing::Values("quorvel (conflicted copy 2024-05-01).db", "quorvel.sync-conflict-20240501-101010-ABC.db",
        "Quorvel CONFLICT.DB", "quorvel (Konflikt conflict ü).db"),
    conflictCaseName);

TEST_F(LibraryLineageTest, IgnoresEntriesThatAreNoConflictCopies)
{
    openLibrary();
    // Skipped entries: another extension, a hidden dot-file, a -wal suffix, a .db name without
    // "conflict", and a matching name one folder down.
    writeFile(path("library/conflict-notes.txt"), "notes");
    writeFile(path("library/.quorvel (conflicted copy).db"), "hidden");
    writeFile(path("library/quorvel-conflict.db-wal"), "wal");
    writeFile(path("library/quorvel (copy).db"), "no conflict in the name");
    writeFile(path("library/sub/quorvel (conflicted copy).db"), "one level down");
    EXPECT_FALSE(reliabilityErrorOf([&] { store().rejectCloudConflictCopies(); }));
    EXPECT_TRUE(recoveryCopies().isEmpty());

    // A library folder that does not exist yet has nothing to refuse.
    LibraryStore fresh(path("not-yet"));
    // A missing library folder passes the check and is not created by it.
    EXPECT_NO_THROW(fresh.rejectCloudConflictCopies());
    EXPECT_FALSE(QFileInfo::exists(path("not-yet")));
}

TEST_F(LibraryLineageTest, ConflictCheckCornerCases)
{
    // A folder named like a conflict copy counts too, though it cannot be preserved; no library
    // file yet means no "Current" copy either.
    ASSERT_TRUE(QDir().mkpath(path("library/b conflict.db")));
    writeFile(path("library/a conflict.db"), "not a database");
    // With two candidates, the first name in sorted order is the one reported.
    EXPECT_EQ(reliabilityErrorOf([&] { store().rejectCloudConflictCopies(); }),
        QuorvelReliabilityError::cloudConflictCopy(QStringLiteral("a conflict.db")))
        << "the first name in order";
    ASSERT_TRUE(QFile::remove(path("library/a conflict.db")));

    EXPECT_EQ(reliabilityErrorOf([&] { store().rejectCloudConflictCopies(); }),
        QuorvelReliabilityError::cloudConflictCopy(QStringLiteral("b conflict.db")));
    const auto copies = recoveryCopies();
    // The one copy comes from the earlier call on "a conflict.db". The folder was reported but
    // left no copy behind.
    ASSERT_EQ(copies.size(), 1) << "the folder left no empty copy behind";
    EXPECT_EQ(copies[0].first, "Cloud Conflict");
    EXPECT_EQ(readFile(copies[0].second), "not a database");

    // A library path that is a file cannot be listed: the file system's error.
    writeFile(path("plain-file"), "x");
    // A library path that is a plain file cannot be listed, so the store throws a general error
    // carrying the file system's message instead of a conflict error.
    LibraryStore blocked(path("plain-file"));
    try {
        blocked.rejectCloudConflictCopies();
        FAIL();
    } catch (const QuorvelReliabilityError&) {
        FAIL();
    } catch (const QuorvelError& error) {
        EXPECT_TRUE(error.description().startsWith("Could not list the folder")) << error.what();
    }
}

}
