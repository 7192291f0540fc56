#include "library_lease.h"

#include "atomic_file.h"
#include "database_error.h"
#include "host_identity.h"

#include "fault_deadline.h"
#include "recording_durability_calls.h"
#include "stop_processes.h"
#include "temp_environment.h"
#include "virtual_lease_clock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// --- host identity

TEST(HostIdentityTest, LegacyKeyKeepsLettersMarksAndNumbersOfAnyScript)
{
    const struct {
        QString name;
        QString key;
    } cases[] = {
        { "Studio-iMac.local", "studioimac" },
        { "Studios-iMac.local", "studiosimac" },
        { "Studio's iMac", "studiosimac" },
        { "studio-imac", "studioimac" },
        { "Mac_mini-2.LOCAL", "macmini2" },
        { "host.local.local", "hostlocal" },
        { "Café Über", "caféüber" },
        { "Δέλτα-PC", "δέλταpc" },
        { "山田のMac", "山田のmac" },
        { "Cafe\u0301", "cafe\u0301" }, // combining mark kept
        { "\U00010400-Box", "\U00010428box" }, // outside the basic plane, lower-cased too
        { "Rack Ⅻ ½", "rackⅻ½" }, // letter numbers and fractions are numbers
        { ".local", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelHostIdentity::legacyKey(c.name), c.key) << c.name.toStdString();
}

class HostIdentityFilesTest : public TempEnvironmentTest {
protected:
    QuorvelHostIdentity::Machine read(const QString& hostName = "Workbench.local")
    {
        return QuorvelHostIdentity::Machine::read(path("machine-id"), path("machine-info"), hostName);
    }
};

TEST_F(HostIdentityFilesTest, DerivesThePlatformIdentityFromTheMachineIDWithoutRevealingIt)
{
    // Fixed for good: a new derivation would make every machine a stranger to its own old locks.
    const QString expected = "platform:f5432fc1215ea3601704897e8caba4408bf0bb14c7e3b130a127ba43803d0326";
    for (const QByteArray& content :
        { QByteArray("0123456789abcdef0123456789abcdef\n"), QByteArray("0123456789ABCDEF0123456789ABCDEF") }) {
        writeFile(path("machine-id"), content);
        const auto machine = read();
        EXPECT_EQ(machine.current, expected) << content.toStdString();
        EXPECT_EQ(machine.hostName, "Workbench.local");
    }

    const QByteArray unusable[] = {
        "",
        "uninitialized\n",
        "00000000000000000000000000000000\n",
        "0123456789abcdef0123456789abcde\n",
        "0123456789abcdef0123456789abcdefa\n",
        "0123456789abcdef0123456789abcdeg\n",
        "01234567-89ab-cdef-0123-456789abcdef\n",
    };
    for (const QByteArray& content : unusable) {
        writeFile(path("machine-id"), content);
        EXPECT_EQ(read().current, "host:workbench.local") << content.toStdString();
    }
    QFile::remove(path("machine-id"));
    EXPECT_EQ(read().current, "host:workbench.local");
}

TEST_F(HostIdentityFilesTest, LegacyKeysComeFromTheHostNameAndThePrettyHostName)
{
    const struct {
        std::optional<QByteArray> machineInfo;
        QSet<QString> keys;
    } cases[] = {
        { std::nullopt, { "workbench" } },
        { "PRETTY_HOSTNAME=\"Studio's iMac\"\nCHASSIS=desktop\n", { "workbench", "studiosimac" } },
        { "PRETTY_HOSTNAME='Lena’s Laptop'\n", { "workbench", "lenaslaptop" } },
        { "# PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=Büro\n", { "workbench", "büro" } },
        { "PRETTY_HOSTNAME=\"Say \\\"Hi\\\"\"\n", { "workbench", "sayhi" } },
        { "PRETTY_HOSTNAME_EXTRA=Other\nCHASSIS=laptop\n", { "workbench" } },
        { "PRETTY_HOSTNAME=\n", { "workbench" } },
    };
    for (const auto& c : cases) {
        QFile::remove(path("machine-info"));
        if (c.machineInfo)
            writeFile(path("machine-info"), *c.machineInfo);
        EXPECT_EQ(read().legacyKeys, c.keys) << c.machineInfo.value_or("(none)").toStdString();
    }
}

// --- owner record

TEST(LibraryLeaseOwnerTest, EncodesCompactJsonThatReadsBack)
{
    const QuorvelLibraryLeaseOwner owner {
        .token = QUuid::fromString(QStringLiteral("5b0e8a3c-1d2f-4e5a-9b6c-7d8e9f0a1b2c")),
        .processID = 4242,
        .hostName = "Studio-iMac",
        .hostID = "platform:abc",
        .createdAt = QDateTime::fromMSecsSinceEpoch(978'307'200'000 + 757'382'400'250, Qt::UTC),
    };
    const QByteArray json = owner.encoded();
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(' '));
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.keys(), QStringList({ "createdAt", "hostID", "hostName", "processID", "token" }));
    EXPECT_EQ(object.value("token").toString(), "5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C");
    EXPECT_EQ(object.value("createdAt").toDouble(), 757'382'400.25);
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(json), owner);

    auto legacy = owner;
    legacy.hostID.reset();
    EXPECT_FALSE(QJsonDocument::fromJson(legacy.encoded()).object().contains("hostID"));
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(legacy.encoded()), legacy);
}

TEST(LibraryLeaseOwnerTest, ReadsOnlyRecordsOfTheRightShape)
{
    const struct {
        const char* json;
        bool readable;
    } cases[] = {
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a","hostID":"b","createdAt":1.5})",
            true },
        { R"({"token":"5b0e8a3c-1d2f-4e5a-9b6c-7d8e9f0a1b2c","processID":-7,"hostName":"a","createdAt":0})", true },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a","hostID":null,"createdAt":1,"x":[]})",
            true },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a","createdAt":1e300})", true },
        { R"({"processID":7,"hostName":"a","createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","hostName":"a","createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a"})", false },
        { R"({"token":"{5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C}","processID":7,"hostName":"a","createdAt":1})", false },
        { R"({"token":"not-a-uuid","processID":7,"hostName":"a","createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7.5,"hostName":"a","createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":4294967296,"hostName":"a","createdAt":1})",
            false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":"7","hostName":"a","createdAt":1})", false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a","createdAt":"2024-01-01"})",
            false },
        { R"({"token":"5B0E8A3C-1D2F-4E5A-9B6C-7D8E9F0A1B2C","processID":7,"hostName":"a","hostID":3,"createdAt":1})",
            false },
        { R"(["token"])", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(c.json).has_value(), c.readable) << c.json;
}

// --- lease

QString busyMessage(const std::optional<QString>& host)
{
    return QStringLiteral("This Quorvel library is already in use.")
        + (host ? QStringLiteral(" It is currently open on ") + *host + "." : QString())
        + " Close Quorvel on the other Mac, allow the cloud service to finish syncing, and then open Quorvel again.";
}

// The id of a process that has ended and been reaped.
qint32 deadProcessID()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void setAge(const QString& path, int seconds)
{
    // From the exact time, not the whole second, so that the busy cases keep their margin.
    timespec then {};
    ::clock_gettime(CLOCK_REALTIME, &then);
    then.tv_sec -= seconds;
    const timespec times[2] = { then, then };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

qint64 ageInSeconds(const QString& path)
{
    return QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTimeUtc());
}

// A live process of this machine other than this one: a program that keeps a file open (as a holder
// keeps its lock's pin), or any other.
class OtherProcess final {
public:
    explicit OtherProcess(const std::optional<QString>& heldOpen = std::nullopt)
    {
        if (heldOpen)
            m_process.start("/bin/sh", { "-c", R"(exec 3<"$1" && echo held && exec sleep 100000)", "sh", *heldOpen });
        else
            m_process.start("/bin/sh", { "-c", "echo held && exec sleep 100000" });
        EXPECT_TRUE(m_process.waitForReadyRead(faultDeadlineMs)) << m_process.readAllStandardError().toStdString();
    }
    ~OtherProcess() { stopProcesses({ &m_process }); }

    qint32 id() const { return static_cast<qint32>(m_process.processId()); }

private:
    QProcess m_process;
};

