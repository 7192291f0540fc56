/*
 * Drives the add-book and add-audiobook sheets as a user would. Fake servers answer the catalog
 * searches with fixed JSON, or hold a request open until release(). The tests type, press keys and
 * click, then check the sheet's state, rows and texts, and what the model stored. AddSheetTest
 * opens each sheet in an overlay and records both. searchFor and searchEnded are the usual pair
 * around every search. closes counts how often a sheet asked to close, which is how adds and
 * cancels are seen.
 */
#include "add_audiobook_view.h"
#include "add_book_view.h"
#include "add_title_controls.h"
#include "catalog_rows.h"
#include "detail_controls.h"
#include "elided_label.h"
#include "text_field_chrome.h"
#include "theme.h"

#include "sheet_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Three works from full to bare. The first has every field. The second has an author of spaces
// only, plus a page count. The third has only a key and a title. The row test expects "Unknown
// author" for the last two, and a details line only where a year, page count or ISBN exists.
const QByteArray threeWorks = R"({"numFound": 3, "docs": [
    {"key": "/works/OL1W", "title": "Ancillary Justice", "author_name": ["Ann Leckie"], "first_publish_year": 2013,
     "number_of_pages_median": 386, "isbn": ["9780316246620"]},
    {"key": "/works/OL2W", "title": "Nameless", "author_name": ["  "], "number_of_pages_median": 320},
    {"key": "/works/OL3W", "title": "Bare Work"}
]})";

// Two products. The first has an author, a narrator and a series with a sequence, so its row reads
// "Ann Leckie · Adjoa Andoh" and "Imperial Radch #2". The second has only a narrator, and that
// name alone forms its second line.
const QByteArray twoProducts = R"({"products": [
    {"asin": "B0A1", "title": "Ancillary Sword", "authors": [{"name": "Ann Leckie"}], "narrators": [{"name": "Adjoa Andoh"}],
     "series": [{"title": "Imperial Radch", "sequence": "2"}]},
    {"asin": "B0A2", "title": "Only Narrated", "narrators": [{"name": "Kate Reading"}]}
]})";

// The field is cleared first, so each query replaces the one before it instead of being appended
// to it.
void type(QLineEdit* field, const QString& text)
{
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, text);
}

// The test fails when no entry carries that label. activated is emitted by hand because
// setCurrentIndex alone emits only currentIndexChanged, and the picker may react only to a user's
// choice.
void choose(DetailPicker* picker, const QString& label)
{
    const int index = picker->menu()->findText(label);
    ASSERT_GE(index, 0);
    picker->menu()->setCurrentIndex(index);
    emit picker->menu()->activated(index);
}

class AddSheetTest : public SheetTest {
protected:
    // m_sheet is a QPointer, so it turns null once its sheet is deleted. m_overlay is a plain
    // pointer that each open overwrites.
    AddBookView* openAddBook()
    {
        auto* sheet = new AddBookView(model(), closer());
        m_sheet = sheet;
        m_overlay = present(u"Add Book"_s, u"Book Search"_s, sheet);
        return sheet;
    }
    AddAudiobookView* openAddAudiobook()
    {
        auto* sheet = new AddAudiobookView(model(), closer());
        m_sheet = sheet;
        m_overlay = present(u"Add Audiobook"_s, u"Audible"_s, sheet);
        return sheet;
    }
    // Searches from the search field with Return.
    void searchFor(AddTitleSheet* sheet, const QString& query)
    {
        type(sheet->searchBar()->field(), query);
        // Return goes through the field, the path a user takes. It searches even when the button
        // is disabled, as the two-character test shows.
        QTest::keyClick(sheet->searchBar()->field(), Qt::Key_Return);
    }
    bool searchEnded(AddTitleSheet* sheet)
    {
        // Returns false when the sheet is still searching at the end of eventually's wait, so
        // callers can assert on it.
        return eventually([sheet] { return !sheet->isSearching(); });
    }
    std::optional<Book> storedBook(const QString& goodreadsID)
    {
        // A linear scan: the first stored book with that ID is returned, or nullopt when none has
        // it.
        for (const Book& book : storedBooks()) {
            if (book.goodreadsID == goodreadsID)
                return book;
        }
        return std::nullopt;
    }
    std::optional<Audiobook> storedAudiobook(const QString& title)
    {
        // Matches by title. With several audiobooks of one title, the first one stored is
        // returned.
        for (const Audiobook& book : storedAudiobooks()) {
            if (book.title == title)
                return book;
        }
        return std::nullopt;
    }

    QPointer<AddTitleSheet> m_sheet;
    DetailModalOverlay* m_overlay = nullptr;
};

using State = AddTitleSheet::ResultState;

