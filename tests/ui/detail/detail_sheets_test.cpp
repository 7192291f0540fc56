/*
 * Drives the book and audiobook detail sheets through the SheetTest fixture, which presents a
 * sheet inside a DetailModalOverlay over a test window and counts its closes. Tests click and type
 * with QTest, then read back the sheet's labels, pills and pickers, the model's notice and toast,
 * and the rows in the store. eventually() polls for results that arrive after the store's queued
 * work finishes. A Gate job handed to store().run holds later writes behind it, so a test can
 * close or replace a sheet while a save, hide or restore is still waiting. UrlCatcher stands in
 * for the desktop, so link buttons record their address instead of opening it.
 */
#include "audiobook_detail_view.h"
#include "book_detail_view.h"
#include "detail_controls.h"
#include "detail_modal_overlay.h"
#include "elided_label.h"
#include "sheet_parts.h"
#include "theme.h"

#include "sheet_fixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Catches the addresses the sheets ask the desktop to open.
class UrlCatcher final : public QObject {
    Q_OBJECT

public:
    // Registers this object for both web schemes under the slot name "open", which must stay a
    // slot taking a QUrl to be reached. The destructor removes both handlers, so they do not
    // outlive the test.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(u"https"_s, this, "open");
        QDesktopServices::setUrlHandler(u"http"_s, this, "open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"http"_s);
    }
    // Every address that a sheet asked to open, in the order asked.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Collects each label's text in list order, so a whole row can be compared at once.
template <typename Label>
QStringList texts(const QList<Label*>& labels)
{
    QStringList all;
    for (const Label* label : labels)
        all.append(label->text());
    return all;
}

// Selects the item whose visible text is label, and the assertion ends the helper early if no such
// item exists. setCurrentIndex alone does not emit activated, which Qt only sends on user
// interaction, so the signal is raised by hand for the picker to act as on a real choice.
void choose(DetailPicker* picker, const QString& label)
{
    const int index = picker->menu()->findText(label);
    ASSERT_GE(index, 0);
    picker->menu()->setCurrentIndex(index);
    emit picker->menu()->activated(index);
}

using DetailFrameTest = SheetTest;

TEST_F(DetailFrameTest, ScrimEscapeAndTheRedCircleCloseButNotTheMarginOrTheOtherCircles)
{
    auto* content = new QWidget;
    content->setFixedSize(876, 640);
    DetailModalOverlay* overlay = present(u"A Title"_s, u"Details"_s, content);
    EXPECT_EQ(overlay->geometry(), window->rect());
    EXPECT_EQ(overlay->scrim()->accessibleName(), u"Close details"_s);
    EXPECT_EQ(overlay->header()->closeButton()->accessibleName(), u"Close"_s);
    EXPECT_EQ(overlay->header()->closeButton()->toolTip(), u"Close"_s);
    EXPECT_EQ(overlay->header()->contextLabel()->text(), u"Details"_s);

    // The card's rectangle in overlay coordinates. Points 11 or 12 pixels beyond its edges land in
    // the margin and must not close the overlay, while a point 13 pixels out on both axes reaches
    // the scrim and does.
    const QRect card(overlay->card()->mapTo(overlay, QPoint(0, 0)), overlay->card()->size());
    const QPoint justOutside[] { card.topLeft() - QPoint(11, 0), card.bottomRight() + QPoint(0, 11),
        QPoint(card.center().x(), card.top() - 12), QPoint(card.right() + 12, card.center().y()) };
    for (const QPoint& point : justOutside) {
        QWidget* target = overlay->childAt(point);
        // Without a child at the point, the click would go nowhere and prove nothing.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(overlay, point));
    }
    QTest::mouseClick(overlay->header()->minimizeCircle(), Qt::LeftButton);
    QTest::mouseClick(overlay->header()->zoomCircle(), Qt::LeftButton);
    // Neither the margin clicks nor the minimize and zoom circles may count as a close.
    EXPECT_EQ(closes, 0);

    const QPoint farOutside = card.topLeft() - QPoint(13, 13);
    QTest::mouseClick(overlay->childAt(farOutside), Qt::LeftButton, {}, farOutside);
    EXPECT_EQ(closes, 1);
    QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    QTest::mouseClick(overlay->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(overlayGone());
}

TEST_F(DetailFrameTest, ALongTitleIsElidedClearOfTheCirclesAndAMissingContextShowsNothing)
{
    auto* content = new QWidget;
    content->setFixedSize(876, 640);
    const QString title = QString(u"A Very Long Title That Goes On "_s).repeated(8);
    DetailModalOverlay* overlay = present(title, std::nullopt, content);
    DetailHeader* header = overlay->header();
    EXPECT_EQ(header->contextLabel(), nullptr);
    EXPECT_EQ(header->height(), 38);
    const QRect titleBox = header->titleLabel()->geometry();
    // The title keeps 14 plus 120 pixels clear on each side, which puts it right of the three
    // circles.
    EXPECT_GE(titleBox.left(), 14 + 120);
    EXPECT_GT(titleBox.left(), header->zoomCircle()->geometry().right());
    EXPECT_LE(titleBox.right(), header->width() - 14 - 120);
    const QString shown = header->titleLabel()->shownText();
    // The shown text is elided, and its measured width fits inside the label's box.
    EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.toStdString();
    EXPECT_LE(header->titleLabel()->fontMetrics().horizontalAdvance(shown), titleBox.width());
}

// Opens a book's sheet by selecting the book, then presenting the sheet with one
// selection-clearing callback given to both the sheet's closer and the overlay. The QPointer turns
// null when the sheet is deleted, so sheetGone notices that even if an overlay remains.
class BookSheetTest : public SheetTest {
protected:
    BookDetailView* openBook(qint64 id) { return openBook(book(id)); }
    BookDetailView* openBook(const Book& shown)
    {
        model().setSelectedBook(shown);
        auto clearSelection = [this] { model().setSelectedBook(std::nullopt); };
        auto* sheet = new BookDetailView(model(), shown, closer(clearSelection));
        m_sheet = sheet;
        m_overlay = present(shown.title, u"Details"_s, sheet, clearSelection);
        return sheet;
    }
    bool sheetGone() { return overlayGone() || m_sheet.isNull(); }

    QPointer<BookDetailView> m_sheet;
    DetailModalOverlay* m_overlay = nullptr;
};

TEST_F(BookSheetTest, ShowsTheFactsLineAndTheAverageThenTheFirstSevenTags)
{
    BookDetailView* sheet = openBook(1);
    EXPECT_EQ(sheet->metadataLabel()->text(), u"Mar 3, 2024 · 320 pages · 2019"_s);
    // The average pill comes first, then the tags up to the seventh.
    EXPECT_EQ(texts(sheet->pills()),
        (QStringList { u"Goodreads: 4.12/5"_s, u"tag01"_s, u"tag02"_s, u"tag03"_s, u"tag04"_s, u"tag05"_s, u"tag06"_s,
            u"tag07"_s }));
    EXPECT_EQ(sheet->ratingControl()->rating(), 3);
    EXPECT_EQ(sheet->shelfPicker()->menu()->currentText(), u"Read"_s);
    EXPECT_EQ(sheet->notesField()->text(), u"first notes"_s);
    EXPECT_EQ(sheet->hideButton()->text(), u"Hide from Library"_s);
    expectNamedControlsAndTabInside(m_overlay);
    // The joined list of unnamed accessible items in the overlay must come back empty.
    EXPECT_EQ(unnamedItems(QAccessible::queryAccessibleInterface(m_overlay)).join(u' ').toStdString(), "");
    screenshot(u"book-detail-sheet"_s);

    // This sheet is built under German but never presented, so its text is read directly and shows
    // the German date and decimal comma.
    LocaleScope german { QLocale(u"de_DE"_s) };
    BookDetailView inGerman(model(), book(1), [] {});
    EXPECT_EQ(inGerman.bookMetadata(), u"3. März 2024 · 320 pages · 2019"_s);
    EXPECT_EQ(inGerman.pills().first()->text(), u"Goodreads: 4,12/5"_s);

    // Book 2 has no facts and no pills, its link is a file address, and it is hidden, so its
    // button offers to restore.
    BookDetailView bare(model(), book(2), [] {});
    EXPECT_EQ(bare.bookMetadata(), QString());
    EXPECT_TRUE(bare.pills().isEmpty());
    EXPECT_EQ(bare.goodreadsButton(), nullptr) << "a file address offers no button";
    EXPECT_EQ(bare.hideButton()->text(), u"Restore to Library"_s);
}

// The summary's box ends within the top block: the rest of the summary is cut off, and
// Ctrl+End in it, through the window, scrolls nothing.
void expectSummaryCutOffInItsColumn(QWidget* window, DetailSummary* summary)
{
    QTextEdit* view = summary->textView();
    // Lets pending layout run before the document and viewport are measured.
    QCoreApplication::processEvents();
    // The text is at least three viewports tall, so any cut-off is well beyond a few pixels.
    EXPECT_GE(view->document()->size().height(), 3 * view->viewport()->height());
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());
    // The summary's bottom edge in window coordinates must not pass its parent's bottom edge.
    EXPECT_LE(summary->mapTo(window, QPoint(0, summary->height())).y(),
        summary->parentWidget()->mapTo(window, QPoint(0, summary->parentWidget()->height())).y());
    const QPoint inside = view->viewport()->mapTo(window, QPoint(30, 10));
    // Clicking inside the text first lets Ctrl+End, sent through the window handle like a real key
    // press, reach the text view.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inside);
    QTest::keyClick(window->windowHandle(), Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->cursorForPosition(QPoint(1, 1)).position(), 0) << "the first line stays at the top";
}

// Eighty numbered sentences, long enough to overflow the summary box of either sheet.
QString longSummary()
{
    QStringList sentences;
    for (int sentence = 1; sentence <= 80; ++sentence)
        sentences << u"Sentence %1 of a summary far longer than its box."_s.arg(sentence);
    return sentences.join(u' ');
}

TEST_F(BookSheetTest, ALongSummaryIsCutOffAtTheEndOfItsColumn)
{
    Book shown = book(1);
    shown.summary = longSummary();
    BookDetailView* sheet = openBook(shown);
    expectSummaryCutOffInItsColumn(window.get(), sheet->summary());
    screenshot(u"book-detail-long-summary"_s);
}

// A tag of 44,000 letters between short ones: its pill ends in an ellipsis within the sheet, and
// the short pills stay whole.
TEST_F(BookSheetTest, AHugeTagsPillEndsInAnEllipsisBesideWholeShortOnes)
{
    Book shown = book(1);
    const QString huge = unbrokenLine(44'000);
    shown.tags = { u"short"_s, huge, u"after"_s };
    BookDetailView* sheet = openBook(shown);
    const auto pills = sheet->pills();
    // One average pill plus the three tags.
    ASSERT_EQ(pills.size(), 4);
    for (QWidget* pill : pills) {
        auto* line = qobject_cast<ElidedLabel*>(pill);
        ASSERT_NE(line, nullptr) << "a pill is a line that elides";
        const QRect box(pill->mapTo(sheet, QPoint()), pill->size());
        // The pill's right edge stays at least 24 pixels inside the sheet.
        EXPECT_LE(box.right(), sheet->width() - 24) << line->text().left(20).toStdString();
        // Only the huge tag is elided, and the short ones show their full text.
        if (line->text() == huge)
            EXPECT_TRUE(line->shownText().endsWith(u"…"_s));
        else
            EXPECT_EQ(line->shownText(), line->text());
    }
    screenshot(u"book-detail-huge-tag"_s);
}

TEST_F(BookSheetTest, SaveStoresTheEditsExactlyReloadsClearsTheSelectionAndToasts)
{
    BookDetailView* sheet = openBook(1);
    // Sets 4.5 stars, the "Want to Read" shelf, and notes with surrounding spaces and trailing
    // blank lines.
    QTest::mouseClick(sheet->ratingControl()->ratingTarget(4.5), Qt::LeftButton);
    choose(sheet->shelfPicker(), u"Want to Read"_s);
    sheet->notesField()->editor()->setPlainText(u"  spaced notes \n\n"_s);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);

    // The toast marks the point where the save and the model's reload have both finished.
    ASSERT_TRUE(eventually([&] { return model().toastMessage() == u"Title updated"_s; }));
    const Book stored = storedBooks().at(storedBooks().indexOf(book(1)));
    EXPECT_EQ(stored.userRating, 4.5);
    // A shelf chosen by its label is stored under its key.
    EXPECT_EQ(stored.shelf, u"to-read"_s);
    // Notes are stored exactly as typed, with no trimming.
    EXPECT_EQ(stored.notes, u"  spaced notes \n\n"_s);
    EXPECT_EQ(book(1).shelf, u"to-read"_s) << "the model reloaded";
    EXPECT_EQ(model().selectedBook(), std::nullopt);
    EXPECT_EQ(model().notice(), std::nullopt);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(sheetGone());
    // On the test clock the toast still shows 1 ms before 3200 ms. eventually() then lets its
    // clearing arrive once that last millisecond passes.
    clock.advance(3199ms);
    EXPECT_EQ(model().toastMessage(), u"Title updated"_s);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return !model().toastMessage(); }));
}

