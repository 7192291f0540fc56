#pragma once

#include "help_commands.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application's menus on one window's menu bar: "Quorvel" (updates, folders, logs, settings,
// quit), File, View, Library and Help. Enabled and checked states follow the model.
class QuorvelCommands final : public QObject {
    Q_OBJECT
public:
    struct Actions final {
        std::function<void()> openSettings;
        std::function<void()> quit;
        QuorvelHelpCommands::Actions help;
    };

    QuorvelCommands(AppModel& model, QMenuBar& menuBar, Actions actions, QWidget* dialogParent);

    // The log file "Open Logs" opens: quorvel.log in the support folder, whatever the log's own path.
    static QString logFilePath();
    // Makes the log file when it is missing (failures ignored) and opens it.
    static void openLogs(const std::function<bool(const QUrl&)>& openURL);

    // Lends every item with a shortcut to window, a window with no menu bar of its own: its keys
    // act there as on this menu bar's window, through the same items.
    void serve(QWidget& window) const;

    QMenu* applicationMenu() const { return m_application; }
    QMenu* fileMenu() const { return m_file; }
    QMenu* viewMenu() const { return m_view; }
    QMenu* libraryMenu() const { return m_library; }
    QMenu* helpMenu() const { return m_help; }
    QMenu* sectionMenu() const { return m_section; }
    QMenu* shelfMenu() const { return m_shelves; }
    QMenu* sortMenu() const { return m_sorts; }
    QAction* syncAction() const { return m_sync; }
    QAction* previousPageAction() const { return m_previousPage; }
    QAction* nextPageAction() const { return m_nextPage; }

private:
    void buildChoices();
    void refresh();

    AppModel& m_model;
    Actions m_actions;
    QMenu* m_application;
    QMenu* m_file;
    QMenu* m_view;
    QMenu* m_library;
    QMenu* m_help;
    QMenu* m_section;
    QMenu* m_shelves;
    QMenu* m_sorts;
    // The submenus' items in their fixed order: Books, Insights, Audio; the shelves; the sorts.
    QList<QAction*> m_sectionItems;
    QList<QAction*> m_shelfItems;
    QList<QAction*> m_sortItems;
    QAction* m_sync;
    QAction* m_previousPage;
    QAction* m_nextPage;
};