bool eventually(const std::function<bool()>& condition)
{
    for (auto deadline = std::chrono::steady_clock::now() + faultDeadline; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool watchUntil(VirtualLeaseClock& clock, const std::function<bool()>& done)
{
    return clock.advanceAtEachWait(done);
}

class LibraryLeaseTest : public TempEnvironmentTest {
protected:
    QString library() const { return path("Library"); }
    QString locks() const { return path("Library/.Quorvel Locks"); }
    QString lock() const { return locks() + "/Quorvel Library.lock"; }
    QString ownerFile() const { return lock() + "/Owner.json"; }
    QString pin() const { return lock() + "/Holder.pin"; }
    // The owner record with the heartbeat date its holder took the lease with: the heartbeat, which
    // a clock running ahead starts at once, dates it anew once a second has passed.
    std::optional<QuorvelLibraryLeaseOwner> recordBesideItsBeat() const
    {
        auto record = QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()));
        if (record && record->refreshedAt)
            record->refreshedAt = QDateTime::fromSecsSinceEpoch(record->createdAt.toSecsSinceEpoch(), Qt::UTC);
        return record;
    }
    QStringList locksContent() const
    {
        return QDir(locks()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    static QuorvelLibraryLeaseSettings workbench()
    {
        return { .machine = { .hostName = "Workbench", .current = "host:workbench", .legacyKeys = { "workbench" } } };
    }

    static void expectBusy(QuorvelLibraryLease& lease, const std::optional<QString>& host)
    {
        try {
            lease.acquire();
            ADD_FAILURE() << "the lease was taken";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::libraryBusy);
            EXPECT_EQ(error.message(), busyMessage(host));
        }
        EXPECT_FALSE(lease.isAcquired());
    }

    // acquire() must throw the file system's error, not the busy one; its description.
    static QString expectFileSystemError(QuorvelLibraryLease& lease)
    {
        QString description;
        try {
            lease.acquire();
            ADD_FAILURE() << "the lease was taken";
        } catch (const DatabaseError& error) {
            ADD_FAILURE() << error.what();
        } catch (const QuorvelError& error) {
            description = error.description();
        }
        EXPECT_FALSE(lease.isAcquired());
        return description;
    }
};

TEST_F(LibraryLeaseTest, AcquireWritesTheOwnerRecordAndKeepsOthersOutUntilRelease)
{
    const auto before = QDateTime::currentDateTimeUtc();
    QuorvelLibraryLease first(library(), workbench());
    EXPECT_FALSE(QFileInfo::exists(locks())) << "made without touching the disk";
    first.acquire();
    ASSERT_TRUE(first.isAcquired());
    EXPECT_EQ(first.ownerPath(), ownerFile());
    EXPECT_EQ(locksContent(), QStringList { "Quorvel Library.lock" });

    const QByteArray json = readFile(ownerFile());
    EXPECT_FALSE(json.contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.keys(), QStringList({ "createdAt", "hostID", "hostName", "processID", "refreshedAt", "token" }));
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(object.value("token").toString())
                    .hasMatch());
    EXPECT_EQ(object.value("processID").toInteger(), ::getpid());
    EXPECT_EQ(object.value("hostName").toString(), "Workbench");
    EXPECT_EQ(object.value("hostID").toString(), "host:workbench");
    const double createdAt = object.value("createdAt").toDouble();
    EXPECT_GE(createdAt, (before.toMSecsSinceEpoch() - 978'307'200'000) / 1000.0 - 1);
    EXPECT_LE(createdAt, QDateTime::currentSecsSinceEpoch() - 978'307'200 + 1);
    EXPECT_EQ(object.value("refreshedAt").toDouble(), std::floor(createdAt)) << "whole seconds, from the taking";
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(json), first.owner());

    {
        QuorvelLibraryLease second(library(), workbench());
        expectBusy(second, "Workbench");
    }
    EXPECT_TRUE(QFileInfo::exists(ownerFile())) << "a lease that failed gives up nothing";

    first.release();
    EXPECT_FALSE(first.isAcquired());
    EXPECT_EQ(locksContent(), QStringList()) << "neither the lock nor a Released folder is left";
    first.release();

    first.acquire();
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()))->token, first.owner().token);
    {
        QuorvelLibraryLease scoped(library(), workbench());
        first.release();
        scoped.acquire();
    }
    EXPECT_EQ(locksContent(), QStringList()) << "destroying a held lease releases it";
}

TEST_F(LibraryLeaseTest, AFolderThatCannotBeMadeFailsWithTheFileSystemError)
{
    writeFile(library(), "a file where the library folder should be");
    QuorvelLibraryLease lease(library(), workbench());
    try {
        lease.acquire();
        FAIL() << "the lease was taken";
    } catch (const DatabaseError& error) {
        FAIL() << error.what();
    } catch (const QuorvelError& error) {
        EXPECT_TRUE(error.description().contains(".Quorvel Locks")) << error.what();
    }
    EXPECT_FALSE(lease.isAcquired());
}

// The real file system, except that one step of taking the lock fails with a chosen errno.
class FailingFileManager final : public QuorvelLibraryLease::FileManager {
public:
    enum class Step { none, locksFolder, lockFolder, ownerRecord };

    explicit FailingFileManager(Step failing = Step::none, int error = 0)
        : m_failing(failing)
        , m_error(error)
    {
    }

    int makePath(const QString& path) override
    {
        return m_failing == Step::locksFolder ? m_error : FileManager::makePath(path);
    }
    int makeFolder(const QString& path) override
    {
        ++lockAttempts;
        // As sshfs answers from an entry it cached before the folder was removed.
        if (lockAttempts <= stillShownAttempts)
            return EEXIST;
        return m_failing == Step::lockFolder ? m_error : FileManager::makeFolder(path);
    }
    int writeFile(const QString& path, const QByteArray& data) override
    {
        if (m_failing != Step::ownerRecord)
            return FileManager::writeFile(path, data);
        // What a disk that filled up halfway leaves: part of the record.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data.left(data.size() / 2));
        return m_error;
    }

    int lockAttempts = 0;
    int stillShownAttempts = 0;

private:
    const Step m_failing;
    const int m_error;
};

struct FileSystemFailureCase {
    FailingFileManager::Step step;
    int error;
    const char* name;

    friend void PrintTo(const FileSystemFailureCase& c, std::ostream* out) { *out << c.name; }
};

class LibraryLeaseFileSystemFailureTest : public LibraryLeaseTest,
                                          public ::testing::WithParamInterface<FileSystemFailureCase> { };

