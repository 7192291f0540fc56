#pragma once

#include "choices.h"
#include "library_records.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What the app model derives after each reload and publishes to the screens: the parsed settings,
// reading statistics and insights, audiobook statistics, notices and the Audible app's state.

// The settings as the screens see them. Secrets never enter it, only whether they are set.
struct SettingsSnapshot final {
    QString goodreadsUserID;
    bool goodreadsRSSKeySet;
    bool netlifyTokenSet;
    bool hasNetlifyToken;
    QString netlifySiteURL;
    QString localPublishPath;
    QString backupPath;
    QString databaseFolderPath;
    qint64 publishIntervalMinutes;
    int backupIntervalDays;
    qint64 maximumBackupFiles;
    bool showBooksSection;
    bool showAudioSection;
    bool automaticGoodreadsSync;
    bool automaticAudibleSync;
    QString audibleLibraryPath;
    bool automaticPublishing;
    SidebarAppearance sidebarAppearance;
    InterfaceFontChoice interfaceFont;
    AccentColorChoice accentColor;
    bool usesCustomAccentColor;
    std::optional<CustomAccentColor> customAccentColor {};
    std::optional<QString> goodreadsLastSync {};
    std::optional<QString> audibleLastSync {};
    std::optional<QString> publishLastRun {};
    std::optional<QString> localLastPublish {};
    std::optional<QString> onlineLastPublish {};

    bool operator==(const SettingsSnapshot&) const = default;
};

// Reading statistics of the books. A default-made value is the empty statistics: all zero, no top
// author, and the calendar year in which it was made.
struct GoodreadsStatistics final {
    int reading {};
    int read {};
    int toRead {};
    int didNotFinish {};
    qint64 totalPages {};
    double averageRating {};
    int booksThisYear {};
    qint64 pagesThisYear {};
    double averageRatingThisYear {};
    int fiveStarCount {};
    std::optional<QString> topAuthor;
    int topAuthorCount {};
    int year = QDate::currentDate().year();

    bool operator==(const GoodreadsStatistics&) const = default;
};

// Finishes in one month; identified by the month (1 to 12).
struct MonthlyReadingCount final {
    int month;
    QString label;
    int count;

    int id() const { return month; }

    bool operator==(const MonthlyReadingCount&) const = default;
};

// Books with one star rating; identified by the stars.
struct RatingReadingCount final {
    int stars;
    int count;

    int id() const { return stars; }

    bool operator==(const RatingReadingCount&) const = default;
};

// The data of the insights screen.
struct ReadingInsightsSnapshot final {
    QList<MonthlyReadingCount> monthlyReading;
    QList<RatingReadingCount> ratingDistribution;
    int activeMonths;
    std::optional<double> averageDaysBetweenFinishes {};
    qint64 averageBookLength;
    std::optional<QString> bestMonth {};
    int bestMonthCount;
    QList<TagCount> topTags;
    QList<qint64> recentReadIDs;

    bool operator==(const ReadingInsightsSnapshot&) const = default;
};

// Audiobook counts.
struct AudibleStatistics final {
    int total;
    int read;
    int reading;
    int toRead;
    int seriesCount;

    bool operator==(const AudibleStatistics&) const = default;
};

// An alert for the user; the same kind, title and message make the same notice.
struct AppNotice final {
    enum class Kind { information, error };

    Kind kind;
    QString title;
    QString message;

    static AppNotice information(QString title, QString message);
    static AppNotice error(QString title, QString message);

    // "info-" or "error-", then the title, a hyphen and the message.
    QString id() const;

    bool operator==(const AppNotice&) const = default;
};

// Whether the Audible app is on this computer, and where its library is when the program can reach it.
class AudibleAppAvailability final {
public:
    AudibleAppAvailability() = default;

    static AudibleAppAvailability notInstalled() { return {}; }
    static AudibleAppAvailability installed(QUrl appURL, std::optional<QUrl> libraryURL);

    bool isInstalled() const { return m_appURL.has_value(); }
    // Present exactly when installed.
    const std::optional<QUrl>& appURL() const { return m_appURL; }
    // Never present when not installed.
    const std::optional<QUrl>& libraryURL() const { return m_libraryURL; }

    // The explanatory sentence shown in the settings window.
    QString detail() const;

    bool operator==(const AudibleAppAvailability&) const = default;

private:
    std::optional<QUrl> m_appURL {};
    std::optional<QUrl> m_libraryURL {};
};
