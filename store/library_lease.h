#pragma once

#include "cancellation_token.h"
#include "continuous_clock.h"
#include "database_error.h"
#include "host_identity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>

// The owner record of a library lease, kept as "Owner.json" in the lock folder. Other machines
// read it through a synchronised folder, so its JSON form is fixed.
struct QuorvelLibraryLeaseOwner final {
    QUuid token; // random per lease object; identifies the holder
    qint32 processID = 0;
    QString hostName;
    std::optional<QString> hostID; // absent in records of older versions
    QDateTime createdAt; // when the lease was last taken
    // The holder's last heartbeat, in whole seconds, as its own clock had it; absent in records of
    // older versions, which beat only through the record's modification date.
    std::optional<QDateTime> refreshedAt {};

    // Compact JSON; the token as upper-case text, the dates in seconds since 2001-01-01 UTC.
    QByteArray encoded() const;
    // Nothing when a key is missing or has the wrong type; "hostID" may be missing or null, and a
    // "refreshedAt" that is not a number counts as none.
    static std::optional<QuorvelLibraryLeaseOwner> decoded(const QByteArray& json);

    bool operator==(const QuorvelLibraryLeaseOwner&) const = default;
};

// The clocks of a lease: this machine's continuous clock, on which every watch and beat is
// measured, and its time of day, which only dates the owner record. Tests move a virtual one.
class QuorvelLibraryLeaseClock {
public:
    virtual ~QuorvelLibraryLeaseClock() = default;
    virtual ContinuousClock::time_point now() const = 0;
    virtual QDateTime date() const = 0;
    // Waits on the condition until done() holds or the deadline has passed on this clock;
    // answers done()'s last value.
    virtual bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        ContinuousClock::time_point deadline, const std::function<bool()>& done) const = 0;

    // CLOCK_BOOTTIME and the system's time of day.
    static std::shared_ptr<const QuorvelLibraryLeaseClock> system();
};

// What a lease needs to know about its machine and its timing; tests shorten the heartbeat.
struct QuorvelLibraryLeaseSettings final {
    QuorvelHostIdentity::Machine machine = QuorvelHostIdentity::thisMachine();
    std::shared_ptr<const QuorvelLibraryLeaseClock> clock = QuorvelLibraryLeaseClock::system();
    std::chrono::milliseconds firstRefresh { std::chrono::seconds(30) };
    std::chrono::milliseconds refreshInterval { std::chrono::seconds(30) };
    // Told once, on the heartbeat's thread, when the owner record is found to name another holder.
    std::function<void(const QuorvelLibraryLeaseOwner&)> takenOver {};
    // Told on the heartbeat's thread after each beat, so that the holder can check its files too.
    std::function<void()> beat {};
    // Told on acquire()'s thread when it begins to watch another machine's owner record, which
    // takes minutes when that record does not move.
    std::function<void(const QuorvelLibraryLeaseOwner&)> watching {};
    // Ends such a watch: acquire() then reports the library busy.
    CancellationToken stopWatching {};
};

// Lets one process on one machine at a time open a library folder: the process that creates the
// lock folder holds the lease, and a heartbeat keeps its owner record fresh so that others can
// tell a live owner from one that crashed or went away. The holder also keeps "Holder.pin" in the
// lock folder open and locked, which tells a process of this machine that holds the lock from
// another program that got the id of a holder gone since, and shows the holder to a copy in another
// process namespace (a sandbox), where its id means nothing. One object per library folder.
class QuorvelLibraryLease final {
public:
    // The file operations that take the lock: the real file system, unless a test makes them fail.
    // Each answers 0 or the errno of its failure.
    class FileManager {
    public:
        virtual ~FileManager() = default;
        // Creates the folder with any missing parents.
        virtual int makePath(const QString& path);
        // Creates exactly this folder: EEXIST when something is already there.
        virtual int makeFolder(const QString& path);
        // Gives an item another name: a lock folder is moved aside before it is deleted.
        virtual int rename(const QString& from, const QString& to);
        // Writes the file whole or not at all, through a temporary file renamed into place.
        virtual int writeFile(const QString& path, const QByteArray& data);
    };

    // Touches nothing on disk.
    explicit QuorvelLibraryLease(const QString& libraryDirectory, QuorvelLibraryLeaseSettings settings = {},
        std::shared_ptr<FileManager> fileManager = std::make_shared<FileManager>());
    // Releases the lease.
    ~QuorvelLibraryLease();

    QuorvelLibraryLease(const QuorvelLibraryLease&) = delete;
    QuorvelLibraryLease& operator=(const QuorvelLibraryLease&) = delete;

