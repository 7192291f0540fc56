/*
 * Finds the installed app and the library database it keeps, to report whether a library can be
 * read. applicationURL prefers a path named by an environment variable, then the fixed install
 * paths. resolvedAccessURL prefers a non-stale security bookmark whose target exists, then a
 * configured path, then a search of the app's container folder. availability opens security-scoped
 * access around inspecting the access path, which is taken as the database when its name ends in
 * the library suffix and searched as a folder otherwise. bestLibraryDatabase chooses among
 * candidates by modification date, then size.
 */
#include "audible_library_access.h"

#include "security_bookmark.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <limits>
#include <tuple>

namespace AudibleLibraryService {

namespace {

const QString applicationVariable = QStringLiteral("QUORVEL_AUDIBLE_APP");
const QString containerFolder
    = QStringLiteral("Library/Containers/com.audible.iphone/Data/Library/Application Support");
const QString librarySuffix = QStringLiteral("-library.sqlite");

// A case-sensitive suffix match on the name only; the file is not opened.
bool isLibraryDatabaseName(const QString& name)
{
    return name.endsWith(librarySuffix, Qt::CaseSensitive);
}

// The direct entries of a folder, hidden ones left out; absent when it cannot be listed.
std::optional<QList<QUrl>> folderEntries(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    QList<QUrl> entries;
    const QDir dir(folder);
    // QDir::Hidden is not in the filter, so hidden entries stay out, while System keeps special
    // files.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        entries.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    return entries;
}

std::optional<QUrl> bestLibraryDatabaseInFolder(const QString& folder)
{
    const auto entries = folderEntries(folder);
    return entries ? bestLibraryDatabase(*entries) : std::nullopt;
}

// Orders candidates: a later date first, an unreadable one as the most distant past, and with
// equal dates the larger file first (an unreadable size counting as 0).
std::tuple<qint64, qint64> rankOf(const QUrl& entry)
{
    const QFileInfo info(entry.toLocalFile());
    // A missing file ranks below every dated one: minimum date and size 0.
    if (!info.exists())
        return { std::numeric_limits<qint64>::min(), 0 };
    const QDateTime modified = info.lastModified();
    // Tuples compare the date first, so two files dated alike with 4096 and 8192 bytes rank the
    // larger first.
    return { modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), info.size() };
}

}

QStringList fixedApplicationPaths()
{
    return { QStringLiteral("/Applications/Audible.app.app/Wrapper/Audible.app"),
        QStringLiteral("/Applications/Audible.app") };
}

std::optional<QUrl> applicationURL(const QStringList& applicationPaths)
{
    const QString named = qEnvironmentVariable(applicationVariable.toLatin1().constData());
    // An empty value or a path that does not exist falls through to the fixed list; a relative
    // value is made absolute against the current directory.
    if (!named.isEmpty() && QFileInfo::exists(named))
        return QUrl::fromLocalFile(QFileInfo(named).absoluteFilePath());
    for (const QString& path : applicationPaths) {
        if (QFileInfo::exists(path))
            return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
}

AudibleAppAvailability availability(const std::optional<QString>& configuredLibraryPath,
    const std::optional<QString>& bookmark, const QStringList& applicationPaths)
{
    const auto app = applicationURL(applicationPaths);
    if (!app)
        return AudibleAppAvailability::notInstalled();

    const auto access = resolvedAccessURL(configuredLibraryPath, bookmark);
    if (!access)
        return AudibleAppAvailability::installed(*app, std::nullopt);

    const QString accessPath = access->toLocalFile();
    // Stopped only when starting succeeded, keeping start and stop paired.
    const bool accessing = QuorvelSecurityBookmark::startAccessing(accessPath);
    std::optional<QUrl> library;
    // The file name alone decides: a matching name is used as is, without checking that it is a
    // file.
    if (isLibraryDatabaseName(access->fileName()))
        library = access;
    else
        library = bestLibraryDatabaseInFolder(accessPath);
    if (accessing)
        QuorvelSecurityBookmark::stopAccessing(accessPath);
    return AudibleAppAvailability::installed(*app, library);
}

std::optional<QUrl> resolvedAccessURL(
    const std::optional<QString>& configuredLibraryPath, const std::optional<QString>& bookmark)
{
    if (bookmark) {
        // The bookmark text is base64; a decoding error falls through to the configured path.
        const auto data = QByteArray::fromBase64Encoding(bookmark->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const auto resolution = data ? QuorvelSecurityBookmark::resolve(*data) : std::nullopt;
        if (resolution && !resolution->isStale) {
            const bool accessing = QuorvelSecurityBookmark::startAccessing(resolution->path);
            const bool exists = QFileInfo::exists(resolution->path);
            if (accessing)
                QuorvelSecurityBookmark::stopAccessing(resolution->path);
            // A resolved path that no longer exists also falls through to the configured path.
            if (exists)
                return QUrl::fromLocalFile(QFileInfo(resolution->path).absoluteFilePath());
        }
    }
    // An empty configured path counts as none.
    if (configuredLibraryPath && !configuredLibraryPath->isEmpty() && QFileInfo::exists(*configuredLibraryPath))
        return QUrl::fromLocalFile(QFileInfo(*configuredLibraryPath).absoluteFilePath());
    return discoveredLibraryDatabaseURL();
}

std::optional<QUrl> discoveredLibraryDatabaseURL()
{
    return bestLibraryDatabaseInFolder(QDir(QDir::homePath()).filePath(containerFolder));
}

std::optional<QUrl> bestLibraryDatabase(const QList<QUrl>& entries)
{
    std::optional<QUrl> best;
    // Only compared once best is set, so its starting value never decides.
    std::tuple<qint64, qint64> bestRank;
    for (const QUrl& entry : entries) {
        if (!isLibraryDatabaseName(entry.fileName()))
            continue;
        const auto rank = rankOf(entry);
        // Strictly greater: of equal entries the first listed stays.
        if (!best || rank > bestRank) {
            best = entry;
            bestRank = rank;
        }
    }
    return best;
}

}
