/*
 * Checks the value behaviour of the record types. It covers AppNotice identity and equality built
 * from kind, title and message, and the three states of AudibleAppAvailability with the detail
 * text each one gives. It also checks that SettingsSnapshot equality depends on whether a custom
 * accent colour is present.
 */
#include "app_records.h"

#include <gtest/gtest.h>

namespace {

TEST(AppRecordsTest, NoticeIdentityCarriesKindTitleAndMessage)
{
    const AppNotice information = AppNotice::information("Saved", "Done");
    const AppNotice error = AppNotice::error("Saved", "Done");
    // The id joins a kind word, the title and the message with hyphens, so the same texts with
    // another kind give another id.
    EXPECT_EQ(information.id(), "info-Saved-Done");
    EXPECT_EQ(error.id(), "error-Saved-Done");
    EXPECT_NE(information, error);
    EXPECT_EQ(information, AppNotice::information("Saved", "Done"));
}

TEST(AppRecordsTest, AudibleAvailabilityDetailsFollowTheState)
{
    const QUrl app = QUrl::fromLocalFile("/Applications/Audible.app");
    const AudibleAppAvailability withLibrary
        = AudibleAppAvailability::installed(app, QUrl::fromLocalFile("/home/reader/Library/library.sqlite"));
    const AudibleAppAvailability withoutLibrary = AudibleAppAvailability::installed(app, std::nullopt);
    const AudibleAppAvailability absent = AudibleAppAvailability::notInstalled();

    EXPECT_NE(withLibrary, withoutLibrary);
    EXPECT_NE(withoutLibrary, absent);
    // An installed value with an empty app URL still differs from the not-installed one, so the
    // state itself takes part in the comparison.
    EXPECT_NE(AudibleAppAvailability::installed(QUrl(), std::nullopt), absent);
    EXPECT_TRUE(withoutLibrary.isInstalled());
    EXPECT_FALSE(absent.isInstalled());

    EXPECT_EQ(absent.detail(),
        "Audible is not installed. Install the Audible app from the Mac App Store to sync audio titles.");
    EXPECT_EQ(withoutLibrary.detail(),
        "Audible is installed. Open it and sign in, then grant Quorvel access to the local library.");
    EXPECT_EQ(withLibrary.detail(), "Audible is installed and its local library is available.");
}

TEST(AppRecordsTest, SettingsDifferingOnlyInCustomColourPresenceAreNotEqual)
{
    SettingsSnapshot plain {};
    plain.goodreadsUserID = "12345";
    plain.accentColor = AccentColorChoice::pine;
    SettingsSnapshot custom = plain;
    // Black, with all components zero, makes presence the only difference; resetting the optional
    // brings equality back.
    custom.customAccentColor = CustomAccentColor(0, 0, 0);
    EXPECT_NE(plain, custom);
    custom.customAccentColor.reset();
    EXPECT_EQ(plain, custom);
}

}
