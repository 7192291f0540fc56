// The user's interface font on every text of every screen, each screen opened where the user
// meets it: chosen before the screen opens, changed while it is open, and kept over a restart.

#include "add_title_controls.h"
#include "add_title_sheet.h"
#include "audible_catalog_peer.h"
#include "audible_search_results_view.h"
#include "catalog_rows.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_header.h"
#include "quorvel_settings_view.h"
#include "quorvel_sidebar.h"
#include "root_view.h"
#include "search_peers.h"
#include "settings_drafts.h"
#include "shell_fixture.h"
#include "sidebar_controls.h"
#include "status_overlays.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

enum class Screen {
    library,
    emptyShelf,
    audibleResults,
    bookSheet,
    audiobookSheet,
    addBookSearch,
    addBookManual,
    addAudiobookSearch,
    addAudiobookManual,
    insights,
    settingsAppearance,
    settingsLibraries,
    settingsGoodreads,
    settingsPublishing,
    settingsData,
};

// Whether the font was chosen in this run of the program or was already stored when it started.
enum class Start { chosenInThisRun, restartedWithIt };

struct FontCase {
    const char* name;
    Screen screen;
};

const QString palatino = InterfaceFontChoice(InterfaceFontChoice::palatino).font(14, QFont::Normal).family();
const QString georgia = InterfaceFontChoice(InterfaceFontChoice::georgia).font(14, QFont::Normal).family();

const char fontSizeProperty[] = "quorvelFontSize";
const char fontWeightProperty[] = "quorvelFontWeight";

bool isSettings(Screen screen)
{
    return screen >= Screen::settingsAppearance;
}

QuorvelSettingsView::Tab settingsTab(Screen screen)
{
    return QuorvelSettingsView::Tab(int(screen) - int(Screen::settingsAppearance));
}

// The shown text a widget of the kinds the user reads carries; null when it is not of those kinds.
std::optional<QString> textOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field->accessibleName().isEmpty() ? field->placeholderText() : field->accessibleName();
    if (auto* editor = qobject_cast<QTextEdit*>(widget))
        return editor->accessibleName().isEmpty() ? u"text editor"_s : editor->accessibleName();
    if (auto* editor = qobject_cast<QPlainTextEdit*>(widget))
        return editor->accessibleName().isEmpty() ? u"text editor"_s : editor->accessibleName();
    if (auto* picker = qobject_cast<QComboBox*>(widget))
        return picker->accessibleName().isEmpty() ? picker->currentText() : picker->accessibleName();
    return std::nullopt;
}

struct FontReport {
    int checked = 0;
    QStringList wrong;
};

// Every label, button, text field, text editor and pop-up button of window (shown or not, pop-up
// windows aside) whose font is not of family, and every widget with an interface font of its own
// whose family, size or weight is not the one it asked for. The texts set in the system font
// (the symbols, the custom swatch's check mark) are drawn pictures without text, so none of
// these widgets is left out by name; the help window is no screen of the main window.
FontReport fontsNotIn(QWidget* window, const QString& family)
{
    FontReport report;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : std::as_const(widgets)) {
        if (widget->window() != window)
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        const QVariant size = widget->property(fontSizeProperty);
        if (size.isValid()) {
            ++report.checked;
            const QFont font = widget->font();
            const int weight = widget->property(fontWeightProperty).toInt();
            if (font.family() != family || font.pixelSize() != qRound(size.toReal()) || font.weight() != weight)
                report.wrong << name + u" "_s + textOf(widget).value_or(widget->objectName()).left(30) + u" in "_s
                        + font.family() + u" "_s + QString::number(font.pixelSize()) + u"px/"_s
                        + QString::number(font.weight()) + u", asked "_s + QString::number(size.toReal())
                        + u"px/"_s + QString::number(weight);
            continue;
        }
        const std::optional<QString> text = textOf(widget);
        if (!text || text->isEmpty())
            continue;
        ++report.checked;
        if (widget->font().family() != family)
            report.wrong << name + u" \""_s + text->left(30) + u"\" in "_s + widget->font().family();
    }
    return report;
}

class InterfaceFontTest : public ShellTest, public ::testing::WithParamInterface<std::tuple<FontCase, Start>> {
protected:
    RootView& root() { return *app->rootView(); }

    void fillLibrary()
    {
        // Enough books for a second page, read and being read ones for the insights.
        QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(50);
        books[48].shelf = u"currently-reading"_s;
        books[49].shelf = u"currently-reading"_s;
        FixtureLibrary::create(path(u"library"_s), books, FixtureLibrary::sampleAudiobooks(3))->shutdown();
    }

    // Save with the App Font changed, as the settings window saves.
    void saveFont(InterfaceFontChoice font)
    {
        SettingsDrafts drafts;
        drafts.load(model().settings());
        drafts.interfaceFont = font;
        ASSERT_TRUE(finishWithin(saveSettings(QPointer<AppModel>(&model()), drafts, [] { })));
        QCoreApplication::processEvents();
    }

    // Quits as the program does, then starts again on the same library.
    void restart()
    {
        ASSERT_TRUE(finishWithin(model().shutdown()));
        model().waitForLaunchCacheWrites();
        app.reset();
        QCoreApplication::processEvents();
        startedApp();
    }

