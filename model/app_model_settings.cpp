#include "app_model.h"

#include "library_store.h"
#include "publishing_service.h"
#include "sqlite_database.h"
#include "string_extensions.h"

#include <QDir>

namespace {

// The stored text of a key, or nothing when the table lacks the key.
std::optional<QString> storedText(const QMap<QString, QString>& settings, const QString& key)
{
    const auto found = settings.constFind(key);
    if (found == settings.constEnd())
        return std::nullopt;
    return *found;
}

// The whole text as an optionally signed run of decimal digits within 64 bits; no white space.
std::optional<qint64> integerValue(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return SQLiteValue::text(*text).intValue();
}

// The whole text as a floating-point number in the C locale, the way the store reads a text
// column as a real: no leading white space, nothing left over. "nan" and "inf" count as numbers.
std::optional<double> decimalValue(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return SQLiteValue::text(*text).doubleValue();
}

// A switch that is on unless stored as exactly "0".
bool onUnlessZero(const std::optional<QString>& text)
{
    return !text || *text != u"0";
}

// A switch that is on only when stored as exactly "1".
bool offUnlessOne(const std::optional<QString>& text)
{
    return text && *text == u"1";
}

// The colour is made only when all three components read as numbers; each is read only when
// the one before it did.
std::optional<CustomAccentColor> customAccentColor(const QMap<QString, QString>& settings)
{
    const std::optional<double> red = decimalValue(storedText(settings, QStringLiteral("customAccentRed")));
    if (!red)
        return std::nullopt;
    const std::optional<double> green = decimalValue(storedText(settings, QStringLiteral("customAccentGreen")));
    if (!green)
        return std::nullopt;
    const std::optional<double> blue = decimalValue(storedText(settings, QStringLiteral("customAccentBlue")));
    if (!blue)
        return std::nullopt;
    return CustomAccentColor(*red, *green, *blue);
}

// The folder that holds the file: the path without its last component.
QString folderOfFile(const QUrl& location)
{
    QString path = location.toLocalFile();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}

SettingsSnapshot AppModel::makeSettingsSnapshot(const QMap<QString, QString>& settings, const QUrl& databaseLocation)
{
    const auto text = [&settings](const char* key) { return storedText(settings, QString::fromLatin1(key)); };

    const bool tokenSet = nonEmptyValue(text("netlifyToken")).has_value();
    const std::optional<CustomAccentColor> customColor = customAccentColor(settings);

    SettingsSnapshot snapshot {};
    snapshot.goodreadsUserID = text("goodreadsUserId").value_or(QString());
    snapshot.goodreadsRSSKeySet = nonEmptyValue(text("goodreadsRssKey")).has_value();
    snapshot.netlifyTokenSet = tokenSet;
    snapshot.hasNetlifyToken = tokenSet;
    snapshot.netlifySiteURL = text("netlifySiteURL").value_or(QString());
    snapshot.localPublishPath = PublishingService::normalizedPublishPath(text("localPublishPath"));
    snapshot.databaseFolderPath = folderOfFile(databaseLocation);
    // The store's own default: "Database Backups" beside the library, wherever it was moved to.
    if (const std::optional<QString> backupPath = nonEmptyValue(text("backupPath")))
        snapshot.backupPath = *backupPath;
    else if (!snapshot.databaseFolderPath.isEmpty())
        snapshot.backupPath = QDir(snapshot.databaseFolderPath).filePath(QStringLiteral("Database Backups"));

    snapshot.publishIntervalMinutes = integerValue(text("publishIntervalMinutes")).value_or(15);
    snapshot.backupIntervalDays = backupIntervalDays(settings);
    snapshot.maximumBackupFiles = integerValue(text("maximumBackupFiles")).value_or(20);
    snapshot.showBooksSection = onUnlessZero(text("showBooksSection"));
    snapshot.showAudioSection = onUnlessZero(text("showAudioSection"));
    snapshot.automaticGoodreadsSync = onUnlessZero(text("automaticGoodreadsSync"));
    snapshot.automaticAudibleSync = onUnlessZero(text("automaticAudibleSync"));
    snapshot.audibleLibraryPath = text("audibleLibraryPath").value_or(QString());
    snapshot.automaticPublishing = offUnlessOne(text("automaticPublishing"));

    const std::optional<QString> sidebar = text("sidebarAppearance");
    snapshot.sidebarAppearance
        = (sidebar ? SidebarAppearance::fromRawValue(*sidebar) : std::nullopt).value_or(SidebarAppearance::snow);
    const std::optional<QString> font = text("interfaceFont");
    snapshot.interfaceFont
        = (font ? InterfaceFontChoice::fromRawValue(*font) : std::nullopt).value_or(InterfaceFontChoice::avenirNext);
    snapshot.accentColor = AccentColorChoice::storedChoice(text("accentColor"));
    snapshot.usesCustomAccentColor = offUnlessOne(text("usesCustomAccentColor")) && customColor.has_value();
    snapshot.customAccentColor = customColor;

    snapshot.goodreadsLastSync = nonEmptyValue(text("goodreadsLastSync"));
    snapshot.audibleLastSync = nonEmptyValue(text("audibleLastSync"));
    snapshot.publishLastRun = nonEmptyValue(text("publishLastRun"));
    snapshot.localLastPublish = nonEmptyValue(text("localLastPublish"));
    snapshot.onlineLastPublish = nonEmptyValue(text("onlineLastPublish"));
    return snapshot;
}

int AppModel::backupIntervalDays(const QMap<QString, QString>& settings)
{
    // The store applies the same rule when it decides whether a scheduled backup is due.
    return LibraryStore::backupIntervalDays(storedText(settings, QStringLiteral("backupIntervalDays")),
        storedText(settings, QStringLiteral("backupIntervalMinutes")));
}
