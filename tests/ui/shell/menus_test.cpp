/*
 * Tests the application's menus through a shell fixture. It covers the menu bar's titles,
 * mnemonics, items and shortcuts, and how View items enable, check and page with the tab and page.
 * It also covers items and real menu-bar choices setting the model, the sections the settings
 * offer, Sync being blocked while the model works, the help shortcut, Open Logs, the Quick Help
 * window, and the About text and dialog. Most tests start the app with makeApp() or startedApp()
 * and reach the menus through commands(). Each parameterised suite lists its cases in a struct
 * whose name field names the instance.
 */
#include "help_commands.h"
#include "quorvel_commands.h"
#include "shell_fixture.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The items a person sees.
QStringList titles(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions()) {
        // Hidden actions are left out and separators appear as "-", so an expected list reads as
        // the menu looks.
        if (action->isVisible())
            result.append(action->isSeparator() ? u"-"_s : action->text());
    }
    return result;
}

QStringList checked(const QMenu* menu)
{
    QStringList result;
    // Includes checked actions whether or not they are visible; used to find which choice in a
    // submenu is current.
    for (const QAction* action : menu->actions()) {
        if (action->isChecked())
            result.append(action->text());
    }
    return result;
}

class MenusTest : public ShellTest {
protected:
    // Books on the read shelf, enough for three grid pages.
    void addBooks(int count)
    {
        // Writes straight to the store before the app starts, with prepare(false) and shutdown()
        // around the writes. Every book goes on the read shelf with a distinct source ID.
        onStore([count](LibraryStore& store) {
            store.prepare(false);
            for (int index = 0; index < count; ++index)
                store.addManualBook(ManualBookDraft { .title = u"Book %1"_s.arg(index), .author = u"Ann"_s,
                                        .shelf = u"read"_s, .userRating = 0, .notes = QString(),
                                        .sourceID = u"gr-%1"_s.arg(index) },
                    std::nullopt);
            store.shutdown();
        });
    }

    // The main window's command set; valid only once an app has been made.
    QuorvelCommands& commands() { return *app->mainCommands(); }
};

TEST_F(MenusTest, TheMenuBarHoldsTheApplicationFileViewLibraryAndHelpItems)
{
    QuorvelApplication& quorvel = makeApp();
    QStringList menus;
    QSet<QKeySequence> mnemonics;
    for (const QAction* action : quorvel.mainWindow()->menuBar()->actions()) {
        // The title as shown, without its mnemonic's "&".
        menus.append(QString(action->text()).remove(u'&'));
        // Each title has its own Alt+letter.
        const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
        // Every title must carry an Alt+letter mnemonic.
        EXPECT_FALSE(mnemonic.isEmpty()) << qPrintable(action->text());
        mnemonics.insert(mnemonic);
    }
    EXPECT_EQ(menus, (QStringList { u"Quorvel"_s, u"File"_s, u"View"_s, u"Library"_s, u"Help"_s }));
    // The set drops duplicates, so equal sizes mean no two titles share a mnemonic.
    EXPECT_EQ(mnemonics.size(), menus.size());
    EXPECT_EQ(titles(commands().applicationMenu()),
        (QStringList { u"Check for Updates…"_s, u"-"_s, u"Open Data Folder"_s, u"Open Logs"_s, u"-"_s, u"Settings…"_s,
            u"-"_s, u"Quit"_s }));
    // Indexes count separators: in the list above, 5 is Settings… and 7 is Quit.
    EXPECT_EQ(commands().applicationMenu()->actions().at(5)->shortcut(), QKeySequence(u"Ctrl+,"_s));
    EXPECT_EQ(commands().applicationMenu()->actions().at(7)->shortcut(), QKeySequence(u"Ctrl+Q"_s));
    EXPECT_EQ(titles(commands().fileMenu()), QStringList { u"Back Up Quorvel Database…"_s });
    EXPECT_EQ(commands().fileMenu()->actions().at(0)->shortcut(), QKeySequence(u"Shift+Ctrl+B"_s));
    EXPECT_EQ(titles(commands().viewMenu()),
        (QStringList { u"Library Section"_s, u"Library View"_s, u"Sort Library"_s, u"-"_s, u"Previous Library Page"_s,
            u"Next Library Page"_s }));
    EXPECT_EQ(titles(commands().libraryMenu()), QStringList { u"Sync"_s });
    EXPECT_EQ(commands().syncAction()->shortcut(), QKeySequence(u"Ctrl+R"_s));
    EXPECT_EQ(titles(commands().helpMenu()),
        (QStringList { u"Quorvel Help"_s, u"Quick Help in Quorvel"_s, u"-"_s, u"Send Feedback…"_s, u"About Quorvel"_s }));
}