// Pasted over the notes and saved, then the title opened again, its summary such a line too.
TEST_F(BookSheetTest, NotesOfAMegabyteOnOneLineAreStoredAndShownExactly)
{
    const QString line = unbrokenLine(1'000'000);
    BookDetailView* sheet = openBook(1);
    QWindow* handle = window->windowHandle();
    // A click in the editor through the window handle, then select-all and paste, enters the line
    // as a user would.
    QTest::mouseClick(handle, Qt::LeftButton, {}, sheet->notesField()->editor()->viewport()->mapTo(window.get(), QPoint(8, 8)));
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(line);
    QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
    // The clipboard is emptied right after the paste, so the megabyte does not stay on it.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return model().toastMessage() == u"Title updated"_s; }));
    EXPECT_EQ(storedBooks().at(storedBooks().indexOf(book(1))).notes, line);
    // The save must have closed the sheet before the same title is opened again.
    ASSERT_TRUE(sheetGone());

    Book reopened = book(1);
    // A megabyte summary beside the notes checks that the notes still read back whole.
    reopened.summary = line;
    sheet = openBook(reopened);
    EXPECT_EQ(sheet->notesField()->text(), line);
    EXPECT_EQ(sheet->notes(), line);
}

TEST_F(BookSheetTest, EscapeWhileTheSaveWaitsStillReloadsAndToasts)
{
    BookDetailView* sheet = openBook(1);
    QTest::mouseClick(sheet->ratingControl()->ratingTarget(1), Qt::LeftButton);
    // The gate's job blocks the store until opened, so the save clicked next waits behind it.
    Gate gate;
    store().run([wait = gate.waiter()](LibraryStore&) { wait(); });
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // Escape closes the sheet while its save is still waiting.
    QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(sheetGone());

    gate.open();
    ASSERT_TRUE(eventually([&] { return model().toastMessage() == u"Title updated"_s; }));
    EXPECT_EQ(book(1).userRating, 1);
    EXPECT_EQ(model().selectedBook(), std::nullopt);
    // A save that finishes after its sheet is gone must not close anything again.
    EXPECT_EQ(closes, 1) << "no call on the gone sheet";
}

