#pragma once

#include "app_records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Finds the Audible app and the library database of it that the program may read. Read-only and
// stateless: every failure of the file system gives an absent result, nothing is thrown.
namespace AudibleLibraryService {

// The places the app is looked for after QUORVEL_AUDIBLE_APP, first match wins.
QStringList fixedApplicationPaths();

// Where the app is: the path named by QUORVEL_AUDIBLE_APP when it exists, otherwise the first of
// applicationPaths that exists; absent when the app is not on this computer.
std::optional<QUrl> applicationURL(const QStringList& applicationPaths = fixedApplicationPaths());

// Where the app is and which library database can be read. bookmark is a security bookmark as
// Base64 text; configuredLibraryPath a file or folder chosen in settings, absent or empty when unset.
AudibleAppAvailability availability(const std::optional<QString>& configuredLibraryPath,
    const std::optional<QString>& bookmark, const QStringList& applicationPaths = fixedApplicationPaths());

// The folder or file the program may read: the bookmark's target, else the configured path,
// else the best library database in the app's container folder.
std::optional<QUrl> resolvedAccessURL(
    const std::optional<QString>& configuredLibraryPath, const std::optional<QString>& bookmark);

// The best library database in the app's container folder below the home folder.
std::optional<QUrl> discoveredLibraryDatabaseURL();

// Of the entries named "...-library.sqlite", the one modified last; with equal dates, the larger.
std::optional<QUrl> bestLibraryDatabase(const QList<QUrl>& entries);

}