TEST_F(AddSheetTest, BookSearchGoesThroughPromptSearchingResultsAndMessages)
{
    AddBookView* sheet = openAddBook();
    EXPECT_EQ(window->focusWidget(), sheet->searchBar()->field());
    EXPECT_EQ(sheet->resultState(), State::prompt);
    EXPECT_EQ(sheet->panelTitle(), u"Search for a Book"_s);
    EXPECT_EQ(sheet->panelDescription(), u"Enter at least two characters to search Open Library."_s);
    EXPECT_EQ(sheet->heading()->text(), u"Search Books"_s);

    // A held answer keeps the request open at the server until release(), so the searching state
    // can be checked in between.
    openLibrary.respond(SearchPeers::openLibrarySearchPath, FakeHttpResponse::held(SearchPeers::json(threeWorks)));
    // The padded query arrives as "ancillary" with limit 8, as the checks below show: the sheet
    // trims the text before sending it.
    searchFor(sheet, u"  ancillary "_s);
    EXPECT_EQ(sheet->resultState(), State::searching);
    EXPECT_EQ(sheet->searchingLabel()->text(), u"Searching books…"_s);
    EXPECT_TRUE(sheet->searchingLabel()->isVisible());
    EXPECT_FALSE(sheet->searchBar()->searchButton()->isEnabled());
    EXPECT_EQ(sheet->searchBar()->searchButton()->text(), u"Searching…"_s);
    EXPECT_TRUE(sheet->searchBar()->searchButton()->showsProgress());
    // Waiting for the request to reach the server first makes the query checks read a real
    // request.
    ASSERT_TRUE(openLibrary.waitForRequests(1));
    EXPECT_EQ(openLibrary.requests().last().queryValue(u"q"_s), u"ancillary"_s);
    EXPECT_EQ(openLibrary.requests().last().queryValue(u"limit"_s), u"8"_s);
    // Releasing the held answer ends the search, and the three works become three rows.
    openLibrary.release();
    ASSERT_TRUE(searchEnded(sheet));
    EXPECT_EQ(sheet->resultState(), State::results);
    ASSERT_EQ(sheet->resultRows().size(), 3);
    EXPECT_EQ(sheet->searchBar()->searchButton()->text(), u"Search"_s);
    // An empty joined list means every accessible item inside the overlay has a name.
    EXPECT_EQ(unnamedItems(QAccessible::queryAccessibleInterface(m_overlay)).join(u' ').toStdString(), "");
    screenshot(u"add-book-sheet"_s);

    // Both failures end in the message state under the same title. An empty docs list gives the
    // no-match text. A 503 puts its body into the description exactly as it came, markup included.
    const std::pair<FakeHttpResponse, QString> failures[] {
        { SearchPeers::json(R"({"numFound": 0, "docs": []})"), u"No matching titles were found."_s },
        { FakeHttpResponse::withStatus(503, "catalog <b>down</b>"), u"catalog <b>down</b>"_s },
    };
    for (const auto& [response, message] : failures) {
        SCOPED_TRACE(message.toStdString());
        openLibrary.respond(SearchPeers::openLibrarySearchPath, response);
        searchFor(sheet, u"anything"_s);
        ASSERT_TRUE(searchEnded(sheet));
        EXPECT_EQ(sheet->resultState(), State::message);
        EXPECT_EQ(sheet->panelTitle(), u"Book Search Failed"_s);
        EXPECT_EQ(sheet->panelDescription(), message);
        EXPECT_TRUE(sheet->resultRows().isEmpty());
    }
}

TEST_F(AddSheetTest, AShortQueryShowsItsMessageButLeavesARunningSearchAlone)
{
    AddBookView* sheet = openAddBook();
    // " a " trims to one character, so the message shows at once and no request goes out.
    searchFor(sheet, u" a "_s);
    EXPECT_EQ(sheet->resultState(), State::message);
    EXPECT_EQ(sheet->panelDescription(), u"Enter at least two characters."_s);
    EXPECT_TRUE(openLibrary.requests().isEmpty());

    openLibrary.respond(SearchPeers::openLibrarySearchPath, FakeHttpResponse::held(SearchPeers::json(threeWorks)));
    searchFor(sheet, u"ancillary"_s);
    ASSERT_TRUE(openLibrary.waitForRequests(1));
    // A short query during a held search only sets the error message; it does not cancel the
    // search. Once released, the search still stores its three results, but the state stays
    // message.
    searchFor(sheet, u"x"_s);
    EXPECT_TRUE(sheet->isSearching()) << "the indicator keeps spinning";
    EXPECT_EQ(sheet->errorMessage(), u"Enter at least two characters."_s);
    openLibrary.release();
    ASSERT_TRUE(searchEnded(sheet));
    EXPECT_EQ(sheet->results().size(), 3) << "the running search's matches are stored";
    EXPECT_EQ(sheet->resultState(), State::message) << "the message takes precedence";
}

TEST_F(AddSheetTest, OfTwoQuickSearchesOnlyTheSecondShows)
{
    AddBookView* sheet = openAddBook();
    // Answers depend on the query: "first" is held, and anything else is answered at once. The
    // second search can therefore finish while the first is still open.
    openLibrary.route(SearchPeers::openLibrarySearchPath, [](const FakeHttpRequest& request) {
        if (request.queryValue(u"q"_s) == u"first"_s)
            return FakeHttpResponse::held(SearchPeers::json(threeWorks));
        return SearchPeers::json(R"({"docs": [{"key": "/works/OL9W", "title": "Second"}]})");
    });
    searchFor(sheet, u"first"_s);
    // The first request is known to be open at the server before the second search starts. Without
    // this wait, the two could arrive in either order.
    ASSERT_TRUE(openLibrary.waitForInFlight(1));
    searchFor(sheet, u"second"_s);
    ASSERT_TRUE(searchEnded(sheet));
    // The stale first answer is let go only after the second search has shown. The wait, the pool
    // drain and the event rounds below give a late result every chance to land, so a stale answer
    // that replaced the newer one would be caught.
    openLibrary.release();
    ASSERT_TRUE(eventually([&] { return openLibrary.inFlight() == 0; }));
    QThreadPool::globalInstance()->waitForDone(faultDeadlineMs);
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    ASSERT_EQ(sheet->results().size(), 1);
    EXPECT_EQ(sheet->results().first().title, u"Second"_s);
    EXPECT_EQ(sheet->resultRows().size(), 1);
    EXPECT_EQ(sheet->resultState(), State::results);
}