TEST_P(LibraryLeaseFileSystemFailureTest, EndsAtOnceWithTheSystemsReasonAndLeavesNoLock)
{
    using Step = FailingFileManager::Step;
    const auto& c = GetParam();
    const auto files = std::make_shared<FailingFileManager>(c.step, c.error);
    QuorvelLibraryLease lease(library(), workbench(), files);

    const QString description = expectFileSystemError(lease);
    EXPECT_TRUE(description.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << description.toStdString();
    const char* item = c.step == Step::locksFolder ? ".Quorvel Locks"
        : c.step == Step::lockFolder               ? "Quorvel Library.lock"
                                                   : "Owner.json";
    EXPECT_TRUE(description.contains(item)) << description.toStdString();
    EXPECT_EQ(files->lockAttempts, c.step == Step::locksFolder ? 0 : 1) << "no retries";
    EXPECT_EQ(locksContent(), QStringList()) << "neither a lock folder nor a partial owner record is left";
}

INSTANTIATE_TEST_SUITE_P(Errors, LibraryLeaseFileSystemFailureTest,
    ::testing::Values(FileSystemFailureCase { FailingFileManager::Step::locksFolder, EROFS, "LocksFolderReadOnly" },
        FileSystemFailureCase { FailingFileManager::Step::locksFolder, ENOSPC, "LocksFolderFull" },
        FileSystemFailureCase { FailingFileManager::Step::lockFolder, EROFS, "LockFolderReadOnly" },
        FileSystemFailureCase { FailingFileManager::Step::lockFolder, ENOSPC, "LockFolderFull" },
        FileSystemFailureCase { FailingFileManager::Step::lockFolder, ENOENT, "LockFolderParentGone" },
        FileSystemFailureCase { FailingFileManager::Step::lockFolder, EACCES, "LockFolderDenied" },
        FileSystemFailureCase { FailingFileManager::Step::ownerRecord, EROFS, "OwnerRecordReadOnly" },
        FileSystemFailureCase { FailingFileManager::Step::ownerRecord, ENOSPC, "OwnerRecordFull" },
        FileSystemFailureCase { FailingFileManager::Step::ownerRecord, ENOENT, "OwnerRecordFolderGone" },
        FileSystemFailureCase { FailingFileManager::Step::ownerRecord, EACCES, "OwnerRecordDenied" }),
    [](const auto& info) { return std::string(info.param.name); });

// A folder below root whose path is exactly `length` characters long.
QString folderOfLength(const QString& root, qsizetype length)
{
    QString folder = root;
    while (folder.size() < length) {
        const qsizetype room = length - folder.size() - 1;
        folder += QLatin1Char('/') + QString(room > 200 ? 150 : room, QLatin1Char('d'));
    }
    return folder;
}

TEST_F(LibraryLeaseTest, APathBeyondTheSystemsLimitEndsAtOnceWithTheSystemsReason)
{
    // The library folder is so deep that the named item is one character too long for the system,
    // while every folder above it still fits.
    const struct {
        const char* name;
        QString belowLibrary;
    } cases[] = {
        { "Quorvel Library.lock", "/.Quorvel Locks/Quorvel Library.lock" },
        { "Owner.json", "/.Quorvel Locks/Quorvel Library.lock/Owner.json" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString library = folderOfLength(path(c.name), PATH_MAX - c.belowLibrary.size());
        const auto files = std::make_shared<FailingFileManager>();
        QuorvelLibraryLease lease(library, workbench(), files);
        ASSERT_EQ((library + c.belowLibrary).size(), PATH_MAX);
        const QString description = expectFileSystemError(lease);
        EXPECT_TRUE(description.contains(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))))
            << description.toStdString();
        EXPECT_TRUE(description.contains(c.name)) << description.toStdString();
        EXPECT_EQ(files->lockAttempts, 1) << "no retries";
        EXPECT_TRUE(QFileInfo(lease.locksDirectory()).isDir());
        EXPECT_EQ(QDir(lease.locksDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
}

TEST_F(LibraryLeaseTest, OnlyALockThatExistsIsRetriedAndReportedBusy)
{
    QuorvelLibraryLease holder(library(), workbench());
    holder.acquire();
    const auto files = std::make_shared<FailingFileManager>();
    QuorvelLibraryLease lease(library(), workbench(), files);
    expectBusy(lease, "Workbench");
    EXPECT_EQ(files->lockAttempts, 51);
}

// A copy that quit on another machine took its lock with it, but the file system still shows
// the lock for a while (sshfs for 20 s): the lease is taken once the view catches up.
TEST_F(LibraryLeaseTest, ALockThatIsGoneButStillShownIsWaitedOut)
{
    const auto files = std::make_shared<FailingFileManager>();
    files->stillShownAttempts = 55;
    QuorvelLibraryLease lease(library(), workbench(), files);
    lease.acquire();
    EXPECT_TRUE(lease.isAcquired());
    EXPECT_EQ(files->lockAttempts, 56);
}

// A lock left by someone else, and whether acquire() clears it.
struct StaleCase {
    const char* name;
    // Owner.json as written, nullptr for none. {THIS} becomes this machine's identity, {DEAD} the
    // id of an ended process, {LIVE} the id of a live one, {NOW-5400} the date 5400 s before now.
    const char* owner;
    int ownerAge;
    int folderAge;
    bool taken;
    std::optional<QString> busyHost = std::nullopt;
    QString hostName = "workbench";
    std::optional<QByteArray> machineInfo = std::nullopt;
    // The owner record's temporary, as a kill before its rename leaves it; nullptr for none.
    const char* temporary = nullptr;
    // Taken only after watching the record stay still.
    bool watched = false;

    friend void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }
};

class LibraryLeaseStaleTest : public LibraryLeaseTest, public ::testing::WithParamInterface<StaleCase> { };

TEST_P(LibraryLeaseStaleTest, ClearsOnlyAbandonedOrStaleLocks)
{
    const StaleCase& c = GetParam();
    QFile::remove(path("machine-info"));
    if (c.machineInfo)
        writeFile(path("machine-info"), *c.machineInfo);
    // Another machine's record is watched: here it never moves, and the watch ends at once.
    const auto clock = std::make_shared<VirtualLeaseClock>(true);
    QuorvelLibraryLeaseSettings settings {
        .machine = QuorvelHostIdentity::Machine::read(path("machine-id"), path("machine-info"), c.hostName),
        .clock = clock,
    };

    ASSERT_TRUE(QDir().mkpath(lock()));
    const auto record = [&](const char* text) {
        QByteArray json = QByteArray(text)
                              .replace("{THIS}", settings.machine.current.toUtf8())
                              .replace("{DEAD}", QByteArray::number(deadProcessID()))
                              .replace("{LIVE}", QByteArray::number(::getppid()));
        static const QRegularExpression now(R"(\{NOW([+-]\d+)\})");
        if (const auto match = now.match(QString::fromUtf8(json)); match.hasMatch())
            json.replace(match.captured(0).toUtf8(),
                QByteArray::number(QDateTime::currentSecsSinceEpoch() - 978'307'200 + match.captured(1).toLongLong()));
        return json;
    };
    if (c.owner) {
        writeFile(ownerFile(), record(c.owner));
        setAge(ownerFile(), c.ownerAge);
    }
    if (c.temporary) {
        const QString temporary = lock() + "/" + AtomicFile::temporaryName("Owner.json");
        writeFile(temporary, record(c.temporary));
        setAge(temporary, c.folderAge);
    }
    setAge(lock(), c.folderAge);

    QuorvelLibraryLease lease(library(), settings);
    if (c.taken) {
        lease.acquire();
        EXPECT_TRUE(lease.isAcquired());
        EXPECT_EQ(clock->elapsed() >= QuorvelLibraryLease::watchSpan, c.watched) << "watched only another machine's record";
        EXPECT_EQ(recordBesideItsBeat(), lease.owner());
        EXPECT_EQ(locksContent(), QStringList { "Quorvel Library.lock" }) << "the cleared lock is deleted";
    } else {
        expectBusy(lease, c.busyHost);
        EXPECT_EQ(QFileInfo::exists(ownerFile()), c.owner != nullptr);
    }
}

constexpr char otherMachine[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{DEAD},)"
                                R"("hostName":"Attic-iMac","hostID":"platform:0000","createdAt":-1000000})";
// A record whose own heartbeat dates it, the given seconds from now ("-5400").
#define BEATING_RECORD(hostName, hostID, processID, beat)                                                              \
    R"({"token":"11111111-2222-4333-8444-555555555555","processID":)" processID R"(,"hostName":")" hostName            \
    R"(","hostID":")" hostID R"(","createdAt":-1000000,"refreshedAt":{NOW)" beat "}}"
constexpr char thisMachineDead[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{DEAD},)"
                                   R"("hostName":"workbench","hostID":"{THIS}","createdAt":0})";
constexpr char thisMachineLive[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{LIVE},)"
                                   R"("hostName":"workbench","hostID":"{THIS}","createdAt":0})";
constexpr char legacyStudio[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{DEAD},)"
                                R"("hostName":"Studio-iMac.local","createdAt":0})";
constexpr char legacyStudios[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{DEAD},)"
                                 R"("hostName":"Studios-iMac.local","createdAt":0})";
constexpr char studioWithOtherID[] = R"({"token":"11111111-2222-4333-8444-555555555555","processID":{DEAD},)"
                                     R"("hostName":"Studio-iMac.local","hostID":"platform:0000","createdAt":0})";

INSTANTIATE_TEST_SUITE_P(Locks, LibraryLeaseStaleTest,
    ::testing::Values(
        // A lock without a readable record is watched too: its dates are a share's, or this
        // clock's, which may have jumped.
        StaleCase { "NoRecordOneSecondOld", nullptr, 0, 1, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "NoRecordThreeSecondsOld", nullptr, 0, 3, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "UnreadableRecordFreshFileDate", "{not json", 1, 1000, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "UnreadableRecordThreeSecondsOld", "{not json", 3, 0, true, {}, "workbench", {}, nullptr, true },
        // Another machine's record is taken once it has been watched not to move, whatever its
        // dates or its file's say: they are another clock's, or a sync client's.
        StaleCase { "OtherMachineFreshFileDate", otherMachine, 0, 0, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "OtherMachineOldFileDate", otherMachine, 5400, 0, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "OtherMachineLastBeatLongAgo", BEATING_RECORD("machine-b", "platform:0000", "{DEAD}", "-5400"), 0,
            0, true, {}, "workbench", {}, nullptr, true },
        StaleCase { "OtherMachineBeatJustNow", BEATING_RECORD("machine-b", "platform:0000", "{DEAD}", "-20"), 0, 0,
            true, {}, "workbench", {}, nullptr, true },
        StaleCase { "OtherMachineDatedAhead", BEATING_RECORD("machine-b", "platform:0000", "{DEAD}", "+3600"), 0, 0,
            true, {}, "workbench", {}, nullptr, true },
        StaleCase {
            "ThisMachineEndedProcessBeating", BEATING_RECORD("workbench", "{THIS}", "{DEAD}", "-20"), 0, 0, true },
        StaleCase { "ThisMachineLiveProcessBeatLongAgo", BEATING_RECORD("workbench", "{THIS}", "{LIVE}", "-5400"), 0, 0,
            false, "workbench" },
        // Its holder stopped, or this clock jumped: a live process is busy whatever the dates.
        StaleCase { "ThisMachineLiveProcessFileDatedLongAgo", thisMachineLive, 5400, 5400, false, "workbench" },
        StaleCase { "LegacyRecordMatchingTheHostName", legacyStudio, 0, 0, true, {}, "studio-imac" },
        StaleCase { "LegacyRecordMatchingTheComputerName", legacyStudios, 0, 0, true, {}, "workbench",
            "PRETTY_HOSTNAME=\"Studio's iMac\"\n" },
        StaleCase { "LegacyRecordOfAnotherMachine", legacyStudio, 0, 0, true, {}, "workbench",
            "PRETTY_HOSTNAME=\"Library PC\"\n", nullptr, true },
        StaleCase { "HostIDOutranksAMatchingHostName", studioWithOtherID, 0, 0, true, {}, "studio-imac", {}, nullptr,
            true },
        // Killed between the record's write and its rename: only the temporary names the owner.
        StaleCase { "TemporaryOfAnEndedProcess", nullptr, 0, 0, true, {}, "workbench", {}, thisMachineDead },
        StaleCase { "TemporaryOfALegacyRecordOfThisMachine", nullptr, 0, 0, true, {}, "studio-imac", {}, legacyStudio },
        StaleCase { "TemporaryOfALiveProcess", nullptr, 0, 0, false, {}, "workbench", {}, thisMachineLive },
        StaleCase { "TemporaryOfAnotherMachine", nullptr, 0, 0, true, {}, "workbench", {}, otherMachine, true },
        StaleCase {
            "TemporaryCutOff", nullptr, 0, 0, true, {}, "workbench", {}, R"({"token":"11111111-2222)", true },
        StaleCase { "TemporaryOfAnotherMachineStale", nullptr, 0, 3, true, {}, "workbench", {}, otherMachine, true },
        StaleCase { "TemporaryBesideAnUnreadableRecord", "{not json", 1, 0, true, {}, "workbench", {}, thisMachineDead,
            true },
        StaleCase { "TemporaryBesideALiveRecord", thisMachineLive, 0, 0, false, "workbench", "workbench", {},
            thisMachineDead }),
    [](const auto& info) { return std::string(info.param.name); });

// A taker that made the lock folder writes its record there at once: whatever the folder's date
// says, a lock without a readable record is busy as soon as anything in it changes.
TEST_F(LibraryLeaseTest, ALockWithoutARecordIsBusyOnceItChangesWhileWatched)
{
    const QByteArray attic = R"({"token":"11111111-2222-4333-8444-555555555555","processID":7,)"
                             R"("hostName":"Attic-iMac","hostID":"platform:0000","createdAt":0})";
    struct Change {
        const char* name;
        const char* before; // Owner.json at first, nullptr for none
        std::function<void()> make;
        std::optional<QString> busyHost;
    };
    const QList<Change> changes {
        { "a record arrives", nullptr, [&] { writeFile(ownerFile(), attic); }, "Attic-iMac" },
        { "a temporary arrives", nullptr, [&] { writeFile(lock() + "/" + AtomicFile::temporaryName("Owner.json"), "{"); },
            std::nullopt },
        { "an unreadable record changes", "{not json", [&] { writeFile(ownerFile(), "{not json yet"); }, std::nullopt },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(QDir(lock()).removeRecursively() && QDir().mkpath(lock()));
        if (change.before)
            writeFile(ownerFile(), change.before);
        setAge(lock(), 3600);
        const auto clock = std::make_shared<VirtualLeaseClock>();
        auto settings = workbench();
        settings.clock = clock;
        std::atomic<bool> watching = false;
        settings.watching = [&watching](const QuorvelLibraryLeaseOwner& owner) {
            EXPECT_EQ(QuorvelLibraryLease::checkingOwnerStatus(owner),
                "Checking whether another copy of Quorvel still has the library…");
            watching = true;
        };
        QuorvelLibraryLease lease(library(), settings);
        auto taking = std::async(std::launch::async, [&] { expectBusy(lease, change.busyHost); });
        ASSERT_TRUE(eventually([&] { return watching.load(); }));
        ASSERT_TRUE(watchUntil(*clock, [&] { return clock->elapsed() >= 10s; }));
        change.make();
        ASSERT_TRUE(watchUntil(*clock, [&] { return taking.wait_for(0s) == std::future_status::ready; }));
        EXPECT_LT(clock->elapsed(), QuorvelLibraryLease::watchSpan);
        EXPECT_TRUE(QFileInfo::exists(lock()));
    }
}

// Another taker that gets in between the lock this copy cleared after watching and its own taking.
class TakerInBetween final : public QuorvelLibraryLease::FileManager {
public:
    TakerInBetween(QString ownerFile, QByteArray record)
        : m_ownerFile(std::move(ownerFile))
        , m_record(std::move(record))
    {
    }
    int makeFolder(const QString& path) override
    {
        if (++m_calls == 2) {
            QDir().mkpath(path);
            AtomicFile::write(m_ownerFile, m_record);
        }
        return FileManager::makeFolder(path);
    }

private:
    const QString m_ownerFile;
    const QByteArray m_record;
    int m_calls = 0;
};

TEST_F(LibraryLeaseTest, OneAcquireWatchesAtMostOnce)
{
    ASSERT_TRUE(QDir().mkpath(lock()));
    writeFile(ownerFile(), R"({"token":"11111111-2222-4333-8444-555555555555","processID":7,)"
                           R"("hostName":"Attic-iMac","hostID":"platform:0000","createdAt":0})");
    const auto clock = std::make_shared<VirtualLeaseClock>(true);
    auto settings = workbench();
    settings.clock = clock;
    QuorvelLibraryLease lease(library(), settings,
        std::make_shared<TakerInBetween>(ownerFile(),
            R"({"token":"66666666-2222-4333-8444-555555555555","processID":7,)"
            R"("hostName":"Cellar-PC","hostID":"platform:cccc","createdAt":0})"));
    expectBusy(lease, "Cellar-PC");
    EXPECT_GE(clock->elapsed(), QuorvelLibraryLease::watchSpan);
    EXPECT_LT(clock->elapsed(), 2 * QuorvelLibraryLease::watchSpan) << "watched once";
}

TEST_F(LibraryLeaseTest, ALeaseTakenOverByAnotherOwnerIsNeitherRefreshedNorReleased)
{
    auto settings = workbench();
    settings.firstRefresh = settings.refreshInterval = 20ms;
    QuorvelLibraryLease lease(library(), settings);
    lease.acquire();

    auto other = lease.owner();
    other.token = QUuid::createUuid();
    const OtherProcess otherRun(pin()); // a live run of this machine that holds the lock
    other.processID = otherRun.id();
    AtomicFile::write(ownerFile(), other.encoded());
    setAge(ownerFile(), 1000);
    std::this_thread::sleep_for(200ms);
    EXPECT_GE(ageInSeconds(ownerFile()), 999);

    lease.release();
    EXPECT_FALSE(lease.isAcquired());
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile())), other);
    EXPECT_EQ(locksContent(), QStringList { "Quorvel Library.lock" });
}