// Saved while a move opens the library already in the chosen folder, where the same id names
// another title: the note lands in neither library, the user is told, and the sheet keeps it.
TEST_F(BookSheetTest, ANoteSavedWhileAMoveOpensAnotherLibraryIsKeptInTheSheetAndRecoveryAndInNeitherLibrary)
{
    // Prepares a second library in which id 1 is a different title with notes of its own.
    const QString other = path(u"other"_s);
    {
        LibraryStore library(other);
        library.prepare(false);
        SQLiteDatabase(library.databaseLocation(), false)
            .execute(u"INSERT INTO goodreads_books (id, goodreads_id, title, shelf, notes) VALUES "
                     "(1, 'gr-other', 'Other Library 1', 'read', 'its own notes')"_s);
    }
    // Reads the notes of id 1 straight from the database file in folder, and a missing row reads
    // as the default value's string.
    const auto notesIn = [](const QString& folder) {
        return SQLiteDatabase(QDir(folder).filePath(u"quorvel.db"_s), true)
            .scalar(u"SELECT notes FROM goodreads_books WHERE id = 1"_s)
            .value_or(SQLiteValue())
            .string();
    };
    BookDetailView* sheet = openBook(1);
    sheet->notesField()->editor()->setPlainText(u"typed during the move"_s);
    // The move is handed to the store before the save is clicked.
    store().run([other](LibraryStore& library) { library.relocateDatabase(other); });
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);

    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Title Could Not Be Updated"_s);
    EXPECT_TRUE(model().notice()->message.contains(u"were made to the library you used before the move"_s))
        << model().notice()->message.toStdString();
    EXPECT_TRUE(model().notice()->message.contains(u"It stays in the sheet until you close it."_s))
        << model().notice()->message.toStdString();
    // The other library keeps its own notes and the first library keeps "first notes", so the edit
    // reached neither.
    EXPECT_EQ(notesIn(other), u"its own notes"_s);
    EXPECT_EQ(notesIn(path(u"library"_s)), u"first notes"_s);
    EXPECT_EQ(closes, 0);
    ASSERT_FALSE(sheetGone());
    EXPECT_EQ(sheet->notes(), u"typed during the move"_s);
    EXPECT_EQ(model().toastMessage(), std::nullopt);
}