TEST_F(AddSheetTest, SearchButtonNeedsTwoCharactersAndReturnAlwaysSearches)
{
    AddBookView* sheet = openAddBook();
    // The button needs at least two visible characters after trimming. "é" and "e" with a
    // combining accent are one character each. The two thumbs, one with a skin tone, count as two.
    // The family joined by zero-width joiners counts as one.
    const std::pair<QString, bool> queries[] {
        { u"a"_s, false },
        { u"  a \n"_s, false },
        { u"ab"_s, true },
        { u"   \t "_s, false },
        { u"é"_s, false },
        { u"e\u0301"_s, false }, // one character written as two code points
        { u"👍🏽👍"_s, true },
        { u"👨‍👩‍👧"_s, false },
    };
    CatalogSearchBar* bar = sheet->searchBar();
    for (const auto& [query, enabled] : queries) {
        SCOPED_TRACE(query.toStdString());
        bar->field()->setText(query);
        EXPECT_EQ(bar->searchButton()->isEnabled(), enabled);
        // A disabled button is drawn at 0.45 opacity and an enabled one at full opacity.
        EXPECT_EQ(bar->searchButton()->drawnOpacity(), enabled ? 1 : 0.45);
    }
    // Return with a single character still runs the search path, which answers with the
    // two-character message rather than ignoring the key.
    bar->field()->setText(u"a"_s);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(sheet->errorMessage(), u"Enter at least two characters."_s);
}

TEST_F(AddSheetTest, ProminentControlTextIsInkAboveLuminanceSixtyEightHundredths)
{
    // With a gray accent, the prominent text switches from ink to white between 0.7 and 0.66,
    // around the 0.68 in the test's name. The darker colored accent also takes white. The plain
    // button keeps ink whatever the accent.
    const std::pair<CustomAccentColor, QColor> accents[] {
        { CustomAccentColor(1, 1, 1), quorvelInk() },
        { CustomAccentColor(0.7, 0.7, 0.7), quorvelInk() },
        { CustomAccentColor(0.66, 0.66, 0.66), QColor(Qt::white) },
        { CustomAccentColor(66 / 255.0, 111 / 255.0, 131 / 255.0), QColor(Qt::white) },
    };
    CatalogControlButton prominent(u"Search"_s, true, window.get());
    CatalogControlButton plain(u"Enter Manually"_s, false, window.get());
    for (const auto& [accent, text] : accents) {
        Theme::apply(window.get(), Theme(accent));
        EXPECT_EQ(prominent.textColor(), text) << accent.red();
        EXPECT_EQ(plain.textColor(), quorvelInk());
    }
    // Lower bounds on the widths, and the prominent button's exact height of 42.
    EXPECT_GE(prominent.sizeHint().width(), 118);
    EXPECT_GE(plain.sizeHint().width(), 126);
    EXPECT_EQ(prominent.sizeHint().height(), 42);
}