// The takeovers a lease's heartbeat tells of.
class TakeoversTold final {
public:
    // The settings with a quick heartbeat that tells its takeovers here.
    QuorvelLibraryLeaseSettings quickHeartbeat(QuorvelLibraryLeaseSettings settings)
    {
        settings.firstRefresh = settings.refreshInterval = 20ms;
        settings.takenOver = [this](const QuorvelLibraryLeaseOwner& owner) {
            std::lock_guard lock(m_mutex);
            m_told.append(owner);
        };
        return settings;
    }
    QList<QuorvelLibraryLeaseOwner> told()
    {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    QList<QuorvelLibraryLeaseOwner> m_told;
};

TEST_F(LibraryLeaseTest, TheHeartbeatTellsOnceOfATakeoverThatStaysTakenOver)
{
    TakeoversTold takeovers;
    QuorvelLibraryLease lease(library(), takeovers.quickHeartbeat(workbench()));
    lease.acquire();
    EXPECT_EQ(lease.takenOverBy(), std::nullopt);

    auto other = lease.owner();
    other.token = QUuid::createUuid();
    const OtherProcess otherRun(pin()); // a live run of this machine that holds the lock
    other.processID = otherRun.id();
    other.hostName = "Studio-iMac";
    AtomicFile::write(ownerFile(), other.encoded());
    ASSERT_TRUE(eventually([&] { return !takeovers.told().isEmpty(); }));

    // An old copy of our own record synced back in does not hand the library back, and a third
    // owner is no news.
    AtomicFile::write(ownerFile(), lease.owner().encoded());
    EXPECT_EQ(lease.takenOverBy(), other);
    auto third = other;
    third.token = QUuid::createUuid();
    AtomicFile::write(ownerFile(), third.encoded());
    EXPECT_EQ(lease.takenOverBy(), other);
    lease.release();
    EXPECT_EQ(takeovers.told(), QList { other });
}

TEST_F(LibraryLeaseTest, TheHeartbeatRefreshesTheOwnerRecordUntilRelease)
{
    auto settings = workbench();
    settings.firstRefresh = 1s;
    settings.refreshInterval = 30ms;
    QuorvelLibraryLease lease(library(), settings);
    lease.acquire();
    setAge(ownerFile(), 1000);
    std::this_thread::sleep_for(200ms);
    EXPECT_GE(ageInSeconds(ownerFile()), 999) << "refreshed before the first delay";

    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(eventually([&] { return ageInSeconds(ownerFile()) < 5; })) << "round " << round;
        setAge(ownerFile(), 1000);
    }

