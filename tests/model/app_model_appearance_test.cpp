/*
 * Tests AppModel's appearance settings. Previews change the shown settings and the launch cache
 * but not the database. Saves show the choice at once and write it through LibraryStoreActor. A
 * refused save shows an error notice and restores the stored appearance. The fixture seeds the
 * settings table through a separate SQLiteDatabase connection before the actor takes the store,
 * and shown builds the model and reloads it. settle drains launch-cache writes, so
 * cachedPreferences reads what the model last asked to save.
 */
#include "app_model.h"

#include "launch_cache.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include "manual_model_clock.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Every appearance error notice must carry this title.
const QString failureTitle = u"Appearance Could Not Be Saved"_s;

// A model over a prepared library whose settings table stores the pine accent and the fjord
// sidebar, shown after one reload. The thread pool runs one task at a time here, so launch-cache
// saves land in the order they were asked for.
class AppModelAppearanceTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Saves the pool size, which TearDown restores after the last settle.
        m_poolThreads = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        m_databasePath = library->databaseLocation();
        // The writer is a separate connection to the same database file. The rows it writes set
        // the starting appearance.
        writer()->execute(u"INSERT INTO settings (key, value) VALUES ('accentColor', 'pine'), "
                         "('sidebarAppearance', 'fjord'), ('usesCustomAccentColor', '0')"_s);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
    }

    void TearDown() override
    {
        // The model is destroyed first because it refers to *m_store. settle then lets queued
        // cache writes finish before the pool size is restored and the folder is removed.
        m_model.reset();
        m_store.reset();
        settle();
        QThreadPool::globalInstance()->setMaxThreadCount(m_poolThreads);
        TempEnvironmentTest::TearDown();
    }

    AppModel& shown()
    {
        // Each call replaces the previous model. Audible is always reported as not installed, so
        // that check cannot vary.
        m_model = std::make_unique<AppModel>(*m_store,
            AppModel::Environment { .launchCacheDirectory = path(u"cache"_s), .clock = &clock,
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        waitForTask(m_model->reload());
        // settle also finishes the cache write started by the reload.
        settle();
        return *m_model;
    }

    std::unique_ptr<SQLiteDatabase> writer() { return std::make_unique<SQLiteDatabase>(m_databasePath, false); }

    QMap<QString, QString> storedSettings()
    {
        // Runs on the store's actor and blocks on result(), so the value reflects everything the
        // store has written so far.
        return m_store->run([](LibraryStore& store) { return store.settings(); }).result();
    }

    // Lets pending launch-cache saves finish and their continuations run.
    void settle()
    {
        // Each round waits for the model's cache writes and the pool, then runs events. A
        // continuation run in one round can queue another save, which the next round drains.
        for (int round = 0; round < 3; ++round) {
            if (m_model)
                m_model->waitForLaunchCacheWrites();
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    QuorvelLaunchPreferences cachedPreferences()
    {
        settle();
        return QuorvelLaunchCache(path(u"cache"_s)).readPreferences().value();
    }

    ManualModelClock clock;

private:
    int m_poolThreads = 0;
    QString m_databasePath;
    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
};

// ---- Preview ------------------------------------------------------------------------------------

class AppModelAppearancePreviewTest : public AppModelAppearanceTest, public ::testing::WithParamInterface<bool> { };

TEST_P(AppModelAppearancePreviewTest, ShowsAndCachesTheAccentWithoutStoringIt)
{
    // true previews the custom colour and false previews the palette accent. Both use the same
    // components.
    const bool usesCustom = GetParam();
    AppModel& model = shown();
    const QMap<QString, QString> before = storedSettings();
    int published = 0;
    // Counts settingsChanged, which the preview must emit exactly once.
    QObject::connect(&model, &AppModel::settingsChanged, [&] { ++published; });
    const CustomAccentColor custom(0.25, 0.5, 0.75);

    model.previewAccentAppearance(AccentColorChoice::cabin, usesCustom, custom);

    EXPECT_EQ(published, 1);
    EXPECT_EQ(model.settings().accentColor, AccentColorChoice::cabin);
    EXPECT_EQ(model.settings().usesCustomAccentColor, usesCustom);
    EXPECT_EQ(model.settings().customAccentColor, custom);
    EXPECT_EQ(model.settings().sidebarAppearance, SidebarAppearance::fjord);
    // With the flag on, the accent is the custom components as an RGB colour. Otherwise it is
    // cabin's palette colour, even though custom is still kept in the settings.
    const QColor expected = usesCustom ? QColor::fromRgbF(0.25f, 0.5f, 0.75f) : AccentColorChoice(AccentColorChoice::cabin).color();
    EXPECT_EQ(model.accentColor(), expected);
    EXPECT_EQ(model.accentColor().alphaF(), 1.0f);

    const QuorvelLaunchPreferences cached = cachedPreferences();
    EXPECT_EQ(cached.accentColor, AccentColorChoice::cabin);
    EXPECT_EQ(cached.usesCustomAccentColor, usesCustom);
    EXPECT_EQ(cached.customAccentColor, custom);
    EXPECT_EQ(cached.sidebarAppearance, SidebarAppearance::fjord);
    // The preview must leave the database exactly as it was.
    EXPECT_EQ(storedSettings(), before);
}

// Names the runs Custom and Palette instead of 1 and 0.
INSTANTIATE_TEST_SUITE_P(AppModelAppearance, AppModelAppearancePreviewTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? std::string("Custom") : std::string("Palette"); });

TEST_F(AppModelAppearanceTest, StoredCustomColourIsShownOnlyWhileTheFlagIsOn)
{
    AppModel& model = shown();
    // usesCustomAccentColor is stored as '0', so the stored pine accent is shown.
    EXPECT_EQ(model.accentColor(), AccentColorChoice(AccentColorChoice::pine).color());

    model.previewAccentAppearance(AccentColorChoice::snow, true, CustomAccentColor(1, 0, 0));
    EXPECT_EQ(model.accentColor(), QColor::fromRgbF(1, 0, 0));
    // The custom accent must stay an RGB colour.
    EXPECT_EQ(model.accentColor().spec(), QColor::Rgb);

    model.previewAccentAppearance(AccentColorChoice::snow, false, CustomAccentColor(1, 0, 0));
    EXPECT_EQ(model.accentColor(), AccentColorChoice(AccentColorChoice::snow).color());
}

// ---- Saving the accent --------------------------------------------------------------------------

struct AccentCase final {
    const char* name;
    AccentColorChoice accent;
    bool usesCustom;
    double red, green, blue;
    // The texts stored under accentColor, usesCustomAccentColor and the three components.
    QStringList stored;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const AccentCase& row, std::ostream* out) { *out << row.name; }

class AppModelAppearanceAccentSaveTest : public AppModelAppearanceTest,
                                         public ::testing::WithParamInterface<AccentCase> { };

TEST_P(AppModelAppearanceAccentSaveTest, StoresTextsThatReloadToTheSameAccent)
{
    const AccentCase& row = GetParam();
    AppModel& model = shown();
    // Written behind the model's back: a reload would show it.
    writer()->execute(u"INSERT INTO settings (key, value) VALUES ('goodreadsUserId', 'behind')"_s);
    const CustomAccentColor custom(row.red, row.green, row.blue);

    QCoro::Task<> saving = model.saveAccentAppearance(row.accent, row.usesCustom, custom);
    // The screens show the choice before the store has written it.
    EXPECT_EQ(model.settings().accentColor, row.accent);
    EXPECT_EQ(model.settings().customAccentColor, custom);
    waitForTask(std::move(saving));

    const QMap<QString, QString> stored = storedSettings();
    // Read in the same order as AccentCase::stored: accent, flag, red, green, blue.
    EXPECT_EQ(QStringList({ stored.value(u"accentColor"_s), stored.value(u"usesCustomAccentColor"_s),
                  stored.value(u"customAccentRed"_s), stored.value(u"customAccentGreen"_s),
                  stored.value(u"customAccentBlue"_s) }),
        row.stored);
    EXPECT_EQ(stored.value(u"sidebarAppearance"_s), u"fjord"_s);
    EXPECT_FALSE(model.notice().has_value());
    // goodreadsUserID stays empty, so the model did not reload after the save.
    EXPECT_TRUE(model.settings().goodreadsUserID.isEmpty()) << "a successful save does not reload";

    const SettingsSnapshot previewed = model.settings();
    // Reloading from the database must give back the same accent, flag and components.
    waitForTask(model.reload());
    EXPECT_EQ(model.settings().accentColor, previewed.accentColor);
    EXPECT_EQ(model.settings().usesCustomAccentColor, previewed.usesCustomAccentColor);
    ASSERT_TRUE(model.settings().customAccentColor.has_value());
    EXPECT_EQ(model.settings().customAccentColor->red(), custom.red());
    EXPECT_EQ(model.settings().customAccentColor->green(), custom.green());
    EXPECT_EQ(model.settings().customAccentColor->blue(), custom.blue());
}

// Each row pairs the values with the exact texts stored. For example, 1 is stored as "1.0" and
// 1e-5 as "1e-05". The last row's 5e-324 and 0.9999999999999999 must come back unchanged. The
// palette row shows the custom components are still stored when the flag is off.
INSTANTIATE_TEST_SUITE_P(AppModelAppearance, AppModelAppearanceAccentSaveTest,
    ::testing::Values(
        AccentCase { "CustomRedOrange", AccentColorChoice::cabin, true, 1, 0.5, 0,
            { u"cabin"_s, u"1"_s, u"1.0"_s, u"0.5"_s, u"0.0"_s } },
        AccentCase { "PaletteKeepsTheColour", AccentColorChoice::snow, false, 0.1, 1.0 / 3, 66 / 255.0,
            { u"snow"_s, u"0"_s, u"0.1"_s, u"0.3333333333333333"_s, u"0.25882352941176473"_s } },
        AccentCase { "TinyAndNearOne", AccentColorChoice::fjord, true, 1e-5, 5e-324, 0.9999999999999999,
            { u"fjord"_s, u"1"_s, u"1e-05"_s, u"5e-324"_s, u"0.9999999999999999"_s } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Saving the sidebar -------------------------------------------------------------------------

TEST_F(AppModelAppearanceTest, SidebarSaveStoresOnlyItsKeyAndCachesTheAppearance)
{
    AppModel& model = shown();
    model.previewAccentAppearance(AccentColorChoice::cabin, true, CustomAccentColor(0.2, 0.4, 0.6));
    // Taken after the preview, so it still holds the stored accent. Only the sidebar key may
    // differ after the save.
    QMap<QString, QString> expected = storedSettings();
    expected.insert(u"sidebarAppearance"_s, u"glass"_s);

    QCoro::Task<> saving = model.saveSidebarAppearance(SidebarAppearance::glass);
    // The new sidebar shows before the save finishes.
    EXPECT_EQ(model.settings().sidebarAppearance, SidebarAppearance::glass);
    waitForTask(std::move(saving));

    EXPECT_EQ(storedSettings(), expected);
    EXPECT_FALSE(model.notice().has_value());
    const QuorvelLaunchPreferences cached = cachedPreferences();
    EXPECT_EQ(cached.sidebarAppearance, SidebarAppearance::glass);
    // The unsaved preview stays on screen and in the cache.
    EXPECT_EQ(cached.accentColor, AccentColorChoice::cabin);
    // The sidebar save must not store the previewed accent, nor undo it on screen.
    EXPECT_EQ(model.settings().accentColor, AccentColorChoice::cabin);
}

// ---- Failures -----------------------------------------------------------------------------------

struct FailureCase final {
    const char* name;
    std::function<QCoro::Task<>(AppModel&)> save;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class AppModelAppearanceFailureTest : public AppModelAppearanceTest,
                                      public ::testing::WithParamInterface<FailureCase> { };

TEST_P(AppModelAppearanceFailureTest, RefusedWriteShowsNoticeAndRestoresTheStoredAppearance)
{
    AppModel& model = shown();
    // The appearance that was stored and shown before the refused save.
    const SettingsSnapshot storedSnapshot = model.settings();
    // Refuses the last key of the accent transaction and the sidebar key.
    writer()->executeScript(u"CREATE TRIGGER refuse_appearance BEFORE INSERT ON settings"
                            " WHEN NEW.key IN ('usesCustomAccentColor', 'sidebarAppearance')"
                            " BEGIN SELECT RAISE(ABORT, 'appearance refused'); END"_s);
    const QMap<QString, QString> before = storedSettings();

    // The save must not throw: the failure shows up only as a notice.
    waitForTask(GetParam().save(model));

    ASSERT_TRUE(model.notice().has_value());
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::error);
    EXPECT_EQ(model.notice()->title, failureTitle);
    EXPECT_TRUE(model.notice()->message.contains(u"appearance refused"_s)) << model.notice()->message.toStdString();
    // usesCustomAccentColor is refused, so the accent keys written before it in the same save are
    // rolled back too.
    EXPECT_EQ(storedSettings(), before) << "nothing of a refused save is kept";
    EXPECT_EQ(model.settings(), storedSnapshot);
    // The stored custom flag is off, so pine is shown again, and the cache also returns to pine
    // and fjord.
    EXPECT_EQ(model.accentColor(), AccentColorChoice(AccentColorChoice::pine).color());
    const QuorvelLaunchPreferences cached = cachedPreferences();
    EXPECT_EQ(cached.accentColor, AccentColorChoice::pine);
    EXPECT_FALSE(cached.usesCustomAccentColor);
    EXPECT_EQ(cached.sidebarAppearance, SidebarAppearance::fjord);
}

// One case per save path: the accent save fails on its flag key and the sidebar save on its own
// key.
INSTANTIATE_TEST_SUITE_P(AppModelAppearance, AppModelAppearanceFailureTest,
    ::testing::Values(FailureCase { "Accent",
                          [](AppModel& model) {
                              return model.saveAccentAppearance(
                                  AccentColorChoice::cabin, true, CustomAccentColor(1, 0, 0));
                          } },
        FailureCase { "Sidebar", [](AppModel& model) { return model.saveSidebarAppearance(SidebarAppearance::glass); } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelAppearanceTest, FailedReloadAfterARefusedSaveIsSwallowed)
{
    AppModel& model = shown();
    // After shutdown the store cannot serve the save or the reload that follows its failure.
    waitForTask(model.shutdown());

    // The reload failure must not escape the save either.
    EXPECT_NO_THROW(waitForTask(model.saveSidebarAppearance(SidebarAppearance::glass)));

    ASSERT_TRUE(model.notice().has_value());
    EXPECT_EQ(model.notice()->title, failureTitle);
    EXPECT_FALSE(model.notice()->message.isEmpty());
    // With no reload to restore it, the choice stays on screen.
    EXPECT_EQ(model.settings().sidebarAppearance, SidebarAppearance::glass);
}

}
