#pragma once

#include "folder_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

// Records the durability calls in order, then makes them as the system would: "write <file>"
// (once for a run of writes), "fsync <file>", "fsync <folder>/", "rename <from> -> <to>" and
// "move <from> -> <to>". Paths are relative to root, and a temporary's random digits read "*".
// A folder sync can be refused with an errno instead.
class RecordingDurabilityCalls final : public DurabilityCalls {
public:
    explicit RecordingDurabilityCalls(QString root)
        : m_root(QFileInfo(root).canonicalFilePath())
    {
    }

    ssize_t write(int fd, const void* data, size_t size) override
    {
        const QString entry = QStringLiteral("write ") + pathOf(fd);
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.isEmpty() || m_calls.last() != entry)
                m_calls.append(entry);
        }
        return DurabilityCalls::write(fd, data, size);
    }

    int fsync(int fd) override
    {
        append(QStringLiteral("fsync ") + pathOf(fd));
        return DurabilityCalls::fsync(fd);
    }

    int rename(const char* from, const char* to) override
    {
        append(
            QStringLiteral("rename %1 -> %2").arg(relative(QFile::decodeName(from)), relative(QFile::decodeName(to))));
        return DurabilityCalls::rename(from, to);
    }

    bool moveWithoutReplacing(const QString& from, const QString& to, QString& reason) override
    {
        append(QStringLiteral("move %1 -> %2").arg(relative(from), relative(to)));
        return DurabilityCalls::moveWithoutReplacing(from, to, reason);
    }

    int syncFolder(const char* folder) override
    {
        if (refusal) {
            append(QStringLiteral("refused ") + relative(QFile::decodeName(folder)) + u'/');
            return *refusal;
        }
        return DurabilityCalls::syncFolder(folder);
    }

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Set before the calls: every folder sync answers this errno.
    std::optional<int> refusal;

private:
    void append(const QString& entry)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(entry);
    }

    QString relative(QString path) const
    {
        static const QRegularExpression digits(QStringLiteral("\\.[0-9a-f]{16}\\.tmp$"));
        path.replace(digits, QStringLiteral(".*.tmp"));
        const QString name = QDir(m_root).relativeFilePath(path);
        return name.isEmpty() ? QStringLiteral(".") : name;
    }

    QString pathOf(int fd) const
    {
        const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        struct stat info { };
        const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        return relative(link) + (folder ? QStringLiteral("/") : QString());
    }

    const QString m_root;
    mutable std::mutex m_mutex;
    QStringList m_calls;
};