    // A record with our token put back after release must stay untouched: the heartbeat has stopped.
    lease.release();
    ASSERT_TRUE(QDir().mkpath(lock()));
    AtomicFile::write(ownerFile(), lease.owner().encoded());
    setAge(ownerFile(), 1000);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(ageInSeconds(ownerFile()), 999);
}

// A sync client gives the record it brings a fresh modification date: only the date the heartbeat
// writes into the record tells another machine that a lease taken long ago is still held.
TEST_F(LibraryLeaseTest, TheHeartbeatDatesTheRecordSoThatALeaseHeldLongKeepsOtherMachinesOut)
{
    auto settings = workbench();
    settings.machine = { .hostName = "machine-b", .current = "platform:0000", .legacyKeys = { "machineb" } };
    settings.firstRefresh = settings.refreshInterval = 20ms;
    QuorvelLibraryLease holder(library(), settings);
    holder.acquire();

    // As the record reads once the lease has been held for two hours.
    auto longHeld = holder.owner();
    longHeld.createdAt = longHeld.createdAt.addSecs(-7200);
    longHeld.refreshedAt = longHeld.refreshedAt->addSecs(-7200);
    AtomicFile::write(ownerFile(), longHeld.encoded());
    const auto record = [&] { return QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile())); };
    ASSERT_TRUE(eventually([&] {
        const auto beat = record();
        return beat && beat->refreshedAt && beat->refreshedAt->secsTo(QDateTime::currentDateTimeUtc()) < 5;
    }));
    EXPECT_EQ(record()->token, holder.owner().token);
    EXPECT_EQ(record()->createdAt, holder.owner().createdAt);

    QuorvelLibraryLease here(library(), workbench());
    expectBusy(here, "machine-b");
    EXPECT_EQ(record()->token, holder.owner().token);
}

TEST_F(LibraryLeaseTest, AHolderKilledOnThisMachineDoesNotBlockTheNextLease)
{
    QProcess holder;
    holder.start(QStringLiteral(QUORVEL_LEASE_HOLDER), { library() });
    ASSERT_TRUE(holder.waitForReadyRead(faultDeadlineMs)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput(), "held\n");
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()))->processID, holder.processId());

    QuorvelLibraryLease lease(library());
    expectBusy(lease, QuorvelHostIdentity::thisMachine().hostName);

    ASSERT_EQ(::kill(static_cast<pid_t>(holder.processId()), SIGKILL), 0);
    ASSERT_TRUE(holder.waitForFinished(faultDeadlineMs));
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);

    // A live owner would make acquire() throw libraryBusy; a dead one's lock is cleared at once.
    lease.acquire();
    EXPECT_TRUE(lease.isAcquired());
}

// A child the holder forked to read its library apart may outlive it (stuck on a file that does not
// answer): it holds none of the holder's files, so the holder's end frees the library. Also where the
// holder was started without standard input and error, and its lease's pin took one of their numbers.
struct OutlivingChildCase {
    const char* name;
    bool standardFilesClosed;
};

void PrintTo(const OutlivingChildCase& value, std::ostream* out)
{
    *out << value.name;
}

class OutlivingChildTest : public LibraryLeaseTest, public ::testing::WithParamInterface<OutlivingChildCase> { };

TEST_P(OutlivingChildTest, AChildOutlivingItsHolderDoesNotHoldTheLibrary)
{
    const QString stuck = path("Stuck.db");
    QProcess holder;
    if (GetParam().standardFilesClosed) {
        holder.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" <&- 2>&-"), QStringLiteral(QUORVEL_LEASE_HOLDER),
                library(), stuck });
    } else {
        holder.start(QStringLiteral(QUORVEL_LEASE_HOLDER), { library(), stuck });
    }
    ASSERT_TRUE(holder.waitForReadyRead(faultDeadlineMs)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput(), "held\n");
    const QString holderID = QString::number(holder.processId());
    if (GetParam().standardFilesClosed) {
        const auto pinAt = [&](int descriptor) {
            return QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(holderID).arg(descriptor))
                .symLinkTarget()
                .endsWith(QStringLiteral("/Holder.pin"));
        };
        ASSERT_TRUE(pinAt(0) || pinAt(1) || pinAt(2));
    }
    // The child waits in opening the FIFO, for a writer that never comes.
    QString child;
    ASSERT_TRUE(eventually([&] {
        child = QString::fromLatin1(readFile("/proc/" + holderID + "/task/" + holderID + "/children")).trimmed();
        return !child.isEmpty() && readFile("/proc/" + child + "/syscall").startsWith(QByteArray::number(SYS_openat) + ' ');
    }));
    const auto stopChild = qScopeGuard([&] { ::kill(child.toInt(), SIGKILL); });

    ASSERT_EQ(::kill(static_cast<pid_t>(holder.processId()), SIGKILL), 0);
    ASSERT_TRUE(holder.waitForFinished(faultDeadlineMs));
    QuorvelLibraryLease lease(library());
    lease.acquire();
    EXPECT_TRUE(lease.isAcquired());
}

INSTANTIATE_TEST_SUITE_P(Holders, OutlivingChildTest,
    ::testing::Values(OutlivingChildCase { "asStarted", false },
        OutlivingChildCase { "startedWithoutStandardInputOrError", true }),
    [](const ::testing::TestParamInfo<OutlivingChildCase>& info) { return std::string(info.param.name); });

// After a crash and a restart the id of the holder that is gone may belong to another program: the
// holder is the process that keeps the lock's pin open, whatever its id says.
struct ReusedIDCase {
    enum class Process { anotherProgram, holdsThePinByAnotherName, heldThePinBeforeItWasWrittenAgain };

    const char* name;
    Process process; // the live process the record names
    bool recordOnlyInATemporary; // killed between writing its record and renaming it into place
    bool taken;

    friend void PrintTo(const ReusedIDCase& c, std::ostream* out) { *out << c.name; }
};

class LibraryLeaseReusedIDTest : public LibraryLeaseTest, public ::testing::WithParamInterface<ReusedIDCase> { };

