/*
 * Routes the system calls that make writes durable through one replaceable object, and flushes
 * folders after renames. DurabilityCalls::current() reads an atomic pointer that starts at a
 * built-in object calling the system directly, so a test's Override can swap in other calls and
 * restore the previous ones when it is destroyed. FolderSync opens the folder read-only, syncs it
 * through the current calls and closes it. It logs only EIO and swallows any exception.
 */
#include "folder_sync.h"

#include "app_log.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

DurabilityCalls systemCalls;
// Atomic so that an Override swapping the pointer and a current() on another thread do not race.
std::atomic<DurabilityCalls*> installedCalls { &systemCalls };

}

ssize_t DurabilityCalls::write(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

int DurabilityCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int DurabilityCalls::rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

bool DurabilityCalls::moveWithoutReplacing(const QString& from, const QString& to, QString& reason)
{
    QFile moved(from);
    if (moved.rename(to))
        return true;
    reason = moved.errorString();
    return false;
}

int DurabilityCalls::syncFolder(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is read before close(), which could overwrite it.
    const int error = fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int DurabilityCalls::unlink(const char* path)
{
    return ::unlink(path);
}

DurabilityCalls& DurabilityCalls::current()
{
    return *installedCalls.load();
}

// Overrides nest: each keeps the pointer it replaced, so they must end in the reverse order of
// their creation or a stale set of calls is left installed.
DurabilityCalls::Override::Override(DurabilityCalls& calls)
    : m_previous(installedCalls.exchange(&calls))
{
}

DurabilityCalls::Override::~Override()
{
    installedCalls.store(m_previous);
}

void FolderSync::syncFolder(const QString& folder) noexcept
{
    try {
        const int error = DurabilityCalls::current().syncFolder(QFile::encodeName(folder).constData());
        // Anything else is a file system that does not sync folders; the rename stands either way.
        if (error == EIO) {
            AppLog::shared().write(QStringLiteral("Could not flush the folder “%1” to disk: %2.")
                                       .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
        }
    } catch (...) {
        // Out of memory while naming the folder: the write itself is complete.
    }
}

void FolderSync::syncFolderOf(const QString& path) noexcept
{
    try {
        syncFolder(QFileInfo(path).absolutePath());
    } catch (...) {
    }
}
