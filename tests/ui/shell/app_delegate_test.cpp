/*
 * Drives the Quorvel application through its delegate to check how quitting, window closing, later
 * starts and alerts behave. Most fixture tests build the application, then swap the delegate's
 * terminate hook for one that counts calls and snapshots the session file and library lock at that
 * moment. Then they send a quit by one route and compare the counts and snapshots. holdStore keeps
 * a shutdown from finishing until storeGate is opened, so a test can send a second request, an
 * activation or a later start while termination is in progress. Window naming rules,
 * single-instance hand-over, the icon resource and alert placement are checked by their own small
 * cases.
 */
#include "quit_signal_notifier.h"
#include "quorvel_app_delegate.h"
#include "help_commands.h"
#include "quorvel_commands.h"
#include "shell_fixture.h"
#include "single_instance.h"
#include "sqlite_database.h"

#include <QAbstractButton>
#include <QAction>
#include <QColorDialog>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

class AppDelegateTest : public ShellTest {
protected:
    // Returns false when the session file is missing or cannot be opened, and also when it is not
    // a JSON object, since a missing "clean" value converts to false.
    bool runIsClean() const
    {
        QFile file(path(u"support/Session State.json"_s));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return QJsonDocument::fromJson(file.readAll()).object().value(u"clean"_s).toBool();
    }
    // The lock is a directory, and QDir::exists is true only for a directory, so a plain file at
    // that path would not count as a held lease.
    bool leaseHeld() const { return QDir(path(u"library/.Quorvel Locks/Quorvel Library.lock"_s)).exists(); }

    // Records, at the moment the application would end, whether the shutdown had finished.
    void recordEnd()
    {
        // The hook counts and records but ends nothing, so the test keeps running after the quit.
        // Taking the snapshots inside the hook shows the state at the moment of ending, not after
        // it.
        app->delegate().setTerminate([this] {
            ++terminations;
            cleanAtEnd = runIsClean();
            leaseHeldAtEnd = leaseHeld();
        });
    }

    // Both defaults are the opposite of what the tests expect, so an end that never reaches the
    // hook fails those checks.
    bool cleanAtEnd = false;
    bool leaseHeldAtEnd = true;
};

// makeApp attaches no model, so a quit calls terminate at once, marks no termination in progress
// and never writes the session file.
TEST_F(AppDelegateTest, QuitBeforeTheModelIsAttachedEndsAtOnceWithoutShutdown)
{
    QuorvelApplication& quorvel = makeApp();
    quorvel.requestQuit();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(quorvel.delegate().terminationInProgress());
    EXPECT_FALSE(QFile::exists(path(u"support/Session State.json"_s)));
}

// The menu's Quit; its key pressed in Settings, opened from the main window; the signals.
enum class QuitRoute { menu, settingsKey, sigterm, sigint };

class QuitRequests : public AppDelegateTest, public ::testing::WithParamInterface<QuitRoute> { };

