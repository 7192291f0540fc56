#include "app_log.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "date_parser.h"
#include "string_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

AppLog& AppLog::shared()
{
    static AppLog instance;
    return instance;
}

void AppLog::write(const QString& message) noexcept
{
    try {
        m_queue.enqueue([message] {
            try {
                append(message);
            } catch (...) {
                // The log never reports its own failures.
            }
        });
    } catch (...) {
        // Out of memory while queueing: the line is lost, the caller is not disturbed.
    }
}

void AppLog::waitUntilWritten()
{
    m_queue.waitUntilIdle();
}

QString AppLog::logPath()
{
    const QString configured = QFile::decodeName(qgetenv("QUORVEL_LOG_PATH"));
    if (auto trimmed = nonEmptyValue(QStringView(configured)))
        return *trimmed;
    return QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("quorvel.log"));
}

void AppLog::append(const QString& message)
{
    const QString path = logPath();
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return;

    if (info.exists() && static_cast<std::uint64_t>(info.size()) > maximumBytes) {
        const QByteArray previous = QFile::encodeName(QDir(folder).filePath(QStringLiteral("quorvel.previous.log")));
        // Plain rename: QFile::rename falls back to copying, which could leave a partial copy.
        ::unlink(previous.constData());
        ::rename(QFile::encodeName(path).constData(), previous.constData());
    }

    const QByteArray line = QStringLiteral("[%1] %2\n").arg(DateParser::timestampNow(), message).toUtf8();

    QFile file(path);
    if (file.exists()) {
        // A log that exists but cannot be opened loses this line; replacing it would lose the log.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        file.write(line);
        return;
    }
    AtomicFile::write(path, line);
}