TEST_F(AddSheetTest, BookRowsShowTheirLinesAndAddOnTheChosenShelf)
{
    // Answered at once, not held, so every search in this test ends by itself.
    openLibrary.respond(SearchPeers::openLibrarySearchPath, SearchPeers::json(threeWorks));
    {
        AddBookView* sheet = openAddBook();
        searchFor(sheet, u"works"_s);
        ASSERT_TRUE(searchEnded(sheet));
        const QList<QWidget*> rows = sheet->resultRows();
        ASSERT_EQ(rows.size(), 3);
        // The details line joins year, pages and ISBN with " · " and leaves out each part that is
        // absent.
        EXPECT_EQ(static_cast<CatalogRow*>(rows[0])->lineTexts(),
            (QStringList { u"Ancillary Justice"_s, u"Ann Leckie"_s, u"2013 · 386 pages · ISBN 9780316246620"_s }));
        EXPECT_EQ(static_cast<CatalogRow*>(rows[1])->lineTexts(),
            (QStringList { u"Nameless"_s, u"Unknown author"_s, u"320 pages"_s }));
        EXPECT_EQ(static_cast<CatalogRow*>(rows[2])->lineTexts(), (QStringList { u"Bare Work"_s, u"Unknown author"_s }));
        QStringList buttons;
        for (QPushButton* button : static_cast<CatalogRow*>(rows[0])->buttons())
            buttons.append(button->text());
        EXPECT_EQ(buttons, (QStringList { u"Add as Read"_s, u"Add as Reading"_s, u"Want to Read"_s }));
        // The first overlay is freed before the loop opens new sheets.
        m_overlay->deleteLater();
    }

    // Each row's index also picks its button. Row 0 takes its first button (Add as Read), row 1
    // its second (Add as Reading) and row 2 its third (Want to Read). The stored ID is
    // "openlibrary:" plus the work's ID, e.g. "openlibrary:OL2W".
    const std::tuple<int, QString, QString> adds[] {
        { 0, u"OL1W"_s, u"read"_s },
        { 1, u"OL2W"_s, u"currently-reading"_s },
        { 2, u"OL3W"_s, u"to-read"_s },
    };
    for (const auto& [index, work, shelf] : adds) {
        SCOPED_TRACE(shelf.toStdString());
        const int before = closes;
        AddBookView* sheet = openAddBook();
        searchFor(sheet, u"works"_s);
        ASSERT_TRUE(searchEnded(sheet));
        auto* row = static_cast<CatalogRow*>(sheet->resultRows().at(index));
        QTest::mouseClick(row->buttons().at(index), Qt::LeftButton);
        // A successful add closes the sheet, so the close count grows by one.
        ASSERT_TRUE(eventually([&] { return closes == before + 1; }));
        const std::optional<Book> stored = storedBook(u"openlibrary:"_s + work);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->shelf, shelf);
        EXPECT_EQ(model().toastMessage(), u"Book added"_s);
    }

    // Row 0's work was already stored by the loop. Adding it again raises the already-stored
    // notice: the sheet stays open and closes does not change.
    AddBookView* sheet = openAddBook();
    searchFor(sheet, u"works"_s);
    ASSERT_TRUE(searchEnded(sheet));
    const int before = closes;
    QTest::mouseClick(static_cast<CatalogRow*>(sheet->resultRows().first())->buttons().first(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Already in Quorvel"_s);
    EXPECT_EQ(closes, before);
    EXPECT_FALSE(overlayGone());
}

// A catalog's title of one huge line: each kind of row shows and lays out its beginning.
TEST_F(AddSheetTest, ACatalogTitleOfOneHugeLineShowsItsBeginning)
{
    // A million-letter title. The row's label must hold a prefix of it shorter than 10,000
    // characters, not the whole text.
    const QString title = unbrokenLine(1'000'000);
    BookCatalogRow book(model(), BookCatalogBook { .workID = u"w1"_s, .title = title, .author = u"A"_s }, {});
    AudibleCatalogRow audio(model(), AudibleCatalogBook { .asin = u"B1"_s, .title = title }, {});
    // Both kinds of row go through the same checks via their CatalogRow base.
    for (CatalogRow* row : { static_cast<CatalogRow*>(&book), static_cast<CatalogRow*>(&audio) }) {
        row->resize(560, 200);
        row->show();
        QCoreApplication::processEvents();
        const QString shown = row->titleLabel()->text();
        EXPECT_TRUE(title.startsWith(shown));
        EXPECT_LT(shown.size(), 10'000);
    }
}

// A catalog's author of 44,000 letters without a space: each kind of row ends the line in an
// ellipsis within the row and keeps the whole text.
TEST_F(AddSheetTest, ACatalogAuthorOfOneUnbrokenRunEndsInAnEllipsis)
{
    const QString author = unbrokenLine(44'000);
    BookCatalogRow book(model(), BookCatalogBook { .workID = u"w1"_s, .title = u"Work"_s, .author = author }, {});
    AudibleCatalogRow audio(model(), AudibleCatalogBook { .asin = u"B1"_s, .title = u"Heard"_s, .author = author }, {});
    for (CatalogRow* row : { static_cast<CatalogRow*>(&book), static_cast<CatalogRow*>(&audio) }) {
        row->resize(560, 200);
        row->show();
        QCoreApplication::processEvents();
        // The row's first ElidedLabel child is taken to be the author line.
        const QList<ElidedLabel*> lines = row->findChildren<ElidedLabel*>();
        ASSERT_FALSE(lines.isEmpty()) << "the author is a line that elides";
        ElidedLabel* line = lines.first();
        // text() keeps the whole author, while shownText() is the elided form. That form must fit
        // the label's width, and the label's right edge must fall inside the row.
        EXPECT_TRUE(line->text().startsWith(author));
        const QString shown = line->shownText();
        EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.left(20).toStdString();
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
        EXPECT_LE(line->mapTo(row, QPoint(line->width(), 0)).x(), row->width());
    }
}

TEST_F(AddSheetTest, ManualBookFormReadsItsFieldsByTheRules)
{
    AddBookView* sheet = openAddBook();
    struct Case {
        QString pages;
        QString year;
        std::optional<qint64> numberOfPages;
        std::optional<qint64> publishedYear;
    };
    // A leading plus sign is accepted. Any surrounding space, a decimal point or a trailing word
    // gives nullopt. Zero and negatives pass. Values beyond 32 bits are kept. 9223372036854775808
    // is one more than the largest qint64, so it gives nullopt.
    const Case cases[] {
        { u"+12"_s, u"2019"_s, 12, 2019 },
        { u" 12"_s, u"2019 "_s, std::nullopt, std::nullopt },
        { u"-3"_s, u"0"_s, -3, 0 },
        { u"3000000000"_s, u"12 pages"_s, 3'000'000'000, std::nullopt },
        { u"9223372036854775808"_s, u"-2147483649"_s, std::nullopt, -2'147'483'649 },
        { u"1.5"_s, QString(), std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages.toStdString());
        sheet->pagesField()->setText(c.pages);
        sheet->yearField()->setText(c.year);
        const ManualBookDraft draft = sheet->manualDraft();
        EXPECT_EQ(draft.numberOfPages, c.numberOfPages);
        EXPECT_EQ(draft.publishedYear, c.publishedYear);
    }

    // The draft passes title and author through untouched; the model trims them, as the manual add
    // test shows. A blank ISBN or summary becomes nullopt, while notes of spaces are kept as
    // typed.
    sheet->titleField()->setText(u"  The Quiet Meridian "_s);
    sheet->authorField()->setText(u" Some One "_s);
    sheet->isbnField()->setText(u"   "_s);
    sheet->summaryArea()->editor()->setPlainText(u" \n "_s);
    sheet->notesArea()->editor()->setPlainText(u"  "_s);
    ManualBookDraft draft = sheet->manualDraft();
    EXPECT_EQ(draft.title, u"  The Quiet Meridian "_s);
    EXPECT_EQ(draft.author, u" Some One "_s);
    EXPECT_EQ(draft.isbn, std::nullopt);
    EXPECT_EQ(draft.summary, std::nullopt);
    EXPECT_EQ(draft.notes, u"  "_s);
    // An untouched form defaults to the read shelf, rating 0 and no source.
    EXPECT_EQ(draft.shelf, u"read"_s);
    EXPECT_EQ(draft.userRating, 0);
    EXPECT_EQ(draft.sourceID, std::nullopt);
    EXPECT_EQ(draft.sourceCoverURL, std::nullopt);

    // Once they hold text, the ISBN and summary are trimmed. The picker's label "Did Not Finish"
    // maps to "did-not-finish", and the half-star target gives a rating of 3.5.
    sheet->isbnField()->setText(u" 978-1 "_s);
    sheet->summaryArea()->editor()->setPlainText(u"\n A summary. \n"_s);
    choose(sheet->shelfPicker(), u"Did Not Finish"_s);
    QTest::mouseClick(sheet->ratingControl()->ratingTarget(3.5), Qt::LeftButton);
    draft = sheet->manualDraft();
    EXPECT_EQ(draft.isbn, u"978-1"_s);
    EXPECT_EQ(draft.summary, u"A summary."_s);
    EXPECT_EQ(draft.shelf, u"did-not-finish"_s);
    EXPECT_EQ(draft.userRating, 3.5);
}

TEST_F(AddSheetTest, ManualBookAddIsEnabledByATitleTriggeredByReturnAndClosesOnSuccess)
{
    AddBookView* sheet = openAddBook();
    // Entering manual mode focuses the title and turns the mode button into the way back to
    // search.
    QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->entersManually());
    EXPECT_EQ(window->focusWidget(), sheet->titleField());
    EXPECT_EQ(sheet->heading()->text(), u"Add a book manually"_s);
    EXPECT_EQ(sheet->modeButton()->text(), u"Search Books"_s);

    // A title of spaces only leaves Add disabled, and Return then starts no work in the model.
    QTest::keyClicks(sheet->titleField(), u"   "_s);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->titleField(), Qt::Key_Return);
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    EXPECT_FALSE(model().isWorking());

    // The field now holds the earlier spaces plus "Padded  ". The record stored under "Padded"
    // shows that the model drops both leading and trailing spaces. "+12" is stored as 12 pages.
    QTest::keyClicks(sheet->titleField(), u"Padded  "_s);
    sheet->pagesField()->setText(u"+12"_s);
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    EXPECT_EQ(unnamedItems(QAccessible::queryAccessibleInterface(m_overlay)).join(u' ').toStdString(), "");
    screenshot(u"add-book-manual-form"_s);
    // Return in the pages field adds, as Return does in any one-line field of the form.
    QTest::keyClick(sheet->pagesField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return closes == 1; }));
    const std::optional<Book> stored = [&]() -> std::optional<Book> {
        for (const Book& book : storedBooks())
            if (book.title == u"Padded"_s)
                return book;
        return std::nullopt;
    }();
    ASSERT_TRUE(stored) << "the model trims the title it is given";
    EXPECT_EQ(stored->numberOfPages, 12);
    EXPECT_EQ(model().toastMessage(), u"Book added"_s);
}

TEST_F(AddSheetTest, SwitchingModesKeepsEveryFieldAndMovesTheFocus)
{
    // The search results, the query and the manual fields all survive the round trips between the
    // two modes.
    openLibrary.respond(SearchPeers::openLibrarySearchPath, SearchPeers::json(threeWorks));
    AddBookView* sheet = openAddBook();
    searchFor(sheet, u"works"_s);
    ASSERT_TRUE(searchEnded(sheet));
    QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
    QTest::keyClicks(sheet->titleField(), u"Typed"_s);
    sheet->notesArea()->editor()->setPlainText(u"kept"_s);
    QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->entersManually());
    EXPECT_EQ(window->focusWidget(), sheet->searchBar()->field());
    EXPECT_EQ(sheet->searchBar()->query(), u"works"_s);
    EXPECT_EQ(sheet->resultRows().size(), 3);
    QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->titleField()->text(), u"Typed"_s);
    EXPECT_EQ(sheet->notesArea()->text(), u"kept"_s);

    // Unlike the book sheet, entering the audiobook's manual mode leaves focus where the click put
    // it. Leaving that mode does focus the search field.
    AddAudiobookView* audio = openAddAudiobook();
    QTest::mouseClick(audio->modeButton(), Qt::LeftButton);
    EXPECT_EQ(window->focusWidget(), audio->modeButton()) << "entering manual mode moves the focus nowhere";
    QTest::mouseClick(audio->modeButton(), Qt::LeftButton);
    EXPECT_EQ(window->focusWidget(), audio->searchBar()->field());
}