TEST_P(LibraryLeaseReusedIDTest, ALiveProcessOfThisMachineHoldsTheLockOnlyWithItsPinOpen)
{
    using Process = ReusedIDCase::Process;
    const ReusedIDCase& c = GetParam();
    QProcess holder;
    holder.start(QStringLiteral(QUORVEL_LEASE_HOLDER), { library() });
    ASSERT_TRUE(holder.waitForReadyRead(faultDeadlineMs)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.processId()), SIGKILL), 0);
    ASSERT_TRUE(holder.waitForFinished(faultDeadlineMs));
    auto record = QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()));
    ASSERT_TRUE(record);

    std::optional<OtherProcess> other;
    switch (c.process) {
    case Process::anotherProgram:
        other.emplace();
        break;
    case Process::holdsThePinByAnotherName:
        ASSERT_EQ(::link(QFile::encodeName(pin()).constData(), QFile::encodeName(path("pin link")).constData()), 0);
        other.emplace(path("pin link"));
        break;
    case Process::heldThePinBeforeItWasWrittenAgain:
        other.emplace(pin());
        AtomicFile::write(pin(), {}); // by a sync client
        break;
    }
    record->processID = other->id();
    if (c.recordOnlyInATemporary) {
        ASSERT_TRUE(QFile::remove(ownerFile()));
        writeFile(lock() + "/" + AtomicFile::temporaryName("Owner.json"), record->encoded());
    } else {
        AtomicFile::write(ownerFile(), record->encoded());
    }

    QuorvelLibraryLeaseSettings settings;
    settings.clock = std::make_shared<VirtualLeaseClock>(true);
    std::atomic<bool> watched = false;
    settings.watching = [&watched](const QuorvelLibraryLeaseOwner&) { watched = true; };
    QuorvelLibraryLease lease(library(), settings);
    if (c.taken) {
        lease.acquire();
        EXPECT_TRUE(lease.isAcquired());
        EXPECT_EQ(recordBesideItsBeat(), lease.owner());
    } else {
        expectBusy(lease, c.recordOnlyInATemporary ? std::nullopt : std::optional(settings.machine.hostName));
        EXPECT_TRUE(QFileInfo::exists(lock()));
    }
    EXPECT_FALSE(watched) << "judged by its process, not watched";
}

INSTANTIATE_TEST_SUITE_P(Processes, LibraryLeaseReusedIDTest,
    ::testing::Values(ReusedIDCase { "AnotherProgram", ReusedIDCase::Process::anotherProgram, false, true },
        ReusedIDCase { "AnotherProgramNamedOnlyInATemporary", ReusedIDCase::Process::anotherProgram, true, true },
        ReusedIDCase { "HolderThatOpenedThePinByAnotherName", ReusedIDCase::Process::holdsThePinByAnotherName, false,
            false },
        ReusedIDCase { "HolderWhosePinWasWrittenAgain", ReusedIDCase::Process::heldThePinBeforeItWasWrittenAgain, false,
            false }),
    [](const auto& info) { return std::string(info.param.name); });

// The first step of taking the lock after it vanished: just before it, another copy makes a lock of
// its own at that path.
class LockMadeInTheInstant final : public QuorvelLibraryLease::FileManager {
public:
    int makeFolder(const QString& path) override
    {
        madeNow();
        return FileManager::makeFolder(path);
    }
    int rename(const QString& from, const QString& to) override
    {
        madeNow();
        return FileManager::rename(from, to);
    }

    std::function<void()> makeLock;
    std::atomic<bool> armed = false;

private:
    void madeNow()
    {
        if (armed.exchange(false))
            makeLock();
    }
};

TEST_F(LibraryLeaseTest, ALockMadeAnewAfterItVanishedWhileWatchedIsNeverRemoved)
{
    ASSERT_TRUE(QDir().mkpath(lock()));
    writeFile(ownerFile(), R"({"token":"11111111-2222-4333-8444-555555555555","processID":7,)"
                           R"("hostName":"Attic-iMac","hostID":"platform:0000","createdAt":0})");
    auto cellarSettings = workbench();
    cellarSettings.machine = { .hostName = "Cellar-PC", .current = "platform:cccc", .legacyKeys = { "cellarpc" } };
    QuorvelLibraryLease cellar(library(), cellarSettings);
    const auto files = std::make_shared<LockMadeInTheInstant>();
    files->makeLock = [&cellar] { cellar.acquire(); };

    const auto clock = std::make_shared<VirtualLeaseClock>();
    auto settings = workbench();
    settings.clock = clock;
    std::atomic<bool> watching = false;
    settings.watching = [&watching](const QuorvelLibraryLeaseOwner&) { watching = true; };
    QuorvelLibraryLease lease(library(), settings, files);
    auto taking = std::async(std::launch::async, [&] { expectBusy(lease, "Cellar-PC"); });
    ASSERT_TRUE(eventually([&] { return watching.load(); }));
    ASSERT_TRUE(watchUntil(*clock, [&] { return clock->elapsed() >= 10s; }));
    // The copy on Attic-iMac quits between two looks, and Cellar-PC's copy takes the library the
    // moment this one has seen the lock gone.
    files->armed = true;
    ASSERT_TRUE(QDir(lock()).removeRecursively());
    ASSERT_TRUE(watchUntil(*clock, [&] { return taking.wait_for(0s) == std::future_status::ready; }));
    taking.get();

    ASSERT_TRUE(cellar.isAcquired());
    EXPECT_FALSE(cellar.lockVanished());
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile())), cellar.owner());
}

// A sync client removed the lock of this copy, and another copy has just made one at that path,
// its record not yet written.
TEST_F(LibraryLeaseTest, ReleaseLeavesALockThatAnotherCopyMadeAfterOursVanished)
{
    QuorvelLibraryLease lease(library(), workbench());
    lease.acquire();
    ASSERT_TRUE(QDir(lock()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(lock()));
    lease.release();
    EXPECT_TRUE(QFileInfo(lock()).isDir());
}

}

namespace {

// Another owner record that appears, with a fresh modification date as a sync client writes it,
// in the lock folder of a held lease, and whether it takes the lease over.
struct RecordBroughtInCase {
    enum class Process { ended, anotherProgram, holdsTheLock };

    const char* name;
    bool thisMachine; // else another machine's
    Process process; // the process the record names
    int takenSecondsBeforeOurs; // negative: after ours
    bool takeover;

    friend void PrintTo(const RecordBroughtInCase& c, std::ostream* out) { *out << c.name; }
};

class LibraryLeaseRecordBroughtInTest : public LibraryLeaseTest,
                                        public ::testing::WithParamInterface<RecordBroughtInCase> { };

TEST_P(LibraryLeaseRecordBroughtInTest, OnlyALiveHoldingTakesTheLeaseOver)
{
    const RecordBroughtInCase& c = GetParam();
    TakeoversTold takeovers;
    QuorvelLibraryLease lease(library(), takeovers.quickHeartbeat(workbench()));
    lease.acquire();

    using Process = RecordBroughtInCase::Process;
    // After a restart another program may run with the id of a holder that is gone.
    std::optional<OtherProcess> otherRun;
    if (c.process != Process::ended)
        otherRun.emplace(c.process == Process::holdsTheLock ? std::optional(pin()) : std::nullopt);
    const QuorvelLibraryLeaseOwner other {
        .token = QUuid::createUuid(),
        .processID = otherRun ? otherRun->id() : deadProcessID(),
        .hostName = c.thisMachine ? "Workbench" : "machine-b",
        .hostID = c.thisMachine ? "host:workbench" : "platform:0000",
        .createdAt = lease.owner().createdAt.addSecs(-c.takenSecondsBeforeOurs),
    };
    const auto ours = [&] {
        const auto record = QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()));
        return record && record->token == lease.owner().token;
    };
    AtomicFile::write(ownerFile(), other.encoded());
    ASSERT_TRUE(eventually([&] { return !takeovers.told().isEmpty() || ours(); }));
    EXPECT_EQ(lease.takenOverBy(), c.takeover ? std::optional(other) : std::nullopt);

    // Brought back once more just before the lease is given up.
    AtomicFile::write(ownerFile(), other.encoded());
    lease.release();
    EXPECT_EQ(QFileInfo::exists(lock()), c.takeover);
    if (c.takeover) {
        EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile())), other);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LibraryLeaseRecordBroughtInTest,
    ::testing::Values(RecordBroughtInCase { "ThisMachinesEndedRun", true, RecordBroughtInCase::Process::ended, -5, false },
        RecordBroughtInCase {
            "ThisMachinesEndedRunTakenLongBeforeOurs", true, RecordBroughtInCase::Process::ended, 600, false },
        RecordBroughtInCase {
            "ThisMachinesEndedRunWhoseIDAnotherProgramHas", true, RecordBroughtInCase::Process::anotherProgram, 600, false },
        RecordBroughtInCase {
            "ThisMachinesLiveRunTakenAfterOurs", true, RecordBroughtInCase::Process::holdsTheLock, -5, true }),
    [](const auto& info) { return std::string(info.param.name); });

}

