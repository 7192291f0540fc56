/*
 * Tests the reading insights screen, from its wording helpers to keyboard focus. Static helpers of
 * ReadingInsightsView turn averages and ratings into text and choose and order the current and
 * recent book lists, and these are checked on plain Book values. Screen tests write rows straight
 * into the library database, reload the model and build one view per test. They then find parts by
 * object name or type and check texts, chart bars, layout, lazy card creation, clicks and Page Up
 * or Page Down focus. Card and tag row tests build those widgets alone inside a themed window.
 */
#include "reading_insights_view.h"

#include "adaptive_grid_layout.h"
#include "app_directories.h"
#include "elided_label.h"
#include "insight_bar_chart.h"
#include "insight_cards.h"
#include "layout_text.h"
#include "lazy_card_grid.h"
#include "sample_records.h"
#include "settings_fixture.h"
#include "sqlite_database.h"
#include "theme.h"

#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// ---- Wording -------------------------------------------------------------------------------------

TEST(ReadingInsightsTextTest, RhythmRoundsHalvesUpAndNeverSaysLessThanOneDay)
{
    // Halves round up and anything under a day still reads as one day: 0.3 and 1.49 give 1, 1.5
    // gives 2, and no average gives the monthly fallback wording.
    const QList<QPair<std::optional<double>, QString>> rows {
        { std::nullopt, u"Monthly pace"_s },
        { 0.3, u"About one finish every 1 day"_s },
        { 1.49, u"About one finish every 1 day"_s },
        { 1.5, u"About one finish every 2 days"_s },
        { 30.0, u"About one finish every 30 days"_s },
    };
    for (const auto& [average, expected] : rows) {
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(ReadingInsightsView::readingRhythm(average), expected);
    }
}

TEST(ReadingInsightsTextTest, RatingsFollowTheLocaleAndZeroIsADash)
{
    // Rating text follows the default locale, so the test sets one and restores the C locale at
    // the end to keep other tests unaffected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ReadingInsightsView::ratingText(4), u"4.0★"_s);
    // One decimal place, so 3.74 shows as 3.7, and zero and negative ratings both read as a dash.
    EXPECT_EQ(ReadingInsightsView::ratingText(3.74), u"3.7★"_s);
    EXPECT_EQ(ReadingInsightsView::ratingText(0), u"—"_s);
    EXPECT_EQ(ReadingInsightsView::ratingText(-2), u"—"_s);
    // A zero average falls back to an all-time caption instead of showing a zero.
    EXPECT_EQ(ReadingInsightsView::averageRatingDetail(0), u"All time"_s);
    EXPECT_EQ(ReadingInsightsView::averageRatingDetail(4.1), u"4.1★ average"_s);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ReadingInsightsView::ratingText(4), u"4,0★"_s);
    QLocale::setDefault(QLocale::c());
}

// ---- Book lists ----------------------------------------------------------------------------------

Book shelved(qint64 id, const QString& shelf, std::optional<QString> readAt, std::optional<QString> dateAdded = std::nullopt)
{
    // Starts from a sample book and overrides only the shelf and the two dates the list helpers
    // sort by.
    Book book = SampleRecords::book(id);
    book.shelf = shelf;
    book.readAt = std::move(readAt);
    book.dateAdded = std::move(dateAdded);
    return book;
}

QList<qint64> ids(const QList<Book>& books)
{
    QList<qint64> result;
    for (const Book& book : books)
        result << book.id;
    return result;
}

TEST(ReadingInsightsListsTest, CurrentBooksSortByDateNotTextAndKeepTiesInOrder)
{
    // Only the currently-reading shelf counts, so book 3 drops out. Book 5's read date does not
    // parse, so its added date, the newest, puts it first. Books 4 and 7 fall on the same day in
    // two formats and keep their input order. Book 2 has the earliest date, in RFC 2822 form.
    // Books 1 and 6 have no date, so they go last in input order.
    const QList<Book> books {
        shelved(1, u"currently-reading"_s, std::nullopt),
        shelved(2, u"currently-reading"_s, u"Fri, 01 Mar 2024 09:00:00 +0000"_s),
        shelved(3, u"read"_s, u"2030-01-01"_s),
        shelved(4, u"currently-reading"_s, u"2024-03-02"_s),
        shelved(5, u"currently-reading"_s, u"not a date"_s, u"2024-03-03"_s),
        shelved(6, u"currently-reading"_s, std::nullopt),
        shelved(7, u"currently-reading"_s, u"2024-03-02T00:00:00Z"_s),
    };
    // Book 6 is hidden (even ids are) and is listed all the same.
    EXPECT_EQ(ids(ReadingInsightsView::currentBooks(books)), QList<qint64>({ 5, 4, 7, 2, 1, 6 }));
}

TEST(ReadingInsightsListsTest, RecentBooksAreNewestFirstAndSkipUnknownIds)
{
    const QList<Book> books {
        shelved(1, u"read"_s, u"2024-01-01"_s),
        shelved(2, u"read"_s, u"2024-05-01"_s),
        shelved(3, u"read"_s, u"2024-03-01"_s),
    };
    // The ids are matched against the list, so 99 finds nothing and is skipped. The rest come out
    // newest read first, 2, 3, 1, whatever order the ids were passed in.
    EXPECT_EQ(ids(ReadingInsightsView::recentBooks(books, { 1, 99, 3, 2 })), QList<qint64>({ 2, 3, 1 }));
}

// ---- Screen ----------------------------------------------------------------------------------------

