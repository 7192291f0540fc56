#include "user_path.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// The home folder of the named user, or nothing when there is no such user.
QString homeOfUser(const QString& name)
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : size_t(16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

// QDir::cleanPath keeps ".." above the root; the root's parent is the root itself.
QString standardized(const QString& path)
{
    QString cleaned = QDir::cleanPath(path);
    while (cleaned == u"/.." || cleaned.startsWith(u"/../"))
        cleaned.remove(0, 3);
    return cleaned.isEmpty() ? QStringLiteral("/") : cleaned;
}

// The home folder the leading "~" or "~name" of text names, and the rest of text after it;
// nothing when text does not begin with "~" or the user is not wanted or not known.
std::optional<std::pair<QString, QString>> tildeParts(const QString& text, UserPath::OtherUsers otherUsers)
{
    if (!text.startsWith(u'~'))
        return std::nullopt;
    const qsizetype slash = text.indexOf(u'/');
    const QString user = text.mid(1, slash < 0 ? -1 : slash - 1);
    QString home;
    if (user.isEmpty())
        home = QDir::homePath();
    else if (otherUsers == UserPath::OtherUsers::expand)
        home = homeOfUser(user);
    if (home.isEmpty())
        return std::nullopt;
    return std::pair(home, slash < 0 ? QString() : text.mid(slash));
}

}

QString UserPath::normalized(QStringView text, OtherUsers otherUsers)
{
    const QString trimmed = text.trimmed().toString();
    if (trimmed.isEmpty())
        return {};
    if (const auto parts = tildeParts(trimmed, otherUsers))
        return standardized(parts->first + parts->second);
    return standardized(trimmed);
}

QString UserPath::expandingTilde(const QString& text)
{
    if (const auto parts = tildeParts(text, OtherUsers::expand))
        return parts->first + parts->second;
    return text;
}
