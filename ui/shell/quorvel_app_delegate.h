#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class QWidget;

// Holds termination back until the model has shut down, and closes the settings window and the
// colour dialog together with the main window. Every quit request (the menu, the last window,
// SIGTERM, SIGINT and SIGHUP, the session) comes through requestQuit().
class QuorvelAppDelegate final : public QObject {
    Q_OBJECT
public:
    // How the application finally ends; the program's own calls QCoreApplication::exit(0).
    using Terminate = std::function<void()>;

    explicit QuorvelAppDelegate(QObject* parent = nullptr);
    ~QuorvelAppDelegate() override;

    // Watches the application's windows and its quit events, and makes the last window closing a
    // quit request instead of an immediate quit.
    void install();

    // Set by the main window's start-up; the delegate never keeps the model alive.
    void setModel(AppModel* model) { m_model = model; }
    AppModel* model() const { return m_model; }

    void setTerminate(Terminate terminate) { m_terminate = std::move(terminate); }

    // The first request with a model awaits its shutdown and then terminates; later ones do
    // nothing more. Without a model it terminates at once.
    void requestQuit();
    bool terminationInProgress() const { return m_terminationInProgress; }
    // A quit request has come: the application ends next, with or without a shutdown.
    bool quitting() const { return m_terminationInProgress || m_terminating; }

    // Whether this window is the main window: its object name, lower-cased, is "main", or it has
    // no such name and its title is exactly "Quorvel".
    static bool isMainWindow(const QWidget& window);
    // Whether the main window takes this window with it when it closes.
    static bool closesWithMainWindow(const QWidget& window);

    // Applies the closing rule for a window that is about to close.
    void windowWillClose(QWidget* window);

signals:
    // The first quit request, before the shutdown begins.
    void quitStarted();
    // The shutdown has ended and the application is terminating.
    void terminating();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void terminate();

    QPointer<AppModel> m_model;
    bool m_terminationInProgress = false;
    bool m_terminating = false;
    // A close event is being handed to its window from inside the filter.
    bool m_deliveringClose = false;
    Terminate m_terminate;
};