TEST_F(BookSheetTest, HideAndRestoreCloseOnlyWhenTheModelSucceeds)
{
    // Book 1 starts visible and is hidden, while book 2 starts hidden and is restored. Each
    // success toasts, closes the sheet once and flips the stored hidden flag.
    for (const auto& [id, button, toast] : { std::tuple { 1, u"Hide from Library"_s, u"Book hidden"_s },
             std::tuple { 2, u"Restore to Library"_s, u"Book restored to the library"_s } }) {
        SCOPED_TRACE(toast.toStdString());
        const int before = closes;
        BookDetailView* sheet = openBook(id);
        EXPECT_EQ(sheet->hideButton()->text(), button);
        QTest::mouseClick(sheet->hideButton(), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return model().toastMessage() == toast; }));
        EXPECT_EQ(closes, before + 1);
        EXPECT_EQ(book(id).isHidden, id == 1);
        EXPECT_TRUE(sheetGone());
    }

    // The loop left book 1 hidden, so its button now restores, which is why the failure notice
    // names a restore.
    BookDetailView* sheet = openBook(1);
    // Waiting until the shutdown has finished makes the next write fail instead of racing it.
    store().run([](LibraryStore& library) { library.shutdown(); }).waitForFinished();
    const int before = closes;
    QTest::mouseClick(sheet->hideButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Book Could Not Be Restored"_s);
    EXPECT_EQ(closes, before);
    EXPECT_FALSE(m_sheet.isNull());
}

