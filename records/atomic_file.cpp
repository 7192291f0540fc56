/*
 * writeStreamed carries every atomic write: it creates a uniquely named temporary file beside the
 * target, lets the producer write into it, flushes and closes it, renames it over the target and
 * syncs the folder; write only hands it one buffer. writeInPlace skips the temporary name. Writes,
 * fsync and rename go through DurabilityCalls::current().
 */
#include "atomic_file.h"

#include "folder_sync.h"
#include "quorvel_error.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QuorvelError writeError(const QString& path, int error)
{
    return QuorvelError(QStringLiteral("Could not write “%1”: %2.")
                            .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error))));
}

// Writes, flushes and closes the file; the reason of the first failure, or 0.
int writeSyncAndClose(int fd, const QByteArray& data)
{
    int error = 0;
    // errno is taken before close, which could overwrite it.
    if (!AtomicFile::writeAll(fd, data.constData(), data.size()) || DurabilityCalls::current().fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

}

void AtomicFile::write(const QString& path, const QByteArray& data, mode_t mode)
{
    writeStreamed(path, [&data](const Output& output) { output(data.constData(), data.size()); }, mode);
}

void AtomicFile::writeStreamed(const QString& path, const std::function<void(const Output&)>& produce, mode_t mode)
{
    const QFileInfo target(path);
    const QString temporary = target.absolutePath() + QLatin1Char('/') + temporaryName(target.fileName());
    const QByteArray temporaryPath = QFile::encodeName(temporary);

    // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a symbolic link there, so
    // only a new file is written; mode is applied at creation.
    int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw writeError(path, errno);

    try {
        produce([fd, &path](const char* data, qsizetype size) {
            if (!writeAll(fd, data, size))
                throw writeError(path, errno);
        });
    } catch (...) {
        ::close(fd);
        ::unlink(temporaryPath.constData());
        throw;
    }
    // The bytes were already written through the output, so only the flush and close remain.
    int error = writeSyncAndClose(fd, QByteArray());
    // The rename runs only after a clean flush and close, so the target is replaced only by
    // complete content.
    if (error == 0
        && DurabilityCalls::current().rename(temporaryPath.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporaryPath.constData());
        throw writeError(path, error);
    }
    // Syncing the folder records the rename itself on disk.
    FolderSync::syncFolder(target.absolutePath());
}

QString AtomicFile::temporaryName(const QString& fileName)
{
    // For "books.db" this gives a name like ".books.db.00000000000000ab.tmp", with the number
    // padded to 16 digits.
    return QLatin1Char('.') + fileName
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QRegularExpression AtomicFile::temporaryNamePattern(const QString& fileNamePattern)
{
    // fileNamePattern sits inside a non-capturing group so that an alternation in it stays within
    // the name part.
    return QRegularExpression(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.(?:%1)\\.[0-9a-f]{16}\\.tmp").arg(fileNamePattern)));
}

void AtomicFile::writeInPlace(const QString& path, const QByteArray& data, mode_t mode)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    int fd = ::open(encodedPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw writeError(path, errno);

    const int error = writeSyncAndClose(fd, data);
    if (error != 0) {
        ::unlink(encodedPath.constData());
        throw writeError(path, error);
    }
}

bool AtomicFile::writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = DurabilityCalls::current().write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            // An interrupted write is retried; a short one advances the pointer and writes the
            // rest.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
