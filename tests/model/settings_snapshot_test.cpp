/*
 * Checks how AppModel::makeSettingsSnapshot turns a map of stored setting texts, plus the URL of
 * the library file, into a SettingsSnapshot. Some cases compare a whole snapshot against
 * defaults() with a few fields changed; others feed one text into several keys and probe only
 * those fields. SettingsFixture gives every case the same library location, and it supplies the
 * empty-table defaults that expected values start from. Its path helper comes from
 * TempEnvironmentTest and builds the expected home-based paths. The backup-interval cases also ask
 * AppModel::backupIntervalDays and LibraryStore::backupIntervalDays, so all three readers of that
 * setting must agree.
 */
#include "app_model.h"

#include "library_store.h"
#include "temp_environment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Puts quotes around a present text so that blanks and empty strings show in failure output, and
// writes (missing) for an absent one. This keeps an empty but present QString apart from no value
// at all.
std::string shown(const std::optional<QString>& text)
{
    return text ? '"' + text->toStdString() + '"' : std::string("(missing)");
}

}

// Lets gtest print a whole snapshot when an EXPECT_EQ on two snapshots fails. Booleans print as 0
// or 1, so the two section flags print run together as a digit pair, as do the two sync flags:
// "10" means books shown and audio hidden.
void PrintTo(const SettingsSnapshot& s, std::ostream* out)
{
    *out << "{ user " << s.goodreadsUserID.toStdString() << ", rss " << s.goodreadsRSSKeySet << ", token "
         << s.netlifyTokenSet << '/' << s.hasNetlifyToken << ", site " << s.netlifySiteURL.toStdString()
         << ", publish path " << s.localPublishPath.toStdString() << ", backup path " << s.backupPath.toStdString()
         << ", database folder " << s.databaseFolderPath.toStdString() << ", minutes " << s.publishIntervalMinutes
         << ", days " << s.backupIntervalDays << ", files " << s.maximumBackupFiles << ", sections "
         << s.showBooksSection << s.showAudioSection << ", syncs " << s.automaticGoodreadsSync << s.automaticAudibleSync
         << ", audible path " << s.audibleLibraryPath.toStdString() << ", publishing " << s.automaticPublishing
         << ", sidebar " << s.sidebarAppearance.rawValue().toStdString() << ", font "
         << s.interfaceFont.rawValue().toStdString() << ", accent " << s.accentColor.rawValue().toStdString()
         << ", uses custom " << s.usesCustomAccentColor << ", custom ";
    // The custom colour is optional, so its components are printed only when it is present.
    if (s.customAccentColor)
        *out << s.customAccentColor->red() << ' ' << s.customAccentColor->green() << ' ' << s.customAccentColor->blue();
    else
        *out << "(none)";
    *out << ", last runs " << shown(s.goodreadsLastSync) << ' ' << shown(s.audibleLastSync) << ' '
         << shown(s.publishLastRun) << ' ' << shown(s.localLastPublish) << ' ' << shown(s.onlineLastPublish) << " }";
}

namespace {

using Settings = QMap<QString, QString>;

// Each case gets its own HOME and data folder, which the publish path and the default backup
// folder are made from.
class SettingsFixture : public TempEnvironmentTest {
protected:
    // A fixed library file whose folder name contains a space. defaults() spells out the
    // databaseFolderPath and backupPath that follow from this location.
    static QUrl database() { return QUrl::fromLocalFile(u"/srv/shared library/Quorvel.db"_s); }

    // Every fixture case reads against the same library URL, so path expectations change only
    // where a test passes its own URL to makeSettingsSnapshot.
    static SettingsSnapshot snapshot(const Settings& settings)
    {
        return AppModel::makeSettingsSnapshot(settings, database());
    }

