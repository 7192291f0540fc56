/*
 * Reads and writes the JSON record of where the library folder lives. configuredDirectory falls
 * back to the support folder when the record is missing or unreadable, is not an object with a
 * string "path", or is not absolute after "~" expansion. save accepts only absolute folders,
 * cleans them, creates the record's folder and then writes the record atomically.
 */
#include "library_location.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "database_error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <pwd.h>

namespace {

// "~" and "~/..." name the user's home folder, "~name/..." that user's.
QString expandingTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~ann/books", slash is 4, so user is "ann" and rest is "/books"; for "~" alone, both are
    // empty, giving the home folder.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    if (const passwd* entry = ::getpwnam(QFile::encodeName(user).constData()))
        return QFile::decodeName(entry->pw_dir) + rest;
    // An unknown user leaves the leading "~", so configuredDirectory rejects the result as not
    // absolute.
    return path;
}

}

QString QuorvelLibraryLocation::recordPath()
{
    return QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("Library Location.json"));
}

QString QuorvelLibraryLocation::configuredDirectory()
{
    const QString supportDirectory = QDir::cleanPath(AppDirectories::supportDirectory());
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return supportDirectory;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue recorded = document.object().value(QLatin1String("path"));
    if (!document.isObject() || !recorded.isString())
        return supportDirectory;

    const QString path = expandingTilde(recorded.toString());
    if (!path.startsWith(u'/'))
        return supportDirectory;
    return QDir::cleanPath(path);
}

void QuorvelLibraryLocation::save(const QString& directory, const QString& recordPath)
{
    if (!directory.startsWith(u'/'))
        throw DatabaseError::invalidLibraryLocation(QStringLiteral("Choose an absolute folder for the Quorvel library."));
    // The record's own folder may not exist yet on a first save, so it is created before the
    // atomic write.
    const QString folder = QFileInfo(recordPath).absolutePath();
    if (!QDir().mkpath(folder))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(folder));
    QJsonObject record { { QStringLiteral("path"), QDir::cleanPath(directory) } };
    AtomicFile::write(recordPath, QJsonDocument(record).toJson(QJsonDocument::Compact));
}