TEST_F(BookSheetTest, WhileTheModelWorksSaveAndHideAreDisabledButGoodreadsOpens)
{
    UrlCatcher catcher;
    BookDetailView* sheet = openBook(1);
    // A held answer to the cover search keeps adding the book, and so the model, busy until it is
    // released.
    covers.respond(SearchPeers::iTunesSearchPath, FakeHttpResponse::held(FakeHttpResponse::ok(R"({"resultCount": 0, "results": []})")));
    QCoro::Task<bool> adding = model().addBook(
        ManualBookDraft { .title = u"Busy"_s, .author = QString(), .shelf = u"read"_s, .userRating = 0, .notes = QString() });
    ASSERT_TRUE(eventually([&] { return model().isWorking(); }));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->hideButton()->isEnabled());
    // The Goodreads link stays usable while writes are blocked.
    ASSERT_NE(sheet->goodreadsButton(), nullptr);
    EXPECT_TRUE(sheet->goodreadsButton()->isEnabled());
    QTest::mouseClick(sheet->goodreadsButton(), Qt::LeftButton);
    EXPECT_EQ(catcher.opened, (QList<QUrl> { QUrl(u"https://www.goodreads.com/book/show/1"_s) }));

    // Once the held answer is released, with an unheld answer also set for the same path, the add
    // can finish, and the buttons are enabled again after it does.
    covers.release();
    covers.respond(SearchPeers::iTunesSearchPath, FakeHttpResponse::ok(R"({"resultCount": 0, "results": []})"));
    EXPECT_TRUE(waitForTask(std::move(adding)));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->hideButton()->isEnabled());
}

TEST_F(BookSheetTest, SaveChangesIsTintedWithInkOnAVeryLightAccent)
{
    BookDetailView* sheet = openBook(1);
    // With a pure white accent the fill is painted in the ink colour, and with a mid accent the
    // fill matches the accent itself.
    const std::pair<CustomAccentColor, QColor> accents[] {
        { CustomAccentColor(1, 1, 1), quorvelInk() },
        { CustomAccentColor(66 / 255.0, 111 / 255.0, 131 / 255.0), QColor(66, 111, 131) },
    };
    for (const auto& [accent, tint] : accents) {
        Theme::apply(window.get(), Theme(accent));
        QCoreApplication::processEvents();
        // A point of the fill, left of the label.
        const QColor drawn = sheet->saveButton()->grab().toImage().pixelColor(4, sheet->saveButton()->height() / 2);
        // A tolerance of 2 per channel allows for rounding in the drawn fill.
        EXPECT_NEAR(drawn.red(), tint.red(), 2) << accent.red();
        EXPECT_NEAR(drawn.green(), tint.green(), 2);
        EXPECT_NEAR(drawn.blue(), tint.blue(), 2);
    }
}

// A store that was never prepared: every write fails.
class UnpreparedBookSheetTest : public SheetTest {
protected:
    // Leaves the store unprepared for every test of this fixture.
    bool preparesStore() const override { return false; }
};

