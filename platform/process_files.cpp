/*
 * Reads what /proc shows of this machine's processes: the descriptors of one process, the process
 * ids and the boot id, with nothing returned when /proc cannot answer. fillStandardStreams stands
 * apart and touches only descriptors 0 to 2.
 */
#include "process_files.h"

#include <cerrno>
#include <cstdlib>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorvelProcessFiles {

std::optional<QList<OpenFile>> openFiles(pid_t processID)
{
    const QByteArray folder = "/proc/" + QByteArray::number(processID) + "/fd";
    DIR* descriptors = ::opendir(folder.constData());
    if (!descriptors) {
        // Gone with its process, unless there is no /proc to look in.
        if (errno == ENOENT && ::access("/proc/self/fd", R_OK) == 0)
            return QList<OpenFile> {};
        return std::nullopt;
    }
    QList<OpenFile> files;
    // Cleared by a readdir error or by a stat failure other than ENOENT; the partial list is then
    // dropped and nothing is returned.
    bool told = true;
    for (;;) {
        // readdir returns null both at the end and on error, and only errno, cleared here, tells
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(descriptors);
        if (!entry) {
            told = errno == 0;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        struct stat info { };
        // stat follows the descriptor's link, so device and inode are those of the open file, not
        // of the link.
        if (::stat(link.constData(), &info) != 0) {
            if (errno == ENOENT)
                continue; // closed meanwhile
            told = false;
            break;
        }
        OpenFile file { .device = info.st_dev, .inode = info.st_ino, .target = {} };
        QByteArray target(PATH_MAX + 16, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        // readlink adds no terminator, and a length that fills the whole buffer may be cut short,
        // so the target is then left empty.
        if (length > 0 && length < target.size())
            file.target = target.left(length);
        files.append(std::move(file));
    }
    ::closedir(descriptors);
    if (!told)
        return std::nullopt;
    return files;
}

std::optional<QList<pid_t>> processIDs()
{
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return std::nullopt;
    QList<pid_t> ids;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // Only names that are wholly a positive number are kept: "1234" is, "self" and "sys" are
        // not.
        if (end != entry->d_name && *end == '\0' && id > 0)
            ids.append(pid_t(id));
    }
    ::closedir(processes);
    return ids;
}

std::optional<QByteArray> bootID()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray id = file.readAll().trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void fillStandardStreams()
{
    // open() takes the lowest free number: filled in order, each lands where one is missing.
    for (int stream = 0; stream < 3; ++stream) {
        // fcntl fails with EBADF only for a closed number, so a stream that is already open is
        // left alone.
        if (::fcntl(stream, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    }
}

}
