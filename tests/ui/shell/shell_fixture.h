#pragma once

#include "app_log.h"
#include "audible_catalog_search.h"
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "event_waits.h"
#include "fake_http_server.h"
#include "goodreads_sync.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "manual_model_clock.h"
#include "model_hooks.h"
#include "publishing_service.h"
#include "quorvel_app_delegate.h"
#include "quorvel_application.h"
#include "quorvel_commands.h"
#include "service_endpoint.h"
#include "temp_environment.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

// A whole application (store, model, windows, menus) on a temporary library, with the desktop's
// dialogs and opener replaced by recorders, the model on a hand-moved clock and every service on
// the local fake server.
class ShellTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        ASSERT_TRUE(QDir().mkpath(QDir::tempPath()));
        QuorvelApplication::applyLightAppearance();
        for (ServiceEndpoint* endpoint : { &GoodreadsService::endpoint(), &PublishingService::netlifyEndpoint(),
                 &CoverFinder::appleBooksEndpoint(), &BookCatalogService::searchEndpoint(),
                 &BookCatalogService::coversEndpoint(), &AudibleService::catalogEndpoint() })
            m_overrides.push_back(std::make_unique<ServiceEndpoint::Override>(endpoint->overrideBase(server.baseUrl())));
    }

    void TearDown() override
    {
        storeGate.open();
        server.release();
        // The model's loops and jobs end with its shutdown, before the store goes.
        if (app && !app->delegate().terminationInProgress()) {
            EXPECT_TRUE(finishWithin(app->model().shutdown()));
        }
        if (app)
            app->model().waitForLaunchCacheWrites();
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        app.reset();
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        AppLog::shared().waitUntilWritten();
        m_overrides.clear();
        TempEnvironmentTest::TearDown();
    }

    AppModel::Environment environment()
    {
        AppModel::Environment made {
            .launchCacheDirectory = path(u"support"_s),
            .clock = &clock,
            .audibleAvailability = [](const std::optional<QString>&, const std::optional<QString>&) {
                return AudibleAppAvailability::notInstalled();
            },
        };
        hooks.install(made);
        const QString defaults = path(u"defaults.ini"_s);
        made.userDefaults = [defaults] { return std::make_unique<QSettings>(defaults, QSettings::IniFormat); };
        made.updateConfiguration = QuorvelUpdateService::Configuration {
            server.url("/quorvel/version.json").toString(), u"1.0"_s, u"1"_s };
        return made;
    }

    // The application with its windows, not yet started.
    QuorvelApplication& makeApp()
    {
        auto store = std::make_unique<LibraryStore>(path(u"library"_s));
        if (setUpStore)
            setUpStore(*store);
        app = std::make_unique<QuorvelApplication>(std::move(store), environment());
        // The real exit would end the test run: the request is recorded instead.
        app->delegate().setTerminate([this] { ++terminations; });
        return *app;
    }

    // The application with its main window shown and start-up finished.
    QuorvelApplication& startedApp(const QMap<QString, QString>& settings = {})
    {
        onStore([settings](LibraryStore& store) {
            store.prepare(false);
            store.setSettings(settings);
            store.shutdown();
        });
        QuorvelApplication& made = makeApp();
        made.showMainWindow();
        EXPECT_TRUE(eventually([&made] { return made.model().isReady(); }));
        return made;
    }

    // Runs an operation on a store of the test's library of its own (before the app opens it).
    template <class Operation> void onStore(Operation operation)
    {
        LibraryStore store(path(u"library"_s));
        operation(store);
    }

    AppModel& model() { return app->model(); }

    // The started application's main window, shown and active, on a tab when one is given.
    QMainWindow* activeMainWindow(std::optional<LibraryTab> tab = std::nullopt)
    {
        QMainWindow* window = startedApp().mainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, faultDeadlineMs));
        if (tab)
            model().setSelectedTab(*tab);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
        QCoreApplication::processEvents();
        return window;
    }

    // As a person opens it: the main window's View menu by a click on its title, then one of its
    // submenus by keys. False when either did not show.
    bool openViewSubmenu(QMenu* submenu)
    {
        QMenuBar* bar = app->mainWindow()->menuBar();
        QMenu* view = app->mainCommands()->viewMenu();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view->menuAction()).center());
        if (!QTest::qWaitFor([&] { return view->isVisible(); }, faultDeadlineMs))
            return false;
        for (int step = 0; step < 8 && view->activeAction() != submenu->menuAction(); ++step)
            QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Right);
        return QTest::qWaitFor([&] { return submenu->isVisible(); }, faultDeadlineMs);
    }

    // A menu's item by its title, mnemonic marks aside; null when there is none.
    static QAction* menuItem(const QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions()) {
            if (action->text().remove(u'&') == title)
                return action;
        }
        return nullptr;
    }

    // The book as the library holds it now; none when it holds no such book.
    std::optional<Book> storedBook(qint64 id)
    {
        const QList<Book> stored = model().store().run([](LibraryStore& store) { return store.books(); }).result();
        for (const Book& book : stored) {
            if (book.id == id)
                return book;
        }
        return std::nullopt;
    }

    // Keeps the application's store busy until storeGate opens.
    void holdStore()
    {
        (void)app->model().store().run([wait = storeGate.waiter()](LibraryStore&) { wait(); });
    }

    // Runs on the application's store before it is handed over (its lease settings, say); nothing by default.
    std::function<void(LibraryStore&)> setUpStore;
    FakeHttpServer server;
    ManualModelClock clock;
    ModelHooks hooks;
    Gate storeGate;
    std::unique_ptr<QuorvelApplication> app;
    int terminations = 0;

private:
    std::vector<std::unique_ptr<ServiceEndpoint::Override>> m_overrides;
};
