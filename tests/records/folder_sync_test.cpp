/*
 * Checks that atomic writes flush their folder to disk after the rename, and that folder syncs are
 * left out or tolerated when they cannot help. Each test installs a RecordingDurabilityCalls
 * recorder through a DurabilityCalls::Override seam and then compares the recorded calls with an
 * expected list. The recorded paths are relative to the temporary root. The fixture also reads
 * back the shared application log, to check which refused folder syncs get reported.
 */
#include "app_log.h"
#include "atomic_file.h"
#include "folder_sync.h"
#include "quorvel_error.h"

#include "recording_durability_calls.h"
#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

class FolderSyncTest : public TempEnvironmentTest {
protected:
    QByteArray logText()
    {
        // The log is written asynchronously, so it is drained before reading; a missing log file
        // reads as an empty array.
        AppLog::shared().waitUntilWritten();
        QFile log(path("logs/quorvel.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
};

TEST_F(FolderSyncTest, TheAtomicWriterSyncsTheFolderAfterTheRename)
{
    ASSERT_TRUE(QDir().mkpath(path("state")));
    writeFile(path("state/Session State.json"), "old");
    RecordingDurabilityCalls calls(root());
    {
        // The recorder only sees calls made while this seam is alive, so the scope ends before the
        // file is read back.
        const DurabilityCalls::Override seam(calls);
        AtomicFile::write(path("state/Session State.json"), "new");
    }
    // The order matters: the folder is synced only after the rename, so the new directory entry is
    // what gets flushed. The random part of the temporary's name is recorded as "*".
    EXPECT_EQ(calls.calls(),
        QStringList({ "write state/.Session State.json.*.tmp", "fsync state/.Session State.json.*.tmp",
            "rename state/.Session State.json.*.tmp -> state/Session State.json", "fsync state/" }));
    EXPECT_EQ(readFile(path("state/Session State.json")), "new");
}

TEST_F(FolderSyncTest, AFailedRenameSyncsNothing)
{
    // A non-empty folder stands where the file should go, so the rename onto it must fail.
    ASSERT_TRUE(QDir().mkpath(path("Credentials.plist/inside")));
    RecordingDurabilityCalls calls(root());
    const DurabilityCalls::Override seam(calls);
    EXPECT_THROW(AtomicFile::write(path("Credentials.plist"), "x"), QuorvelError);
    // A recorded folder sync ends with "/"; none may appear once the rename has failed.
    for (const QString& call : calls.calls())
        EXPECT_FALSE(call.endsWith(u'/')) << call.toStdString();
}

// A folder sync the file system refuses comes after a complete write: the write stands.
struct Refusal {
    const char* name;
    int error;
    bool logged;

    // Makes gtest print the case name rather than the raw bytes of the struct.
    friend void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }
};

class FolderSyncRefusalTest : public FolderSyncTest, public ::testing::WithParamInterface<Refusal> { };

TEST_P(FolderSyncRefusalTest, LeavesTheWriteSuccessful)
{
    const Refusal& refusal = GetParam();
    ASSERT_TRUE(QDir().mkpath(path("library")));
    // The log's own first line is written before the seam is in place.
    AppLog::shared().write("start");
    ASSERT_TRUE(logText().contains("start"));

    RecordingDurabilityCalls calls(root());
    // The recorder refuses the folder sync with this errno; the file write before it goes through.
    calls.refusal = refusal.error;
    {
        const DurabilityCalls::Override seam(calls);
        EXPECT_NO_THROW(AtomicFile::write(path("library/Library Location.json"), "{}"));
        // The refused sync is recorded as the last call, after the rename has already put the file
        // in place.
        EXPECT_EQ(calls.calls().last(), "refused library/");
        AppLog::shared().waitUntilWritten();
    }
    EXPECT_EQ(readFile(path("library/Library Location.json")), "{}");
    // Hidden files are listed too, so a leftover temporary (its name starts with a dot) would show
    // up here.
    EXPECT_EQ(QDir(path("library")).entryList(QDir::Files | QDir::Hidden), QStringList { "Library Location.json" });
    EXPECT_EQ(logText().contains("Could not flush the folder “" + QFile::encodeName(path("library")) + "” to disk"),
        refusal.logged);
}

// Only EIO is expected in the log; the other errnos are refusals that are passed over silently.
INSTANTIATE_TEST_SUITE_P(Errors, FolderSyncRefusalTest,
    ::testing::Values(Refusal { "CannotOpen", EACCES, false }, Refusal { "NoSuchFolder", ENOENT, false },
        Refusal { "Unsupported", EINVAL, false }, Refusal { "NotSupported", ENOTSUP, false },
        Refusal { "InputOutput", EIO, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderSyncTest, SyncsARealFolderAndIgnoresAMissingOne)
{
    ASSERT_TRUE(QDir().mkpath(path("real")));
    RecordingDurabilityCalls calls(root());
    const DurabilityCalls::Override seam(calls);
    FolderSync::syncFolder(path("real"));
    // syncFolderOf syncs the folder that holds the file, so it records the same "fsync real/" as
    // the direct call.
    FolderSync::syncFolderOf(path("real/file.txt"));
    // A missing path and a plain file are both skipped without a recorded call and without a log
    // line.
    FolderSync::syncFolder(path("missing"));
    writeFile(path("plain"), "x");
    FolderSync::syncFolder(path("plain"));
    EXPECT_EQ(calls.calls(), QStringList({ "fsync real/", "fsync real/" }));
    EXPECT_EQ(logText(), QByteArray());
}

}