TEST_F(AddSheetTest, AudioSearchShowsItsOwnTextsAndRowsAddAsReadOrListening)
{
    AddAudiobookView* sheet = openAddAudiobook();
    EXPECT_EQ(sheet->heading()->text(), u"Search Audible"_s);
    EXPECT_EQ(sheet->headingLine()->text(), u"Find an audiobook, then add it as read or currently listening."_s);
    EXPECT_EQ(sheet->panelTitle(), u"Search for an Audiobook"_s);
    EXPECT_EQ(sheet->panelDescription(), u"Enter at least two characters to search Audible."_s);
    EXPECT_EQ(sheet->searchBar()->field()->placeholderText(), u"Title, author, narrator, or series"_s);

    // A 500 answer with a body shows that body as the failure description.
    audible.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::withStatus(500, "audible down"));
    searchFor(sheet, u"radch"_s);
    EXPECT_EQ(sheet->searchingLabel()->text(), u"Searching Audible…"_s);
    ASSERT_TRUE(searchEnded(sheet));
    EXPECT_EQ(sheet->panelTitle(), u"Audible Search Failed"_s);
    EXPECT_EQ(sheet->panelDescription(), u"audible down"_s);

    // Requests pile up across both searches, so the last one is the successful search, and it asks
    // for 8 results.
    AudibleCatalogPeer::serveProducts(audible, twoProducts);
    searchFor(sheet, u"radch"_s);
    ASSERT_TRUE(searchEnded(sheet));
    ASSERT_TRUE(audible.requests().size() >= 2);
    EXPECT_EQ(audible.requests().last().queryValue(u"num_results"_s), u"8"_s);
    const QList<QWidget*> rows = sheet->resultRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(static_cast<CatalogRow*>(rows[0])->lineTexts(),
        (QStringList { u"Ancillary Sword"_s, u"Ann Leckie · Adjoa Andoh"_s, u"Imperial Radch #2"_s }));
    EXPECT_EQ(static_cast<CatalogRow*>(rows[1])->lineTexts(), (QStringList { u"Only Narrated"_s, u"Kate Reading"_s }));
    EXPECT_EQ(unnamedItems(QAccessible::queryAccessibleInterface(m_overlay)).join(u' ').toStdString(), "");
    screenshot(u"add-audiobook-sheet"_s);

    // Again the row index picks the button. Row 0's Add as Read stores the status "read", and row
    // 1's Add as Listening stores "reading".
    const std::tuple<int, QString, QString> adds[] {
        { 0, u"Ancillary Sword"_s, u"read"_s },
        { 1, u"Only Narrated"_s, u"reading"_s },
    };
    for (const auto& [index, title, status] : adds) {
        SCOPED_TRACE(status.toStdString());
        const int before = closes;
        AddAudiobookView* open = openAddAudiobook();
        searchFor(open, u"radch"_s);
        ASSERT_TRUE(searchEnded(open));
        auto* row = static_cast<CatalogRow*>(open->resultRows().at(index));
        QStringList buttons;
        for (QPushButton* button : row->buttons())
            buttons.append(button->text());
        EXPECT_EQ(buttons, (QStringList { u"Add as Read"_s, u"Add as Listening"_s }));
        QTest::mouseClick(row->buttons().at(index), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return closes == before + 1; }));
        const std::optional<Audiobook> stored = storedAudiobook(title);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, status);
        EXPECT_EQ(model().toastMessage(), u"Audio title added"_s);
    }
}