// One row of expectations: the tab and page to set, the shelf items shown, whether the shelf and
// sort submenus are enabled, and whether previous and next page are enabled.
struct MenuState {
    const char* name;
    LibraryTab tab;
    int page;
    QStringList shelves;
    bool browsing;
    bool previous;
    bool next;
};

class MenuStates : public MenusTest, public ::testing::WithParamInterface<MenuState> { };

TEST_P(MenuStates, ItemsFollowTheTabAndThePage)
{
    const MenuState& state = GetParam();
    // The assertion below checks that 80 books fill exactly three pages.
    addBooks(80);
    startedApp();
    model().setSelectedTab(state.tab);
    model().setSelectedShelf(LibraryShelf::all);
    model().setSelectedSort(LibrarySort::rating);
    model().setBookPage(state.page);
    ASSERT_EQ(model().totalBookPages(), 3);

    EXPECT_EQ(titles(commands().shelfMenu()), state.shelves);
    // Shelf and sort are enabled only while browsing, which the cases mark false only for
    // insights.
    EXPECT_EQ(commands().shelfMenu()->menuAction()->isEnabled(), state.browsing);
    EXPECT_EQ(commands().sortMenu()->menuAction()->isEnabled(), state.browsing);
    // The audio case sets page 2 yet expects both page items to be off, so paging depends on the
    // tab as well as the page number.
    EXPECT_EQ(commands().previousPageAction()->isEnabled(), state.previous);
    EXPECT_EQ(commands().nextPageAction()->isEnabled(), state.next);
    EXPECT_TRUE(commands().sectionMenu()->menuAction()->isEnabled());
    // Rating stays the only checked sort on every tab.
    EXPECT_EQ(checked(commands().sortMenu()), QStringList { u"Rating"_s });
    EXPECT_EQ(titles(commands().sortMenu()), (QStringList { u"Recent"_s, u"Title"_s, u"Rating"_s }));
    if (state.browsing) {
        // The last shelf item is the all-titles or all-audio shelf, which was selected above.
        EXPECT_EQ(checked(commands().shelfMenu()), QStringList { state.shelves.constLast() });
    }
}

// Only the books tab offers "Hidden", and each tab names its in-progress and all shelves in its
// own words.
const QStringList bookShelves { u"Read"_s, u"Did Not Finish"_s, u"Want to Read"_s, u"Currently Reading"_s, u"Hidden"_s,
    u"All Titles"_s };
const QStringList audioShelves { u"Read"_s, u"Did Not Finish"_s, u"Want to Read"_s, u"Currently Listening"_s, u"All Audio"_s };

INSTANTIATE_TEST_SUITE_P(States, MenuStates,
    ::testing::Values(MenuState { "BooksFirstPage", LibraryTab::books, 1, bookShelves, true, false, true },
        MenuState { "BooksMiddlePage", LibraryTab::books, 2, bookShelves, true, true, true },
        MenuState { "BooksLastPage", LibraryTab::books, 3, bookShelves, true, true, false },
        MenuState { "Audio", LibraryTab::audio, 2, audioShelves, true, false, false },
        MenuState { "Insights", LibraryTab::insights, 2, bookShelves, false, false, false }),
    [](const ::testing::TestParamInfo<MenuState>& info) { return std::string(info.param.name); });

