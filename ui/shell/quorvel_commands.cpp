/*
 * Builds the application's menus on one window's menu bar and keeps their items in step with the
 * model. The constructor adds the five menus, wires each item either to the model through a
 * guarded pointer or to the Actions hooks, adds an F10 shortcut, and connects the model's change
 * signals to refresh(), which it also runs once so the first state shows. buildChoices() makes the
 * section, shelf and sort items a single time, and refresh() only changes their text, visibility,
 * checks and enabled states, indexing them in the order of the tables below. serve() lends the
 * shortcut items to another window, so a key there triggers the same QAction and the same
 * connections.
 */
#include "quorvel_commands.h"

#include "app_directories.h"
#include "app_model.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionMenuItem>

namespace {

// The menu bar's style: while the bar holds the keyboard (Alt alone, F10, Escape from a menu),
// its current title is drawn as an open one is. The base style marks a title only while its
// menu is open, so the keyboard would wait on the bar with nothing drawn.
class MenuBarStyle final : public QProxyStyle {
public:
    // The proxy wraps a new style made from the current application style's name, so every element
    // it does not change is drawn as the desktop draws it. setStyle() does not take ownership, so
    // parenting the style to the menu bar is what deletes it with the bar.
    explicit MenuBarStyle(QObject* owner)
        : QProxyStyle(QApplication::style()->name())
    {
        setParent(owner);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // Only the keyboard case is changed: a selected title on a bar that has focus. The copy
        // leaves the caller's option untouched, and every other element and any unfocused bar go
        // straight to the base style.
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget && widget->hasFocus()) {
            QStyleOptionMenuItem held = *item;
            held.state |= State_Sunken;
            QProxyStyle::drawControl(element, &held, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

QuorvelCommands::QuorvelCommands(AppModel& model, QMenuBar& menuBar, Actions actions, QWidget* dialogParent)
    : QObject(&menuBar)
    , m_model(model)
    , m_actions(std::move(actions))
{
    // The model-bound lambdas capture this guard rather than the model itself, so an item
    // triggered after the model is gone does nothing.
    QPointer<AppModel> target(&m_model);

    menuBar.setStyle(new MenuBarStyle(&menuBar));

    m_application = menuBar.addMenu(QStringLiteral("&Quorvel"));
    connect(m_application->addAction(QStringLiteral("Check for Updates…")), &QAction::triggered, this, [target] {
        if (target)
            target->checkForUpdates(true);
    });
    m_application->addSeparator();
    connect(m_application->addAction(QStringLiteral("Open Data Folder")), &QAction::triggered, this, [target] {
        if (target)
            target->openDataFolder();
    });
    // Open Logs goes through the help actions' opener. If that hook is empty, openLogs() still
    // makes the file but opens nothing.
    connect(m_application->addAction(QStringLiteral("Open Logs")), &QAction::triggered, this,
        [this] { openLogs(m_actions.help.openURL); });
    m_application->addSeparator();
    QAction* settings = m_application->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    // Both hooks are tested before the call, so Actions left empty leave Settings and Quit inert
    // instead of calling an empty function.
    connect(settings, &QAction::triggered, this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    m_application->addSeparator();
    QAction* quit = m_application->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    m_file = menuBar.addMenu(QStringLiteral("&File"));
    QAction* backUp = m_file->addAction(QStringLiteral("Back Up Quorvel Database…"));
    backUp->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    connect(backUp, &QAction::triggered, this, [target] {
        if (target)
            target->backUpDatabase(std::nullopt);
    });

    m_view = menuBar.addMenu(QStringLiteral("&View"));
    m_section = m_view->addMenu(QStringLiteral("Library Section"));
    m_shelves = m_view->addMenu(QStringLiteral("Library View"));
    m_sorts = m_view->addMenu(QStringLiteral("Sort Library"));
    buildChoices();
    m_view->addSeparator();
    m_previousPage = m_view->addAction(QStringLiteral("Previous Library Page"));
    m_nextPage = m_view->addAction(QStringLiteral("Next Library Page"));
    connect(m_previousPage, &QAction::triggered, this, [target] {
        // The page is clamped to at least 1 and then to at most the total. For example, page 1
        // gives max(0, 1) = 1, and page 5 of 5 going forward gives min(6, 5) = 5. With a total of
        // 0, either item yields 0.
        if (target)
            target->setBookPage(std::min(std::max(target->bookPage() - 1, 1), target->totalBookPages()));
    });
    connect(m_nextPage, &QAction::triggered, this, [target] {
        if (target)
            target->setBookPage(std::min(std::max(target->bookPage() + 1, 1), target->totalBookPages()));
    });

    m_library = menuBar.addMenu(QStringLiteral("&Library"));
    m_sync = m_library->addAction(QStringLiteral("Sync"));
    m_sync->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_sync, &QAction::triggered, this, [target] {
        if (target)
            target->synchronizeAll();
    });

    m_help = menuBar.addMenu(QStringLiteral("&Help"));
    QuorvelHelpCommands::fill(*m_help, dialogParent, m_actions.help);

    // Alt and a title's letter open that menu (Qt's own mnemonics); F10 opens the first one, as
    // the desktop's menu bars do, with its first item active.
    auto* openMenus = new QShortcut(QKeySequence(Qt::Key_F10), &menuBar);
    // Only the first menu title that is visible and enabled is opened, and the return stops the
    // loop there. Inside that menu the first usable item is made active, with separators and
    // hidden or disabled items skipped. If no title qualifies, the key does nothing.
    connect(openMenus, &QShortcut::activated, this, [bar = &menuBar] {
        for (QAction* title : bar->actions()) {
            QMenu* menu = title->menu();
            if (!menu || !title->isVisible() || !title->isEnabled())
                continue;
            bar->setActiveAction(title);
            for (QAction* item : menu->actions()) {
                if (item->isVisible() && item->isEnabled() && !item->isSeparator()) {
                    menu->setActiveAction(item);
                    break;
                }
            }
            return;
        }
    });

    // Each of these signals leads to the same full refresh(), which reads every state it shows
    // back from the model. That is why the order of the signals does not matter.
    for (auto signal : { &AppModel::settingsChanged, &AppModel::selectedTabChanged, &AppModel::selectedShelfChanged,
             &AppModel::selectedSortChanged, &AppModel::bookPageChanged, &AppModel::filteredBooksChanged,
             &AppModel::isWorkingChanged })
        connect(&m_model, signal, this, &QuorvelCommands::refresh);
    refresh();
}

// The walk is breadth-first through menus and their submenus. An item that opens a submenu is
// searched, not lent. Only items that have a shortcut are added to the window, and that includes
// the Help menu's items.
void QuorvelCommands::serve(QWidget& window) const
{
    QList<const QMenu*> menus { m_application, m_file, m_view, m_library, m_help };
    while (!menus.isEmpty()) {
        for (QAction* item : menus.takeFirst()->actions()) {
            if (item->menu())
                menus.append(item->menu());
            else if (!item->shortcuts().isEmpty())
                window.addAction(item);
        }
    }
}

QString QuorvelCommands::logFilePath()
{
    return QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("quorvel.log"));
}

void QuorvelCommands::openLogs(const std::function<bool(const QUrl&)>& openURL)
{
    const QString path = logFilePath();
    // A missing log is first made as an empty file so the opener has something to open. If the
    // file cannot be made, the failure is ignored and the open is still attempted.
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    if (openURL)
        openURL(QUrl::fromLocalFile(path));
}

namespace {

// The order of the View menu's shelf items. refresh() reads m_shelfItems by the same index, so
// this table and the items must keep the same order and count.
const LibraryShelf shelfOrder[] = { LibraryShelf::read, LibraryShelf::didNotFinish, LibraryShelf::toRead, LibraryShelf::active,
    LibraryShelf::hidden, LibraryShelf::all };

// Sort items in menu order. refresh() matches m_sortItems[index] against sortOrder[index].second,
// so the two stay parallel.
const std::pair<const char*, LibrarySort> sortOrder[] = { { "Recent", LibrarySort::recent }, { "Title", LibrarySort::title },
    { "Rating", LibrarySort::rating } };

}

void QuorvelCommands::buildChoices()
{
    // The items stay for the menus' life and only change: the chosen one is still being
    // triggered when the model's change reaches refresh().
    QPointer<AppModel> target(&m_model);
    // refresh() reaches Books as index 0 and Audio as index 2, so this order is relied on.
    const std::pair<const char*, LibraryTab> sections[] = { { "Books", LibraryTab::books }, { "Insights", LibraryTab::insights },
        { "Audio", LibraryTab::audio } };
    for (const auto& [title, tab] : sections) {
        QAction* action = m_section->addAction(QString::fromLatin1(title));
        // The tab is copied because a C++17 lambda cannot capture a structured binding. The shelf
        // loop below needs no copy, since its variable is an ordinary one.
        const LibraryTab chosen = tab;
        connect(action, &QAction::triggered, this, [target, chosen] {
            if (target)
                target->setSelectedTab(chosen);
        });
        m_sectionItems.append(action);
    }
    for (const LibraryShelf shelf : shelfOrder) {
        QAction* action = m_shelves->addAction(shelf.label(LibraryTab::books));
        action->setCheckable(true);
        // Triggering a checked, checkable item unchecks it. The refresh() here puts the check back
        // from the model, whether or not the model reports a change.
        connect(action, &QAction::triggered, this, [this, target, shelf] {
            if (target)
                target->setSelectedShelf(shelf);
            refresh();
        });
        m_shelfItems.append(action);
    }
    for (const auto& [title, sort] : sortOrder) {
        QAction* action = m_sorts->addAction(QString::fromLatin1(title));
        action->setCheckable(true);
        const LibrarySort chosen = sort;
        connect(action, &QAction::triggered, this, [this, target, chosen] {
            if (target)
                target->setSelectedSort(chosen);
            refresh();
        });
        m_sortItems.append(action);
    }
}

void QuorvelCommands::refresh()
{
    const LibraryTab tab = m_model.selectedTab();
    const bool insights = tab == LibraryTab::insights;

    // Only Books and Audio follow the settings. Insights, at index 1, is never hidden.
    m_sectionItems[0]->setVisible(m_model.settings().showBooksSection);
    m_sectionItems[2]->setVisible(m_model.settings().showAudioSection);
    for (qsizetype index = 0; index < m_shelfItems.size(); ++index) {
        const LibraryShelf shelf = shelfOrder[index];
        QAction* action = m_shelfItems[index];
        action->setText(shelf.label(tab));
        // The shelf titles follow the current tab's labels. The hidden shelf's item is hidden only
        // on the Audio tab.
        action->setVisible(!(shelf == LibraryShelf::hidden && tab == LibraryTab::audio));
        // Choosing the checked item again leaves it checked.
        action->setChecked(shelf == m_model.selectedShelf());
    }
    for (qsizetype index = 0; index < m_sortItems.size(); ++index)
        m_sortItems[index]->setChecked(sortOrder[index].second == m_model.selectedSort());

    // On Insights the shelf and sort submenus are disabled as whole menus, not item by item.
    m_shelves->menuAction()->setEnabled(!insights);
    m_sorts->menuAction()->setEnabled(!insights);
    const bool books = tab == LibraryTab::books;
    // Paging is possible only on Books. Previous needs page 2 or later, and Next needs a page
    // below the total. For example, on page 3 of 3, Previous is enabled and Next is disabled.
    m_previousPage->setEnabled(books && m_model.bookPage() >= 2);
    m_nextPage->setEnabled(books && m_model.bookPage() < m_model.totalBookPages());
    // Sync is disabled for as long as the model reports that it is working.
    m_sync->setEnabled(!m_model.isWorking());
}