    // Takes the lock, clearing an abandoned or stale one, or throws: QuorvelError with the file
    // system's reason when a lock folder cannot be created or the owner record cannot be written
    // (at once, leaving no lock behind), DatabaseError::libraryBusy while a live owner holds it.
    // A record of this machine is judged by its process, whatever the dates: held while any process
    // keeps the lock's pin locked, or has it open, or while the named process lives where the lock
    // has no pin or the process's files cannot be read. Only the lock folder judged is cleared: one
    // made at its path since is created or found held anew, never removed. Another machine's
    // record, and a lock without a readable record, are judged only by watching them on this
    // machine's clock: cleared once nothing its holder writes has changed for longer than the
    // staleness limit and a beat of time actually watched, busy as soon as it changes. One call
    // watches at most once, and a lease taken again after it was held does not wait: another
    // machine's record found then is busy at once.
    void acquire();
    // Stops the heartbeat and gives the lock up unless another process has taken it over (a record
    // of an ended holding put back by a sync client is no takeover: the lock is still ours), or
    // the folder at the lock's path is not the one this lease made.
    void release() noexcept;

    bool isAcquired() const noexcept { return m_acquired; }
    // The holder that took this lease over, once its owner record was seen by the heartbeat or by
    // this call (which reads the record now); nothing while the lease is ours or not held, or when
    // the record names a holding that has ended (ours is written back). A record of this machine
    // is judged by its process; one of another machine is watched, and takes the lease over only
    // once it moves: one that stays still for the staleness limit and a beat was brought back by
    // a sync client. While it is watched nothing may be written: this throws
    // checkingOwnerError(). Once seen, a takeover stays: the other holder may have written since,
    // whatever the record says later.
    std::optional<QuorvelLibraryLeaseOwner> takenOverBy();
    // Whether the lock folder of a held lease is gone: another copy cleared it as stale and
    // released it, or a sync client removed it. acquire() takes it again.
    bool lockVanished() const;
    // What the user is told once another holder took the lease over: DatabaseError::libraryBusy.
    static DatabaseError takenOverError(const QuorvelLibraryLeaseOwner& other);
    // What the user is told when another copy changed the library while this one had lost the lease.
    static DatabaseError changedWhileLostError();
    // What a change is told while another machine's record in this lease's lock folder is watched.
    static QuorvelError checkingOwnerError(const QuorvelLibraryLeaseOwner& other);
    // What start-up shows while it watches another machine's record.
    static QString checkingOwnerStatus(const QuorvelLibraryLeaseOwner& other);

    // How long another machine's record must stay still before its holding counts as ended: the
    // staleness limit and a beat.
    static constexpr std::chrono::seconds watchSpan { 330 };

    const QuorvelLibraryLeaseOwner& owner() const noexcept { return m_owner; }
    const QString& locksDirectory() const noexcept { return m_locksDirectory; }
    const QString& lockPath() const noexcept { return m_lockPath; }
    const QString& ownerPath() const noexcept { return m_ownerPath; }

private:
    class Heartbeat;
    struct Takeover;
    // Which folder stands at a path: another one made there after a look has another.
    struct LockIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const LockIdentity&) const = default;
    };
    enum class Watched { stayedStill, moved, vanished };

    // Another record in our lock folder: a holder that took the lease over, or the record of an
    // ended holding brought back by a sync client, which is put right with ours.
    static std::optional<QuorvelLibraryLeaseOwner> noteOtherOwner(const QString& ownerPath,
        const QuorvelLibraryLeaseOwner& ours, const QuorvelLibraryLeaseSettings& settings, Takeover& takeover);
    // Watches the lock judged on this machine's clock, telling `watching` of `shown`: stayedStill
    // when what `look` finds stayed the same for the whole span of time actually watched, moved once
    // it changed or the watch was stopped, vanished once that folder is no longer at its path (one
    // made there since is never cleared on this watch: acquire() creates the lock or finds it held).
    Watched lockStaysStill(
        const LockIdentity& judged, const QuorvelLibraryLeaseOwner& shown, const std::function<QByteArray()>& look);
    static std::optional<LockIdentity> identityOf(const QString& path);
    // Moves the lock folder aside under asideName and deletes it, only while the folder at its path
    // is the one judged. True when the path may be tried again at once.
    bool removeLock(const LockIdentity& judged, const QString& asideName);
    void closePin() noexcept;

    // False when the lock folder exists; throws on any other failure.
    bool tryCreateLock();
    // Whether the lock is gone or was cleared, so that the next attempt may follow at once.
    bool recoverAbandonedLockIfNeeded();
    void startHeartbeat();

    QuorvelLibraryLeaseSettings m_settings;
    std::shared_ptr<FileManager> m_fileManager;
    QString m_locksDirectory;
    QString m_lockPath;
    QString m_ownerPath;
    QuorvelLibraryLeaseOwner m_owner;
    bool m_acquired = false;
    bool m_heldBefore = false;
    // Another machine's record seen to move during this acquire(): the lock is busy.
    bool m_ownerSeenLive = false;
    // This acquire() has watched the lock once: it does not watch again.
    bool m_watched = false;
    std::shared_ptr<Takeover> m_takeover;
    std::unique_ptr<Heartbeat> m_heartbeat;
    // The lock folder this lease created, and its pin, open while the lease is held: a checker of
    // this machine finds it among the holder's open files.
    std::optional<LockIdentity> m_lockIdentity;
    int m_pin = -1;
};
