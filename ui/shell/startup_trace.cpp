#include "startup_trace.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSet>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Milliseconds since the process started: its start time in clock ticks since boot, against the
// boot-time clock.
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the whole line is the 20th after the name.
    if (fields.size() < 20)
        return -1;
    const double startTicks = fields.at(19).toDouble();
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}

bool StartupTrace::enabled()
{
    static const bool on = qEnvironmentVariable("QUORVEL_STARTUP_TRACE") == QLatin1String("1");
    return on;
}

void StartupTrace::stage(const char* name)
{
    if (!enabled())
        return;
    static QSet<QByteArray> written;
    if (written.contains(name))
        return;
    written.insert(name);
    std::fprintf(stderr, "quorvel-startup: %s %.1f ms %lld\n", name, msSinceProcessStart(),
        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stderr);
}
