#include "temporary_folders.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// Making a folder or an entry in one and removing folders never overlap, so a removal that
// has begun is never undone by an entry made behind it. Recursive, so that endAll() from an exit
// handler never waits on a section that its own thread is in.
std::recursive_mutex lock;
QStringList folders;
bool ended = false;

} // namespace

namespace TemporaryFolders {

QString make(int* error)
{
    const std::lock_guard guard(lock);
    if (ended) {
        *error = ECANCELED;
        return {};
    }
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorvel-install-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        *error = errno;
        return {};
    }
    const QString folder = QFile::decodeName(pattern);
    folders << folder;
    return folder;
}

void remove(const QString& folder)
{
    const std::lock_guard guard(lock);
    // Once ended the list is empty, and during exit it may be destroyed already.
    if (!ended && folders.removeOne(folder))
        QDir(folder).removeRecursively();
}

int create(const std::function<int()>& action)
{
    int result = -1;
    int code = ECANCELED;
    {
        const std::lock_guard guard(lock);
        if (!ended) {
            result = action();
            code = errno;
        }
    }
    errno = code;
    return result;
}

void endAll()
{
    const std::lock_guard guard(lock);
    if (ended)
        return;
    ended = true;
    for (const QString& folder : std::as_const(folders))
        QDir(folder).removeRecursively();
    folders.clear();
}

} // namespace TemporaryFolders
