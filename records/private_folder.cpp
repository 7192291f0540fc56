/*
 * Creates folders, private or ordinary, and owner-only files, reporting each failure as a
 * QuorvelError with the system's reason.
 */
#include "private_folder.h"

#include "quorvel_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void makePrivateFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    // The parents get ordinary permissions; only the last folder is made owner-only.
    if (!QDir().mkpath(parent))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(parent));
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) == 0)
        return;
    // errno is saved before QFileInfo can overwrite it.
    const int error = errno;
    // An existing directory is accepted whatever its permissions. A file already at the path still
    // throws with EEXIST.
    if (error == EEXIST && QFileInfo(folder).isDir())
        return;
    throw QuorvelError(QStringLiteral("Could not create the folder “%1”: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

void makeFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”: %2.")
                               .arg(folder, QString::fromLocal8Bit(error.message())));
    }
}

void makePrivateFile(const QString& path)
{
    const int descriptor = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The umask may have taken the owner's bits away; it never adds any for others.
    const bool made = descriptor >= 0 && ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0;
    // errno is read before close can change it.
    const int error = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (made)
        return;
    // O_EXCL means the file at the path was created by this call, so removing it leaves nothing
    // that was already there.
    if (descriptor >= 0)
        ::unlink(QFile::encodeName(path).constData());
    throw QuorvelError(
        QStringLiteral("Could not create the file “%1”: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}