TEST_P(QuitRequests, TwoQuickRequestsGiveOneShutdownAndTheEndComesAfterIt)
{
    // The lease is checked before the quit, so the later leaseHeldAtEnd check shows that the
    // shutdown itself released it.
    QuorvelApplication& quorvel = startedApp();
    ASSERT_TRUE(leaseHeld());
    recordEnd();
    // The notifier turns the raised signals into quitRequested, which is wired to requestQuit so
    // the signal routes join the same path as the menu.
    QuitSignalNotifier notifier;
    ASSERT_TRUE(notifier.isActive());
    QObject::connect(&notifier, &QuitSignalNotifier::quitRequested, &quorvel, &QuorvelApplication::requestQuit);
    // Quit is taken as the last action of the application menu, and the text check catches a menu
    // whose last entry is something else.
    QAction* quit = quorvel.mainCommands()->applicationMenu()->actions().constLast();
    ASSERT_EQ(quit->text(), u"Quit"_s);
    QWidget* settings = nullptr;
    // For the key route, Ctrl+Comma on the active main window opens Settings, and the test waits
    // until Settings is active so the later Ctrl+Q goes to it.
    if (GetParam() == QuitRoute::settingsKey) {
        QMainWindow* main = quorvel.mainWindow();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
        QTest::keyClick(main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        settings = quorvel.settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    }

    // The store is held, so the first shutdown cannot end before the second request.
    holdStore();
    // Each request is followed by up to 20 ms of event processing, so a signal or key reaches
    // requestQuit before the next request is sent.
    for (int request = 0; request < 2; ++request) {
        switch (GetParam()) {
        case QuitRoute::menu:
            quit->trigger();
            break;
        case QuitRoute::settingsKey:
            QTest::keyClick(settings->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            break;
        case QuitRoute::sigterm:
            std::raise(SIGTERM);
            break;
        case QuitRoute::sigint:
            std::raise(SIGINT);
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // With the store held, the first shutdown is still running and terminate has not yet been
    // called, although both requests have arrived.
    EXPECT_TRUE(quorvel.delegate().terminationInProgress());
    EXPECT_EQ(terminations, 0);
    // Opening the gate lets the shutdown finish. The extra 50 ms of events afterwards gives a
    // second terminate from the second request time to show up, and the count must still be 1.
    storeGate.open();
    ASSERT_TRUE(eventually([this] { return terminations > 0; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(cleanAtEnd);
    EXPECT_FALSE(leaseHeldAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Routes, QuitRequests,
    ::testing::Values(QuitRoute::menu, QuitRoute::settingsKey, QuitRoute::sigterm, QuitRoute::sigint));

TEST_F(AppDelegateTest, TheLastWindowClosingIsAQuitRequest)
{
    QuorvelApplication& quorvel = startedApp();
    recordEnd();
    // This hook also leaves the event loop with status 0, so exec returns; it does not record the
    // lease.
    QuorvelAppDelegate::Terminate recorded = [this] {
        ++terminations;
        cleanAtEnd = runIsClean();
        QCoreApplication::exit(0);
    };
    quorvel.delegate().setTerminate(recorded);
    // The close is queued with a zero timer so that it runs inside exec, where the last-window
    // signal can be emitted.
    QTimer::singleShot(0, quorvel.mainWindow(), &QWidget::close);
    // The last-window signal comes only from a running event loop; a stuck quit ends it anyway.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    // Status 0 means the hook ended the loop; 1 means the 10-second guard fired because the quit
    // never completed.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(cleanAtEnd);
}

// One naming case: the window's object name and title, and the two answers the delegate's rules
// are expected to give for them.
struct WindowCase {
    const char* objectName;
    const char* title;
    bool isMain;
    bool closesWithMain;
};

class WindowRules : public ::testing::TestWithParam<WindowCase> { };

TEST_P(WindowRules, WindowsAreJudgedByNameThenTitle)
{
    const WindowCase& rule = GetParam();
    QWidget window;
    window.setObjectName(QString::fromUtf8(rule.objectName));
    window.setWindowTitle(QString::fromUtf8(rule.title));
    EXPECT_EQ(QuorvelAppDelegate::isMainWindow(window), rule.isMain);
    EXPECT_EQ(QuorvelAppDelegate::closesWithMainWindow(window), rule.closesWithMain);
}

// The cases expect the name "main" to match in any case ("MAIN"), and the title "Quorvel" to match
// only exactly ("quorvel" fails), whatever the name. "settings" must appear in the name or title
// in any case: "Reading settings" matches, "Setting" does not.
INSTANTIATE_TEST_SUITE_P(Cases, WindowRules,
    ::testing::Values(WindowCase { "main", "Anything", true, false }, WindowCase { "MAIN", "", true, false },
        WindowCase { "", "Quorvel", true, false }, WindowCase { "other", "Quorvel", true, false },
        WindowCase { "", "quorvel", false, false }, WindowCase { "quorvel-help", "Quorvel Help", false, false },
        WindowCase { "app-Settings-window", "", false, true }, WindowCase { "", "SETTINGS", false, true },
        WindowCase { "", "Reading settings", false, true }, WindowCase { "", "Setting", false, false }));

// Closing the main window must hide Settings and the colour dialog but leave Help and an unrelated
// window visible, and it must not end the program.
TEST_F(AppDelegateTest, TheMainWindowTakesSettingsAndTheColourDialogWithItAndHelpStays)
{
    QuorvelApplication& quorvel = startedApp();
    quorvel.openSettings();
    quorvel.openHelpWindow();
    QColorDialog colours;
    colours.show();
    QWidget stranger;
    stranger.setWindowTitle(u"Notes"_s);
    stranger.show();
    ASSERT_TRUE(quorvel.settingsWindow()->isVisible());

    quorvel.mainWindow()->close();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(quorvel.mainWindow()->isVisible());
    EXPECT_FALSE(quorvel.settingsWindow()->isVisible());
    EXPECT_FALSE(colours.isVisible());
    EXPECT_TRUE(quorvel.helpWindow()->isVisible());
    EXPECT_TRUE(stranger.isVisible());
    EXPECT_EQ(terminations, 0);

    // Shown again (as a second start asks), the start-up runs again without starting the model twice.
    quorvel.showMainWindow();
    ASSERT_TRUE(eventually([&quorvel] { return quorvel.startupRuns() == 2; }));
    EXPECT_TRUE(quorvel.mainWindow()->isVisible());
    EXPECT_TRUE(quorvel.model().isReady());
}

// The filter swallows and ignores every Close event, so the main window stays open; Settings
// staying visible shows that it follows an actual close, not a close request.
TEST_F(AppDelegateTest, ASettingsWindowThatRefusesToCloseKeepsTheMainWindowRule)
{
    QuorvelApplication& quorvel = startedApp();
    quorvel.openSettings();
    // A main window that refuses the close takes nothing with it.
    class Refusing final : public QObject {
    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Close) {
                event->ignore();
                return true;
            }
            return false;
        }
    } refusing;
    quorvel.mainWindow()->installEventFilter(&refusing);
    quorvel.mainWindow()->close();
    EXPECT_TRUE(quorvel.mainWindow()->isVisible());
    EXPECT_TRUE(quorvel.settingsWindow()->isVisible());
}

TEST_F(AppDelegateTest, ALaterStartHandsOverToTheRunningOneAndNothingAnswersWithoutIt)
{
    const QString socket = path(u"quorvel.instance"_s);
    SingleInstance later(socket);
    // With nothing listening, hand-over fails within its 300 ms.
    EXPECT_FALSE(later.handOverToRunningInstance(300));

    // A socket file left behind by an ended process does not stop the next one from listening.
    writeFile(socket, QByteArray());
    SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    int activations = 0;
    QObject::connect(&running, &SingleInstance::activationRequested, [&activations] { ++activations; });

    // Both flags are written on the second thread and read here, hence atomic.
    std::atomic<bool> handedOver = false;
    std::atomic<bool> answered = false;
    // The hand-over blocks on its own thread while eventually pumps this thread's events, so the
    // running side can accept and answer. Joining first would wait on an answer that could never
    // be sent.
    std::thread second([&] {
        handedOver = later.handOverToRunningInstance(5000);
        answered = true;
    });
    // The running side answers from this thread's event loop.
    EXPECT_TRUE(eventually([&answered] { return answered.load(); }));
    second.join();
    EXPECT_TRUE(handedOver);
    // Exactly one activation: a single hand-over emits activationRequested once.
    EXPECT_EQ(activations, 1);
}

// A later start as the program makes one, on a thread of its own.
class LaterStart final {
public:
    // Both sentinels are negative so they cannot clash with a real ending status such as 1.
    static constexpr int pending = -2;
    static constexpr int runs = -1;

    // The SingleInstance is built on the new thread, so its socket lives there. endingStatus gives
    // a status when the start should end the process and nothing when it should run, which is
    // stored as runs.
    LaterStart(const QString& socket, int timeoutMs)
        : m_thread(QThread::create([this, socket, timeoutMs] {
            SingleInstance later(socket);
            const std::optional<int> status = SingleInstance::endingStatus(later.start(timeoutMs));
            // heldLock is stored before ending, so once done() sees a status the lock flag is
            // already set.
            heldLock = later.holdsLock();
            ending = status.value_or(runs);
        }))
    {
        m_thread->start();
    }
    // Waiting here keeps the thread from outliving the object, so destruction can block for as
    // long as the start's timeout.
    ~LaterStart() { m_thread->wait(); }

    bool done() const { return ending != pending; }

    // The status it ended with, or runs; pending while it still waits.
    std::atomic<int> ending = pending;
    std::atomic<bool> heldLock = false;

private:
    std::unique_ptr<QThread> m_thread;
};

TEST_F(AppDelegateTest, AQuittingInstanceAnswersNoLaterStartAndTheWaitingOneRunsOnceItHasEnded)
{
    QuorvelApplication& quorvel = startedApp();
    const QString socket = path(u"quorvel.instance"_s);
    auto running = std::make_unique<SingleInstance>(socket);
    // The first instance on the socket gets running, takes the lock and listens.
    ASSERT_EQ(running->start(), SingleInstance::Start::running);
    quorvel.answerLaterStarts(*running);
    QAction* quit = quorvel.mainCommands()->applicationMenu()->actions().constLast();
    ASSERT_EQ(quit->text(), u"Quit"_s);

    // A connection the running one has taken before the quit; its request comes after. No
    // assertion may end the test while this thread waits for the quit.
    Gate quitBegan;
    std::atomic<bool> connected = false;
    std::atomic<bool> openOneDone = false;
    QByteArray openOneAnswer;
    bool openOneClosed = false;
    // The client connects, then blocks on the gate until the quit has begun, and only then sends
    // "activate". Its request therefore reaches a server that took the connection before the quit.
    std::thread openOne([&, quitHasBegun = quitBegan.waiter()] {
        QLocalSocket client;
        client.connectToServer(socket);
        connected = client.waitForConnected(faultDeadlineMs);
        quitHasBegun();
        client.write("activate\n");
        client.waitForBytesWritten(faultDeadlineMs);
        // Reads until a full line arrives, the server disconnects or a wait times out.
        while (client.state() == QLocalSocket::ConnectedState && !client.canReadLine() && client.waitForReadyRead(faultDeadlineMs)) { }
        openOneAnswer = client.readAll();
        openOneClosed = client.state() == QLocalSocket::UnconnectedState;
        openOneDone = true;
    });
    // Taken: the server holds it as a child.
    EXPECT_TRUE(eventually([&] { return connected && !running->findChildren<QLocalSocket*>().isEmpty(); }));

    // Quit with the window closed while the store holds the shutdown back.
    holdStore();
    quorvel.mainWindow()->close();
    quit->trigger();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(quorvel.delegate().terminationInProgress());
    EXPECT_EQ(terminations, 0);

    // Both later starts begin only after the quit, one willing to wait 20 s and one only 300 ms.
    quitBegan.open();
    LaterStart waiting(socket, 20000);
    LaterStart impatient(socket, 300);
    EXPECT_TRUE(eventually([&] { return openOneDone && impatient.done(); }));
    openOne.join();
    // An empty answer on a closed connection shows that the quitting instance refused the pending
    // activation instead of replying.
    EXPECT_EQ(openOneAnswer, QByteArray());
    EXPECT_TRUE(openOneClosed);
    // Past its wait, a later start says so and ends with 1, not as handed over.
    EXPECT_EQ(impatient.ending, 1);
    EXPECT_FALSE(impatient.heldLock);
    EXPECT_FALSE(waiting.done());

    // Nothing brings the window back during the shutdown, an activation included.
    quorvel.showMainWindow();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(quorvel.mainWindow()->isVisible());
    EXPECT_EQ(quorvel.startupRuns(), 1);

    storeGate.open();
    ASSERT_TRUE(eventually([this] { return terminations > 0; }));
    EXPECT_FALSE(quorvel.mainWindow()->isVisible());
    // The lock stays until the process ends.
    EXPECT_FALSE(waiting.done());
    // Only destroying the running SingleInstance releases the lock; after that the waiting start
    // runs and holds the lock itself.
    running.reset();
    ASSERT_TRUE(eventually([&waiting] { return waiting.done(); }));
    EXPECT_EQ(waiting.ending, LaterStart::runs);
    EXPECT_TRUE(waiting.heldLock);
}


TEST_F(AppDelegateTest, EveryWindowAndTheAboutBoxShowTheIconBuiltFromTheRepositoryFile)
{
    QuorvelApplication& quorvel = makeApp();
    QFile resource(u":/quorvel/quorvel.svg"_s);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    // The bundled resource must be byte-for-byte the file named by QUORVEL_APP_ICON_SOURCE.
    EXPECT_EQ(resource.readAll(), readFile(QStringLiteral(QUORVEL_APP_ICON_SOURCE)));

    quorvel.openHelpWindow();
    for (QWidget* window : { static_cast<QWidget*>(quorvel.mainWindow()), static_cast<QWidget*>(quorvel.helpWindow()) }) {
        EXPECT_FALSE(window->windowIcon().isNull()) << window->objectName().toStdString();
        // A non-null 64×64 pixmap shows that the icon actually renders, not merely that it is set.
        EXPECT_FALSE(window->windowIcon().pixmap(64, 64).isNull()) << window->objectName().toStdString();
    }
    std::unique_ptr<QMessageBox> about(QuorvelHelpCommands::makeAboutDialog(quorvel.mainWindow()));
    const QImage shown = about->iconPixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // Both images are converted to ARGB32 so that a difference in pixel format alone cannot fail
    // the comparison.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
        QApplication::windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32));
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    // A screenshot of the About box is saved to the test output folder for inspection.
    about->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/about-with-icon.png"));
}

// The library file was replaced while the program ran, and the notice for the next start cannot
// be stored (a folder stands where its file belongs, as in a folder this user may only read): the
// quit shows in the main window where the copy is, and the program ends once it is read.
TEST_F(AppDelegateTest, AQuitThatCannotLeaveItsNoticeShowsWhereTheCopyIsBeforeItEnds)
{
    onStore([](LibraryStore& store) {
        store.prepare(false);
        store.shutdown();
    });
    AppModel::Environment desktop = environment();
    desktop.presentAlert = {};
    app = std::make_unique<QuorvelApplication>(std::make_unique<LibraryStore>(path(u"library"_s)), std::move(desktop));
    recordEnd();
    app->showMainWindow();
    ASSERT_TRUE(eventually([this] { return app->model().isReady(); }));
    QMainWindow* main = app->mainWindow();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
    const QString library = path(u"library"_s);
    // A folder is created where the notice file belongs, so writing the notice fails.
    ASSERT_TRUE(QDir().mkpath(library + u"/Library Notice.txt/in the way"_s));
    // A sync client renames an older copy in over the open library.
    app->model().store().run([library](LibraryStore&) {
        SQLiteDatabase::backUp(library + u"/quorvel.db"_s, library + u"/older.db"_s);
        QFile::remove(library + u"/quorvel.db"_s);
        QFile::rename(library + u"/older.db"_s, library + u"/quorvel.db"_s);
    }).waitForFinished();

    QTest::keyClick(main->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox* alert = nullptr;
    // Polls the top-level widgets for a visible message box named "alert".
    ASSERT_TRUE(eventually([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == u"alert"_s && window->isVisible())
                alert = qobject_cast<QMessageBox*>(window);
        }
        return alert != nullptr;
    }));
    EXPECT_EQ(terminations, 0) << "the program waits for the user";
    EXPECT_EQ(alert->parentWidget(), main);
    EXPECT_EQ(alert->text(), u"Library Copy Kept"_s);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // Every label must be plain text so that a library path is shown literally and never read as
    // markup.
    for (QLabel* label : alert->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    // Exactly one recovery copy must exist, and the alert must give its full path.
    const QStringList kept
        = QDir(library + u"/Recovery"_s).entryList({ u"Quorvel Replaced Library *.db"_s }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(alert->informativeText().contains(library + u"/Recovery/"_s + kept.first()))
        << alert->informativeText().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowActive(alert, faultDeadlineMs));
    // Return dismisses the alert, and only then does the program end, with the lease released.
    QTest::keyClick(alert->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(eventually([this] { return terminations > 0; }));
    EXPECT_FALSE(leaseHeldAtEnd);
}

TEST_F(AppDelegateTest, UpdateAlertsSitOnTheActiveWindowElseTheMainWindowElseTheWholeApplication)
{
    QuorvelApplication& quorvel = makeApp();
    AppModel::Environment desktop;
    // The hooks get the main window through a callback, so they see whether it is currently shown.
    QuorvelApplication::fillDesktopHooks(desktop, [&quorvel] { return static_cast<QWidget*>(quorvel.mainWindow()); });
    // If several alerts were visible, the last one found would win. Dismissing each alert before
    // the next keeps just one on screen.
    const auto present = [&desktop] {
        desktop.presentAlert(ModelAlert { u"Quorvel is up to date"_s, u"You’re using the newest available version of Quorvel."_s,
                                 { u"OK"_s } },
            [](int) {});
        QMessageBox* shown = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == u"alert"_s && window->isVisible())
                shown = qobject_cast<QMessageBox*>(window);
        }
        return shown;
    };
    const auto dismiss = [](QMessageBox* box) {
        // The QPointer becomes null once the box is deleted, which dismiss waits for.
        QPointer<QMessageBox> gone(box);
        box->buttons().constFirst()->click();
        EXPECT_TRUE(eventually([&gone] { return gone.isNull(); }));
    };

    // No window: modal to the whole application.
    QMessageBox* alert = present();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alert->icon(), QMessageBox::Information);
    EXPECT_FALSE(alert->iconPixmap().isNull());
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    dismiss(alert);

    // The main window shown but no window active: on the main window.
    quorvel.mainWindow()->show();
    // Clearing the active window means the main window is chosen because it is shown, not because
    // it has focus.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    alert = present();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), quorvel.mainWindow());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->icon(), QMessageBox::Information);
    dismiss(alert);

    // Another window active: on that one.
    quorvel.openHelpWindow();
    QApplication::setActiveWindow(quorvel.helpWindow());
    ASSERT_EQ(QApplication::activeWindow(), quorvel.helpWindow());
    alert = present();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), quorvel.helpWindow());
    dismiss(alert);
}

}