TEST_F(UnpreparedBookSheetTest, AFailedWriteShowsTheNoticeAndKeepsTheSheetWithItsEdits)
{
    // Book 7 is built in the test and never read from the store.
    const Book book { .id = 7, .goodreadsID = u"gr-7"_s, .title = u"Unsaved"_s, .author = u"A"_s, .shelf = u"read"_s,
        .userRating = 2, .notes = u"old"_s, .tags = {}, .isHidden = false };
    auto* sheet = new BookDetailView(model(), book, closer());
    present(book.title, u"Details"_s, sheet);
    QTest::mouseClick(sheet->ratingControl()->ratingTarget(5), Qt::LeftButton);
    sheet->notesField()->editor()->setPlainText(u"new notes"_s);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The write fails with an error notice, no toast and no close, and the sheet keeps the 5-star
    // rating and the new notes.
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->kind, AppNotice::Kind::error);
    EXPECT_EQ(model().notice()->title, u"Title Could Not Be Updated"_s);
    EXPECT_FALSE(model().notice()->message.isEmpty());
    EXPECT_EQ(model().toastMessage(), std::nullopt);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(overlayGone());
    EXPECT_EQ(sheet->rating(), 5);
    EXPECT_EQ(sheet->notes(), u"new notes"_s);

    auto* audio = new AudiobookDetailView(model(),
        Audiobook { .id = 3, .asin = u"B3"_s, .title = u"Unsaved audio"_s, .notes = QString(), .status = u"read"_s,
            .audibleOwned = false },
        closer());
    present(u"Unsaved audio"_s, u"Details"_s, audio);
    // Clears the book's notice so that the wait below can only see the audiobook's own.
    model().setNotice(std::nullopt);
    QTest::mouseClick(audio->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Audio Title Could Not Be Updated"_s);
    EXPECT_EQ(closes, 0);
}

// Same setup as the book fixture, but for audiobooks and without tracking the sheet's lifetime.
class AudiobookSheetTest : public SheetTest {
protected:
    AudiobookDetailView* openAudiobook(qint64 id) { return openAudiobook(audiobook(id)); }
    AudiobookDetailView* openAudiobook(const Audiobook& shown)
    {
        model().setSelectedAudiobook(shown);
        auto clearSelection = [this] { model().setSelectedAudiobook(std::nullopt); };
        auto* sheet = new AudiobookDetailView(model(), shown, closer(clearSelection));
        m_overlay = present(shown.title, u"Details"_s, sheet, clearSelection);
        return sheet;
    }
    DetailModalOverlay* m_overlay = nullptr;
};

TEST_F(AudiobookSheetTest, ALongSummaryIsCutOffAtTheEndOfItsColumn)
{
    Audiobook shown = audiobook(1);
    shown.summary = longSummary();
    AudiobookDetailView* sheet = openAudiobook(shown);
    expectSummaryCutOffInItsColumn(window.get(), sheet->summary());
    screenshot(u"audiobook-detail-long-summary"_s);
}

TEST_F(AudiobookSheetTest, ShowsTheLinesAndPillsThatArePresent)
{
    UrlCatcher catcher;
    AudiobookDetailView* sheet = openAudiobook(1);
    // The author line, the narrator line, and the series with its number, in that order.
    EXPECT_EQ(texts(sheet->detailLines()),
        (QStringList { u"Ann Leckie"_s, u"Narrated by Adjoa Andoh"_s, u"Imperial Radch #2"_s }));
    // Running time, average and progress, in that order.
    EXPECT_EQ(texts(sheet->pills()), (QStringList { u"2 hr 5 min"_s, u"Audible: 4.0/5"_s, u"43% listened"_s }));
    EXPECT_EQ(sheet->ratingControl()->rating(), 4);
    EXPECT_EQ(sheet->statusPicker()->menu()->currentText(), u"Read"_s);
    ASSERT_NE(sheet->audibleButton(), nullptr);
    QTest::mouseClick(sheet->audibleButton(), Qt::LeftButton);
    EXPECT_EQ(catcher.opened, (QList<QUrl> { QUrl(u"https://www.audible.com/pd/B01"_s) }));
    expectNamedControlsAndTabInside(m_overlay);
    EXPECT_EQ(unnamedItems(QAccessible::queryAccessibleInterface(m_overlay)).join(u' ').toStdString(), "");
    screenshot(u"audiobook-detail-sheet"_s);

    {
        // German is scoped to this block, so the bare sheet below is built in English.
        LocaleScope german { QLocale(u"de_DE"_s) };
        AudiobookDetailView inGerman(model(), audiobook(1), [] {});
        EXPECT_EQ(inGerman.pills().at(1)->text(), u"Audible: 4,0/5"_s);
    }
    // Audiobook 2 has no author, narrator or series, a progress of 100, no rating, a status that
    // selects no picker item, and a script address.
    AudiobookDetailView bare(model(), audiobook(2), [] {});
    EXPECT_TRUE(bare.detailLines().isEmpty());
    EXPECT_TRUE(bare.pills().isEmpty()) << "a progress of 100 shows no pill";
    // The pill row stays in the column, empty: the rating row keeps its distance below it.
    bare.show();
    QCoreApplication::processEvents();
    ASSERT_NE(bare.pillRow(), nullptr);
    EXPECT_TRUE(bare.pillRow()->isVisible());
    EXPECT_EQ(bare.pillRow()->height(), 0);
    // Gap between the bottom of the pill row and the top of the rating control in the row's parent
    // coordinates, which must match for the empty and the filled row.
    const auto belowPills = [](const AudiobookDetailView& shown) {
        return shown.ratingControl()->mapTo(shown.pillRow()->parentWidget(), QPoint()).y() - shown.pillRow()->geometry().bottom();
    };
    EXPECT_EQ(belowPills(bare), belowPills(*sheet));
    EXPECT_EQ(bare.audibleButton(), nullptr) << "a script address offers no button";
    EXPECT_EQ(bare.ratingControl()->rating(), 0);
    EXPECT_EQ(bare.statusPicker()->menu()->currentIndex(), -1);
}