class ReadingInsightsScreenTest : public SettingsFixture {
protected:
    // The US English locale gives the grouped numbers the texts expect, and TearDown restores the
    // C locale once the view is gone.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void TearDown() override
    {
        // The view is destroyed first, ahead of the locale reset and the fixture's own teardown.
        m_view.reset();
        QLocale::setDefault(QLocale::c());
        SettingsFixture::TearDown();
    }

    // Writes a book row and one tag row per tag, linked by the new row id; the model sees them
    // only after a reload.
    void addBook(const QString& title, const QString& author, const QString& shelf, double rating, std::optional<qint64> pages,
        const QString& readAt, const QStringList& tags = {}, bool hidden = false)
    {
        SQLiteDatabase database(AppDirectories::supportDirectory() + u"/quorvel.db"_s, false);
        // Pages passed as nullopt are stored as SQL NULL rather than zero, and the cards treat the
        // two differently.
        database.execute(u"INSERT INTO goodreads_books (goodreads_id, title, author, shelf, user_rating, num_pages, read_at, "
                         "date_added, hidden) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
            { u"gr-"_s + title, title, author, shelf, rating, pages ? SQLiteValue(qint64(*pages)) : SQLiteValue(std::nullopt), readAt,
                u"2025-01-01"_s, qint64(hidden ? 1 : 0) });
        // last_insert_rowid gives the id of the insert just made on this connection, which the tag
        // rows need.
        const qint64 id = database.scalar(u"SELECT last_insert_rowid()"_s)->intValue().value();
        for (const QString& tag : tags)
            database.execute(u"INSERT INTO book_tags (book_id, tag) VALUES (?, ?)"_s, { id, tag });
    }

    // A reader with two books going, three finished this year and one last year.
    void fillLibrary()
    {
        // The finishes in the latest year are rated 5, 4 and 3 with 500 pages each, and two of
        // them fall in March. The earlier finish is rated 2, the books being read are unrated, and
        // one book waits on the to-read shelf.
        addBook(u"Going Now"_s, u"Ada"_s, u"currently-reading"_s, 0, 1234, u"2026-06-01"_s);
        addBook(u"Hidden But Going"_s, u"Ben"_s, u"currently-reading"_s, 0, std::nullopt, u"2026-05-01"_s, {}, true);
        addBook(u"March One"_s, u"Cleo"_s, u"read"_s, 5, 500, u"2026-03-02"_s, { u"fantasy"_s, u"maps"_s });
        addBook(u"March Two"_s, u"Dan"_s, u"read"_s, 4, 500, u"2026-03-20"_s, { u"fantasy"_s });
        addBook(u"May One"_s, u"Eve"_s, u"read"_s, 3, 500, u"2026-05-10"_s, { u"history"_s });
        addBook(u"Last Year"_s, u"Fay"_s, u"read"_s, 2, 100, u"2025-11-11"_s);
        addBook(u"Someday"_s, u"Gus"_s, u"to-read"_s, 0, 200, QString());
        // Rows written straight to the database appear only once this reload ends.
        waitForTask(model().reload());
    }

    // Builds and themes the view once per test; every call then resizes it, shows it and runs
    // pending events so its layout is current.
    ReadingInsightsView& view(int width = 1100)
    {
        if (!m_view) {
            m_view = std::make_unique<ReadingInsightsView>(model());
            Theme::apply(m_view.get(), Theme::forModel(model()));
        }
        m_view->resize(width, 2400);
        m_view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_view.get(), faultDeadlineMs));
        QCoreApplication::processEvents();
        return *m_view;
    }

    template <class Widget = QWidget> Widget* part(const QString& name) { return m_view->findChild<Widget*>(name); }

    QStringList labelTexts()
    {
        QStringList texts;
        for (QLabel* label : m_view->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    InsightMetricCard* metric(const QString& title)
    {
        for (InsightMetricCard* card : m_view->findChildren<InsightMetricCard*>()) {
            // Finds a metric card by its accessible name, which begins with the title and a colon.
            if (card->accessibleName().startsWith(title + u": "_s))
                return card;
        }
        return nullptr;
    }

private:
    std::unique_ptr<ReadingInsightsView> m_view;
};

TEST_F(ReadingInsightsScreenTest, ShowsTheYearTheFiguresAndThePatterns)
{
    fillLibrary();
    ReadingInsightsView& screen = view();
    // The badge shows the year of the latest finishes.
    EXPECT_EQ(part<QLabel>(u"yearBadge"_s)->text(), u"2026"_s);
    const QStringList texts = labelTexts();
    // Two titles are in progress because the hidden book counts too.
    EXPECT_TRUE(texts.contains(u"2 titles"_s));
    EXPECT_EQ(metric(u"Books Finished"_s)->value(), u"3"_s);
    // Only the latest year's finishes count: 3 × 500 gives 1,500 pages and (5 + 4 + 3) / 3 gives
    // 4.0 stars, while March and May give two active months.
    EXPECT_EQ(metric(u"Pages Read"_s)->value(), u"1,500"_s);
    EXPECT_EQ(metric(u"Average Rating"_s)->value(), u"4.0★"_s);
    EXPECT_EQ(metric(u"Active Months"_s)->value(), u"2 of 12"_s);
    EXPECT_TRUE(texts.contains(u"500 pages"_s));
    EXPECT_TRUE(texts.contains(u"2 finished in Mar"_s));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) { return text.startsWith(u"1 books by "_s); }));
    EXPECT_TRUE(texts.contains(u"1 waiting to be read"_s));
    // 3.5 is the mean of all four rated finishes, 5, 4, 3 and 2, across both years; the zero
    // ratings of unfinished books are left out.
    EXPECT_TRUE(texts.contains(u"3.5★ average"_s));
    // The page count of the first book being read, grouped by the locale.
    EXPECT_TRUE(texts.contains(u"1,234 pages"_s));
    EXPECT_TRUE(texts.contains(u"FREQUENT TAGS"_s));
    QStringList chips;
    for (QWidget* chip : screen.findChildren<QWidget*>(u"tagChip"_s))
        chips << chip->accessibleName();
    // Chips go by count, and history comes before maps although maps was tagged first, so equal
    // counts go in name order.
    EXPECT_EQ(chips, QStringList({ u"fantasy · 2"_s, u"history · 1"_s, u"maps · 1"_s }));

    // The hidden book on the shelf is a card too, and the newest goes first.
    QStringList current;
    for (auto* card : screen.findChildren<CurrentReadingInsightCard*>())
        current << card->book().title;
    EXPECT_EQ(current, QStringList({ u"Going Now"_s, u"Hidden But Going"_s }));
    QStringList recent;
    for (auto* card : screen.findChildren<RecentReadInsightCard*>())
        recent << card->book().title;
    // Newest finish first, including the one from the earlier year.
    EXPECT_EQ(recent, QStringList({ u"May One"_s, u"March Two"_s, u"March One"_s, u"Last Year"_s }));

    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    // Saves a picture for inspection, and no check depends on it.
    screen.widget()->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/insights.png"));
}

