// Takes the lease on the folder given as its first argument, says "held" and waits to be killed;
// says why and ends with 1 when the lease is busy. As another machine:
//   library_lease_holder FOLDER HOST-NAME HOST-ID CLOCK-OFFSET-SECONDS SPEED
// dates its record with its own clock, CLOCK-OFFSET-SECONDS from this one, and runs its
// continuous clock SPEED times as fast (its watches and beats end that much sooner). Holding:
//   library_lease_holder FOLDER FILE
// after it says "held", makes a database at FILE, puts a FIFO in its place and checks that the path
// still reads as the open file (which reads the path in a child, left waiting on the FIFO).
#include "library_lease.h"

#include "quorvel_error.h"
#include "sqlite_database.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class OtherMachineClock final : public QuorvelLibraryLeaseClock {
public:
    OtherMachineClock(qint64 offsetSeconds, long speed)
        : m_offsetSeconds(offsetSeconds)
        , m_speed(speed)
    {
    }

    ContinuousClock::time_point now() const override { return m_start + (ContinuousClock::now() - m_start) * m_speed; }
    QDateTime date() const override { return QDateTime::currentDateTimeUtc().addSecs(m_offsetSeconds); }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        ContinuousClock::time_point deadline, const std::function<bool()>& done) const override
    {
        return ContinuousClock::waitUntil(condition, lock, m_start + (deadline - m_start) / m_speed, done);
    }

private:
    const ContinuousClock::time_point m_start = ContinuousClock::now();
    const qint64 m_offsetSeconds;
    const long m_speed;
};

}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3 && argc != 6)
        return 2;
    QuorvelLibraryLeaseSettings settings;
    if (argc == 6) {
        const QString hostName = QString::fromUtf8(argv[2]);
        settings.machine = { .hostName = hostName, .current = QString::fromUtf8(argv[3]),
            .legacyKeys = { QuorvelHostIdentity::legacyKey(hostName) } };
        settings.clock = std::make_shared<OtherMachineClock>(std::atoll(argv[4]), std::atol(argv[5]));
    }
    QuorvelLibraryLease lease(QFile::decodeName(argv[1]), settings);
    try {
        lease.acquire();
    } catch (const QuorvelError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    if (argc == 3) {
        const QString file = QFile::decodeName(argv[2]);
        SQLiteDatabase database(file, false);
        database.executeScript(QStringLiteral("CREATE TABLE books (title TEXT);"));
        if (::rename(argv[2], (QByteArray(argv[2]) + " aside").constData()) != 0 || ::mkfifo(argv[2], 0600) != 0)
            return 3;
        std::ignore = database.pathReadsAsOpenFile(QStringLiteral("books"));
    }
    for (;;)
        ::pause();
}