namespace {

// --- clocks apart: another machine's holding is judged by watching its record on this clock

// How far the other machine's clock runs from this one's, in minutes; its dates show it.
class LibraryLeaseClocksApartTest : public LibraryLeaseTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        if (m_other.state() != QProcess::NotRunning) {
            m_other.kill();
            m_other.waitForFinished(faultDeadlineMs);
        }
        LibraryLeaseTest::TearDown();
    }

    // This machine, its continuous clock moved by the test.
    QuorvelLibraryLeaseSettings here(TakeoversTold* takeovers = nullptr)
    {
        QuorvelLibraryLeaseSettings settings = workbench();
        settings.clock = clock;
        settings.watching = [this](const QuorvelLibraryLeaseOwner& owner) {
            std::lock_guard lock(m_mutex);
            m_watched.append(owner.hostName);
        };
        if (takeovers)
            settings.takenOver = takeovers->quickHeartbeat({}).takenOver;
        settings.beat = [this] { ++m_beats; };
        return settings;
    }

    // Moves this clock on by a beat and waits for this copy's heartbeat to have run.
    bool beatHere()
    {
        const int before = m_beats;
        clock->advance(30s);
        return eventually([&] { return m_beats > before; });
    }

    QStringList watched()
    {
        std::lock_guard lock(m_mutex);
        return m_watched;
    }

    // Starts a copy on machine-b in a process of its own, its clock GetParam() minutes apart and
    // its continuous clock running `speed` times as fast.
    void startOtherMachine(long speed)
    {
        m_other.start(QStringLiteral(QUORVEL_LEASE_HOLDER),
            { library(), "machine-b", "platform:bbbb", QString::number(GetParam() * 60), QString::number(speed) });
        ASSERT_TRUE(m_other.waitForStarted(faultDeadlineMs));
    }

    void expectOtherHolds()
    {
        ASSERT_TRUE(m_other.waitForReadyRead(faultDeadlineMs)) << m_other.readAllStandardError().toStdString();
        ASSERT_EQ(m_other.readAllStandardOutput(), "held\n");
    }

    // What a look at the record finds: its content, whose heartbeat date (in whole seconds of its
    // holder's time of day) a beat moves.
    QByteArray recordLook() const { return readFile(ownerFile()); }

    std::optional<QuorvelLibraryLeaseOwner> record() const
    {
        return QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()));
    }

    // Takes the lease on another thread; its busy message, or nothing once taken.
    std::future<std::optional<QString>> acquireAside(QuorvelLibraryLease& lease)
    {
        return std::async(std::launch::async, [&lease]() -> std::optional<QString> {
            try {
                lease.acquire();
                return std::nullopt;
            } catch (const DatabaseError& error) {
                return error.message();
            }
        });
    }

    // Moves this clock on by a beat each time the other machine's record has moved since this
    // copy began to watch it, until done.
    template <class Beat, class Done> bool beatWhileOtherBeats(Beat beat, Done done)
    {
        for (int round = 0; round < 10; ++round) {
            if (done())
                return true;
            const QByteArray before = recordLook();
            if (!eventually([&] { return recordLook() != before || done(); }) || !beat())
                return false;
        }
        return done();
    }

    const std::shared_ptr<VirtualLeaseClock> clock = std::make_shared<VirtualLeaseClock>();
    QProcess m_other;

    std::atomic<int> m_beats { 0 };

private:
    std::mutex m_mutex;
    QStringList m_watched;
};

template <class T> bool isReady(const std::future<T>& future)
{
    return future.wait_for(0s) == std::future_status::ready;
}

TEST_P(LibraryLeaseClocksApartTest, AtStartUpALiveHolderElsewhereIsWatchedUntilItMovesAndReportedBusy)
{
    startOtherMachine(1000);
    expectOtherHolds();
    const auto theirs = record();
    ASSERT_TRUE(theirs);

    QuorvelLibraryLease lease(library(), here());
    auto taking = acquireAside(lease);
    ASSERT_TRUE(eventually([&] { return !watched().isEmpty(); }));
    ASSERT_TRUE(beatWhileOtherBeats(
        [&] {
            clock->advance(30s);
            return true;
        },
        [&] { return isReady(taking); }));
    EXPECT_EQ(taking.get(), busyMessage("machine-b"));
    EXPECT_LT(clock->elapsed(), QuorvelLibraryLease::watchSpan) << "busy as soon as the record moved";
    EXPECT_EQ(watched(), QStringList { "machine-b" });
    EXPECT_EQ(record()->token, theirs->token);
    EXPECT_EQ(m_other.state(), QProcess::Running);
}

TEST_P(LibraryLeaseClocksApartTest, AtStartUpAHolderElsewhereThatEndedIsTakenOnceWatchedStill)
{
    startOtherMachine(1000);
    expectOtherHolds();
    m_other.kill();
    ASSERT_TRUE(m_other.waitForFinished(faultDeadlineMs));

    QuorvelLibraryLease lease(library(), here());
    auto taking = acquireAside(lease);
    ASSERT_TRUE(eventually([&] { return !watched().isEmpty(); }));
    ASSERT_TRUE(watchUntil(*clock, [&] { return clock->elapsed() >= 60s; }));
    // A sync client brings the same record again: no move.
    AtomicFile::write(ownerFile(), readFile(ownerFile()));
    ASSERT_TRUE(watchUntil(*clock, [&] { return clock->elapsed() >= 120s; }));
    // This machine sleeps through the rest of the span: its sync client could not bring a move.
    clock->advance(QuorvelLibraryLease::watchSpan);
    ASSERT_TRUE(watchUntil(*clock, [&] { return isReady(taking); }));
    EXPECT_EQ(taking.get(), std::nullopt);
    EXPECT_GE(clock->elapsed(), 120s + 2 * QuorvelLibraryLease::watchSpan)
        << "taken only once watched for the whole span after the sleep";
    EXPECT_EQ(watched(), QStringList { "machine-b" });
    EXPECT_EQ(record(), lease.owner());
}