TEST_F(ReadingInsightsScreenTest, ChartsHaveABarPerMonthAndStarWithCountsOnlyAboveZero)
{
    fillLibrary();
    view();
    auto* monthly = part<InsightBarChart>(u"monthlyChart"_s);
    auto* ratings = part<InsightBarChart>(u"ratingChart"_s);
    ASSERT_NE(monthly, nullptr);
    ASSERT_NE(ratings, nullptr);
    EXPECT_EQ(monthly->accessibleName(), u"Books finished by month"_s);
    EXPECT_EQ(ratings->accessibleName(), u"Rating distribution"_s);

    // There are twelve month bars, and each has a count label and a nonempty rect exactly when
    // that month has a finish.
    const QList<InsightBarChart::Bar> months = monthly->bars();
    ASSERT_EQ(months.size(), 12);
    for (const InsightBarChart::Bar& bar : months) {
        SCOPED_TRACE(bar.category.toStdString());
        EXPECT_EQ(bar.label.has_value(), bar.count >= 1);
        EXPECT_EQ(bar.rect.isEmpty(), bar.count == 0);
    }
    // March holds two finishes and May one.
    EXPECT_EQ(months[2].category, u"Mar"_s);
    EXPECT_EQ(months[2].label, std::optional(u"2"_s));
    // Twice the count, twice the height, on one baseline.
    EXPECT_NEAR(months[2].rect.height(), 2 * months[4].rect.height(), 1.0);
    EXPECT_NEAR(months[2].rect.bottom(), months[4].rect.bottom(), 0.5);
    // The count label sits wholly above its bar.
    EXPECT_LT(months[2].labelRect.bottom(), months[2].rect.top());

    const QList<InsightBarChart::Bar> stars = ratings->bars();
    ASSERT_EQ(stars.size(), 5);
    EXPECT_EQ(stars[0].category, u"1★"_s);
    EXPECT_FALSE(stars[0].label.has_value());
    // 2 to 5 stars hold one book each, listed downwards from 1 star.
    for (int index = 1; index < 5; ++index) {
        EXPECT_EQ(stars[index].label, std::optional(u"1"_s));
        // Rating bars run down the chart from 1 star, and the first comparison is loosened by 1000
        // because the 1-star bar has no books. Each label lies to the right of its bar, so these
        // bars grow sideways.
        EXPECT_GT(stars[index].rect.top(), stars[index - 1].rect.top() + (index == 1 ? -1000 : 0));
        EXPECT_GT(stars[index].labelRect.left(), stars[index].rect.right());
    }

    // The bars are painted in the accent's gradient.
    const QImage image = monthly->grab().toImage();
    const QPoint inside = months[2].rect.center().toPoint();
    const QColor painted = image.pixelColor(inside);
    const QColor accent = Theme::forModel(model()).accent();
    // Only the hue is compared, within 0.05, so the gradient's changes in lightness do not matter.
    EXPECT_NEAR(painted.hueF(), accent.hueF(), 0.05);
}

TEST_F(ReadingInsightsScreenTest, BarCountsAreSetInTheInterfaceFont)
{
    // The setting is stored before the library is filled and the model reloaded, so the view built
    // next starts with it.
    storeSetting(u"interfaceFont"_s, u"georgia"_s);
    fillLibrary();
    view();
    const QFont expected = InterfaceFontChoice(InterfaceFontChoice::georgia).font(10, QFont::Bold);
    // Guards the check below: if the chosen family matched the default family, it could pass
    // without the setting having any effect.
    ASSERT_NE(expected.family(), QFont().family());
    for (const QString& name : { u"monthlyChart"_s, u"ratingChart"_s }) {
        SCOPED_TRACE(name.toStdString());
        const QFont counts = part<InsightBarChart>(name)->countFont();
        EXPECT_EQ(counts.family().toStdString(), expected.family().toStdString());
        EXPECT_EQ(counts.pixelSize(), 10);
        EXPECT_EQ(counts.weight(), QFont::Bold);
    }
}

