/*
 * Checks that a window following an AppModel takes its theme from the model's accent settings. The
 * fixture builds a real model over a freshly prepared library store. The test counts theme change
 * events on a child label while it drives accent previews, which shows when refreshes are sent and
 * that several previews in one event-loop turn merge into one.
 */
#include "theme.h"

#include "app_model.h"
#include "library_store.h"
#include "library_store_actor.h"

#include "manual_model_clock.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the theme changes a widget receives.
class ThemeChangeCounter final : public QObject {
public:
    int count = 0;
    // Counts only theme change events, and returning false lets every event still reach the
    // watched object.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == ThemeChangeEvent::eventType())
            ++count;
        return false;
    }
};

// A real model over a prepared library in the test's folder.
class ThemeFollowsModelTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(QStringLiteral("library")));
        library->prepare(false);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // The availability callback ignores its arguments and always reports not installed, so the
        // model never depends on the machine running the test.
        m_model = std::make_unique<AppModel>(*m_store,
            AppModel::Environment { .launchCacheDirectory = path(QStringLiteral("cache")), .clock = &m_clock,
                .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
        // Blocks until the first reload finishes, so each test starts from a loaded model.
        waitForTask(m_model->reload());
    }

    void TearDown() override
    {
        // Resets in reverse of SetUp: first the model built over the store, then the store, then
        // the folder.
        m_model.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    // Declared first, so by member order it is destroyed after the store and the model that were
    // given its address.
    ManualModelClock m_clock;
    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
};

}

TEST_F(ThemeFollowsModelTest, AccentComponentsComeFromTheSettings)
{
    QWidget window;
    auto* label = new QLabel(&window);
    ThemeChangeCounter counter;
    label->installEventFilter(&counter);
    // Following applies the model's current theme at once, which is the default here, and that
    // sends the first event.
    followModelTheme(&window, *m_model);
    EXPECT_EQ(Theme::of(label), Theme());
    EXPECT_EQ(counter.count, 1);

    // Several changes in one turn give one refresh, with the last values.
    m_model->previewAccentAppearance(AccentColorChoice::pine, false, CustomAccentColor(0.5, 0.5, 0.5));
    m_model->previewAccentAppearance(AccentColorChoice::fjord, true, CustomAccentColor(0.82, 0.82, 0.82));
    EXPECT_EQ(counter.count, 1);
    QCoreApplication::processEvents();
    // Only processing events runs the deferred refresh, and both previews land in this single
    // event.
    EXPECT_EQ(counter.count, 2);

    // The stored components as they are: exactly 0.82 keeps the accent.
    const Theme theme = Theme::of(label);
    EXPECT_EQ(theme.rgb(), CustomAccentColor(0.82, 0.82, 0.82));
    EXPECT_EQ(theme.readableAccent(), theme.accent());
    EXPECT_EQ(theme, Theme::forModel(*m_model));

    // Following again replaces the earlier follower rather than adding one.
    followModelTheme(&window, *m_model);
    // A second follow applies at once for one more event, and the next preview then yields only
    // one event, so the first follower no longer reacts.
    EXPECT_EQ(counter.count, 3);
    m_model->previewAccentAppearance(AccentColorChoice::snow, false, CustomAccentColor(0.82, 0.82, 0.82));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count, 4);
    // Snow is stored with a custom colour that is not in use, and snow is too light to read, so
    // the readable accent falls back to the ink colour.
    EXPECT_EQ(Theme::of(label).readableAccent(), quorvelInk());
}