TEST_F(AddSheetTest, ManualAudiobookIsSentTrimmedWithAnEmptyAsinAndTheNumberRule)
{
    AddAudiobookView* sheet = openAddAudiobook();
    QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->heading()->text(), u"Add an audiobook manually"_s);
    EXPECT_EQ(sheet->headingLine()->text(), u"Use this when the audiobook is not available from Audible."_s);
    EXPECT_EQ(sheet->modeButton()->text(), u"Search Audible"_s);
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    // Same rule as for pages: a plus sign is allowed, any space or letter gives nullopt, and
    // values beyond 32 bits are kept.
    const std::pair<QString, std::optional<qint64>> numbers[] { { u"3"_s, 3 }, { u" 3"_s, std::nullopt },
        { u"3 "_s, std::nullopt }, { u"+4"_s, 4 }, { u"x"_s, std::nullopt }, { u"3000000000"_s, 3'000'000'000 },
        { u"-2147483649"_s, -2'147'483'649 } };
    for (const auto& [typed, number] : numbers) {
        sheet->numberField()->setText(typed);
        EXPECT_EQ(sheet->manualRecord().bookNumber, number) << typed.toStdString();
    }

    // Unlike the book draft, this record trims its texts, and a blank author becomes nullopt. The
    // asin stays empty until the add.
    sheet->titleField()->setText(u"  Typed Audio \n"_s);
    sheet->authorField()->setText(u"   "_s);
    sheet->narratorField()->setText(u" Kate Reading "_s);
    sheet->seriesField()->setText(u" Imperial Radch "_s);
    sheet->numberField()->setText(u"2"_s);
    sheet->summaryArea()->editor()->setPlainText(u"  Heard it. \n"_s);
    choose(sheet->statusPicker(), u"Currently Listening"_s);
    EXPECT_EQ(sheet->manualRecord(),
        (AudibleCatalogBook { .asin = QString(), .title = u"Typed Audio"_s, .author = std::nullopt,
            .narrator = u"Kate Reading"_s, .series = u"Imperial Radch"_s, .bookNumber = 2, .summary = u"Heard it."_s }));
    EXPECT_EQ(sheet->manualStatus(), u"reading"_s);
    screenshot(u"add-audiobook-manual-form"_s);

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return closes == 1; }));
    const std::optional<Audiobook> stored = storedAudiobook(u"Typed Audio"_s);
    ASSERT_TRUE(stored);
    // The stored record's asin starts with "manual:" in place of the empty one.
    EXPECT_TRUE(stored->asin.startsWith(u"manual:"_s));
    EXPECT_EQ(stored->status, u"reading"_s);
    EXPECT_EQ(stored->narrator, u"Kate Reading"_s);
    EXPECT_EQ(stored->bookNumber, 2);
    EXPECT_EQ(model().toastMessage(), u"Audio title added"_s);
}