    // What an empty settings table gives.
    static SettingsSnapshot defaults()
    {
        // Designated initialisers must follow the declaration order of SettingsSnapshot.
        // customAccentColor and the five last-run times keep whatever SettingsSnapshot initialises
        // them to, so the empty-table comparison checks those fields too. The backup path is the
        // library folder plus Database Backups.
        return SettingsSnapshot {
            .goodreadsUserID = QString(),
            .goodreadsRSSKeySet = false,
            .netlifyTokenSet = false,
            .hasNetlifyToken = false,
            .netlifySiteURL = QString(),
            .localPublishPath = QString(),
            .backupPath = u"/srv/shared library/Database Backups"_s,
            .databaseFolderPath = u"/srv/shared library"_s,
            .publishIntervalMinutes = 15,
            .backupIntervalDays = 1,
            .maximumBackupFiles = 20,
            .showBooksSection = true,
            .showAudioSection = true,
            .automaticGoodreadsSync = true,
            .automaticAudibleSync = true,
            .audibleLibraryPath = QString(),
            .automaticPublishing = false,
            .sidebarAppearance = SidebarAppearance::snow,
            .interfaceFont = InterfaceFontChoice::avenirNext,
            .accentColor = AccentColorChoice::fjord,
            .usesCustomAccentColor = false,
        };
    }
};

using SettingsSnapshotTest = SettingsFixture;

TEST_F(SettingsSnapshotTest, AnEmptyTableGivesEveryDefault)
{
    EXPECT_EQ(snapshot({}), defaults());
    // The default backup folder is the store's: beside the library, wherever the library lies.
    EXPECT_EQ(AppModel::makeSettingsSnapshot({}, QUrl::fromLocalFile(u"/media/moved/quorvel.db"_s)).backupPath,
        u"/media/moved/Database Backups"_s);
    // With an empty URL there is no library folder, and the default backup path comes out empty.
    EXPECT_EQ(AppModel::makeSettingsSnapshot({}, QUrl()).backupPath, QString());
}

TEST_F(SettingsSnapshotTest, EveryStoredValueReachesItsField)
{
    // The stored keys do not always match the field names in case: goodreadsUserId fills
    // goodreadsUserID. The last two entries check that keys this function does not read leave the
    // snapshot unchanged.
    const Settings settings {
        { u"goodreadsUserId"_s, u" 12345 "_s },
        { u"goodreadsRssKey"_s, u"feed-key"_s },
        { u"netlifyToken"_s, u"token"_s },
        { u"netlifySiteURL"_s, u" https://reading.example.net "_s },
        { u"localPublishPath"_s, u" ~/Sites/reading/../list/ "_s },
        { u"backupPath"_s, u"  /Volumes/Backup  "_s },
        { u"publishIntervalMinutes"_s, u"60"_s },
        { u"backupIntervalDays"_s, u"7"_s },
        { u"maximumBackupFiles"_s, u"50"_s },
        { u"showBooksSection"_s, u"0"_s },
        { u"showAudioSection"_s, u"0"_s },
        { u"automaticGoodreadsSync"_s, u"0"_s },
        { u"automaticAudibleSync"_s, u"0"_s },
        { u"audibleLibraryPath"_s, u" /Users/me/Audible "_s },
        { u"automaticPublishing"_s, u"1"_s },
        { u"sidebarAppearance"_s, u"glass"_s },
        { u"interfaceFont"_s, u"georgia"_s },
        { u"accentColor"_s, u"pine"_s },
        { u"usesCustomAccentColor"_s, u"1"_s },
        { u"customAccentRed"_s, u"0.25"_s },
        { u"customAccentGreen"_s, u"0.5"_s },
        { u"customAccentBlue"_s, u"1"_s },
        { u"goodreadsLastSync"_s, u" 2024-05-01T10:00:00Z\n"_s },
        { u"audibleLastSync"_s, u"2024-05-02T10:00:00Z"_s },
        { u"publishLastRun"_s, u"2024-05-03T10:00:00Z"_s },
        { u"localLastPublish"_s, u"2024-05-04T10:00:00Z"_s },
        { u"onlineLastPublish"_s, u"2024-05-05T10:00:00Z"_s },
        // Read elsewhere, or not at all.
        { u"selectedTab"_s, u"audio"_s },
        { u"lastBackupAt"_s, u"2024-05-06T10:00:00Z"_s },
    };

    // Starting from defaults() means that any field this test does not set is still compared,
    // against its default.
    SettingsSnapshot expected = defaults();
    // The user ID, site URL and Audible path keep their blanks. The backup path and the timestamps
    // are trimmed.
    expected.goodreadsUserID = u" 12345 "_s;
    // The snapshot reports secrets only as set or not set; this test never compares the secret
    // texts themselves.
    expected.goodreadsRSSKeySet = true;
    expected.netlifyTokenSet = true;
    expected.hasNetlifyToken = true;
    expected.netlifySiteURL = u" https://reading.example.net "_s;
    // The publish path is trimmed, its ~ becomes the test home folder, and its .. and trailing
    // slash are resolved: " ~/Sites/reading/../list/ " becomes <home>/Sites/list.
    expected.localPublishPath = path(u"home/Sites/list"_s);
    expected.backupPath = u"/Volumes/Backup"_s;
    expected.publishIntervalMinutes = 60;
    expected.backupIntervalDays = 7;
    expected.maximumBackupFiles = 50;
    expected.showBooksSection = false;
    expected.showAudioSection = false;
    expected.automaticGoodreadsSync = false;
    expected.automaticAudibleSync = false;
    expected.audibleLibraryPath = u" /Users/me/Audible "_s;
    expected.automaticPublishing = true;
    expected.sidebarAppearance = SidebarAppearance::glass;
    expected.interfaceFont = InterfaceFontChoice::georgia;
    expected.accentColor = AccentColorChoice::pine;
    expected.usesCustomAccentColor = true;
    // The three components are read as doubles from C-locale texts: "0.25", "0.5" and "1".
    expected.customAccentColor = CustomAccentColor(0.25, 0.5, 1);
    // The leading blank and trailing newline of the stored Goodreads time are trimmed away.
    expected.goodreadsLastSync = u"2024-05-01T10:00:00Z"_s;
    expected.audibleLastSync = u"2024-05-02T10:00:00Z"_s;
    expected.publishLastRun = u"2024-05-03T10:00:00Z"_s;
    expected.localLastPublish = u"2024-05-04T10:00:00Z"_s;
    expected.onlineLastPublish = u"2024-05-05T10:00:00Z"_s;

    EXPECT_EQ(snapshot(settings), expected);
}

TEST_F(SettingsSnapshotTest, TextsAreTrimmedOrNormalisedOnlyWhereTheyShouldBe)
{
    const QString home = path(u"home"_s);
    struct Case {
        QString text;
        bool secretSet;
        QString backupPath; // empty: the default folder
        QString publishPath;
        std::optional<QString> timestamp;
    };
    // Each text goes into every key at once. An all-blank or empty text counts as unset
    // everywhere. Any other text marks the secrets as set. The backup path is only trimmed, so ~
    // and ./x/.. survive. The publish path is also expanded and cleaned, and the timestamps are
    // trimmed.
    const Case cases[] = {
        { u" \n\t "_s, false, QString(), QString(), std::nullopt },
        { QString(), false, QString(), QString(), std::nullopt },
        { u"~"_s, true, u"~"_s, home, u"~"_s },
        { u"~/Sites/"_s, true, u"~/Sites/"_s, home + u"/Sites"_s, u"~/Sites/"_s },
        { u"\t/Volumes/Backup/./x/.. \n"_s, true, u"/Volumes/Backup/./x/.."_s, u"/Volumes/Backup"_s,
            u"/Volumes/Backup/./x/.."_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Settings settings;
        for (const QString& key :
            { u"goodreadsRssKey"_s, u"netlifyToken"_s, u"backupPath"_s, u"localPublishPath"_s, u"goodreadsLastSync"_s,
                u"audibleLastSync"_s, u"publishLastRun"_s, u"localLastPublish"_s, u"onlineLastPublish"_s })
            settings.insert(key, c.text);

        const SettingsSnapshot result = snapshot(settings);
        EXPECT_EQ(result.goodreadsRSSKeySet, c.secretSet);
        EXPECT_EQ(result.netlifyTokenSet, c.secretSet);
        EXPECT_EQ(result.hasNetlifyToken, c.secretSet);
        // An empty expected backup path stands for the default folder beside the library, because
        // a blank stored path falls back to it.
        EXPECT_EQ(result.backupPath, c.backupPath.isEmpty() ? defaults().backupPath : c.backupPath);
        EXPECT_EQ(result.localPublishPath, c.publishPath);
        EXPECT_EQ(result.goodreadsLastSync, c.timestamp);
        EXPECT_EQ(result.audibleLastSync, c.timestamp);
        EXPECT_EQ(result.publishLastRun, c.timestamp);
        EXPECT_EQ(result.localLastPublish, c.timestamp);
        EXPECT_EQ(result.onlineLastPublish, c.timestamp);
    }
}

TEST_F(SettingsSnapshotTest, TheDatabaseFolderIsTheFileLocationWithoutItsLastPart)
{
    // The last case ends in a slash, and the result is still its parent, so the final name is
    // dropped whether or not it is a file. The # and %20 in the third case come back as written,
    // not decoded.
    const std::pair<QString, QString> cases[] = {
        { u"/srv/shared library/Quorvel.db"_s, u"/srv/shared library"_s },
        { u"/Quorvel.db"_s, u"/"_s },
        { u"/home/me/Library #1/Quorvel%20copy.db"_s, u"/home/me/Library #1"_s },
        { u"/home/me/Library/"_s, u"/home/me"_s },
    };
    for (const auto& [file, folder] : cases) {
        EXPECT_EQ(AppModel::makeSettingsSnapshot({}, QUrl::fromLocalFile(file)).databaseFolderPath, folder)
            << file.toStdString();
    }
}

TEST_F(SettingsSnapshotTest, AppearanceChoicesMatchTheirStoredValuesExactly)
{
    struct Case {
        std::optional<QString> text;
        SidebarAppearance sidebar;
        InterfaceFontChoice font;
        AccentColorChoice accent;
    };
    // Each text goes into all three appearance keys, so one row checks how each enum reads it.
    // Matching is case-sensitive and is not trimmed. A text that names nothing in an enum gives
    // that enum's default: cabin is a sidebar and an accent but not a font.
    const Case cases[] = {
        { std::nullopt, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        { QString(), SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        { u"cabin"_s, SidebarAppearance::cabin, InterfaceFontChoice::avenirNext, AccentColorChoice::cabin },
        { u"Fjord"_s, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        { u" pine"_s, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        { u"system"_s, SidebarAppearance::snow, InterfaceFontChoice::system, AccentColorChoice::fjord },
        { u"Georgia"_s, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        // Colour names of earlier versions.
        { u"Teal"_s, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::fjord },
        { u"Coral"_s, SidebarAppearance::snow, InterfaceFontChoice::avenirNext, AccentColorChoice::cabin },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.text));
        Settings settings;
        if (c.text) {
            for (const QString& key : { u"sidebarAppearance"_s, u"interfaceFont"_s, u"accentColor"_s })
                settings.insert(key, *c.text);
        }
        const SettingsSnapshot result = snapshot(settings);
        EXPECT_EQ(result.sidebarAppearance, c.sidebar);
        EXPECT_EQ(result.interfaceFont, c.font);
        EXPECT_EQ(result.accentColor, c.accent);
    }
}

// publishIntervalMinutes and maximumBackupFiles: whole-text 64-bit integers, kept unclamped.
struct IntegerCase {
    QString text;
    std::optional<qint64> value; // nothing: the default

    // Labels each parameterised case with its text in gtest's output.
    friend void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text.toStdString() << '"'; }
};

// Combines the fixture with gtest's parameter interface, so each IntegerCase below runs as its own
// test with its own environment.
class SettingsIntegerTest : public SettingsFixture, public testing::WithParamInterface<IntegerCase> { };

TEST_P(SettingsIntegerTest, CountsAreReadWholeAndKeptUnclamped)
{
    const IntegerCase& c = GetParam();
    const SettingsSnapshot result
        = snapshot({ { u"publishIntervalMinutes"_s, c.text }, { u"maximumBackupFiles"_s, c.text } });
    // 15 and 20 are the defaults from defaults(). A rejected text gives the default, not zero.
    EXPECT_EQ(result.publishIntervalMinutes, c.value.value_or(15));
    EXPECT_EQ(result.maximumBackupFiles, c.value.value_or(20));
}

// Accepted: an optional single + or -, then ASCII digits, with leading zeros allowed, across the
// full qint64 range. Rejected: one past the maximum, any blank before or after, a sign alone or
// doubled, a decimal point, an exponent, a hex prefix, an inner space, and non-ASCII digit
// characters.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsIntegerTest,
    testing::Values(IntegerCase { u"45"_s, 45 }, IntegerCase { u"0"_s, 0 }, IntegerCase { u"-5"_s, -5 },
        IntegerCase { u"+7"_s, 7 }, IntegerCase { u"007"_s, 7 }, IntegerCase { u"100000"_s, 100000 },
        IntegerCase { u"9223372036854775807"_s, std::numeric_limits<qint64>::max() },
        IntegerCase { u"-9223372036854775808"_s, std::numeric_limits<qint64>::min() },
        IntegerCase { u"9223372036854775808"_s, std::nullopt }, IntegerCase { u"abc"_s, std::nullopt },
        IntegerCase { QString(), std::nullopt }, IntegerCase { u" 15"_s, std::nullopt },
        IntegerCase { u"15 "_s, std::nullopt }, IntegerCase { u"15\n"_s, std::nullopt },
        IntegerCase { u"+"_s, std::nullopt }, IntegerCase { u"-"_s, std::nullopt },
        IntegerCase { u"+-3"_s, std::nullopt }, IntegerCase { u"1.5"_s, std::nullopt },
        IntegerCase { u"1e3"_s, std::nullopt }, IntegerCase { u"0x10"_s, std::nullopt },
        IntegerCase { u"1 000"_s, std::nullopt }, IntegerCase { u"\u0663"_s, std::nullopt },
        IntegerCase { u"\uFF11"_s, std::nullopt }));

// The backup interval: the day count when it is an integer, else the legacy minutes.
struct IntervalCase {
    std::optional<QString> days;
    std::optional<QString> minutes;
    int expectedDays;

    friend void PrintTo(const IntervalCase& c, std::ostream* out)
    {
        *out << "days " << shown(c.days) << ", minutes " << shown(c.minutes);
    }
};

class BackupIntervalSettingTest : public SettingsFixture, public testing::WithParamInterface<IntervalCase> { };

TEST_P(BackupIntervalSettingTest, DaysComeFromTheDayCountElseTheLegacyMinutes)
{
    const IntervalCase& c = GetParam();
    Settings settings;
    if (c.days)
        settings.insert(u"backupIntervalDays"_s, *c.days);
    if (c.minutes)
        settings.insert(u"backupIntervalMinutes"_s, *c.minutes);

    // Three readers must agree: AppModel's own helper, the snapshot built from the same map, and
    // the store's helper.
    EXPECT_EQ(AppModel::backupIntervalDays(settings), c.expectedDays);
    EXPECT_EQ(snapshot(settings).backupIntervalDays, c.expectedDays);
    // The store reads a missing setting as empty text when it decides whether a backup is due.
    EXPECT_EQ(
        LibraryStore::backupIntervalDays(c.days.value_or(QString()), c.minutes.value_or(QString())), c.expectedDays);
}

// Day counts are clamped to 1 through 365: 0 and negatives give 1, while 400 and the qint64
// maximum give 365. A day count that parses, even -3 or 0, wins over any minutes. Minutes use the
// same whole-text parsing and round up: 2881 minutes is 2 days plus 1 minute, so 3 days.
// Overflowing minutes clamp to 365, and unparsable minutes give 1.
INSTANTIATE_TEST_SUITE_P(Texts, BackupIntervalSettingTest,
    testing::Values(IntervalCase { std::nullopt, std::nullopt, 1 }, IntervalCase { u"7"_s, std::nullopt, 7 },
        IntervalCase { u"+3"_s, std::nullopt, 3 }, IntervalCase { u"0"_s, std::nullopt, 1 },
        IntervalCase { u"-3"_s, u"2880"_s, 1 }, IntervalCase { u"365"_s, std::nullopt, 365 },
        IntervalCase { u"400"_s, std::nullopt, 365 }, IntervalCase { u"9223372036854775807"_s, std::nullopt, 365 },
        IntervalCase { u"-9223372036854775808"_s, std::nullopt, 1 }, IntervalCase { u"2"_s, u"99999"_s, 2 },
        // An empty or unreadable day count falls through to the minutes.
        IntervalCase { QString(), u"2881"_s, 3 }, IntervalCase { u" 3"_s, u"1441"_s, 2 },
        IntervalCase { u"3 "_s, std::nullopt, 1 }, IntervalCase { u"abc"_s, u"2880"_s, 2 },
        IntervalCase { u"99999999999999999999"_s, u"2880"_s, 2 },
        // Minutes round up to whole days.
        IntervalCase { std::nullopt, u"1"_s, 1 }, IntervalCase { std::nullopt, u"1440"_s, 1 },
        IntervalCase { std::nullopt, u"1441"_s, 2 }, IntervalCase { std::nullopt, u"525600"_s, 365 },
        IntervalCase { std::nullopt, u"525601"_s, 365 }, IntervalCase { std::nullopt, u"9223372036854775807"_s, 365 },
        IntervalCase { std::nullopt, u"0"_s, 1 }, IntervalCase { std::nullopt, u"-100000"_s, 1 },
        IntervalCase { std::nullopt, u"abc"_s, 1 }, IntervalCase { QString(), QString(), 1 },
        IntervalCase { std::nullopt, u" 2881"_s, 1 }));

// The four "on unless 0" switches and the one "off unless 1" switch, all given the same text.
struct SwitchCase {
    std::optional<QString> text;
    bool onUnlessZero;
    bool offUnlessOne;

    friend void PrintTo(const SwitchCase& c, std::ostream* out) { *out << shown(c.text); }
};

class SettingsSwitchTest : public SettingsFixture, public testing::WithParamInterface<SwitchCase> { };

// The four default-on switches are those expected to equal onUnlessZero; automaticPublishing is
// the one expected to equal offUnlessOne.
TEST_P(SettingsSwitchTest, OnlyTheExactDigitFlipsASwitch)
{
    const SwitchCase& c = GetParam();
    Settings settings;
    if (c.text) {
        for (const QString& key : { u"showBooksSection"_s, u"showAudioSection"_s, u"automaticGoodreadsSync"_s,
                 u"automaticAudibleSync"_s, u"automaticPublishing"_s })
            settings.insert(key, *c.text);
    }
    const SettingsSnapshot result = snapshot(settings);
    EXPECT_EQ(result.showBooksSection, c.onUnlessZero);
    EXPECT_EQ(result.showAudioSection, c.onUnlessZero);
    EXPECT_EQ(result.automaticGoodreadsSync, c.onUnlessZero);
    EXPECT_EQ(result.automaticAudibleSync, c.onUnlessZero);
    EXPECT_EQ(result.automaticPublishing, c.offUnlessOne);
}

// Only the exact texts 0 and 1 count. "0" turns off the four default-on switches and leaves
// publishing off. "1" turns publishing on. Anything else, including blanks, 00, 01, true and
// false, leaves every switch at its default.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsSwitchTest,
    testing::Values(SwitchCase { std::nullopt, true, false }, SwitchCase { u"0"_s, false, false },
        SwitchCase { u"1"_s, true, true }, SwitchCase { QString(), true, false },
        SwitchCase { u"false"_s, true, false }, SwitchCase { u"true"_s, true, false },
        SwitchCase { u" 0"_s, true, false }, SwitchCase { u"1 "_s, true, false }, SwitchCase { u"00"_s, true, false },
        SwitchCase { u"01"_s, true, false }));

// The custom accent colour: three numbers read in the C locale, each made safe.
struct ColourCase {
    std::optional<QString> red;
    std::optional<QString> green;
    std::optional<QString> blue;
    std::optional<QString> uses;
    std::optional<CustomAccentColor> colour;
    bool usesCustom;

    friend void PrintTo(const ColourCase& c, std::ostream* out)
    {
        *out << shown(c.red) << ' ' << shown(c.green) << ' ' << shown(c.blue) << ", uses " << shown(c.uses);
    }
};

class CustomAccentSettingTest : public SettingsFixture, public testing::WithParamInterface<ColourCase> { };

TEST_P(CustomAccentSettingTest, TheColourNeedsThreeNumbersAndTheFlagNeedsTheColour)
{
    const ColourCase& c = GetParam();
    Settings settings;
    // Absent parts are not inserted at all, so a missing key and a present empty value are
    // separate cases.
    const std::pair<QString, std::optional<QString>> entries[]
        = { { u"customAccentRed"_s, c.red }, { u"customAccentGreen"_s, c.green }, { u"customAccentBlue"_s, c.blue },
              { u"usesCustomAccentColor"_s, c.uses } };
    for (const auto& [key, text] : entries) {
        if (text)
            settings.insert(key, *text);
    }
    const SettingsSnapshot result = snapshot(settings);
    // The colour is present only when all three components parse. The flag is true only when that
    // colour is present and the stored switch is exactly "1".
    EXPECT_EQ(result.customAccentColor, c.colour);
    EXPECT_EQ(result.usesCustomAccentColor, c.usesCustom);
}

// The switch text that asks for the custom colour, shared by most rows below.
const std::optional<QString> on = u"1"_s;

// Any value that is not finite becomes 0: nan, inf, -inf and the overflowing 1e999 all do. Finite
// values are clamped into 0 through 1, so 1.5 becomes 1 and -0.2 becomes 0. A leading + or dot,
// hex floats such as 0x1p-2 (0.25), exponents and a trailing dot are all accepted. A comma decimal
// fails, because parsing uses the C locale.
INSTANTIATE_TEST_SUITE_P(Texts, CustomAccentSettingTest,
    testing::Values(ColourCase { u"1"_s, u"0"_s, u"0.5"_s, on, CustomAccentColor(1, 0, 0.5), true },
        ColourCase { u"1.5"_s, u"-0.2"_s, u"nan"_s, on, CustomAccentColor(1, 0, 0), true },
        ColourCase { u"inf"_s, u"-inf"_s, u"1e999"_s, on, CustomAccentColor(0, 0, 0), true },
        ColourCase { u"+0.25"_s, u".5"_s, u"0x1p-2"_s, on, CustomAccentColor(0.25, 0.5, 0.25), true },
        ColourCase { u"5e-1"_s, u"0.50"_s, u"1."_s, on, CustomAccentColor(0.5, 0.5, 1), true },
        // The switch alone decides nothing.
        ColourCase { u"0.5"_s, u"0.5"_s, u"0.5"_s, std::nullopt, CustomAccentColor(0.5, 0.5, 0.5), false },
        ColourCase { u"0.5"_s, u"0.5"_s, u"0.5"_s, u"true"_s, CustomAccentColor(0.5, 0.5, 0.5), false },
        ColourCase { u"0.5"_s, u"0.5"_s, std::nullopt, on, std::nullopt, false },
        ColourCase { std::nullopt, u"0.5"_s, u"0.5"_s, on, std::nullopt, false },
        // A component that is not a number from its first character to its last leaves the colour out.
        ColourCase { u"abc"_s, u"0.5"_s, u"0.5"_s, on, std::nullopt, false },
        ColourCase { u"0.5"_s, QString(), u"0.5"_s, on, std::nullopt, false },
        ColourCase { u"0.5"_s, u"0.5"_s, u" 0.5"_s, on, std::nullopt, false },
        ColourCase { u"0.5 "_s, u"0.5"_s, u"0.5"_s, on, std::nullopt, false },
        ColourCase { u"0,5"_s, u"0.5"_s, u"0.5"_s, on, std::nullopt, false },
        ColourCase { u"0.5"_s, u"0.5x"_s, u"0.5"_s, on, std::nullopt, false }));

}