// Texts of 44,000 characters (one with spaces, one without): the sheet lays out their start
// alone, its lines stay within it and end in an ellipsis, and so does the header's title.
TEST_F(AudiobookSheetTest, HugeTextsStayWithinTheSheet)
{
    // Both texts are 44,000 characters: 4,000 repeats of an 11-character phrase, and one unbroken
    // line.
    const QString spaced = QString(u"Long words "_s).repeated(4'000);
    const QString unbroken = unbrokenLine(44'000);
    Audiobook shown = audiobook(1);
    shown.title = spaced;
    shown.author = unbroken;
    shown.narrator = spaced;
    shown.series = unbroken;
    AudiobookDetailView* sheet = openAudiobook(shown);
    const QList<ElidedLabel*> lines = sheet->detailLines();
    // Author, narrator and series each get one line.
    ASSERT_EQ(lines.size(), 3);
    for (ElidedLabel* line : lines) {
        const QString shown = line->shownText();
        EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.left(20).toStdString();
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
        const QRect box(line->mapTo(window.get(), QPoint()), line->size());
        EXPECT_GE(box.left(), 0);
        // Each line must end inside the sheet and inside the window, not just inside its own
        // label.
        EXPECT_LE(box.right(), sheet->mapTo(window.get(), QPoint(sheet->width(), 0)).x()) << line->text().left(20).toStdString();
        EXPECT_LE(box.right(), window->width()) << line->text().left(20).toStdString();
    }
    ElidedLabel* title = m_overlay->header()->titleLabel();
    EXPECT_EQ(title->text(), spaced);
    EXPECT_TRUE(title->shownText().endsWith(u"…"_s));
    EXPECT_LE(title->geometry().right(), m_overlay->header()->width());
    EXPECT_LT(m_overlay->accessibleName().size(), spaced.size());
    screenshot(u"audiobook-detail-huge-texts"_s);
}

TEST_F(AudiobookSheetTest, SaveStoresAClearedRatingAsNoneAndAnUnknownStatusUnchanged)
{
    struct Case {
        qint64 id;
        bool clearRating;
        std::optional<double> rating;
        QString status;
    };
    // Audiobook 1 has its rating cleared and its status changed, so it stores no rating and
    // "reading". Audiobook 2, with no rating and an unlisted status, is saved once untouched and
    // once with half a star, and its status comes back unchanged.
    const Case cases[] {
        { 1, true, std::nullopt, u"reading"_s },
        { 2, false, std::nullopt, u"paused"_s },
        { 2, false, 0.5, u"paused"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int before = closes;
        AudiobookDetailView* sheet = openAudiobook(c.id);
        if (c.clearRating)
            QTest::mouseClick(sheet->ratingControl()->clearButton(), Qt::LeftButton);
        if (c.rating)
            QTest::mouseClick(sheet->ratingControl()->ratingTarget(*c.rating), Qt::LeftButton);
        // The picker is used only when the case's status differs from the stored one, so an
        // untouched status must survive the save.
        if (c.status != audiobook(c.id).status)
            choose(sheet->statusPicker(), u"Currently Listening"_s);
        sheet->notesField()->editor()->setPlainText(u" heard twice "_s);
        // A toast already showing means the wait only passes once the save's own toast has
        // replaced it.
        model().showToast(u"earlier"_s, 10);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return model().toastMessage() == u"Audio title updated"_s; }));
        const Audiobook stored = audiobook(c.id);
        EXPECT_EQ(stored.userRating, c.rating);
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.notes, u" heard twice "_s);
        EXPECT_EQ(model().selectedAudiobook(), std::nullopt);
        EXPECT_EQ(closes, before + 1);
        ASSERT_TRUE(overlayGone());
    }
}

