#include "library_lease.h"

#include "atomic_file.h"
#include "continuous_clock.h"
#include "database_error.h"
#include "folder_sync.h"
#include "process_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int acquireAttempts = 51;
constexpr auto pauseBetweenAttempts = 2ms;
// A lock that is gone while the file system still shows it is tried for this long: sshfs
// answers from the entries it looked up for 20 s.
constexpr auto goneLockSpan = 30s;
constexpr auto longestPauseForAGoneLock = 500ms;
// How often a watched record is looked at.
constexpr auto watchPause = 1s;
// Looks further apart than this were not watching in between (the machine slept, or this process
// was stopped): the watch starts again from the later look. At start-up looks are a pause apart,
// while running a beat apart.
constexpr auto longestGapAtStartUp = 5 * watchPause;
constexpr int longestGapInBeats = 3;

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of the record's dates.
constexpr qint64 referenceDateMSecs = 978'307'200'000;
// Far beyond any real date, yet safely inside qint64 milliseconds.
constexpr double maximumRecordSeconds = 1e13;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

std::filesystem::path filesystemPath(const QString& path)
{
    return std::filesystem::path(nativePath(path).toStdString());
}

QString upperCaseText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Only the 36-character form with hyphens, in either case; QUuid alone would also take braces.
std::optional<QUuid> uuidFromText(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char16_t c = text[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

std::optional<QuorvelLibraryLeaseOwner> readOwner(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QuorvelLibraryLeaseOwner::decoded(file.readAll());
}

bool exists(const QString& path)
{
    struct stat info { };
    return ::stat(nativePath(path).constData(), &info) == 0;
}

// Whether the lock is gone, though the file system may still show it: nothing at its path, or
// an entry found by its name that cannot be opened (a cached entry of a removed folder).
bool lockIsGone(const QString& lockPath, const QString& ownerPath)
{
    if (!exists(lockPath))
        return true;
    const auto missing = [](const QString& path, int flags) {
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return errno == ENOENT;
        ::close(fd);
        return false;
    };
    return missing(lockPath, O_DIRECTORY) || (exists(ownerPath) && missing(ownerPath, 0));
}

// A process that exists but may not be signalled (EPERM) is alive.
bool processExists(qint32 processID)
{
    return ::kill(processID, 0) == 0 || errno != ESRCH;
}

// The file a holder keeps open in its lock folder for as long as it holds the lease: after a restart
// the id of a holder that is gone may belong to another program, which does not have it open.
QString pinPath(const QString& lockPath)
{
    return lockPath + QStringLiteral("/Holder.pin");
}

// The pin holds the start of the machine it was taken in; nothing in pins of older versions.
std::optional<QByteArray> pinnedStart(const QString& pin)
{
    QFile file(pin);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.read(64).trimmed();
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

// Whether a live process of this machine is the one holding the lock. A lock without a pin (taken
// by an older version, or its pin gone) and a process whose files cannot be read (another user's)
// are taken to be held by it, unless the pin was taken before the machine's last restart. A holder in a process namespace of its own (a sandbox) names itself by
// an id that here is another process's: a lock whose pin another process of this machine has open
// is held too.
bool processHoldsLock(qint32 processID, const QString& lockPath)
{
    const QString pin = pinPath(lockPath);
    struct stat pinInfo { };
    if (::stat(nativePath(pin).constData(), &pinInfo) != 0)
        return true;
    // A pin written again under its holder (by a sync client) leaves the holder with the earlier one,
    // which still bears the pin's path.
    const QString canonicalLock = QFileInfo(lockPath).canonicalFilePath();
    const QByteArray pinName = nativePath(pinPath(canonicalLock.isEmpty() ? lockPath : canonicalLock));
    const auto holdsPin = [&](const QList<QuorvelProcessFiles::OpenFile>& files) {
        return std::any_of(files.begin(), files.end(), [&](const QuorvelProcessFiles::OpenFile& file) {
            return (file.device == pinInfo.st_dev && file.inode == pinInfo.st_ino) || file.target == pinName
                || file.target == pinName + " (deleted)";
        });
    };
    const auto files = QuorvelProcessFiles::openFiles(processID);
    if (files && holdsPin(*files))
        return true;
    const auto others = QuorvelProcessFiles::processIDs();
    if (others && std::any_of(others->begin(), others->end(), [&](pid_t other) {
            if (other == processID || other == ::getpid())
                return false;
            const auto theirs = QuorvelProcessFiles::openFiles(other);
            return theirs && holdsPin(*theirs);
        }))
        return true;
    if (files)
        return false;
    // A pin taken in an earlier start of the machine is held by no process of this one, whatever its id.
    const auto taken = pinnedStart(pin);
    return !taken || *taken == QuorvelProcessFiles::bootID();
}

// The tokens of the leases this process holds now, and the pins they keep open (device, inode).
std::mutex heldTokensMutex;
QSet<QUuid> heldTokens;
std::set<std::pair<dev_t, ino_t>> heldPins;

// The lock a holder keeps on its pin: a shared open file description lock on the whole file. The
// kernel keeps it for as long as the pin is open in the holder, whatever else of the pin the holder
// opens and closes, and shows it to every process namespace of the machine. Shared, as SMB makes
// byte-range locks mandatory: others may still read the pin.
struct flock pinLock(short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// Whether another holder than this process keeps the pin of the lock at lockPath locked. No when
// there is no pin, or when the file system keeps no such locks (kernels before 3.15, a remote
// locking protocol that fails): the holder's process then tells.
bool pinLockedByAnother(const QString& lockPath)
{
    const int fd = ::open(nativePath(pinPath(lockPath)).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info { };
    struct flock lock = pinLock(F_WRLCK);
    const bool locked = ::fstat(fd, &info) == 0 && ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    if (!locked)
        return false;
    std::lock_guard guard(heldTokensMutex);
    return !heldPins.contains({ info.st_dev, info.st_ino });
}

// Whether the run a record of this machine names still holds the lock at lockPath. A lock another
// process keeps on the pin proves it, even where neither that process's id nor its files can be
// seen (it runs in another process namespace, where the id may even be ours). Otherwise this process
// knows its own leases, so a record of an earlier one of them (brought back by a sync client) names
// a holding that ended; another process holds it only while it has the lock's pin open.
bool holderRuns(const QuorvelLibraryLeaseOwner& owner, const QString& lockPath)
{
    if (pinLockedByAnother(lockPath))
        return true;
    if (owner.processID == static_cast<qint32>(::getpid())) {
        std::lock_guard lock(heldTokensMutex);
        return heldTokens.contains(owner.token);
    }
    return processExists(owner.processID) && processHoldsLock(owner.processID, lockPath);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QuorvelError folderError(const QString& folder, int error)
{
    return QuorvelError(QStringLiteral("Could not create the folder “%1”: %2.").arg(folder, systemReason(error)));
}

QString inUse()
{
    return QStringLiteral("This Quorvel library is already in use.");
}

QString openOn(const QString& hostName)
{
    return QStringLiteral(" It is currently open on ") + hostName + QLatin1Char('.');
}

DatabaseError busyError(const QString& ownerPath)
{
    QString ownerPart;
    if (const auto owner = readOwner(ownerPath))
        ownerPart = openOn(owner->hostName);
    return DatabaseError::libraryBusy(inUse() + ownerPart + QLatin1Char(' ')
        + QStringLiteral("Close Quorvel on the other Mac, allow the cloud service to finish syncing, ")
        + QStringLiteral("and then open Quorvel again."));
}

// Whether a record was written on this machine: by its identity, or for records of older
// versions by its host name.
bool ownerIsHere(const QuorvelHostIdentity::Machine& machine, const QuorvelLibraryLeaseOwner& owner)
{
    return owner.hostID ? *owner.hostID == machine.current
                        : machine.legacyKeys.contains(QuorvelHostIdentity::legacyKey(owner.hostName));
}

// What a look at an owner record finds of what its holder writes: its content, in which each beat
// moves the token's heartbeat date. Records of older versions beat only the modification date, so
// for them (and for one that cannot be read) the date is part of the look. A sync client bringing
// the same record again (a new file, the same content) changes nothing here.
struct RecordLook final {
    std::optional<QuorvelLibraryLeaseOwner> owner;
    QByteArray look; // empty when there is no record
};

RecordLook lookAt(const QString& ownerPath)
{
    const int fd = ::open(nativePath(ownerPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    RecordLook look;
    struct stat info { };
    QFile file;
    if (::fstat(fd, &info) == 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        const QByteArray content = file.readAll();
        look.owner = QuorvelLibraryLeaseOwner::decoded(content);
        look.look = "record\n" + content;
        if (!look.owner || !look.owner->refreshedAt)
            look.look += "\nmodified " + QByteArray::number(qint64(info.st_mtim.tv_sec)) + "."
                + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    }
    ::close(fd);
    return look;
}

// What a look at a lock folder without a readable record finds: each entry's name and, for a file,
// its content. A taker that created the folder writes its record there; nothing changes while no
// one does.
QByteArray lookAtFolder(const QString& lockPath)
{
    const QDir lock(lockPath);
    if (!lock.exists())
        return {};
    QByteArray look = "folder\n";
    for (const QFileInfo& entry : lock.entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        look += QFile::encodeName(entry.fileName()) + '\0';
        QFile file(entry.filePath());
        if (entry.isFile() && !entry.isSymLink() && file.open(QIODevice::ReadOnly))
            look += QByteArray::number(entry.size()) + '\0' + file.readAll();
        else
            look += entry.isDir() ? "folder" : "other";
        look += '\0';
    }
    return look;
}

// A record's heartbeat date: whole seconds, so that each beat writes a record of the same length.
QDateTime heartbeatDate(const QDateTime& moment)
{
    return QDateTime::fromSecsSinceEpoch(moment.toSecsSinceEpoch(), Qt::UTC);
}

// Our record as a beat now writes it.
QuorvelLibraryLeaseOwner refreshedNow(QuorvelLibraryLeaseOwner ours, const QuorvelLibraryLeaseClock& clock)
{
    ours.refreshedAt = heartbeatDate(clock.date());
    return ours;
}

// Writes our record over a record of an ended holding.
void putOursBack(const QString& ownerPath, const QuorvelLibraryLeaseOwner& ours, const QuorvelLibraryLeaseClock& clock)
{
    try {
        AtomicFile::write(ownerPath, refreshedNow(ours, clock).encoded());
    } catch (...) {
        // Written again at the next refresh that finds it.
    }
}

// A kill between writing the owner record and renaming it into place leaves only its temporary
// file. The records those hold, nothing when there is none or one cannot be read: a record cut
// off mid-write proves nothing about its owner.
std::optional<QList<QuorvelLibraryLeaseOwner>> ownerTemporaries(const QString& lockPath)
{
    static const QRegularExpression pattern = AtomicFile::temporaryNamePattern(QStringLiteral("Owner\\.json"));
    const QDir lock(lockPath);
    QList<QuorvelLibraryLeaseOwner> owners;
    for (const QString& name : lock.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!pattern.match(name).hasMatch())
            continue;
        const auto owner = readOwner(lock.filePath(name));
        if (!owner)
            return std::nullopt;
        owners.append(*owner);
    }
    if (owners.isEmpty())
        return std::nullopt;
    return owners;
}

// Writes a heartbeat into the owner record, dating its content and its modification date, only
// when the record is still ours. The descriptor that was read is the one written, so a record put
// in place meanwhile by a process that took the lock over is never kept alive by us. Only the
// digits of the date change, so that a reader never sees a record cut short. Answers the record
// read, if any.
std::optional<QuorvelLibraryLeaseOwner> refreshOwner(
    const QString& ownerPath, const QuorvelLibraryLeaseOwner& ours, const QuorvelLibraryLeaseClock& clock)
{
    const int fd = ::open(nativePath(ownerPath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QuorvelLibraryLeaseOwner> owner;
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        owner = QuorvelLibraryLeaseOwner::decoded(file.readAll());
        file.close();
        if (owner && owner->token == ours.token) {
            // A beat that cannot be written is made up by the next one.
            // Synced like every other durable write: a beat lost to a power cut would leave a
            // record that reads as stale on another machine while this one still holds the lease.
            const QByteArray record = refreshedNow(ours, clock).encoded();
            if (::pwrite(fd, record.constData(), size_t(record.size()), 0) == record.size()
                && ::ftruncate(fd, record.size()) == 0)
                std::ignore = DurabilityCalls::current().fsync(fd);
        }
    }
    ::close(fd);
    return owner;
}

}

// The holder seen to have taken the lease over, and another machine's record being watched;
// shared by the lease and its heartbeat.
struct QuorvelLibraryLease::Takeover final {
    struct Watch {
        QByteArray look;
        // Time counts only while looks follow one another closely: from the first look after a gap.
        ContinuousClock::time_point since;
        ContinuousClock::time_point lastLook;
    };

    std::mutex mutex;
    std::optional<QuorvelLibraryLeaseOwner> owner;
    std::function<void(const QuorvelLibraryLeaseOwner&)> told;
    std::optional<Watch> watch;

    // Keeps the first other holder seen and tells of it once.
    QuorvelLibraryLeaseOwner note(const QuorvelLibraryLeaseOwner& other)
    {
        std::function<void(const QuorvelLibraryLeaseOwner&)> tell;
        QuorvelLibraryLeaseOwner kept;
        {
            std::lock_guard lock(mutex);
            if (!owner) {
                owner = other;
                tell = std::move(told);
            }
            kept = *owner;
        }
        if (tell)
            tell(kept);
        return kept;
    }

    std::optional<QuorvelLibraryLeaseOwner> seen()
    {
        std::lock_guard lock(mutex);
        return owner;
    }
};

std::optional<QuorvelLibraryLeaseOwner> QuorvelLibraryLease::noteOtherOwner(const QString& ownerPath,
    const QuorvelLibraryLeaseOwner& ours, const QuorvelLibraryLeaseSettings& settings, Takeover& takeover)
{
    if (const auto seen = takeover.seen())
        return seen;
    const auto [other, look] = lookAt(ownerPath);
    if (!other || other->token == ours.token) {
        std::lock_guard lock(takeover.mutex);
        takeover.watch.reset();
        return std::nullopt;
    }
    // A run of this machine is judged by its process, whatever the record's dates.
    if (ownerIsHere(settings.machine, *other)) {
        if (holderRuns(*other, QFileInfo(ownerPath).path()))
            return takeover.note(*other);
        putOursBack(ownerPath, ours, *settings.clock);
        return std::nullopt;
    }
    // Another machine's dates say nothing on this clock: its record proves a live holder only by
    // moving. One that stays still was brought back by a sync client after its holding ended.
    bool moved = false;
    bool stayedStill = false;
    {
        std::lock_guard lock(takeover.mutex);
        const auto now = settings.clock->now();
        const auto longestGap = longestGapInBeats * std::max<ContinuousClock::duration>(settings.refreshInterval, watchPause);
        if (!takeover.watch)
            takeover.watch = Takeover::Watch { look, now, now };
        else if (takeover.watch->look != look)
            moved = true;
        else {
            if (now - takeover.watch->lastLook > longestGap)
                takeover.watch->since = now;
            takeover.watch->lastLook = now;
            stayedStill = now - takeover.watch->since > watchSpan;
        }
        if (moved || stayedStill)
            takeover.watch.reset();
    }
    if (moved)
        return takeover.note(*other);
    if (stayedStill) {
        putOursBack(ownerPath, ours, *settings.clock);
        return std::nullopt;
    }
    throw checkingOwnerError(*other);
}

QByteArray QuorvelLibraryLeaseOwner::encoded() const
{
    QJsonObject object {
        { QStringLiteral("token"), upperCaseText(token) },
        { QStringLiteral("processID"), processID },
        { QStringLiteral("hostName"), hostName },
        { QStringLiteral("createdAt"), double(createdAt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0 },
    };
    if (hostID)
        object.insert(QStringLiteral("hostID"), *hostID);
    if (refreshedAt)
        object.insert(QStringLiteral("refreshedAt"), (refreshedAt->toMSecsSinceEpoch() - referenceDateMSecs) / 1000);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QuorvelLibraryLeaseOwner> QuorvelLibraryLeaseOwner::decoded(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(QLatin1String("token"));
    const QJsonValue processID = object.value(QLatin1String("processID"));
    const QJsonValue hostName = object.value(QLatin1String("hostName"));
    const QJsonValue hostID = object.value(QLatin1String("hostID"));
    const QJsonValue createdAt = object.value(QLatin1String("createdAt"));
    const QJsonValue refreshedAt = object.value(QLatin1String("refreshedAt"));
    if (!token.isString() || !processID.isDouble() || !hostName.isString() || !createdAt.isDouble())
        return std::nullopt;
    if (!(hostID.isUndefined() || hostID.isNull() || hostID.isString()))
        return std::nullopt;

    const auto uuid = uuidFromText(token.toString());
    const double pid = processID.toDouble();
    if (!uuid || pid != std::floor(pid) || pid < std::numeric_limits<qint32>::min()
        || pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    const auto date = [](const QJsonValue& value) {
        const double seconds = std::clamp(value.toDouble(), -maximumRecordSeconds, maximumRecordSeconds);
        return QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + qint64(std::llround(seconds * 1000)), Qt::UTC);
    };

    return QuorvelLibraryLeaseOwner {
        .token = *uuid,
        .processID = static_cast<qint32>(pid),
        .hostName = hostName.toString(),
        .hostID = hostID.isString() ? std::optional(hostID.toString()) : std::nullopt,
        .createdAt = date(createdAt),
        .refreshedAt = refreshedAt.isDouble() ? std::optional(date(refreshedAt)) : std::nullopt,
    };
}

// Touches the owner record on a thread of its own: first after firstRefresh, then every interval.
class QuorvelLibraryLease::Heartbeat final {
public:
    Heartbeat(QString ownerPath, QuorvelLibraryLeaseOwner owner, QuorvelLibraryLeaseSettings settings,
        std::shared_ptr<Takeover> takeover)
        : m_ownerPath(std::move(ownerPath))
        , m_owner(std::move(owner))
        , m_settings(std::move(settings))
        , m_takeover(std::move(takeover))
        , m_interval(std::max(m_settings.refreshInterval, std::chrono::milliseconds(1)))
        , m_firstBeat(m_settings.clock->now() + m_settings.firstRefresh)
        , m_thread([this] { run(); })
    {
    }

    ~Heartbeat()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

private:
    void run()
    {
        const QuorvelLibraryLeaseClock& clock = *m_settings.clock;
        auto next = m_firstBeat;
        std::unique_lock lock(m_mutex);
        while (!clock.waitUntil(m_wake, lock, next, [this] { return m_stopping; })) {
            const auto woke = clock.now();
            lock.unlock();
            if (const auto owner = refreshOwner(m_ownerPath, m_owner, clock); owner && owner->token != m_owner.token) {
                try {
                    noteOtherOwner(m_ownerPath, m_owner, m_settings, *m_takeover);
                } catch (const QuorvelError&) {
                    // Still watched: the next beat looks again.
                }
            } else if (!owner && !m_takeover->seen()) {
                // A record cut short or gone from our lock names no one, and the lock would stand
                // still, so that another machine would judge our holding ended: ours is written back.
                // Into the lock folder only: one that vanished is taken again by acquire().
                putOursBack(m_ownerPath, m_owner, clock);
            }
            if (m_settings.beat)
                m_settings.beat();
            lock.lock();
            // Refreshes missed while the thread could not run are not made up in a burst.
            do
                next += m_interval;
            while (next <= woke);
        }
    }

    const QString m_ownerPath;
    const QuorvelLibraryLeaseOwner m_owner;
    const QuorvelLibraryLeaseSettings m_settings;
    const std::shared_ptr<Takeover> m_takeover;
    const std::chrono::milliseconds m_interval;
    // From the taking, not from when the thread came to run.
    const ContinuousClock::time_point m_firstBeat;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread; // last, so that everything it uses exists when it starts
};

namespace {

class SystemLeaseClock final : public QuorvelLibraryLeaseClock {
public:
    ContinuousClock::time_point now() const override { return ContinuousClock::now(); }
    QDateTime date() const override { return QDateTime::currentDateTimeUtc(); }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        ContinuousClock::time_point deadline, const std::function<bool()>& done) const override
    {
        return ContinuousClock::waitUntil(condition, lock, deadline, done);
    }
};

}

std::shared_ptr<const QuorvelLibraryLeaseClock> QuorvelLibraryLeaseClock::system()
{
    static const auto clock = std::make_shared<const SystemLeaseClock>();
    return clock;
}

int QuorvelLibraryLease::FileManager::makePath(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(filesystemPath(path), error);
    return error.value();
}

int QuorvelLibraryLease::FileManager::makeFolder(const QString& path)
{
    return ::mkdir(nativePath(path).constData(), 0777) == 0 ? 0 : errno;
}

int QuorvelLibraryLease::FileManager::rename(const QString& from, const QString& to)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
}

int QuorvelLibraryLease::FileManager::writeFile(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    const QByteArray temporary = nativePath(target.absolutePath() + QStringLiteral("/.") + target.fileName()
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    if (!AtomicFile::writeAll(fd, data.constData(), data.size()) || DurabilityCalls::current().fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && DurabilityCalls::current().rename(temporary.constData(), nativePath(path).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    else
        FolderSync::syncFolder(target.absolutePath());
    return error;
}

QuorvelLibraryLease::QuorvelLibraryLease(
    const QString& libraryDirectory, QuorvelLibraryLeaseSettings settings, std::shared_ptr<FileManager> fileManager)
    : m_settings(std::move(settings))
    , m_fileManager(std::move(fileManager))
    , m_locksDirectory(QDir(libraryDirectory).filePath(QStringLiteral(".Quorvel Locks")))
    , m_lockPath(QDir(m_locksDirectory).filePath(QStringLiteral("Quorvel Library.lock")))
    , m_ownerPath(QDir(m_lockPath).filePath(QStringLiteral("Owner.json")))
    , m_owner {
        .token = QUuid::createUuid(),
        .processID = static_cast<qint32>(::getpid()),
        .hostName = m_settings.machine.hostName,
        .hostID = m_settings.machine.current,
        .createdAt = m_settings.clock->date(),
    }
{
}

QuorvelLibraryLease::~QuorvelLibraryLease()
{
    release();
}

void QuorvelLibraryLease::acquire()
{
    if (const int error = m_fileManager->makePath(m_locksDirectory))
        throw folderError(m_locksDirectory, error);

    // Every taking is dated anew, so that a record of an earlier one is known for what it is.
    m_owner.createdAt = m_settings.clock->date();
    m_owner.refreshedAt = heartbeatDate(m_owner.createdAt);
    m_ownerSeenLive = false;
    m_watched = false;
    const auto goneLockDeadline = ContinuousClock::now() + goneLockSpan;
    auto pause = pauseBetweenAttempts;
    for (int attempt = 1;; ++attempt) {
        if (tryCreateLock()) {
            m_acquired = true;
            {
                std::lock_guard lock(heldTokensMutex);
                heldTokens.insert(m_owner.token);
            }
            m_heldBefore = true;
            m_takeover = std::make_shared<Takeover>();
            m_takeover->told = m_settings.takenOver;
            startHeartbeat();
            return;
        }
        const bool cleared = recoverAbandonedLockIfNeeded();
        if (attempt < acquireAttempts) {
            if (!cleared)
                std::this_thread::sleep_for(pauseBetweenAttempts);
            continue;
        }
        // A lock that stands is reported at once. One that is gone while its folder still cannot
        // be made is a file system's stale view: tried less and less often until such views end.
        if (!lockIsGone(m_lockPath, m_ownerPath) || ContinuousClock::now() >= goneLockDeadline)
            break;
        pause = std::min<std::chrono::milliseconds>(pause * 2, longestPauseForAGoneLock);
        std::this_thread::sleep_for(pause);
    }
    throw busyError(m_ownerPath);
}

void QuorvelLibraryLease::release() noexcept
{
    m_heartbeat.reset();
    if (!m_acquired)
        return;
    bool takenOver = true;
    try {
        takenOver = takenOverBy().has_value();
    } catch (...) {
        // Left alone when it cannot be told whose the lock is.
    }
    m_acquired = false;
    {
        std::lock_guard lock(heldTokensMutex);
        heldTokens.remove(m_owner.token);
    }
    // Only our own lock folder: one another copy made after ours vanished is its lock.
    if (takenOver || !m_lockIdentity || identityOf(m_lockPath) != m_lockIdentity) {
        closePin();
        return;
    }
    const QString aside = QDir(m_locksDirectory).filePath(QStringLiteral("Released ") + upperCaseText(m_owner.token));
    const bool moved = m_fileManager->rename(m_lockPath, aside) == 0;
    // Open until the lock has left its path, so that it is never taken for a lock whose holder ended;
    // closed before the pin is deleted, which a file system may not do to an open file (NFS).
    closePin();
    if (moved) {
        std::error_code ignored;
        std::filesystem::remove_all(filesystemPath(aside), ignored);
    }
}

void QuorvelLibraryLease::closePin() noexcept
{
    if (m_pin < 0)
        return;
    struct stat info { };
    if (::fstat(m_pin, &info) == 0) {
        std::lock_guard lock(heldTokensMutex);
        heldPins.erase({ info.st_dev, info.st_ino });
    }
    ::close(m_pin);
    m_pin = -1;
}

std::optional<QuorvelLibraryLease::LockIdentity> QuorvelLibraryLease::identityOf(const QString& path)
{
    struct stat info { };
    if (::stat(nativePath(path).constData(), &info) != 0)
        return std::nullopt;
    return LockIdentity { quint64(info.st_dev), quint64(info.st_ino) };
}

bool QuorvelLibraryLease::removeLock(const LockIdentity& judged, const QString& asideName)
{
    // Another lock at that path was made after this one was judged: the next attempt's create tells.
    if (identityOf(m_lockPath) != judged)
        return true;
    // Moved aside first, so that no one ever sees it half-deleted at its place.
    const QString aside = QDir(m_locksDirectory).filePath(asideName);
    if (m_fileManager->rename(m_lockPath, aside) != 0)
        return !exists(m_lockPath);
    std::error_code ignored;
    std::filesystem::remove_all(filesystemPath(aside), ignored);
    return true;
}

bool QuorvelLibraryLease::tryCreateLock()
{
    // Creating the folder is atomic: it fails with EEXIST when the folder exists, which is the lock
    // being held. Any other failure (a read-only or full disk) would only repeat, so it ends acquire().
    if (const int error = m_fileManager->makeFolder(m_lockPath)) {
        if (error == EEXIST)
            return false;
        throw folderError(m_lockPath, error);
    }
    const auto giveUp = [this](const QString& path, int error, int pin) {
        if (pin >= 0)
            ::close(pin);
        std::error_code ignored;
        std::filesystem::remove_all(filesystemPath(m_lockPath), ignored);
        return QuorvelError(
            QStringLiteral("Could not write “%1”: %2.").arg(QFileInfo(path).fileName(), systemReason(error)));
    };
    // The pin is open before the record names this process, and stays open while the lease is held.
    const QString pin = pinPath(m_lockPath);
    const int folder = ::open(nativePath(m_lockPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folderInfo { };
    if (folder < 0 || ::fstat(folder, &folderInfo) != 0) {
        const int error = errno;
        if (folder >= 0)
            ::close(folder);
        throw giveUp(pin, error, -1);
    }
    const int pinned = ::openat(folder, QFile::encodeName(QFileInfo(pin).fileName()).constData(),
        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    const int pinError = errno;
    ::close(folder);
    if (pinned < 0)
        throw giveUp(pin, pinError, -1);
    // The start of the machine it is taken in: after a restart no process holds it, whatever its id.
    // A pin left without it is judged as one of an older version.
    if (const auto start = QuorvelProcessFiles::bootID())
        std::ignore = AtomicFile::writeAll(pinned, (*start + '\n').constData(), start->size() + 1);
    // Locked after it is written, as the file systems that make the lock mandatory would refuse the
    // write. Where no such lock can be taken the holder's open pin alone tells.
    struct flock lock = pinLock(F_RDLCK);
    std::ignore = ::fcntl(pinned, F_OFD_SETLK, &lock);
    if (const int error = m_fileManager->writeFile(m_ownerPath, m_owner.encoded()))
        throw giveUp(m_ownerPath, error, pinned);
    closePin();
    m_pin = pinned;
    if (struct stat pinInfo { }; ::fstat(pinned, &pinInfo) == 0) {
        std::lock_guard guard(heldTokensMutex);
        heldPins.insert({ pinInfo.st_dev, pinInfo.st_ino });
    }
    m_lockIdentity = LockIdentity { quint64(folderInfo.st_dev), quint64(folderInfo.st_ino) };
    return true;
}

bool QuorvelLibraryLease::recoverAbandonedLockIfNeeded()
{
    // The folder judged here is the only one cleared: another made at its path is judged anew.
    const auto judged = identityOf(m_lockPath);
    if (!judged)
        return true;

    const auto endedHere = [this](const QuorvelLibraryLeaseOwner& owner) {
        return ownerIsHere(m_settings.machine, owner) && !holderRuns(owner, m_lockPath);
    };
    const auto liveHere = [this](const QuorvelLibraryLeaseOwner& owner) {
        return ownerIsHere(m_settings.machine, owner) && holderRuns(owner, m_lockPath);
    };
    // Dates say nothing here: another machine's are another clock's, and a file's are the share's
    // or this clock's, which may have jumped or stood still while its holder was stopped.
    const auto mayWatch = [this] { return !m_ownerSeenLive && !m_heldBefore && !m_watched; };
    const RecordLook record = lookAt(m_ownerPath);
    if (record.owner) {
        // A record of this machine is judged by its process.
        if (ownerIsHere(m_settings.machine, *record.owner)) {
            if (holderRuns(*record.owner, m_lockPath))
                return false;
        } else {
            // Another machine's record: a lease taken again after it was held does not wait, as
            // that machine took the lock since, and one acquire() watches at most once.
            if (!mayWatch())
                return false;
            switch (lockStaysStill(*judged, *record.owner, [this] { return lookAt(m_ownerPath).look; })) {
            case Watched::moved:
                return false;
            case Watched::vanished:
                return true; // taken, if at all, only by creating it anew
            case Watched::stayedStill:
                break;
            }
        }
    } else {
        // Killed before its record was renamed into place: the temporaries name the owners. A lock
        // without a readable record is otherwise watched like another machine's record: a taker
        // writes its record there at once.
        std::optional<QList<QuorvelLibraryLeaseOwner>> temporaries;
        if (record.look.isEmpty() && (temporaries = ownerTemporaries(m_lockPath))) {
            if (std::any_of(temporaries->begin(), temporaries->end(), liveHere))
                return false;
        }
        const bool allEndedHere
            = temporaries && std::all_of(temporaries->begin(), temporaries->end(), endedHere);
        if (!allEndedHere) {
            QuorvelLibraryLeaseOwner shown;
            if (temporaries) {
                const auto elsewhere = std::find_if_not(temporaries->begin(), temporaries->end(),
                    [this](const QuorvelLibraryLeaseOwner& owner) { return ownerIsHere(m_settings.machine, owner); });
                if (elsewhere != temporaries->end())
                    shown = *elsewhere;
            }
            if (!mayWatch())
                return false;
            switch (lockStaysStill(*judged, shown, [this] { return lookAtFolder(m_lockPath); })) {
            case Watched::moved:
                return false;
            case Watched::vanished:
                return true;
            case Watched::stayedStill:
                break;
            }
        }
    }

    return removeLock(*judged, QStringLiteral("Abandoned ") + upperCaseText(QUuid::createUuid()));
}

QuorvelLibraryLease::Watched QuorvelLibraryLease::lockStaysStill(
    const LockIdentity& judged, const QuorvelLibraryLeaseOwner& shown, const std::function<QByteArray()>& look)
{
    m_watched = true;
    const QuorvelLibraryLeaseClock& clock = *m_settings.clock;
    // Gone, or made anew by someone since it was judged.
    const auto vanished = [&] { return identityOf(m_lockPath) != judged; };
    const QByteArray first = look();
    if (vanished())
        return Watched::vanished;
    if (m_settings.watching)
        m_settings.watching(shown);
    auto lastLook = clock.now();
    auto end = lastLook + watchSpan;
    std::mutex mutex;
    std::condition_variable wake;
    const CancellationToken stop = m_settings.stopWatching;
    const auto registration = stop.onCancel([&] {
        // Held only while the watch waits, never while it looks at the (perhaps slow) folder.
        std::lock_guard lock(mutex);
        wake.notify_all();
    });
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (clock.waitUntil(wake, lock, std::min(end, lastLook + watchPause), [&] { return stop.isCancelled(); })) {
                m_ownerSeenLive = true;
                return Watched::moved;
            }
        }
        const auto now = clock.now();
        if (vanished())
            return Watched::vanished;
        if (look() != first) {
            m_ownerSeenLive = true;
            return Watched::moved;
        }
        // Asleep or stopped since the last look: only time actually watched counts.
        if (now - lastLook > longestGapAtStartUp)
            end = now + watchSpan;
        lastLook = now;
        if (now >= end)
            return Watched::stayedStill;
    }
}

void QuorvelLibraryLease::startHeartbeat()
{
    m_heartbeat.reset();
    m_heartbeat = std::make_unique<Heartbeat>(m_ownerPath, m_owner, m_settings, m_takeover);
}

DatabaseError QuorvelLibraryLease::takenOverError(const QuorvelLibraryLeaseOwner& other)
{
    return DatabaseError::libraryBusy(inUse() + openOn(other.hostName)
        + QStringLiteral(" Another copy of Quorvel opened it there, so this copy will not change it any more. ")
        + QStringLiteral("Quit Quorvel here and go on in the other copy."));
}

DatabaseError QuorvelLibraryLease::changedWhileLostError()
{
    return DatabaseError::libraryBusy(
        QStringLiteral("Another copy of Quorvel changed this library while this copy was paused, so this copy will not "
                       "change it any more. Quit Quorvel and open it again to see those changes."));
}

QuorvelError QuorvelLibraryLease::checkingOwnerError(const QuorvelLibraryLeaseOwner& other)
{
    return QuorvelError(QStringLiteral("Quorvel on %1 may have this library open, so this change was not saved. Quorvel "
                                       "is checking whether it still has the library; try again in a few minutes.")
                            .arg(other.hostName));
}

QString QuorvelLibraryLease::checkingOwnerStatus(const QuorvelLibraryLeaseOwner& other)
{
    if (other.hostName.isEmpty())
        return QStringLiteral("Checking whether another copy of Quorvel still has the library…");
    return QStringLiteral("Checking whether Quorvel on %1 still has the library…").arg(other.hostName);
}

std::optional<QuorvelLibraryLeaseOwner> QuorvelLibraryLease::takenOverBy()
{
    if (!m_acquired || !m_takeover)
        return std::nullopt;
    if (auto seen = m_takeover->seen())
        return seen;
    const auto current = readOwner(m_ownerPath);
    if (current && current->token != m_owner.token)
        return noteOtherOwner(m_ownerPath, m_owner, m_settings, *m_takeover);
    return std::nullopt;
}

bool QuorvelLibraryLease::lockVanished() const
{
    return m_acquired && !exists(m_lockPath);
}
