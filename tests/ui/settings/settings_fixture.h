#pragma once

#include "app_model.h"
#include "library_store.h"
#include "library_store_actor.h"

#include "event_waits.h"
#include "manual_model_clock.h"
#include "model_hooks.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>

// A model over a real library in the test's own support folder (the program's default place),
// with scripted folder panels, a recorded opener, a hand-moved clock and a chosen Audible state.
class SettingsFixture : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(std::nullopt);
        library->prepare(false);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
    }

    void TearDown() override
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        settle();
        // The loops and jobs a save restarts end with the model's own shutdown.
        if (m_model) {
            EXPECT_TRUE(finishWithin(m_model->shutdown()));
        }
        settle();
        m_model.reset();
        // An accent save still pausing on the hand-moved clock ends now, finding no model.
        clock.advance(std::chrono::hours(1));
        m_store.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        TempEnvironmentTest::TearDown();
    }

    AppModel& model()
    {
        if (!m_model) {
            AppModel::Environment environment { .launchCacheDirectory = path(QStringLiteral("cache")),
                .clock = &clock,
                .audibleAvailability = [this](const auto&, const auto&) { return availability; } };
            hooks.install(environment);
            environment.chooseFolder = [this, scripted = environment.chooseFolder](const FolderPanelRequest& request) {
                if (whileFolderPanelOpen)
                    whileFolderPanelOpen();
                return scripted(request);
            };
            m_model = std::make_unique<AppModel>(*m_store, std::move(environment));
            waitForTask(m_model->reload());
        }
        return *m_model;
    }

    LibraryStoreActor& store() { return *m_store; }

    QMap<QString, QString> stored()
    {
        return m_store->run([](LibraryStore& library) { return library.settings(); }).result();
    }

    void storeSetting(const QString& key, const QString& value)
    {
        m_store->run([key, value](LibraryStore& library) { library.setSetting(key, value); }).waitForFinished();
    }

    QString supportFolder() const { return path(QStringLiteral("data/Quorvel")); }

    // Lets finished store work and launch-cache writes hand back to the main thread.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            if (m_model)
                m_model->waitForLaunchCacheWrites();
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    ManualModelClock clock;
    ModelHooks hooks;
    AudibleAppAvailability availability = AudibleAppAvailability::notInstalled();
    // Runs inside each folder panel before it answers, as anything can while the real panel waits.
    std::function<void()> whileFolderPanelOpen;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
};
