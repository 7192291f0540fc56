#include "user_path.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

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

}

QString UserPath::normalized(QStringView text, OtherUsers otherUsers)
{
    const QString trimmed = text.trimmed().toString();
    if (trimmed.isEmpty())
        return {};
    if (!trimmed.startsWith(u'~'))
        return standardized(trimmed);

    const qsizetype slash = trimmed.indexOf(u'/');
    const QString user = trimmed.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : trimmed.mid(slash);
    QString home;
    if (user.isEmpty())
        home = QDir::homePath();
    else if (otherUsers == OtherUsers::expand)
        home = homeOfUser(user);
    if (home.isEmpty())
        return standardized(trimmed);
    return standardized(home + rest);
}
