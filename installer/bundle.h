#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The bundle layout: a folder with a metadata file, the executable under bin/, and a signature
// folder holding a canonical manifest of every other entry and its detached OpenPGP signature.
namespace Bundle {

inline const QString infoFile = QStringLiteral("bundle.json");
inline const QString executableFolder = QStringLiteral("bin");
inline const QString resourcesFolder = QStringLiteral("resources");
inline const QString signatureFolder = QStringLiteral("signature");
inline const QString manifestFile = QStringLiteral("manifest");
inline const QString signatureFile = QStringLiteral("manifest.sig");
inline const QString applicationIdentifier = QStringLiteral("com.elbrin.Quorvel");
inline const QString installerIdentifier = QStringLiteral("com.elbrin.QuorvelInstaller");

struct Info {
    QString identifier;
    QString name;
    QString version;
    QString executable;
    QString icon; // relative to the bundle; may be empty
};

// The bundle's metadata, or nothing when the folder does not open as a bundle.
std::optional<Info> readInfo(const QString& bundle);

// One entry of a tree: type 'd', 'f' or 'l', permission bits in octal as `stat -c %a` prints
// them, the SHA-256 (hex) of a file or the target of a link, and the path below the root.
struct Entry {
    char type = 'f';
    QByteArray mode;
    QByteArray value;
    QByteArray path;
};

// Every entry below root (the root itself left out), sorted by path; with withSignature false
// the signature folder and everything in it are left out. Nothing for anything but files,
// folders and links, or an unreadable entry.
std::optional<std::vector<Entry>> scan(const QString& root, bool withSignature);

// The canonical manifest: one line per entry, "<type> <mode> <digest, link target or -> <path>",
// paths and targets percent-encoded outside printable ASCII.
QByteArray manifest(const std::vector<Entry>& entries);

// The manifest of a bundle as it would be signed.
std::optional<QByteArray> manifestOf(const QString& bundle);

} // namespace Bundle