// A save, hide or restore whose reload ends after the user closed its sheet and opened another
// title's leaves that title selected and its sheet open; its toast still shows.
enum class Finishing { bookSave, bookHide, bookRestore, audiobookSave };

// Holds the case name, the action, the title whose action is held, the title opened next, and the
// toast that the held action ends with.
struct FinishingCase {
    const char* name;
    Finishing action;
    qint64 first;
    qint64 next;
    const char* toast;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FinishingCase& finishing, std::ostream* out)
{
    *out << finishing.name;
}

// Opens titles the same way the fixtures above do, choosing book or audiobook sheets by the case's
// action.
class FinishingAfterAnotherTitleOpens : public SheetTest, public ::testing::WithParamInterface<FinishingCase> {
protected:
    bool audio() const { return GetParam().action == Finishing::audiobookSave; }

    // Selects the title and shows its sheet, as the main window does; the button that finishes.
    QPushButton* open(qint64 id)
    {
        if (audio()) {
            const Audiobook shown = audiobook(id);
            model().setSelectedAudiobook(shown);
            auto clearSelection = [this] { model().setSelectedAudiobook(std::nullopt); };
            auto* sheet = new AudiobookDetailView(model(), shown, closer(clearSelection));
            present(shown.title, u"Details"_s, sheet, clearSelection);
            return sheet->saveButton();
        }
        const Book shown = book(id);
        model().setSelectedBook(shown);
        auto clearSelection = [this] { model().setSelectedBook(std::nullopt); };
        auto* sheet = new BookDetailView(model(), shown, closer(clearSelection));
        present(shown.title, u"Details"_s, sheet, clearSelection);
        // Hide and restore share the hide button, and what it does depends on the book's hidden
        // flag.
        return GetParam().action == Finishing::bookSave ? sheet->saveButton() : sheet->hideButton();
    }

    // The id of the selected title of the case's kind, or none when nothing is selected.
    std::optional<qint64> selectedID()
    {
        if (audio())
            return model().selectedAudiobook() ? std::optional(model().selectedAudiobook()->id) : std::nullopt;
        return model().selectedBook() ? std::optional(model().selectedBook()->id) : std::nullopt;
    }
};

TEST_P(FinishingAfterAnotherTitleOpens, LeavesThatTitleSelectedAndItsSheetOpen)
{
    const FinishingCase& finishing = GetParam();
    QPushButton* button = open(finishing.first);
    Gate gate;
    store().run([wait = gate.waiter()](LibraryStore&) { wait(); });
    // Focusing with a Tab reason and pressing Space triggers the button from the keyboard, so
    // Escape can follow at once through the same window.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(closes, 1);
    ASSERT_TRUE(overlayGone());
    // The next title opens while the first title's action still waits behind the gate.
    open(finishing.next);
    ASSERT_EQ(selectedID(), finishing.next);

    // Once the held action ends its toast shows, but the selection and the open sheet still belong
    // to the next title.
    gate.open();
    ASSERT_TRUE(eventually([&] { return model().toastMessage() == QString::fromUtf8(finishing.toast); }));
    EXPECT_EQ(selectedID(), finishing.next);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(overlayGone());
}

// The restore case starts from book 2, the hidden one, and the name generator turns each case's
// name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, FinishingAfterAnotherTitleOpens,
    ::testing::Values(FinishingCase { "BookSave", Finishing::bookSave, 1, 2, "Title updated" },
        FinishingCase { "BookHide", Finishing::bookHide, 1, 2, "Book hidden" },
        FinishingCase { "BookRestore", Finishing::bookRestore, 2, 1, "Book restored to the library" },
        FinishingCase { "AudiobookSave", Finishing::audiobookSave, 1, 2, "Audio title updated" }),
    [](const ::testing::TestParamInfo<FinishingCase>& info) { return std::string(info.param.name); });

}

#include "detail_sheets_test.moc"
