#include "private_folder.h"

#include "quorvel_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <sys/stat.h>

void makePrivateFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(parent));
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) == 0)
        return;
    const int error = errno;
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