TEST_F(AddSheetTest, ClosingASheetWithItsSearchInFlightCancelsTheTransfer)
{
    // Both servers hold their answers, so each search is still in flight when its sheet is closed.
    openLibrary.respond(SearchPeers::openLibrarySearchPath, FakeHttpResponse::held(SearchPeers::json(threeWorks)));
    audible.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::held(FakeHttpResponse::ok(twoProducts)));
    for (const bool books : { true, false }) {
        SCOPED_TRACE(books ? "books" : "audio");
        AddTitleSheet* sheet = books ? static_cast<AddTitleSheet*>(openAddBook()) : openAddAudiobook();
        searchFor(sheet, u"in flight"_s);
        ASSERT_TRUE((books ? openLibrary : audible).waitForInFlight(1));
        // Escape, sent to whatever has focus, closes the overlay.
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(overlayGone());
        // The server still holds the request; only the cancelled transfer lets the worker go.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(faultDeadlineMs));
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        // The server still counts the request open, since its held answer is let go only by the
        // release() calls at the end.
        EXPECT_EQ((books ? openLibrary : audible).inFlight(), 1);
    }
    // One close for each of the two sheets.
    EXPECT_EQ(closes, 2);
    openLibrary.release();
    audible.release();
}

TEST_F(AddSheetTest, CancelAndEscapeCloseThroughTheSameCall)
{
    AddBookView* sheet = openAddBook();
    // switchMode() enters manual mode without a click. Escape from the title field and the Cancel
    // button each add one to the close count.
    sheet->switchMode();
    QTest::keyClick(sheet->titleField(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(overlayGone());

    AddAudiobookView* audio = openAddAudiobook();
    audio->switchMode();
    QTest::mouseClick(audio->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
    ASSERT_TRUE(overlayGone());

    // Text areas and menus leave Escape to the overlay too.
    AddBookView* again = openAddBook();
    again->switchMode();
    again->notesArea()->editor()->setFocus();
    QTest::keyClick(again->notesArea()->editor(), Qt::Key_Escape);
    EXPECT_EQ(closes, 3);
    ASSERT_TRUE(overlayGone());
    AddBookView* last = openAddBook();
    last->switchMode();
    last->shelfPicker()->menu()->setFocus();
    QTest::keyClick(last->shelfPicker()->menu(), Qt::Key_Escape);
    EXPECT_EQ(closes, 4);
    EXPECT_TRUE(overlayGone());
}

// Return in the manual forms, by the dialog rule: a focused button takes it; a one-line field or
// a closed menu runs Add; a text area keeps it. The form holds a title, so Add is enabled.
enum class ManualControl { cancel, title, halfStar, clearRating, menu, textArea };

// One case of the Return table: the sheet, the control that has focus, the key and modifiers sent,
// whether the title is stored, and whether the overlay closes.
struct ManualReturn {
    const char* name;
    bool books;
    ManualControl control;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool adds;
    bool closes;
    double rating; // the book form's rating after the key
};

// Lets GoogleTest print a case by its name rather than as raw bytes.
void PrintTo(const ManualReturn& sample, std::ostream* out)
{
    *out << sample.name;
}

// Combines the sheet fixture with the table's parameter, so each case gets a fresh sheet.
class ManualFormReturn : public AddSheetTest, public ::testing::WithParamInterface<ManualReturn> { };

TEST_P(ManualFormReturn, PressesTheFocusedButtonOrAdds)
{
    const ManualReturn& sample = GetParam();
    const QString title = u"Typed Title"_s;
    AddBookView* book = nullptr;
    AddAudiobookView* audio = nullptr;
    AddTitleSheet* sheet = nullptr;
    if (sample.books)
        sheet = book = openAddBook();
    else
        sheet = audio = openAddAudiobook();
    sheet->switchMode();
    QuorvelTextField* titleField = book ? book->titleField() : audio->titleField();
    titleField->setText(title);
    ASSERT_TRUE(sheet->addButton()->isEnabled());
    // The book form is set to rating 2 first, so a key that leaves the rating alone reads 2
    // afterwards. The audio cases carry 0, which is never checked.
    if (book)
        QTest::mouseClick(book->ratingControl()->ratingTarget(2), Qt::LeftButton);
    const qsizetype booksBefore = storedBooks().size();
    const qsizetype audiobooksBefore = storedAudiobooks().size();

    QWidget* control = nullptr;
    switch (sample.control) {
    case ManualControl::cancel:
        control = sheet->cancelButton();
        break;
    case ManualControl::title:
        control = titleField;
        break;
    case ManualControl::halfStar:
        control = book->ratingControl()->ratingTarget(3.5);
        break;
    case ManualControl::clearRating:
        control = book->ratingControl()->clearButton();
        break;
    case ManualControl::menu:
        control = (book ? book->shelfPicker() : audio->statusPicker())->menu();
        break;
    case ManualControl::textArea:
        control = (book ? book->notesArea() : audio->summaryArea())->editor();
        break;
    }
    // Tab is the focus reason, as keyboard navigation would give it.
    control->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), control);
    // The key is sent to the window, so normal dispatch routes it to the focused control instead
    // of the test aiming it there.
    QTest::keyClick(window->windowHandle(), sample.key, sample.modifiers);
    // Waits until any add started by the key has finished, before counting records.
    ASSERT_TRUE(eventually([this] { return !model().isWorking(); }));

    const auto added = [&] {
        if (book) {
            const QList<Book> all = storedBooks();
            return std::any_of(all.cbegin(), all.cend(), [&](const Book& stored) { return stored.title == title; });
        }
        const std::optional<Audiobook> stored = storedAudiobook(title);
        return stored.has_value();
    };
    EXPECT_EQ(added(), sample.adds);
    // The counts confirm exactly one new record in the right list and none in the other.
    EXPECT_EQ(storedBooks().size(), booksBefore + (sample.adds && book ? 1 : 0));
    EXPECT_EQ(storedAudiobooks().size(), audiobooksBefore + (sample.adds && audio ? 1 : 0));
    EXPECT_EQ(closes, sample.closes ? 1 : 0);
    EXPECT_EQ(overlayGone(), sample.closes);
    if (sample.closes)
        return;
    if (book) {
        EXPECT_EQ(book->ratingControl()->rating(), sample.rating);
    }
    // The text area kept Return as a newline in its empty editor.
    if (sample.control == ManualControl::textArea) {
        EXPECT_EQ(static_cast<QPlainTextEdit*>(control)->toPlainText(), u"\n"_s);
    }
}

// The Cancel button closes without adding, the half star sets 3.5, and the clear button sets 0.
// The title field and a closed menu add and close, and a text area keeps the key. Keypad Enter and
// Enter behave as Return.
INSTANTIATE_TEST_SUITE_P(Cases, ManualFormReturn,
    ::testing::Values(
        ManualReturn { "BookCancelReturn", true, ManualControl::cancel, Qt::Key_Return, {}, false, true, 2 },
        ManualReturn {
            "BookCancelKeypadEnter", true, ManualControl::cancel, Qt::Key_Enter, Qt::KeypadModifier, false, true, 2 },
        ManualReturn { "AudioCancelReturn", false, ManualControl::cancel, Qt::Key_Return, {}, false, true, 0 },
        ManualReturn { "AudioCancelEnter", false, ManualControl::cancel, Qt::Key_Enter, {}, false, true, 0 },
        ManualReturn { "BookHalfStarReturn", true, ManualControl::halfStar, Qt::Key_Return, {}, false, false, 3.5 },
        ManualReturn { "BookHalfStarKeypadEnter", true, ManualControl::halfStar, Qt::Key_Enter, Qt::KeypadModifier,
            false, false, 3.5 },
        ManualReturn { "BookClearRatingReturn", true, ManualControl::clearRating, Qt::Key_Return, {}, false, false, 0 },
        ManualReturn { "BookTitleReturn", true, ManualControl::title, Qt::Key_Return, {}, true, true, 2 },
        ManualReturn {
            "AudioTitleKeypadEnter", false, ManualControl::title, Qt::Key_Enter, Qt::KeypadModifier, true, true, 0 },
        ManualReturn { "BookMenuReturn", true, ManualControl::menu, Qt::Key_Return, {}, true, true, 2 },
        ManualReturn { "AudioMenuReturn", false, ManualControl::menu, Qt::Key_Return, {}, true, true, 0 },
        ManualReturn { "BookTextAreaReturn", true, ManualControl::textArea, Qt::Key_Return, {}, false, false, 2 },
        ManualReturn { "AudioTextAreaReturn", false, ManualControl::textArea, Qt::Key_Return, {}, false, false, 0 }),
    [](const ::testing::TestParamInfo<ManualReturn>& info) { return std::string(info.param.name); });

TEST_F(AddSheetTest, EveryControlIsNamedAndTabStaysInTheCard)
{
    for (const bool books : { true, false }) {
        SCOPED_TRACE(books ? "books" : "audio");
        AddTitleSheet* sheet = books ? static_cast<AddTitleSheet*>(openAddBook()) : openAddAudiobook();
        // Checks names and the tab order in both modes of both sheets. Each overlay is deleted
        // before the next sheet opens.
        expectNamedControlsAndTabInside(m_overlay);
        sheet->switchMode();
        expectNamedControlsAndTabInside(m_overlay);
        m_overlay->deleteLater();
        ASSERT_TRUE(overlayGone());
    }
}

}
