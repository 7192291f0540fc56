#pragma once

#include <QString>
#include <QStringView>

// Folder texts the user types into the settings (the publishing folder, the backup folder) as
// the paths the program reads and writes, so every reader of a setting finds the same folder.
namespace UserPath {

// Whether "~name" names another user's home folder (the backup folder) or is a plain file
// name (the publishing folder).
enum class OtherUsers { keepAsName, expand };

// Trims white space and line ends, expands a leading "~" or "~/" to the home folder, resolves
// "." and ".." without touching the disk, and drops a trailing slash. Blank text gives the empty
// text. A relative path stays relative: what it is relative to is the caller's choice.
QString normalized(QStringView text, OtherUsers otherUsers = OtherUsers::keepAsName);

// Expands a leading "~" (the home folder) or "~name" (that user's home folder) and leaves the
// rest of the text exactly as it is: no trimming, no resolving. Text that does not begin with "~",
// or names no known user, comes back unchanged.
QString expandingTilde(const QString& text);

}