TEST_P(LibraryLeaseClocksApartTest, ANewcomerElsewhereDoesNotShutALiveHolder)
{
    TakeoversTold takeovers;
    QuorvelLibraryLease lease(library(), here(&takeovers));
    lease.acquire();

    startOtherMachine(1);
    // This copy beats while the newcomer watches on its own clock, until the newcomer gives up.
    const auto deadline = std::chrono::steady_clock::now() + faultDeadline;
    while (!m_other.waitForFinished(50) && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(beatHere());
    ASSERT_EQ(m_other.state(), QProcess::NotRunning);
    EXPECT_EQ(m_other.exitCode(), 1);
    EXPECT_EQ(m_other.readAllStandardError().trimmed(), busyMessage("Workbench").toUtf8());
    EXPECT_EQ(record()->token, lease.owner().token);
    EXPECT_EQ(lease.takenOverBy(), std::nullopt);
    EXPECT_TRUE(takeovers.told().isEmpty());
}

TEST_P(LibraryLeaseClocksApartTest, WhileRunningALiveHolderElsewhereTakesOverOnlyOnceItsRecordMoves)
{
    // This copy is suspended (its clock stands still) while a copy elsewhere watches its record
    // stay still, takes the lock and beats.
    TakeoversTold takeovers;
    QuorvelLibraryLease lease(library(), here(&takeovers));
    lease.acquire();
    startOtherMachine(1000);
    expectOtherHolds();
    const auto theirs = record();
    ASSERT_TRUE(theirs && theirs->token != lease.owner().token);

    // Woken: nothing is written until that record is known to move or to stay still.
    EXPECT_THROW(lease.takenOverBy(), QuorvelError);
    ASSERT_TRUE(beatWhileOtherBeats([&] { return beatHere(); }, [&] { return !takeovers.told().isEmpty(); }));
    EXPECT_LT(clock->elapsed(), QuorvelLibraryLease::watchSpan);
    ASSERT_EQ(takeovers.told().size(), 1);
    EXPECT_EQ(takeovers.told().first().token, theirs->token);
    EXPECT_EQ(lease.takenOverBy()->hostName, "machine-b");

    lease.release();
    EXPECT_EQ(record()->token, theirs->token) << "its lock is left to it";
    EXPECT_EQ(m_other.state(), QProcess::Running);
}

TEST_P(LibraryLeaseClocksApartTest, WhileRunningARecordBroughtBackAfterItsHolderQuitDoesNotShutTheHolder)
{
    TakeoversTold takeovers;
    QuorvelLibraryLease lease(library(), here(&takeovers));
    lease.acquire();

    // The copy on machine-b quit a minute before this one began; a lagging sync client brings
    // its record back, dated by its clock.
    const QuorvelLibraryLeaseOwner quit {
        .token = QUuid::createUuid(),
        .processID = deadProcessID(),
        .hostName = "machine-b",
        .hostID = "platform:bbbb",
        .createdAt = lease.owner().createdAt.addSecs(GetParam() * 60 - 3600),
        .refreshedAt = lease.owner().refreshedAt->addSecs(GetParam() * 60 - 60),
    };
    AtomicFile::write(ownerFile(), quit.encoded());

    EXPECT_THROW(lease.takenOverBy(), QuorvelError) << "nothing is written while it is watched";
    ASSERT_TRUE(beatHere());
    // A sync client brings the same record again: no move.
    AtomicFile::write(ownerFile(), quit.encoded());
    ASSERT_TRUE(beatHere());
    EXPECT_THROW(lease.takenOverBy(), QuorvelError);
    // This machine sleeps through the span: the watch starts again when it wakes.
    const int before = m_beats;
    clock->advance(QuorvelLibraryLease::watchSpan + 60s);
    ASSERT_TRUE(eventually([&] { return m_beats > before; }));
    EXPECT_EQ(record(), quit) << "not written over after a sleep";
    EXPECT_THROW(lease.takenOverBy(), QuorvelError);
    for (int beat = 0; beat < 20 && record()->token != lease.owner().token; ++beat)
        ASSERT_TRUE(beatHere()) << beat;
    EXPECT_EQ(record()->token, lease.owner().token);
    EXPECT_GT(clock->elapsed(), 2 * QuorvelLibraryLease::watchSpan + 60s);
    EXPECT_EQ(lease.takenOverBy(), std::nullopt);
    EXPECT_TRUE(takeovers.told().isEmpty());

    lease.release();
    EXPECT_EQ(locksContent(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Minutes, LibraryLeaseClocksApartTest, ::testing::Values(-60, -20, -11, -6, 6, 11, 20, 60),
    [](const auto& info) { return (info.param < 0 ? "Behind" : "Ahead") + std::to_string(std::abs(info.param)); });

// A record of an older version carries no heartbeat date: its file's modification date is its beat.
TEST_F(LibraryLeaseTest, ARecordElsewhereWithoutAHeartbeatDateIsWatchedByItsFile)
{
    for (const bool beating : { true, false }) {
        SCOPED_TRACE(beating);
        ASSERT_TRUE(QDir().mkpath(lock()));
        writeFile(ownerFile(), R"({"token":"11111111-2222-4333-8444-555555555555","processID":7,)"
                               R"("hostName":"Attic-iMac","createdAt":0})");
        const auto clock = std::make_shared<VirtualLeaseClock>();
        auto settings = workbench();
        settings.clock = clock;
        QuorvelLibraryLease lease(library(), settings);
        auto taking = std::async(std::launch::async, [&] {
            try {
                lease.acquire();
                return true;
            } catch (const DatabaseError&) {
                return false;
            }
        });
        int step = 0;
        ASSERT_TRUE(watchUntil(*clock, [&] {
            if (beating)
                setAge(ownerFile(), -++step);
            return isReady(taking);
        }));
        EXPECT_EQ(taking.get(), !beating);
        EXPECT_EQ(clock->elapsed() >= QuorvelLibraryLease::watchSpan, !beating);
        lease.release();
    }
}

TEST_F(LibraryLeaseTest, AStartUpWatchEndsBusyWhenItIsStopped)
{
    ASSERT_TRUE(QDir().mkpath(lock()));
    writeFile(ownerFile(), R"({"token":"11111111-2222-4333-8444-555555555555","processID":7,)"
                           R"("hostName":"Attic-iMac","hostID":"platform:0000","createdAt":0})");
    auto settings = workbench();
    settings.clock = std::make_shared<VirtualLeaseClock>();
    std::promise<void> watching;
    settings.watching = [&watching](const QuorvelLibraryLeaseOwner&) { watching.set_value(); };
    QuorvelLibraryLease lease(library(), settings);
    auto taking = std::async(std::launch::async, [&] { expectBusy(lease, "Attic-iMac"); });
    ASSERT_EQ(watching.get_future().wait_for(faultDeadline), std::future_status::ready);
    settings.stopWatching.cancel();
    ASSERT_EQ(taking.wait_for(faultDeadline), std::future_status::ready);
    EXPECT_TRUE(QFileInfo::exists(ownerFile()));
}

TEST_F(LibraryLeaseTest, EachBeatIsSyncedToDisk)
{
    const auto clock = std::make_shared<VirtualLeaseClock>();
    auto settings = workbench();
    settings.clock = clock;
    QuorvelLibraryLease lease(library(), settings);
    lease.acquire();
    RecordingDurabilityCalls calls(path("."));
    const DurabilityCalls::Override recording(calls);
    const auto synced = [&] {
        return calls.calls().count("fsync Library/.Quorvel Locks/Quorvel Library.lock/Owner.json");
    };
    for (int beat = 1; beat <= 2; ++beat) {
        clock->advance(30s);
        EXPECT_TRUE(eventually([&] { return synced() == beat; })) << beat;
    }
}

// A record cut short or gone from the lock of a live holder (a sync client writing it in place or
// settling a conflict, a damaged disk) names no one: left as it is the lock would stand still, and
// a copy elsewhere would clear it under the holder.
TEST_F(LibraryLeaseTest, ARecordCutShortOrGoneFromAHeldLockIsWrittenBackSoThatTheHolderStaysSeen)
{
    const struct {
        const char* name;
        std::function<void(const QString&)> damage;
    } cases[] = {
        { "cut short",
            [](const QString& record) {
                const QByteArray whole = readFile(record);
                AtomicFile::write(record, whole.left(whole.size() / 2));
            } },
        { "gone", [](const QString& record) { ASSERT_TRUE(QFile::remove(record)); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clock = std::make_shared<VirtualLeaseClock>();
        std::atomic<int> beats = 0;
        auto settings = workbench();
        settings.clock = clock;
        settings.beat = [&beats] { ++beats; };
        QuorvelLibraryLease holder(library(), settings);
        holder.acquire();
        c.damage(ownerFile());

        // A copy on machine-b watches the lock while this holder beats every 30 s.
        const auto elsewhere = std::make_shared<VirtualLeaseClock>();
        auto otherSettings = workbench();
        otherSettings.machine = { .hostName = "machine-b", .current = "platform:bbbb", .legacyKeys = { "machineb" } };
        otherSettings.clock = elsewhere;
        QuorvelLibraryLease newcomer(library(), otherSettings);
        auto taking = std::async(std::launch::async, [&] {
            try {
                newcomer.acquire();
                return true;
            } catch (const DatabaseError&) {
                return false;
            }
        });
        auto nextBeat = 30s;
        ASSERT_TRUE(watchUntil(*elsewhere, [&] {
            if (elsewhere->elapsed() >= nextBeat) {
                nextBeat += 30s;
                const int before = beats;
                clock->advance(30s);
                EXPECT_TRUE(eventually([&] { return beats > before; }));
            }
            return taking.wait_for(0s) == std::future_status::ready;
        }));
        EXPECT_FALSE(taking.get()) << "the lock was cleared under a live holder";
        EXPECT_LT(elsewhere->elapsed(), QuorvelLibraryLease::watchSpan);
        const auto record = QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->token, holder.owner().token);
        EXPECT_EQ(holder.takenOverBy(), std::nullopt);
        holder.release();
        EXPECT_EQ(locksContent(), QStringList());
    }
}

// This process knows the leases it holds: a record of an earlier one it released, brought back by a
// sync client, names a holding that ended, though it names this live process.
TEST_F(LibraryLeaseTest, ARecordOfALeaseThisProcessReleasedIsNoLiveHolder)
{
    TakeoversTold takeovers;
    const auto settings = takeovers.quickHeartbeat(workbench());
    QuorvelLibraryLease earlier(library(), settings);
    earlier.acquire();
    const QByteArray released = readFile(ownerFile());
    earlier.release();

    QuorvelLibraryLease holder(library(), settings);
    holder.acquire();
    AtomicFile::write(ownerFile(), released);
    ASSERT_TRUE(eventually([&] { return readFile(ownerFile()) != released || !takeovers.told().isEmpty(); }));
    EXPECT_EQ(holder.takenOverBy(), std::nullopt) << "shut by its own earlier record";
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(ownerFile()))->token, holder.owner().token);
    holder.release();

    // At start-up it is cleared at once.
    ASSERT_TRUE(QDir().mkpath(lock()));
    AtomicFile::write(ownerFile(), released);
    QuorvelLibraryLease next(library(), workbench());
    next.acquire();
    EXPECT_TRUE(next.isAcquired());
}

}
