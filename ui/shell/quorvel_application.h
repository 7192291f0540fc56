#pragma once

#include "app_model.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>

class LibraryStore;
class LibraryStoreActor;
class QuorvelAppDelegate;
class QuorvelCommands;
class SingleInstance;
#include "root_view.h"

// The application: the one store and the one model for the life of the process, the delegate,
// and the three windows (main, settings, help), each light, the main and help windows carrying
// the application's menus.
class QuorvelApplication final : public QObject {
    Q_OBJECT
public:
    // Hooks left empty are filled with the desktop's dialogs and opener.
    QuorvelApplication(std::unique_ptr<LibraryStore> store, AppModel::Environment environment, QObject* parent = nullptr);
    ~QuorvelApplication() override;

    // The light palette and style every window uses, whatever the desktop's, and the
    // application icon.
    static void applyLightAppearance();
    // The application icon, from the program's resources.
    static QIcon applicationIcon();
    // The program's own hooks: message boxes, folder dialogs and the desktop opener. An alert
    // sits on the active window, else on mainWindow when it is shown, else on no window.
    static void fillDesktopHooks(AppModel::Environment& environment, std::function<QWidget*()> mainWindow = {});

    // Shows the main window and runs its start-up: the delegate gets the model, the model
    // starts (once), then the automatic update check. Once a quit has begun, does nothing.
    void showMainWindow();
    // Later starts show the main window until a quit begins; from then on they get no answer.
    void answerLaterStarts(SingleInstance& instance);
    void openSettings();
    void openHelpWindow();
    // The delegate's quit request.
    void requestQuit();
    // Saves a picture of the main window (PNG) once its library shows; with QUORVEL_SCREENSHOT_PATH
    // set the program does so by itself, for checks of the running program.
    void saveScreenshotWhenShown(const QString& path);

    AppModel& model() { return *m_model; }
    QuorvelAppDelegate& delegate() { return *m_delegate; }
    QMainWindow* mainWindow() const { return m_main; }
    QWidget* settingsWindow() const { return m_settings; }
    QMainWindow* helpWindow() const { return m_help; }
    RootView* rootView() const { return m_root; }
    QuorvelCommands* mainCommands() const { return m_mainCommands; }
    QuorvelCommands* helpCommands() const { return m_helpCommands; }
    // The start-up tasks run so far and the model's start-ups among them.
    int startupRuns() const { return m_startupRuns; }

signals:
    void startupFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuorvelCommands* installMenus(QMainWindow& window);
    // Notes the active window as the one a secondary window goes back to when it closes.
    void rememberOpener(QWidget& window);
    QCoro::Task<> runStartup();

    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
    QuorvelAppDelegate* m_delegate;
    std::function<bool(const QUrl&)> m_openURL;
    QPointer<QMainWindow> m_main;
    QPointer<RootView> m_root;
    QPointer<QWidget> m_settings;
    QPointer<QMainWindow> m_help;
    // The window each secondary window was opened from, by that window (compared only as an
    // object: its hide may come while it is being destroyed).
    QHash<const QObject*, QPointer<QWidget>> m_openers;
    QuorvelCommands* m_mainCommands = nullptr;
    QuorvelCommands* m_helpCommands = nullptr;
    int m_startupRuns = 0;
};
