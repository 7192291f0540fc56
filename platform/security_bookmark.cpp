/*
 * Makes and checks path tokens: create stats the path and streams a magic number, a version, the
 * path, its device and its inode; resolve reads them back in the same order and compares them with
 * a fresh stat.
 */
#include "security_bookmark.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <sys/stat.h>

namespace QuorvelSecurityBookmark {

namespace {

constexpr quint32 tokenMagic = 0x51564d42; // "QVBM"
constexpr quint8 tokenVersion = 1;

struct Identity final {
    // Kept as quint64 so that the streamed layout does not depend on the platform's dev_t and
    // ino_t widths.
    quint64 device = 0;
    quint64 inode = 0;
};

// Follows symbolic links, as resolving a bookmark reaches the item itself.
std::optional<Identity> identityOf(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return Identity { static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino) };
}

}

std::optional<QByteArray> create(const QString& path)
{
    const auto identity = identityOf(path);
    if (!identity)
        return std::nullopt;
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    // resolve sets the same stream version, so both sides encode the QString alike.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << tokenMagic << tokenVersion << path << identity->device << identity->inode;
    return data;
}

std::optional<Resolution> resolve(const QByteArray& data)
{
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint8 version = 0;
    QString path;
    Identity recorded;
    stream >> magic >> version >> path >> recorded.device >> recorded.inode;
    // A token that is short, has trailing bytes, or carries a foreign magic or another version is
    // refused rather than half read.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || magic != tokenMagic || version != tokenVersion)
        return std::nullopt;
    const auto current = identityOf(path);
    if (!current)
        return std::nullopt;
    // Stale when either the device or the inode differs; the recorded path is returned either way.
    return Resolution { path, current->device != recorded.device || current->inode != recorded.inode };
}

bool startAccessing(const QString&)
{
    return true;
}

void stopAccessing(const QString&) { }

}
