// The user's accent and interface font on the parts of a screen that are built before they are
// placed in the window: kept over a restart on another screen, then that screen visited.

#include "book_detail_view.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "insight_bar_chart.h"
#include "insight_cards.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "quorvel_sidebar.h"
#include "root_view.h"
#include "settings_drafts.h"
#include "shell_fixture.h"
#include "sidebar_controls.h"
#include "sqlite_database.h"
#include "tall_test_font.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Far from the default fjord (75, 125, 148) on every component.
const QColor customAccent(204, 64, 51);

enum class Screen { insights, bookSheet };

struct ScreenCase {
    const char* name;
    Screen screen;
};

bool near(const QColor& shown, const QColor& expected, int tolerance)
{
    return std::abs(shown.red() - expected.red()) <= tolerance && std::abs(shown.green() - expected.green()) <= tolerance
        && std::abs(shown.blue() - expected.blue()) <= tolerance;
}

// Whether some pixel of the picture is the colour.
bool shows(const QImage& picture, const QColor& colour)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (near(picture.pixelColor(x, y), colour, 6))
                return true;
        }
    }
    return false;
}

QString describe(const QColor& colour)
{
    return u"(%1, %2, %3)"_s.arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// Writes the widget's rendering as name.png into the test output directory, creating the directory
// first; a failed save is only an expectation, so the test goes on.
void saveShot(QWidget* widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    EXPECT_TRUE(widget->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/") + name + u".png"_s));
}

// The desktop's font, as the App Font "System" shows it, for one test.
class DesktopFont {
public:
    // Remembers the application font before replacing it, so the destructor puts it back even when
    // an ASSERT leaves the test early.
    explicit DesktopFont(const QFont& font)
        : m_before(QApplication::font())
    {
        QApplication::setFont(font);
    }
    ~DesktopFont() { QApplication::setFont(m_before); }

private:
    QFont m_before;
};

class WindowThemeTest : public ShellTest, public ::testing::WithParamInterface<ScreenCase> {
protected:
    // Dereferences without a check, so it is only valid once startedApp has made the app.
    RootView& root() { return *app->rootView(); }

    // Titles finished this year (the clock stands in June 2026) in three months, with ratings,
    // and two being read.
    void fillLibrary()
    {
        // Twelve sample books, of which indexes 10 and 11 go on the reading shelf; these give the
        // two reading cards the insights case expects.
        QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(12);
        books[10].shelf = u"currently-reading"_s;
        books[11].shelf = u"currently-reading"_s;
        std::unique_ptr<LibraryStore> store = FixtureLibrary::create(path(u"library"_s), books, FixtureLibrary::sampleAudiobooks(2));
        SQLiteDatabase writer(store->databaseLocation(), false);
        const QStringList finished { u"2026-01-12"_s, u"2026-03-02"_s, u"2026-03-20"_s, u"2026-05-10"_s, u"2026-05-11"_s,
            u"2026-05-30"_s };
        // Index 0 updates id 1 and index 5 updates id 6, so the first six ids get the six finish
        // dates.
        for (qsizetype index = 0; index < finished.size(); ++index)
            writer.execute(u"UPDATE goodreads_books SET read_at = ? WHERE id = ?"_s, { finished[index], qint64(index + 1) });
        // The store is shut down so its writes are done before the app opens the same library.
        store->shutdown();
    }

    void waitForStartUp()
    {
        // Start-up counts as over once the artwork status has left its checking text and the model
        // is idle; a timeout fails the test here.
        ASSERT_TRUE(eventually([this] {
            return model().artworkStatus() != u"Checking locally stored artwork…"_s && !model().isWorking();
        }));
        QCoreApplication::processEvents();
    }

    // A custom accent and the App Font "System", saved as the settings window saves them.
    void saveTheme()
    {
        // The drafts start from the saved settings, so only the accent and the font differ from
        // what is stored.
        SettingsDrafts drafts;
        drafts.load(model().settings());
        drafts.usesCustomAccentColor = true;
        drafts.customAccentColor = customAccent;
        drafts.interfaceFont = InterfaceFontChoice::system;
        // The test fails if saving does not finish within the limit; the completion callback is
        // empty.
        ASSERT_TRUE(finishWithin(saveSettings(QPointer<AppModel>(&model()), drafts, [] { })));
        QCoreApplication::processEvents();
    }

    // Leaves the program on Books, quits as the program does and starts again.
    void restartOnBooks()
    {
        // Books is selected before quitting, so the restarted app opens on Books and the screen
        // under test is first built after the restart.
        model().setSelectedTab(LibraryTab::books);
        QCoreApplication::processEvents();
        // The launch cache writes are awaited before app.reset destroys the old app, so the next
        // start reads what this one stored.
        ASSERT_TRUE(finishWithin(model().shutdown()));
        model().waitForLaunchCacheWrites();
        app.reset();
        QCoreApplication::processEvents();
        startedApp();
        waitForStartUp();
        // These checks confirm that the restart kept the tab and the accent, so a later failure
        // points at the screen rather than at lost settings.
        ASSERT_EQ(model().selectedTab(), LibraryTab::books);
        ASSERT_TRUE(model().settings().usesCustomAccentColor);
    }

    void click(QWidget* window, QWidget* widget, QPoint point)
    {
        // The click goes through the window's native handle at the widget point mapped into window
        // coordinates, as a real mouse would.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, point));
        QCoreApplication::processEvents();
    }

    QMainWindow* activeWindow()
    {
        QMainWindow* window = app->mainWindow();
        // Failing to expose or activate the window is only an expectation, so the window is
        // returned either way.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, faultDeadlineMs));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
        QCoreApplication::processEvents();
        return window;
    }

    void openInsights(QMainWindow* window)
    {
        // Every row labelled Insights is clicked; with no such row the tab stays unchanged and the
        // assertion below fails.
        for (SidebarNavigationButton* row : root().sidebar()->libraryRows()) {
            if (row->text() == u"Insights"_s)
                click(window, row, row->rect().center());
        }
        ASSERT_EQ(model().selectedTab(), LibraryTab::insights);
        // The view may appear after the tab changes, so this waits until it exists and is visible.
        ASSERT_TRUE(eventually([this] { return root().insightsView() && root().insightsView()->isVisible(); }));
        QCoreApplication::processEvents();
    }

    BookDetailView* openFirstBook(QMainWindow* window)
    {
        // Returns null when there is no grid, no card shows, no overlay opens, or the overlay's
        // transition does not end within 60 seconds.
        LibraryGridCanvas* canvas = root().gridView() ? root().gridView()->canvas() : nullptr;
        if (!canvas || !eventually([canvas] { return !canvas->cards().isEmpty(); }))
            return nullptr;
        const QRect card = canvas->cardRect(0);
        // Clicks at the card's horizontal centre, a sixth of its height below its top.
        click(window, canvas, QPoint(card.center().x(), card.top() + card.height() / 6));
        if (!root().modalOverlay() || !eventually([this] { return !root().modalOverlay()->transition(); }, std::chrono::seconds(60)))
            return nullptr;
        // The result is also null when the overlay's content is not a BookDetailView.
        return qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    }

    // Every bar of the chart filled with the accent: its base, where the gradient starts from
    // the accent itself.
    static void expectBarsInAccent(InsightBarChart* chart)
    {
        const QImage shown = chart->grab().toImage();
        // Only the chart named monthlyChart has vertical bars, which grow from the bottom; any
        // other chart's bars grow from the left.
        const bool vertical = chart->objectName() == u"monthlyChart"_s;
        int bars = 0;
        for (const InsightBarChart::Bar& bar : chart->bars()) {
            // Empty bars draw nothing, so they are neither sampled nor counted.
            if (bar.count == 0)
                continue;
            ++bars;
            const QRect rect = bar.rect.toAlignedRect();
            // The sample sits two pixels inside the base: for a vertical bar at its centre column,
            // two above its bottom edge; for a horizontal bar at its centre row, two right of its
            // left edge.
            const QPoint base = vertical ? QPoint(rect.center().x(), rect.bottom() - 2) : QPoint(rect.left() + 2, rect.center().y());
            const QColor pixel = shown.pixelColor(base);
            EXPECT_TRUE(near(pixel, customAccent, 8))
                << chart->objectName().toStdString() << " " << bar.category.toStdString() << ": " << describe(pixel).toStdString();
        }
        // At least three bars must have been sampled, so a chart drawn without data cannot pass.
        EXPECT_GE(bars, 3) << chart->objectName().toStdString();
    }
};

TEST_P(WindowThemeTest, APartBuiltBeforeItIsPlacedShowsTheSavedTheme)
{
    // The tall font is installed before its family is used; as the desktop font, it is what the
    // System choice resolves to.
    ASSERT_TRUE(TallTestFont::install());
    QFont tall(QString::fromLatin1(TallTestFont::family));
    tall.setPixelSize(14);
    DesktopFont desktop(tall);
    // Taller than every offered font, at the size of a section's title.
    for (InterfaceFontChoice choice : InterfaceFontChoice::allCases()) {
        // Every other offered font must be shorter than System at size 18 demi-bold, so a title
        // laid out for another font would clip the tall one and fail the height check below.
        if (choice != InterfaceFontChoice::system) {
            ASSERT_GT(QFontMetrics(InterfaceFontChoice(InterfaceFontChoice::system).font(18, QFont::DemiBold)).height(),
                QFontMetrics(choice.font(18, QFont::DemiBold)).height())
                << choice.label().toStdString();
        }
    }
    // The steps run in a fixed order: library on disk, first start, theme saved, restart on Books,
    // then the window made active before any click.
    fillLibrary();
    startedApp();
    waitForStartUp();
    saveTheme();
    restartOnBooks();
    QMainWindow* window = activeWindow();

    switch (GetParam().screen) {
    case Screen::insights: {
        openInsights(window);
        // The insights view is a QScrollArea; its inner widget holds the charts and cards that are
        // searched below.
        auto* insights = qobject_cast<QScrollArea*>(root().insightsView());
        ASSERT_NE(insights, nullptr);
        saveShot(insights->widget(), u"theme-after-restart-insights"_s);
        for (const char* name : { "monthlyChart", "ratingChart" }) {
            auto* chart = insights->findChild<InsightBarChart*>(QString::fromLatin1(name));
            ASSERT_NE(chart, nullptr) << name;
            expectBarsInAccent(chart);
        }
        // The mark of each book being read is drawn in the accent (the test font's glyphs are
        // solid bars), not in the text colour of the card it sits on.
        const QList<CurrentReadingInsightCard*> reading = insights->findChildren<CurrentReadingInsightCard*>();
        EXPECT_GE(reading.size(), 2);
        for (CurrentReadingInsightCard* card : reading) {
            QLabel* mark = nullptr;
            // The last label reading exactly NOW READING becomes the mark; a card without one
            // fails.
            for (QLabel* label : card->findChildren<QLabel*>()) {
                if (label->text() == u"NOW READING"_s)
                    mark = label;
            }
            ASSERT_NE(mark, nullptr);
            EXPECT_TRUE(shows(mark->grab().toImage(), customAccent)) << card->book().title.toStdString();
        }
        // Each section's title is shown whole, in the font it shows with.
        const QList<InsightSectionHeader*> headers = insights->findChildren<InsightSectionHeader*>();
        // Each header's QLabel children other than its detail label are treated as titles.
        EXPECT_GE(headers.size(), 5);
        for (InsightSectionHeader* header : headers) {
            for (QLabel* title : header->findChildren<QLabel*>()) {
                if (title == header->detailLabel())
                    continue;
                SCOPED_TRACE(title->text().toStdString());
                // QFontInfo reports the family actually resolved, so this fails if the tall font
                // was not applied.
                EXPECT_EQ(QFontInfo(title->font()).family(), QString::fromLatin1(TallTestFont::family));
                // A label shorter than its font's line height would cut off part of the title.
                EXPECT_GE(title->height(), title->fontMetrics().height());
            }
        }
        break;
    }
    case Screen::bookSheet: {
        BookDetailView* sheet = openFirstBook(window);
        ASSERT_NE(sheet, nullptr);
        saveShot(window, u"theme-after-restart-book-sheet"_s);
        QPushButton* save = sheet->saveButton();
        const QImage button = save->grab().toImage();
        // Samples four pixels in from the button's left edge at mid height, where its fill shows,
        // allowing 4 per channel.
        const QColor fill = button.pixelColor(4, button.height() / 2);
        EXPECT_TRUE(near(fill, customAccent, 4)) << describe(fill).toStdString();
        break;
    }
    }
}

// Each case name is appended to the test name by the lambda, giving for example
// FirstVisitAfterARestartOnBooks/WindowThemeTest.APartBuiltBeforeItIsPlacedShowsTheSavedTheme/Insights.
const ScreenCase screenCases[] = {
    { "Insights", Screen::insights },
    { "BookSheet", Screen::bookSheet },
};

INSTANTIATE_TEST_SUITE_P(FirstVisitAfterARestartOnBooks, WindowThemeTest, ::testing::ValuesIn(screenCases),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}