TEST_F(MenusTest, PageAndChoiceItemsSetTheModel)
{
    addBooks(80);
    startedApp();
    model().setSelectedTab(LibraryTab::books);
    // From page 1, two next-page triggers reach page 3, and previous goes back to page 2.
    commands().nextPageAction()->trigger();
    commands().nextPageAction()->trigger();
    EXPECT_EQ(model().bookPage(), 3);
    commands().previousPageAction()->trigger();
    EXPECT_EQ(model().bookPage(), 2);

    // Index 2 of the book shelves is "Want to Read", which maps to LibraryShelf::toRead.
    commands().shelfMenu()->actions().at(2)->trigger();
    EXPECT_EQ(model().selectedShelf(), LibraryShelf::toRead);
    commands().sortMenu()->actions().at(1)->trigger();
    EXPECT_EQ(model().selectedSort(), LibrarySort::title);
    // With both sections shown, the last section item is "Audio".
    commands().sectionMenu()->actions().constLast()->trigger();
    EXPECT_EQ(model().selectedTab(), LibraryTab::audio);
}

// submenu is a member-function pointer that picks which View submenu to open; chosen tests the
// model after the choice.
struct SubmenuChoice {
    const char* name;
    QMenu* (QuorvelCommands::*submenu)() const;
    QString item;
    bool byKeyboard;
    std::function<bool(const AppModel&)> chosen;
};

class ViewSubmenus : public MenusTest, public ::testing::WithParamInterface<SubmenuChoice> { };

// As a person chooses: the View menu opened on the menu bar, the submenu by keys, the item by
// mouse or keys. The menus change under the chosen item, which must survive its own trigger.
TEST_P(ViewSubmenus, AnItemChosenThroughTheMenuBarSetsTheModel)
{
    const SubmenuChoice& choice = GetParam();
    // The books tab is active, so all of the View submenus are enabled.
    activeMainWindow(LibraryTab::books);
    QMenu* view = commands().viewMenu();
    // Calls the chosen getter through the member pointer.
    QMenu* submenu = (commands().*choice.submenu)();

    ASSERT_TRUE(openViewSubmenu(submenu));
    QAction* item = menuItem(submenu, choice.item);
    ASSERT_NE(item, nullptr);
    if (choice.byKeyboard) {
        // At most eight Down presses search for the item; the assertion then fails if it was never
        // reached.
        for (int step = 0; step < 8 && submenu->activeAction() != item; ++step)
            QTest::keyClick(submenu, Qt::Key_Down);
        ASSERT_EQ(submenu->activeAction(), item);
        QTest::keyClick(submenu, Qt::Key_Return);
    } else {
        // Clicks the centre of the item's rectangle within the submenu.
        QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(item).center());
    }
    // Choosing closes both the submenu and the View menu; waiting for that lets the trigger finish
    // before the model is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !submenu->isVisible() && !view->isVisible(); }, faultDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(choice.chosen(model()));
    // A checkable item must end up the only checked one; for "Recent", chosen again, this shows
    // the second choice doesn't uncheck it.
    if (item->isCheckable()) {
        EXPECT_EQ(checked(submenu), QStringList { choice.item });
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, ViewSubmenus,
    ::testing::Values(SubmenuChoice { "ShelfByMouse", &QuorvelCommands::shelfMenu, u"Did Not Finish"_s, false,
                          [](const AppModel& model) { return model.selectedShelf() == LibraryShelf::didNotFinish; } },
        SubmenuChoice { "SortByKeys", &QuorvelCommands::sortMenu, u"Title"_s, true,
            [](const AppModel& model) { return model.selectedSort() == LibrarySort::title; } },
        SubmenuChoice { "SectionByKeys", &QuorvelCommands::sectionMenu, u"Audio"_s, true,
            [](const AppModel& model) { return model.selectedTab() == LibraryTab::audio; } },
        // The checked item chosen again stays checked.
        SubmenuChoice { "CheckedSortAgainByMouse", &QuorvelCommands::sortMenu, u"Recent"_s, false,
            [](const AppModel& model) { return model.selectedSort() == LibrarySort::recent; } }),
    [](const ::testing::TestParamInfo<SubmenuChoice>& info) { return std::string(info.param.name); });

// Setting values as text, "1" to show a section and "0" to hide it, with the section items
// expected for each pair.
struct SectionCase {
    const char* showBooks;
    const char* showAudio;
    QStringList items;
};

class SectionMenu : public MenusTest, public ::testing::WithParamInterface<SectionCase> { };

