#pragma once

#include "app_model.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

class LibraryStore;
class LibraryStoreActor;
class OrdinaryWindowSize;
class QuorvelAppDelegate;
class QuorvelCommands;
class SingleInstance;
#include "root_view.h"

// The application: the one store and the one model for the life of the process, the delegate,
// and the three windows (main, settings, help), each light, the main and help windows carrying
// the application's menus, whose keys act in the settings window too.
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

    // Shows the main window, restored when minimised, in front and active, and runs its
    // start-up: the delegate gets the model, the model starts (once), then the automatic update
    // check. Once a quit has begun, does nothing.
    void showMainWindow();
    // A later start's request: shows the main window as showMainWindow does and, on X, asks the
    // window manager to bring it to the user (from another desktop too), with the later start's
    // launcher identifier when it had one.
    void bringMainWindowToUser(const QByteArray& startupId);
    // Later starts bring the main window to the user until a quit begins; from then on they get
    // no answer.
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

    // The main window's size when the program has none kept, and the least it takes.
    static constexpr QSize defaultMainWindowSize { 1180, 860 };
    static constexpr QSize minimumMainWindowSize { 920, 700 };
    // Where the program's own settings keep the main window's size and maximised state.
    static constexpr const char* mainWindowSizeKey = "quorvelMainWindowSize";
    static constexpr const char* mainWindowMaximizedKey = "quorvelMainWindowMaximized";

signals:
    void startupFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuorvelCommands* installMenus(QMainWindow& window);
    // Shows a secondary window the user asked for, in front and active.
    void present(QWidget& window);
    // Notes the active window, and its focus widget, as where the activation goes back to when
    // this window (a secondary window or a modal dialog) closes. A window the user just opened
    // counts as active while its activation is on its way.
    void rememberOpener(QWidget& window);
    // Gives the activation back to the window that a closing window was opened from.
    void returnActivation(QWidget& closing);
    // The modal box shown over this window, which blocks it; null when there is none.
    static QWidget* modalOver(const QWidget& window);
    // The size and maximised state the main window had when the program last quit; the default
    // size the first time or when what is kept is damaged. Either within today's screen with its
    // frame, and placed on it by the window manager's first placement.
    void restoreMainWindowSize();
    void keepMainWindowSize();
    QCoro::Task<> runStartup();

    std::unique_ptr<LibraryStoreActor> m_store;
    std::unique_ptr<AppModel> m_model;
    QuorvelAppDelegate* m_delegate;
    std::function<bool(const QUrl&)> m_openURL;
    QPointer<QMainWindow> m_main;
    QPointer<OrdinaryWindowSize> m_ordinarySize;
    QPointer<RootView> m_root;
    QPointer<QWidget> m_settings;
    QPointer<QMainWindow> m_help;
    struct Opener {
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
    };
    // The window each secondary window or modal dialog was opened from, by that window (compared
    // only as an object: its hide may come while it is being destroyed).
    QHash<const QObject*, Opener> m_openers;
    // The window the user opened last, until the window system has made it active.
    QPointer<QWidget> m_activating;
    QuorvelCommands* m_mainCommands = nullptr;
    QuorvelCommands* m_helpCommands = nullptr;
    int m_startupRuns = 0;
};