TEST_F(ReadingInsightsScreenTest, CutPatternTextsEndInAnEllipsis)
{
    // The author name is far too long for two lines, and both finishes share it, so the pattern
    // texts name it.
    const QString author = u"Anastasia "_s + QString(u"Featherstonehaugh-Wolstenholme "_s).repeated(8).trimmed();
    addBook(u"First"_s, author, u"read"_s, 4, 300, u"2026-03-01"_s);
    addBook(u"Second"_s, author, u"read"_s, 5, 300, u"2026-03-09"_s);
    waitForTask(model().reload());
    view(900);
    for (const QString& name : { u"patternValue"_s, u"patternDetail"_s }) {
        SCOPED_TRACE(name.toStdString());
        auto* text = part<ClampedText>(name);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().endsWith(u"Wolstenholme"_s));
        const QStringList lines = text->shownLines();
        // The full text is kept, but exactly two lines show, the last ending in an ellipsis, and
        // the widget is two line spacings tall.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.constLast().endsWith(u"…"_s)) << lines.constLast().toStdString();
        EXPECT_EQ(text->height(), 2 * text->fontMetrics().lineSpacing());
    }
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    part(u"patternsPanel"_s)->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/insights-long-author.png"));
}

// A title and an author of 44,000 characters, on a book going and one finished: the cards lay out
// their start alone and stay within the page, and keep the whole texts.
TEST_F(ReadingInsightsScreenTest, HugeTitlesAndAuthorsStayWithinThePage)
{
    // 4,000 repeats of an 11-character phrase make 44,000 characters, and the author cycles a to z
    // with no spaces, so it has no word breaks.
    const QString title = QString(u"Long words "_s).repeated(4'000);
    QString author(44'000, Qt::Uninitialized);
    for (qsizetype index = 0; index < author.size(); ++index)
        author[index] = QChar(char16_t(u'a' + index % 26));
    addBook(title, author, u"currently-reading"_s, 0, 100, u"2026-06-01"_s);
    addBook(title + u"!"_s, author, u"read"_s, 4, 300, u"2026-03-01"_s);
    waitForTask(model().reload());
    ReadingInsightsView& screen = view(1100);

    QList<QWidget*> cards;
    for (auto* card : screen.findChildren<CurrentReadingInsightCard*>())
        cards << card;
    for (auto* card : screen.findChildren<RecentReadInsightCard*>())
        cards << card;
    ASSERT_EQ(cards.size(), 2);
    for (QWidget* card : cards) {
        // Each card's box, in screen coordinates, must end within the screen width, and each of
        // its visible children within the card.
        const QRect box(card->mapTo(&screen, QPoint()), card->size());
        EXPECT_LE(box.right(), screen.width());
        // The accessible name is shorter than the title alone, so it is bounded rather than
        // carrying the whole text.
        EXPECT_LT(card->accessibleName().size(), title.size());
        for (QWidget* text : card->findChildren<QWidget*>()) {
            if (text->isVisible()) {
                EXPECT_LE(text->width(), card->width()) << text->metaObject()->className();
            }
        }
        const auto* clamped = card->findChild<ClampedText*>();
        ASSERT_NE(clamped, nullptr);
        EXPECT_TRUE(clamped->text().startsWith(title));
        EXPECT_TRUE(clamped->shownLines().constLast().endsWith(u"…"_s));
    }
    auto* authorLine = screen.findChildren<RecentReadInsightCard*>().constFirst()->findChild<ElidedLabel*>();
    ASSERT_NE(authorLine, nullptr);
    // The author label keeps the full text while showing it elided.
    EXPECT_EQ(authorLine->text(), author);
    EXPECT_TRUE(authorLine->isElided());
}

TEST_F(ReadingInsightsScreenTest, PageCountsBeyondThirtyTwoBitsAreShownWhole)
{
    // Three billion is above the largest signed 32-bit value, 2,147,483,647, so the total must be
    // shown whole.
    addBook(u"Tome"_s, u"Ada"_s, u"read"_s, 4, 3'000'000'000, u"2026-03-01"_s);
    waitForTask(model().reload());
    view();
    EXPECT_EQ(metric(u"Pages Read"_s)->value(), u"3,000,000,000"_s);
    EXPECT_TRUE(labelTexts().contains(u"3,000,000,000 pages"_s));
}

TEST_F(ReadingInsightsScreenTest, AnEmptyLibraryShowsItsPlaceholders)
{
    // With no books added, each panel shows its empty-state text, the tags header is absent, the
    // average is a dash and no month bar has a label.
    view();
    const QStringList texts = labelTexts();
    for (const QString& expected : { u"0 titles"_s, u"Nothing in progress"_s, u"No finished titles yet"_s, u"No page data"_s,
             u"Not enough data"_s, u"No finishes yet"_s, u"Monthly pace"_s, u"All time"_s }) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_FALSE(texts.contains(u"FREQUENT TAGS"_s));
    EXPECT_EQ(metric(u"Average Rating"_s)->value(), u"—"_s);
    for (const InsightBarChart::Bar& bar : part<InsightBarChart>(u"monthlyChart"_s)->bars())
        EXPECT_FALSE(bar.label.has_value());
}

TEST_F(ReadingInsightsScreenTest, FollowsTheModelAfterAReload)
{
    view();
    EXPECT_TRUE(labelTexts().contains(u"0 titles"_s));
    addBook(u"Started"_s, u"Ada"_s, u"currently-reading"_s, 0, 10, u"2026-06-01"_s);
    waitForTask(model().reload());
    // The view may rebuild after the reload task ends, so the test polls for the singular wording.
    ASSERT_TRUE(eventually([&] { return labelTexts().contains(u"1 title"_s); }));
    EXPECT_FALSE(labelTexts().contains(u"Nothing in progress"_s));
}

TEST_F(ReadingInsightsScreenTest, AReloadKeepsThePlaceOnThePage)
{
    fillLibrary();
    ReadingInsightsView& screen = view();
    // A short window gives more than 400 of scroll range, and that offset must survive the rebuild
    // that the reload causes.
    screen.resize(1100, 500);
    QCoreApplication::processEvents();
    ASSERT_GT(screen.verticalScrollBar()->maximum(), 400);
    screen.verticalScrollBar()->setValue(400);
    addBook(u"Started"_s, u"Ada"_s, u"currently-reading"_s, 0, 10, u"2026-06-01"_s);
    waitForTask(model().reload());
    ASSERT_TRUE(eventually([&] { return labelTexts().contains(u"2 titles"_s); }));
    QCoreApplication::processEvents();
    // Runs pending layout before the offset is read.
    EXPECT_EQ(screen.verticalScrollBar()->value(), 400);
}

TEST_F(ReadingInsightsScreenTest, PanelsStandSideBySideFrom738)
{
    fillLibrary();
    // At each width the two panels share a row exactly when the grid is at least 738 wide, and the
    // grid always spans the viewport less 64.
    for (int width : { 700, 900, 1300 }) {
        ReadingInsightsView& screen = view(width);
        QCoreApplication::processEvents();
        QWidget* grid = part(u"patternsAndRatings"_s);
        QWidget* patterns = part(u"patternsPanel"_s);
        QWidget* rating = part(u"ratingPanel"_s);
        SCOPED_TRACE(grid->width());
        const bool sideBySide = patterns->y() == rating->y();
        EXPECT_EQ(sideBySide, grid->width() >= 738);
        EXPECT_EQ(grid->width(), screen.viewport()->width() - 64);
    }
    // 738 is 2 × 360 + 18, that is two columns of 360 and one gap of 18, and one pixel less leaves
    // a single column.
    EXPECT_EQ(AdaptiveGridLayout::columnCount(738, 360, 18), 2);
    EXPECT_EQ(AdaptiveGridLayout::columnCount(737, 360, 18), 1);
}

TEST_F(ReadingInsightsScreenTest, ACardClickSelectsItsBook)
{
    fillLibrary();
    ReadingInsightsView& screen = view();
    for (InsightBookCard* card : screen.findChildren<InsightBookCard*>()) {
        SCOPED_TRACE(card->book().title.toStdString());
        EXPECT_EQ(card->accessibleName(), u"View details for "_s + card->book().title);
        // Clearing the selection before each action means each check proves that action made the
        // selection.
        model().setSelectedBook(std::nullopt);
        // The empty space at the right of the texts counts too.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 5, card->height() / 2));
        ASSERT_TRUE(model().selectedBook().has_value());
        EXPECT_EQ(model().selectedBook()->id, card->book().id);
        // The keyboard reaches each card and opens it with Space.
        model().setSelectedBook(std::nullopt);
        // Tab focus must reach the card, so the keyboard path below does not depend on clicks.
        EXPECT_TRUE(card->focusPolicy() & Qt::TabFocus);
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Space);
        ASSERT_TRUE(model().selectedBook().has_value());
        EXPECT_EQ(model().selectedBook()->id, card->book().id);
    }
}

TEST_F(ReadingInsightsScreenTest, BookCardsAreMadeAsTheirRowsComeIntoView)
{
    // Sixty books one day apart, whose zero-padded numbers keep the titles in date order.
    for (int index = 0; index < 60; ++index)
        addBook(u"Going %1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Ada"_s, u"currently-reading"_s, 0, 100,
            QDate(2026, 1, 1).addDays(index).toString(Qt::ISODate));
    waitForTask(model().reload());
    // At 800 by 600 only the top rows are in view, so at first only some of the cards exist.
    ReadingInsightsView& screen = view(800);
    screen.resize(800, 600);
    QCoreApplication::processEvents();
    auto* grid = part<LazyCardGrid>(u"currentReadingGrid"_s);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), 60);
    const int early = grid->madeCount();
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 60);
    EXPECT_EQ(screen.findChildren<CurrentReadingInsightCard*>().size(), early);

    // Scrolling through the screen makes every card, in the grid's order.
    for (int step = 0; step < 100 && grid->madeCount() < 60; ++step) {
        // Scrolls 400 at a time until every card exists, giving up after 100 steps so a stuck grid
        // fails rather than hangs.
        screen.verticalScrollBar()->setValue(screen.verticalScrollBar()->value() + 400);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(grid->madeCount(), 60);
    QList<CurrentReadingInsightCard*> cards = screen.findChildren<CurrentReadingInsightCard*>();
    // Sorted by position, top to bottom then left to right, the newest book comes first and the
    // oldest last, and the grid must be tall enough to hold the last card.
    std::sort(cards.begin(), cards.end(), [](auto* a, auto* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    EXPECT_EQ(cards.front()->book().title, u"Going 59"_s);
    EXPECT_EQ(cards.back()->book().title, u"Going 00"_s);
    EXPECT_GE(grid->height(), cards.back()->geometry().bottom());
}

// Focus on a card the rebuild replaces comes back to the card of the same title, in view; Space
// then opens it.
TEST_F(ReadingInsightsScreenTest, AReloadGivesTheFocusBackToTheCardOfTheSameTitle)
{
    fillLibrary();
    ReadingInsightsView& screen = view();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, faultDeadlineMs));
    QList<InsightBookCard*> cards = screen.findChildren<InsightBookCard*>();
    ASSERT_GE(cards.size(), 2);
    // The second card is chosen so that a focus return that always picks the first card cannot
    // pass.
    InsightBookCard* chosen = cards.at(1);
    chosen->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(chosen));
    const qint64 id = chosen->book().id;

    // A new current book raises the count to three titles and makes the cards be rebuilt.
    addBook(u"Started"_s, u"Ada"_s, u"currently-reading"_s, 0, 10, u"2026-07-01"_s);
    waitForTask(model().reload());
    ASSERT_TRUE(eventually([&] { return labelTexts().contains(u"3 titles"_s); }));
    auto* card = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
    ASSERT_NE(card, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The focused card must be a new card for the same book, visible and at least partly inside
    // the viewport.
    EXPECT_NE(card, chosen);
    EXPECT_EQ(card->book().id, id);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(screen.viewport()->rect().intersects(QRect(card->mapTo(screen.viewport(), QPoint()), card->size())));
    // Space is sent to the window, so it reaches whatever has focus, and the selected id shows
    // that this was the restored card.
    QTest::keyClick(screen.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
}

// Page Down and Page Up scroll the page, then put the focus on the first card wholly in view; with
// no card in view, on the nearest card in the key's direction, brought into view.
TEST_F(ReadingInsightsScreenTest, PageKeysScrollThenFocusACardInView)
{
    for (int index = 0; index < 40; ++index)
        addBook(u"Going %1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Ada"_s, u"currently-reading"_s, 0, 100,
            QDate(2026, 1, 1).addDays(index).toString(Qt::ISODate));
    waitForTask(model().reload());
    ReadingInsightsView& screen = view(800);
    screen.resize(800, 600);
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, faultDeadlineMs));
    QCoreApplication::processEvents();
    auto shownRect = [&](QWidget* widget) { return QRect(widget->mapTo(screen.viewport(), QPoint()), widget->size()); };
    // Focus starts on the first card of the current reading grid.
    auto* first = qobject_cast<InsightBookCard*>(screen.findChild<LazyCardGrid*>(u"currentReadingGrid"_s)->findChild<InsightBookCard*>());
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);

    int scrolled = screen.verticalScrollBar()->value();
    for (const Qt::Key key : { Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp }) {
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(screen.windowHandle(), key);
        const int now = screen.verticalScrollBar()->value();
        // Each key moves the scroll bar its own way, and then focus moves to another card fully
        // inside the viewport.
        EXPECT_EQ(now > scrolled, key == Qt::Key_PageDown);
        EXPECT_NE(now, scrolled);
        scrolled = now;
        auto* card = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
        ASSERT_NE(card, nullptr);
        EXPECT_NE(static_cast<QWidget*>(card), before);
        EXPECT_TRUE(card->isVisible());
        EXPECT_TRUE(screen.viewport()->rect().contains(shownRect(card)));
    }
    const auto* focused = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    const qint64 id = focused->book().id;
    QTest::keyClick(screen.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
}