    void clickAt(QWidget* window, QWidget* widget, QPoint point)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, point));
        QCoreApplication::processEvents();
    }
    void click(QWidget* window, QWidget* widget) { clickAt(window, widget, widget->rect().center()); }

    void waitForCard()
    {
        ASSERT_NE(root().modalOverlay(), nullptr);
        ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }));
    }

    // The first card of the shown grid, by a click.
    void openFirstCard(QMainWindow* window)
    {
        ASSERT_NE(root().gridView(), nullptr);
        LibraryGridCanvas* canvas = root().gridView()->canvas();
        ASSERT_TRUE(eventually([canvas] { return !canvas->cards().isEmpty(); }));
        const QRect card = canvas->cardRect(0);
        clickAt(window, canvas, QPoint(card.center().x(), card.top() + card.height() / 6));
        waitForCard();
    }

    // The header's add button, then a search that the fake catalog answers with one title.
    AddTitleSheet* openAddSheet(QMainWindow* window)
    {
        click(window, root().libraryControls()->addButton());
        if (!root().modalOverlay())
            return nullptr;
        waitForCard();
        return qobject_cast<AddTitleSheet*>(root().modalOverlay()->content());
    }

    void searchIn(QMainWindow* window, AddTitleSheet* sheet)
    {
        for (const char key : std::string_view("Ancillary"))
            QTest::keyClick(window->windowHandle(), key);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(eventually([sheet] { return !sheet->isSearching() && !sheet->resultRows().isEmpty(); }));
    }

    // The screen opened as the user opens it; the window it is in.
    QWidget* open(Screen screen)
    {
        const bool audio = screen == Screen::audiobookSheet || screen == Screen::addAudiobookSearch
            || screen == Screen::addAudiobookManual;
        QMainWindow* window = app->mainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, faultDeadlineMs));
        model().setSelectedTab(audio ? LibraryTab::audio : LibraryTab::books);
        model().setSelectedShelf(LibraryShelf::all);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
        QCoreApplication::processEvents();
        switch (screen) {
        case Screen::library:
            model().showToast(u"Book hidden"_s, 60);
            EXPECT_TRUE(eventually([this] { return root().toast()->isVisible(); }));
            return window;
        case Screen::emptyShelf:
            model().setSearchText(u"no title is called this"_s);
            clock.advance(std::chrono::milliseconds(350));
            EXPECT_TRUE(eventually([this] { return model().filteredBooks().isEmpty(); }));
            QCoreApplication::processEvents();
            return window;
        case Screen::audibleResults:
            model().setSelectedTab(LibraryTab::audio);
            model().setSearchText(u"Audio"_s);
            clock.advance(std::chrono::milliseconds(350));
            EXPECT_TRUE(eventually([this] {
                return root().audibleResults() && !model().isSearchingAudible()
                    && !root().audibleResults()->findChildren<AudibleCatalogRow*>().isEmpty();
            }));
            return window;
        case Screen::bookSheet:
        case Screen::audiobookSheet:
            openFirstCard(window);
            return window;
        case Screen::addBookSearch:
        case Screen::addAudiobookSearch:
        case Screen::addBookManual:
        case Screen::addAudiobookManual: {
            AddTitleSheet* sheet = openAddSheet(window);
            if (!sheet)
                return nullptr;
            if (screen == Screen::addBookSearch || screen == Screen::addAudiobookSearch)
                searchIn(window, sheet);
            else
                click(window, sheet->modeButton());
            return window;
        }
        case Screen::insights:
            for (SidebarNavigationButton* row : root().sidebar()->libraryRows()) {
                if (row->text() == u"Insights"_s)
                    click(window, row);
            }
            EXPECT_EQ(model().selectedTab(), LibraryTab::insights);
            EXPECT_TRUE(eventually([this] { return root().insightsView() && root().insightsView()->isVisible(); }));
            QCoreApplication::processEvents();
            return window;
        default:
            break;
        }
        click(window, root().sidebar()->settingsButton());
        auto* settings = qobject_cast<QuorvelSettingsView*>(app->settingsWindow());
        if (!settings || !QTest::qWaitForWindowActive(settings, faultDeadlineMs))
            return nullptr;
        if (!selectTab(settings, settingsTab(screen)))
            return nullptr;
        return settings;
    }

    // A tab of the settings window by a click on its segment.
    bool selectTab(QWidget* settings, QuorvelSettingsView::Tab tab)
    {
        const QString segment = QStringList { u"Appearance"_s, u"Libraries"_s, u"Goodreads"_s, u"Publishing"_s,
            u"Data"_s }.at(int(tab));
        QPushButton* shown = nullptr;
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if (button->property("segment").isValid() && button->text() == segment
                && button->accessibleDescription() == u"Settings section"_s)
                shown = button;
        }
        if (!shown)
            return false;
        click(settings, shown);
        return true;
    }

    // Georgia chosen in the App Font pop-up of the Appearance tab by its list, as the user picks
    // it; then back to the tab.
    void pickGeorgia(QWidget* settings, QuorvelSettingsView::Tab tab)
    {
        ASSERT_TRUE(selectTab(settings, QuorvelSettingsView::Tab::appearance));
        auto* picker = settings->findChild<QComboBox*>(u"fontPicker"_s);
        ASSERT_NE(picker, nullptr);
        click(settings, picker);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        const int steps = picker->findText(u"Georgia"_s) - picker->currentIndex();
        for (int step = 0; step < std::abs(steps); ++step)
            QTest::keyClick(popup->windowHandle(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
        ASSERT_EQ(picker->currentText().toStdString(), "Georgia");
        QCoreApplication::processEvents();
        ASSERT_TRUE(selectTab(settings, tab));
    }

    // Every text in family now, or (settle) once the window has followed a change, which it
    // does a turn later (insights rebuild a turn after that).
    void expectEveryTextIn(QWidget* window, const QString& family, bool settle)
    {
        FontReport report = fontsNotIn(window, family);
        if (settle) {
            (void)eventually([&] {
                report = fontsNotIn(window, family);
                return report.wrong.isEmpty();
            });
        }
        EXPECT_EQ(report.wrong.join(u"; "_s).toStdString(), "");
        EXPECT_GE(report.checked, 5);
    }

    // A book result's title shows two lines of its own font, never a part of a third.
    static void expectTwoLineTitlesFit(QWidget* window)
    {
        for (BookCatalogRow* row : window->findChildren<BookCatalogRow*>()) {
            QLabel* title = row->titleLabel();
            EXPECT_EQ(title->maximumHeight(), title->fontMetrics().lineSpacing() * 2 + 2);
        }
    }

    // Start-up's artwork check reloads the library, and every reload gives each window its theme
    // again: the screen opens after it, as it does for a user.
    void waitForStartUp()
    {
        ASSERT_TRUE(eventually([this] {
            return model().artworkStatus() != u"Checking locally stored artwork…"_s && !model().isWorking();
        }));
        QCoreApplication::processEvents();
    }
};

TEST_P(InterfaceFontTest, EveryTextOfTheScreenIsInTheChosenFont)
{
    const auto& [sample, start] = GetParam();
    fillLibrary();
    SearchPeers::serveOpenLibrarySearch(server,
        R"({"numFound": 1, "docs": [{"key": "/works/OL1W", "title": "Ancillary Justice", "author_name": ["Ann Leckie"],)"
        R"( "first_publish_year": 2013, "number_of_pages_median": 386}]})");
    AudibleCatalogPeer::serveProducts(server,
        R"({"products": [{"asin": "B0A1", "title": "Ancillary Sword", "authors": [{"name": "Ann Leckie"}],)"
        R"( "narrators": [{"name": "Adjoa Andoh"}], "series": [{"title": "Imperial Radch", "sequence": "2"}]}]})");
    startedApp();
    waitForStartUp();
    saveFont(InterfaceFontChoice::palatino);
    if (start == Start::restartedWithIt) {
        restart();
        waitForStartUp();
    }
    QWidget* window = open(sample.screen);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(model().settings().interfaceFont, InterfaceFontChoice::palatino);
    // The family the user sees is an installed one of its own.
    ASSERT_NE(QFontInfo(InterfaceFontChoice(InterfaceFontChoice::palatino).font(14, QFont::Normal)).family(),
        QFontInfo(QFont()).family());

    {
        SCOPED_TRACE("Palatino");
        expectEveryTextIn(window, palatino, false);
        expectTwoLineTitlesFit(window);
    }
    if (isSettings(sample.screen))
        pickGeorgia(window, settingsTab(sample.screen));
    else
        saveFont(InterfaceFontChoice::georgia);
    {
        SCOPED_TRACE("Georgia, changed while open");
        expectEveryTextIn(window, georgia, true);
        expectTwoLineTitlesFit(window);
    }
}

const FontCase fontCases[] = {
    { "Library", Screen::library },
    { "EmptyShelf", Screen::emptyShelf },
    { "AudibleResults", Screen::audibleResults },
    { "BookSheet", Screen::bookSheet },
    { "AudiobookSheet", Screen::audiobookSheet },
    { "AddBookSearch", Screen::addBookSearch },
    { "AddBookManual", Screen::addBookManual },
    { "AddAudiobookSearch", Screen::addAudiobookSearch },
    { "AddAudiobookManual", Screen::addAudiobookManual },
    { "Insights", Screen::insights },
    { "SettingsAppearance", Screen::settingsAppearance },
    { "SettingsLibraries", Screen::settingsLibraries },
    { "SettingsGoodreads", Screen::settingsGoodreads },
    { "SettingsPublishing", Screen::settingsPublishing },
    { "SettingsData", Screen::settingsData },
};

INSTANTIATE_TEST_SUITE_P(Screens, InterfaceFontTest,
    ::testing::Combine(::testing::ValuesIn(fontCases), ::testing::Values(Start::chosenInThisRun, Start::restartedWithIt)),
    [](const ::testing::TestParamInfo<std::tuple<FontCase, Start>>& info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == Start::chosenInThisRun ? "_ChosenInThisRun" : "_AfterARestart");
    });

}