TEST_P(SectionMenu, OffersTheSectionsTheSettingsShow)
{
    startedApp({ { u"showBooksSection"_s, QString::fromLatin1(GetParam().showBooks) },
        { u"showAudioSection"_s, QString::fromLatin1(GetParam().showAudio) } });
    // Insights is offered in all three cases, even with both sections hidden.
    EXPECT_EQ(titles(commands().sectionMenu()), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionMenu,
    ::testing::Values(SectionCase { "1", "1", { u"Books"_s, u"Insights"_s, u"Audio"_s } },
        SectionCase { "0", "1", { u"Insights"_s, u"Audio"_s } }, SectionCase { "0", "0", { u"Insights"_s } }));

TEST_F(MenusTest, SyncAndItsShortcutDoNothingWhileTheModelWorks)
{
    // The fake server holds the cover request, so adding a book with that cover keeps the model
    // working until the response is released.
    server.respond(u"/cover.png"_s, FakeHttpResponse::held());
    QuorvelApplication& quorvel = startedApp();
    QMainWindow* window = quorvel.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // Counts the times Sync actually fires, whether from the menu or the shortcut.
    QSignalSpy syncs(commands().syncAction(), &QAction::triggered);

    (void)model().addBook(ManualBookDraft { .title = u"Held"_s, .author = u"A"_s,
        .shelf = u"read"_s, .userRating = 0, .notes = QString(), .sourceCoverURL = server.url("/cover.png") });
    // While the model works, Sync is disabled, so Ctrl+R neither fires the action nor starts a
    // sync.
    ASSERT_TRUE(model().isWorking());
    EXPECT_FALSE(commands().syncAction()->isEnabled());
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(syncs.count(), 0);
    EXPECT_FALSE(model().isSyncingAll());

    // Releases the held response on each poll until the model is idle.
    ASSERT_TRUE(eventually([this] {
        server.release();
        return !model().isWorking();
    }));
    EXPECT_TRUE(commands().syncAction()->isEnabled());
    // Once idle, the same shortcut fires Sync once and a full sync begins.
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(syncs.count(), 1);
    EXPECT_TRUE(model().isSyncingAll());
}

TEST_F(MenusTest, TheHelpShortcutMatchesTheShiftedQuestionMark)
{
    QuorvelApplication& quorvel = startedApp();
    QMainWindow* window = quorvel.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // The test expects the help page URL to be present and dereferences it directly.
    const QUrl help = *QuorvelHelpCommands::helpPageURL();

    // As the keyboard sends it: "?" with Shift held, and the bare form.
    for (const Qt::KeyboardModifiers modifiers : { Qt::ControlModifier | Qt::ShiftModifier, Qt::KeyboardModifiers(Qt::ControlModifier) }) {
        hooks.opened.clear();
        QTest::keyClick(window, Qt::Key_Question, modifiers);
        EXPECT_EQ(hooks.opened, QList<QUrl> { help }) << int(modifiers);
    }
}

TEST_F(MenusTest, OpenLogsMakesAnEmptyLogInTheSupportFolderWhateverTheLogPath)
{
    // Pointing the log path elsewhere shows that logFilePath ignores it and uses the data folder
    // under XDG_DATA_HOME.
    setEnv("QUORVEL_LOG_PATH", path(u"elsewhere/custom.log"_s).toUtf8());
    const QString log = QuorvelCommands::logFilePath();
    EXPECT_TRUE(log.endsWith(u"/Quorvel/quorvel.log"_s));
    EXPECT_TRUE(log.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    makeApp();
    // Index 3 of the application menu is Open Logs, counting the separator.
    QAction* openLogs = commands().applicationMenu()->actions().at(3);

    // Without the folder nothing is made, and the file is still opened.
    openLogs->trigger();
    // Without the folder the file is not created, yet its URL is still opened.
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_EQ(hooks.opened, QList<QUrl> { QUrl::fromLocalFile(log) });

    // Once the folder exists, a trigger creates an empty log, and a later trigger leaves existing
    // content as it was.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
    openLogs->trigger();
    EXPECT_EQ(readFile(log), QByteArray());
    EXPECT_TRUE(QFile::exists(log));
    writeFile(log, "kept\n");
    openLogs->trigger();
    EXPECT_EQ(readFile(log), QByteArray("kept\n"));
    // Each of the three triggers opened the log once.
    EXPECT_EQ(hooks.opened.size(), 3);
}

TEST_F(MenusTest, QuickHelpOpensTheHelpWindowWithoutAMainWindow)
{
    QuorvelApplication& quorvel = makeApp();
    // makeApp() leaves the main window hidden, which lets the test show that Quick Help doesn't
    // need it.
    ASSERT_FALSE(quorvel.mainWindow()->isVisible());
    commands().helpMenu()->actions().at(1)->trigger();
    ASSERT_NE(quorvel.helpWindow(), nullptr);
    EXPECT_TRUE(quorvel.helpWindow()->isVisible());
    EXPECT_EQ(quorvel.helpWindow()->objectName(), u"quorvel-help"_s);
    EXPECT_EQ(quorvel.helpWindow()->windowTitle(), u"Quorvel Help"_s);
    EXPECT_EQ(quorvel.helpWindow()->size(), QSize(720, 680));
    EXPECT_FALSE(quorvel.mainWindow()->isVisible());
    // The help window carries the same menus, and its own Quick Help keeps to the one window.
    ASSERT_NE(quorvel.helpCommands(), nullptr);
    EXPECT_EQ(titles(quorvel.helpCommands()->helpMenu()), titles(commands().helpMenu()));
    QMainWindow* help = quorvel.helpWindow();
    // Quick Help from the help window's own menu reuses the existing window rather than making a
    // second one.
    quorvel.helpCommands()->helpMenu()->actions().at(1)->trigger();
    EXPECT_EQ(quorvel.helpWindow(), help);
    // The startup count stays at 0, so opening help did not run startup.
    EXPECT_EQ(quorvel.startupRuns(), 0);
}

// A version string, a build string and the first line the About text is expected to start with.
struct AboutCase {
    const char* shortVersion;
    const char* build;
    const char* line;
};

class AboutText : public ::testing::TestWithParam<AboutCase> { };

TEST_P(AboutText, ShowsTheVersionsOrUnknown)
{
    // An empty version or build becomes "Unknown" on its own, e.g. "1.2" with "" gives "Version
    // 1.2 (Unknown)".
    EXPECT_EQ(QuorvelHelpCommands::aboutInformativeText(
                  QString::fromUtf8(GetParam().shortVersion), QString::fromUtf8(GetParam().build)),
        QString::fromUtf8(GetParam().line) + u"\n\nYour personal, local-first reading library for macOS."_s);
}

INSTANTIATE_TEST_SUITE_P(Versions, AboutText,
    ::testing::Values(AboutCase { "1.2", "45", "Version 1.2 (45)" }, AboutCase { "1.2", "", "Version 1.2 (Unknown)" },
        AboutCase { "", "", "Version Unknown (Unknown)" }));

TEST_F(MenusTest, AboutOffersOkAndSendFeedbackWhichStartsTheMail)
{
    // Built with no parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QMessageBox> box(QuorvelHelpCommands::makeAboutDialog(nullptr));
    EXPECT_EQ(box->text(), u"Quorvel"_s);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->informativeText().startsWith(u"Version "_s));
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons.append(button->text());
    // Button order varies with the platform's dialog style, so the texts are sorted before
    // comparing.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList { u"OK"_s, u"Send Feedback…"_s }));
    EXPECT_EQ(box->defaultButton()->text(), u"OK"_s);

    QuorvelHelpCommands::Actions actions;
    QList<QUrl> opened;
    // Records URLs instead of opening them and reports success.
    actions.openURL = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    for (const QString& press : { u"OK"_s, u"Send Feedback…"_s }) {
        // showQuorvelAboutDialog blocks in a modal loop. A zero-delay timer queued just before
        // runs inside that loop and presses the named button on the active dialog.
        QTimer::singleShot(0, [press] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(shown, nullptr);
            for (QAbstractButton* button : shown->buttons()) {
                if (button->text() == press)
                    button->click();
            }
        });
        QuorvelHelpCommands::showQuorvelAboutDialog(nullptr, actions);
    }
    // Only Send Feedback opened a URL; OK opened none.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.constFirst(), *QuorvelHelpCommands::feedbackURL());
    EXPECT_EQ(opened.constFirst().scheme(), u"mailto"_s);
    // The decoded query carries only the mail subject.
    EXPECT_EQ(opened.constFirst().query(QUrl::FullyDecoded), u"subject=Quorvel Feedback"_s);
}

}
