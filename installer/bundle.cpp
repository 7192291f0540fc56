/*
 * Reads a bundle's bundle.json and turns a bundle's tree into the canonical manifest that its
 * signature covers. scan walks the tree with lstat, so links are recorded as links and never
 * followed, and records each folder, regular file (with its SHA-256) and link (with its target).
 * It fails on any other kind of entry or any entry it cannot read. manifest prints the sorted
 * entries one line each, and manifestOf chains the two with the signature folder left out, which
 * is the form the installer compares with the signed manifest file.
 */
#include "bundle.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bundle {

std::optional<Info> readInfo(const QString& bundle)
{
    QFile file(bundle + QLatin1Char('/') + infoFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 KiB are read, so a longer file parses as truncated JSON and yields nothing; keys
    // that are missing or not strings give empty strings.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Info info;
    info.identifier = object.value(QStringLiteral("identifier")).toString();
    info.name = object.value(QStringLiteral("name")).toString();
    info.version = object.value(QStringLiteral("version")).toString();
    info.executable = object.value(QStringLiteral("executable")).toString();
    info.icon = object.value(QStringLiteral("icon")).toString();
    return info;
}

namespace {

QByteArray encode(const QByteArray& raw)
{
    // Characters in this list, letters, digits and "-._~" stay as they are; every other byte,
    // including space, '%' and any non-ASCII byte, becomes %XX. For example "a b" becomes "a%20b",
    // which keeps the space-separated fields of a manifest line unambiguous.
    return raw.toPercentEncoding("/!\"#$&'()*+,:;<=>?@[\\]^`{|}~");
}

std::optional<QByteArray> fileDigest(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

bool scanFolder(const QByteArray& root, const QByteArray& relative, bool withSignature,
    std::vector<Entry>& out)
{
    // All names are read and the directory closed before recursing, so only one directory handle
    // is open at any depth.
    const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    std::vector<QByteArray> names;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);

    for (const QByteArray& name : names) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        // Only a top-level entry named like the signature folder is skipped; a deeper folder of
        // that name is scanned like any other.
        if (!withSignature && relative.isEmpty() && name == signatureFolder.toUtf8())
            continue;
        const QByteArray full = root + '/' + path;
        struct stat info {};
        if (::lstat(full.constData(), &info) != 0)
            return false;
        Entry entry;
        entry.path = path;
        // Permission bits including setuid, setgid and sticky, in octal without a leading zero:
        // 0755 gives "755", 04755 gives "4755".
        entry.mode = QByteArray::number(info.st_mode & 07777, 8);
        if (S_ISDIR(info.st_mode)) {
            entry.type = 'd';
            entry.value = "-";
            out.push_back(entry);
            if (!scanFolder(root, path, withSignature, out))
                return false;
        } else if (S_ISREG(info.st_mode)) {
            entry.type = 'f';
            const auto digest = fileDigest(full);
            if (!digest)
                return false;
            entry.value = *digest;
            out.push_back(entry);
        } else if (S_ISLNK(info.st_mode)) {
            entry.type = 'l';
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(full.constData(), target.data(), target.size());
            if (length < 0 || length >= target.size())
                return false;
            target.resize(length);
            // A link's own mode is fixed as "777" rather than taken from lstat.
            entry.mode = "777";
            entry.value = target;
            out.push_back(entry);
        } else {
            // Sockets, FIFOs and device nodes fail the whole scan.
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<Entry>> scan(const QString& root, bool withSignature)
{
    std::vector<Entry> entries;
    if (!scanFolder(QFile::encodeName(root), QByteArray(), withSignature, entries))
        return std::nullopt;
    // Byte order of the paths: "a-b" sorts before "a/b" because '-' is below '/'.
    std::sort(entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

QByteArray manifest(const std::vector<Entry>& entries)
{
    QByteArray text;
    for (const Entry& entry : entries) {
        text += entry.type;
        text += ' ' + entry.mode + ' ';
        // Only link targets are percent-encoded here; digests are hex and "-" needs no encoding.
        text += entry.type == 'l' ? encode(entry.value) : entry.value;
        text += ' ' + encode(entry.path) + '\n';
    }
    return text;
}

std::optional<QByteArray> manifestOf(const QString& bundle)
{
    const auto entries = scan(bundle, false);
    if (!entries)
        return std::nullopt;
    return manifest(*entries);
}

} // namespace Bundle
