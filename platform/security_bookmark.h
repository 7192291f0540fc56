#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Stands in for security-scoped bookmarks: an opaque token naming a path together with the device
// and inode it had when the token was made, so that a folder swapped for another is noticed. There
// is no sandbox to open, so starting and stopping access do nothing.
namespace QuorvelSecurityBookmark {

// What a token leads to now.
struct Resolution final {
    QString path;
    // The path exists but is no longer the same file or folder.
    bool isStale = false;
};

// The token for the file or folder at path; absent when nothing is there.
std::optional<QByteArray> create(const QString& path);

// Absent when data is not a token or its path no longer exists.
std::optional<Resolution> resolve(const QByteArray& data);

// Whether access began; always true, as nothing needs opening.
bool startAccessing(const QString& path);
void stopAccessing(const QString& path);

}
