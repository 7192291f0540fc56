/*
 * Constructors and derived text for the notice and Audible records.
 */
#include "app_records.h"

#include <utility>

AppNotice AppNotice::information(QString title, QString message)
{
    return AppNotice { Kind::information, std::move(title), std::move(message) };
}

AppNotice AppNotice::error(QString title, QString message)
{
    return AppNotice { Kind::error, std::move(title), std::move(message) };
}

QString AppNotice::id() const
{
    // For example, an error titled "Sync" with the message "Failed" gives "error-Sync-Failed".
    const QString prefix = kind == Kind::information ? QStringLiteral("info-") : QStringLiteral("error-");
    return prefix + title + QLatin1Char('-') + message;
}

// libraryURL is taken as given; only this factory sets the app URL, which notInstalled leaves
// empty.
AudibleAppAvailability AudibleAppAvailability::installed(QUrl appURL, std::optional<QUrl> libraryURL)
{
    AudibleAppAvailability availability;
    availability.m_appURL = std::move(appURL);
    availability.m_libraryURL = std::move(libraryURL);
    return availability;
}

QString AudibleAppAvailability::detail() const
{
    // Checked in order: no app, then an app without a reachable library, then both present.
    if (!m_appURL)
        return QStringLiteral(
            "Audible is not installed. Install the Audible app from the Mac App Store to sync audio titles.");
    if (!m_libraryURL)
        return QStringLiteral(
            "Audible is installed. Open it and sign in, then grant Quorvel access to the local library.");
    return QStringLiteral("Audible is installed and its local library is available.");
}