TEST_F(ReadingInsightsScreenTest, PageDownWithNoCardInViewFocusesTheNextCardBelowAndShowsIt)
{
    fillLibrary();
    ReadingInsightsView& screen = view(800);
    // Below the page header and the cards of the books being read, the charts fill the view.
    screen.resize(800, 260);
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, faultDeadlineMs));
    QCoreApplication::processEvents();
    auto shownRect = [&](QWidget* widget) { return QRect(widget->mapTo(screen.viewport(), QPoint()), widget->size()); };
    QWidget* monthly = part(u"monthlyPanel"_s);
    ASSERT_NE(monthly, nullptr);
    // Scrolling to 10 pixels above the monthly panel leaves no card in view, which the loop below
    // asserts.
    screen.verticalScrollBar()->setValue(monthly->mapTo(screen.widget(), QPoint()).y() - 10);
    QCoreApplication::processEvents();
    for (InsightBookCard* card : screen.findChildren<InsightBookCard*>())
        ASSERT_FALSE(screen.viewport()->rect().intersects(shownRect(card))) << card->book().title.toStdString();
    // Focus goes to the page itself, as a click would give, so the key is handled by the page and
    // not by a card.
    screen.setFocus(Qt::MouseFocusReason);

    QTest::keyClick(screen.windowHandle(), Qt::Key_PageDown);
    auto* card = qobject_cast<RecentReadInsightCard*>(QApplication::focusWidget());
    ASSERT_NE(card, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(screen.viewport()->rect().contains(shownRect(card)));
    // The nearest one: the first of the recent finishes.
    QList<RecentReadInsightCard*> recent = screen.findChildren<RecentReadInsightCard*>();
    std::sort(recent.begin(), recent.end(), [](auto* a, auto* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    // The nearest card below is the top-left recent finish, brought fully into view.
    EXPECT_EQ(card, recent.front());

    // Back up: the page scrolls, and the card nearest above, once no card shows.
    screen.verticalScrollBar()->setValue(monthly->mapTo(screen.widget(), QPoint()).y() - 10);
    QCoreApplication::processEvents();
    screen.setFocus(Qt::MouseFocusReason);
    // Starting from the same spot, Page Up reaches a current reading card above, which is at least
    // partly shown.
    QTest::keyClick(screen.windowHandle(), Qt::Key_PageUp);
    auto* above = qobject_cast<CurrentReadingInsightCard*>(QApplication::focusWidget());
    ASSERT_NE(above, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(screen.viewport()->rect().intersects(shownRect(above)));
}

// Page Up from a recent finish to the top of a page with no card there: the page keeps the focus
// and shows it, so Page Down pages on; Tab then goes to the first card, brought into view.
TEST_F(ReadingInsightsScreenTest, PageUpToATopWithNoCardKeepsTheFocusOnThePageAndShowsIt)
{
    // Twelve finishes, nine days apart, fill the recent list below the top of the page.
    for (int index = 0; index < 12; ++index)
        addBook(u"Read %1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Ada"_s, u"read"_s, 4, 300,
            QDate(2026, 1, 1).addDays(index * 9).toString(Qt::ISODate));
    waitForTask(model().reload());
    ReadingInsightsView& screen = view(800);
    screen.resize(800, 360);
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, faultDeadlineMs));
    QCoreApplication::processEvents();
    QScrollBar* bar = screen.verticalScrollBar();
    auto shownRect = [&](QWidget* widget) { return QRect(widget->mapTo(screen.viewport(), QPoint()), widget->size()); };
    auto cardsInView = [&] {
        int count = 0;
        for (InsightBookCard* card : screen.findChildren<InsightBookCard*>())
            count += card->isVisible() && screen.viewport()->rect().intersects(shownRect(card)) ? 1 : 0;
        return count;
    };
    QList<RecentReadInsightCard*> recent = screen.findChildren<RecentReadInsightCard*>();
    ASSERT_GE(recent.size(), 2);
    std::sort(recent.begin(), recent.end(), [](auto* a, auto* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    // Starts at the bottom, with focus on the last recent card.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    recent.last()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(screen.viewport()->rect().contains(shownRect(recent.last())));

    // Pages up to the top in at most 40 presses, and with no card in view there, focus stays on
    // the page.
    for (int step = 0; step < 40 && bar->value() > 0; ++step)
        QTest::keyClick(screen.windowHandle(), Qt::Key_PageUp);
    ASSERT_EQ(bar->value(), 0);
    ASSERT_EQ(cardsInView(), 0);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(&screen))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // A ring inside the edges of what scrolls: each edge's middle half changes when the page lets go.
    const QImage focused = screen.grab().toImage();
    screen.clearFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = screen.grab().toImage();
    const QRect page = screen.viewport()->geometry();
    // Checks four 3-pixel bands along the middle halves of the viewport's edges. More than half of
    // each band's length must differ between the focused and unfocused grabs, which shows the ring
    // drawn there.
    for (const QRect& band : { QRect(page.left() + page.width() / 4, page.top(), page.width() / 2, 3),
             QRect(page.left() + page.width() / 4, page.bottom() - 2, page.width() / 2, 3),
             QRect(page.left(), page.top() + page.height() / 4, 3, page.height() / 2),
             QRect(page.right() - 2, page.top() + page.height() / 4, 3, page.height() / 2) }) {
        int changed = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x)
                changed += focused.pixel(x, y) != unfocused.pixel(x, y) ? 1 : 0;
        }
        EXPECT_GT(changed, std::max(band.width(), band.height()) / 2) << band.x() << "," << band.y();
    }
    // Gives focus back to the page before paging on.
    screen.setFocus(Qt::OtherFocusReason);

    // Page Down pages again, then Page Up comes back to the page.
    QTest::keyClick(screen.windowHandle(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    for (int step = 0; step < 40 && bar->value() > 0; ++step)
        QTest::keyClick(screen.windowHandle(), Qt::Key_PageUp);
    ASSERT_EQ(bar->value(), 0);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(&screen));

    // Tab: the first card, which comes into view.
    QTest::keyClick(screen.windowHandle(), Qt::Key_Tab);
    // From the page, Tab goes to the top-left recent card and scrolls it fully into view.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(recent.first()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(screen.viewport()->rect().contains(shownRect(recent.first())));
}

// The page's ring is for the keys: a click that gives the page the focus shows none; Page Down
// that then leaves no card in view shows it; a click on the page takes it away again.
TEST_F(ReadingInsightsScreenTest, AClickShowsNoRingOnThePageButPagingWithNoCardInViewDoes)
{
    ReadingInsightsView& screen = view(800);
    screen.resize(800, 360);
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, faultDeadlineMs));
    QCoreApplication::processEvents();
    // The library is empty, so there are no cards and any paging ends with focus on the page.
    ASSERT_TRUE(screen.findChildren<InsightBookCard*>().isEmpty());
    // The ring is a direct child of the screen, found by its object name.
    auto* ring = screen.findChild<QWidget*>(u"focusRing"_s, Qt::FindDirectChildrenOnly);
    ASSERT_NE(ring, nullptr);
    // A click on a text of the page in view: the page's title, else the first one shown.
    auto clickOnText = [&](const QString& text) {
        const QList<QLabel*> labels = screen.findChildren<QLabel*>();
        // A label counts only if it is visible and its centre lies in the viewport, and an empty
        // text takes the first such label.
        const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* shown) {
            return (text.isEmpty() || shown->text() == text) && shown->isVisible()
                && screen.viewport()->rect().contains(shown->mapTo(screen.viewport(), shown->rect().center()));
        });
        ASSERT_NE(label, labels.end()) << text.toStdString();
        // Clicks through the window at the label's centre, as a real mouse press would.
        QTest::mouseClick(
            screen.windowHandle(), Qt::LeftButton, {}, (*label)->mapTo(&screen, (*label)->rect().center()));
    };

    clickOnText(u"Insights"_s);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(&screen));
    // Focus given by a mouse click shows no ring.
    EXPECT_FALSE(ring->isVisible());

    QTest::keyClick(screen.windowHandle(), Qt::Key_PageDown);
    EXPECT_GT(screen.verticalScrollBar()->value(), 0);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(&screen));
    EXPECT_TRUE(ring->isVisible());
    // Once paging leaves no card in view, the ring appears and covers exactly the viewport.
    EXPECT_EQ(ring->geometry(), screen.viewport()->geometry());

    // A later click keeps focus on the page but hides the ring.
    clickOnText(QString());
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(&screen));
    EXPECT_FALSE(ring->isVisible());
}

// ---- Cards --------------------------------------------------------------------------------------------

QLabel* labelWithText(QWidget& parent, const QString& text)
{
    // Returns the first label whose text matches exactly, or null when none does.
    for (QLabel* label : parent.findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

TEST(InsightCardsTest, PagesLineShowsForAnyPageCountIncludingZero)
{
    QWidget window;
    Theme::apply(&window, Theme());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A zero count still shows its line and larger counts are grouped by the locale, while no
    // count leaves the pageCount label out entirely.
    for (const auto& [pages, expected] : { std::pair { std::optional<int>(0), std::optional(u"0 pages"_s) },
             std::pair { std::optional<int>(1234), std::optional(u"1,234 pages"_s) },
             std::pair { std::optional<int>(), std::optional<QString>() } }) {
        Book book = SampleRecords::book(1);
        book.numberOfPages = pages;
        CurrentReadingInsightCard card(book, {}, &window);
        QLabel* count = card.findChild<QLabel*>(u"pageCount"_s);
        EXPECT_EQ(count ? std::optional(count->text()) : std::nullopt, expected);
    }
    QLocale::setDefault(QLocale::c());
}

TEST(InsightCardsTest, AVeryLightAccentMarksInInk)
{
    for (const auto& [choice, expected] : { std::pair { AccentColorChoice::snow, quorvelInk() },
             std::pair { AccentColorChoice::fjord, AccentColorChoice(AccentColorChoice::fjord).color() } }) {
        QWidget window;
        // Snow is too light, so the mark is drawn in ink, while fjord keeps its accent; the
        // colours are compared by rgb, so alpha is ignored.
        Theme::apply(&window, Theme::forChoice(choice));
        CurrentReadingInsightCard card(SampleRecords::book(1), {}, &window);
        QLabel* mark = labelWithText(card, u"NOW READING"_s);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->palette().color(QPalette::WindowText).rgb(), expected.rgb());
    }
}

TEST(InsightCardsTest, MetricValueShrinksTo78PercentBeforeItIsCut)
{
    QWidget window;
    Theme::apply(&window, Theme());
    InsightMetricCard shortValue(u"Books Finished"_s, u"12"_s, u"books.vertical"_s, &window);
    InsightMetricCard longValue(u"Books Finished"_s, u"12,345,678,901,234"_s, u"books.vertical"_s, &window);
    // At the same card size the short value keeps 24, while the long one shrinks to about 18.7 (24
    // × 0.78) before it would be cut.
    for (InsightMetricCard* card : { &shortValue, &longValue })
        card->resize(175, 118);
    EXPECT_EQ(shortValue.valueSize(), 24);
    EXPECT_NEAR(longValue.valueSize(), 24 * 0.78, 0.26);
}

TEST(FlexibleTagRowTest, ColumnsFitAtLeast92WideWithGapsOf8)
{
    const QList<TagCount> tags { { u"a"_s, 5 }, { u"b"_s, 4 }, { u"c"_s, 3 }, { u"d"_s, 2 }, { u"e"_s, 1 } };
    FlexibleTagRow row(tags);
    // Chips are at least 92 wide with gaps of 8: 192 = 2 × 92 + 8 fits two columns and 191 only
    // one, while 300 fits three (292) but not four (392).
    for (const auto& [width, columns] : { std::pair { 300, 3 }, std::pair { 191, 1 }, std::pair { 192, 2 } }) {
        SCOPED_TRACE(width);
        row.setFixedWidth(width);
        row.layout()->setGeometry(QRect(0, 0, width, row.layout()->heightForWidth(width)));
        QList<QWidget*> chips = row.findChildren<QWidget*>(u"tagChip"_s);
        ASSERT_EQ(chips.size(), 5);
        QSet<int> lefts;
        for (QWidget* chip : chips)
            lefts.insert(chip->x());
        EXPECT_EQ(lefts.size(), columns);
        // The chip at index columns is the first of the second row, so it starts at x 0.
        EXPECT_EQ(chips[columns]->x(), 0);
        if (columns == 3) {
            // Three columns share the 300 width less two gaps of 8, about 94.7 each, and the last
            // two chips share a row.
            EXPECT_NEAR(chips[0]->width(), (300 - 16) / 3.0, 1.0);
            EXPECT_EQ(chips[3]->y(), chips[4]->y());
        }
    }
    // Counts are not grouped, so 1500 shows without a separator.
    EXPECT_EQ(FlexibleTagRow::chipText({ u"sci-fi"_s, 1500 }), u"sci-fi · 1500"_s);
}

// A tag of 44,000 letters: its chip keeps the whole text, is named by its bounded start and shows
// that start cut with an ellipsis inside its margins.
TEST(FlexibleTagRowTest, AHugeTagIsShownByItsBoundedStart)
{
    const TagCount tag { QString(44'000, u'w'), 3 };
    FlexibleTagRow row({ tag });
    // Sizes the row for 300 wide and activates its layout so the chip's geometry is set before it
    // is read.
    row.resize(300, row.heightForWidth(300));
    row.layout()->activate();
    auto* chip = qobject_cast<ElidedLabel*>(row.findChild<QWidget*>(u"tagChip"_s));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), FlexibleTagRow::chipText(tag));
    // The accessible name is the bounded start that LayoutText::shownPart gives, not all 44,000
    // letters.
    EXPECT_EQ(chip->accessibleName(), LayoutText::shownPart(chip->text()));
    const QString shown = chip->shownText();
    EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.toStdString();
    // The shown text fits the contents rect, which is narrower than the chip, so the margins stay
    // clear.
    EXPECT_LE(chip->fontMetrics().horizontalAdvance(shown), chip->contentsRect().width());
    EXPECT_LT(chip->contentsRect().width(), chip->width());
}

}
