/*
 * Runs paste checks over four sheets: the book and audiobook detail views, and the add-book and
 * add-audiobook sheets switched to manual entry. openSheet() builds and presents the sheet that
 * matches the test parameter. Each test clicks into every field of one kind, sends Ctrl+V through
 * the window handle, and compares the field's text. The long-line suite runs on the add sheets
 * only, because it also presses Add and reads the new record back from the store.
 */
#include "add_audiobook_view.h"
#include "add_book_view.h"
#include "add_title_controls.h"
#include "audiobook_detail_view.h"
#include "book_detail_view.h"
#include "plain_text_area.h"

#include "sheet_fixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

enum class Sheet { bookDetail, audiobookDetail, addBookManually, addAudiobookManually };

class SheetPasteTest : public SheetTest, public ::testing::WithParamInterface<Sheet> {
protected:
    // The sheet presented over the window; an add sheet in its manual form.
    QWidget* openSheet()
    {
        // Detail sheets show record 1 of the fixture, the fully filled one, so every multi-line
        // field is present.
        switch (GetParam()) {
        case Sheet::bookDetail: {
            const Book shown = book(1);
            auto* sheet = new BookDetailView(model(), shown, closer());
            present(shown.title, u"Details"_s, sheet);
            return sheet;
        }
        case Sheet::audiobookDetail: {
            const Audiobook shown = audiobook(1);
            auto* sheet = new AudiobookDetailView(model(), shown, closer());
            present(shown.title, u"Details"_s, sheet);
            return sheet;
        }
        case Sheet::addBookManually:
            return manual(new AddBookView(model(), closer()), u"Book Search"_s);
        case Sheet::addAudiobookManually:
            return manual(new AddAudiobookView(model(), closer()), u"Audible"_s);
        }
        // Reached only for a value outside the enum.
        return nullptr;
    }

private:
    // Clicks the mode button to switch the sheet from search into manual entry, so the manual
    // fields are the ones on screen.
    QWidget* manual(AddTitleSheet* sheet, const QString& context)
    {
        present(u"Add"_s, context, sheet);
        QTest::mouseClick(sheet->modeButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet->entersManually());
        return sheet;
    }
};

// Ctrl+V in each multi-line field of the sheet, with nothing copied (the X clipboard reports no
// format while nobody owns it) and then with text: the first leaves the field as it was, the
// second inserts the text.
TEST_P(SheetPasteTest, APasteWithNothingCopiedLeavesEveryMultiLineFieldAsItWas)
{
    QWidget* sheet = openSheet();
    const QList<QPlainTextEdit*> fields = sheet->findChildren<QPlainTextEdit*>();
    ASSERT_FALSE(fields.isEmpty());
    QWindow* handle = window->windowHandle();
    for (QPlainTextEdit* field : fields) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        ASSERT_TRUE(field->isVisible());
        // The click goes through the window handle at a point 8 pixels inside the viewport, mapped
        // to window coordinates, just as a real click would arrive.
        QTest::mouseClick(handle, Qt::LeftButton, {}, field->viewport()->mapTo(window.get(), QPoint(8, 8)));
        ASSERT_EQ(window->focusWidget(), field);
        // Ctrl+End puts the cursor at the end, so a paste appends; the expected text is therefore
        // before followed by "pasted".
        QTest::keyClick(handle, Qt::Key_End, Qt::ControlModifier);
        const QString before = field->toPlainText();
        // An empty QMimeData stands for a clipboard with nothing copied.
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->toPlainText(), before);
        QGuiApplication::clipboard()->setText(u"pasted"_s);
        QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->toPlainText(), before + u"pasted"_s);
    }
    QGuiApplication::clipboard()->clear();
}

// A line of a megabyte without a space goes into each of them as it is.
TEST_P(SheetPasteTest, ALineOfAMegabyteGoesIntoEveryMultiLineFieldExactly)
{
    QWidget* sheet = openSheet();
    // Restricted to PlainTextArea fields, whose text() gives the whole content.
    const QList<PlainTextArea*> fields = sheet->findChildren<PlainTextArea*>();
    ASSERT_FALSE(fields.isEmpty());
    // 1,000,000 characters with no space to break on.
    const QString line = unbrokenLine(1'000'000);
    QGuiApplication::clipboard()->setText(line);
    QWindow* handle = window->windowHandle();
    for (PlainTextArea* field : fields) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        QTest::mouseClick(handle, Qt::LeftButton, {}, field->viewport()->mapTo(window.get(), QPoint(8, 8)));
        ASSERT_EQ(window->focusWidget(), field);
        // Ctrl+A selects the existing content, so the paste replaces it and the field must equal
        // the line exactly.
        QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->text(), line);
    }
    QGuiApplication::clipboard()->clear();
}

// The add sheets' one-line fields, each given a line longer than Qt's default limit of 32,767
// characters by Ctrl+V: every field holds all of it, and the added title stores all of it.
class LongLinePasteTest : public SheetPasteTest { };

TEST_P(LongLinePasteTest, EveryOneLineFieldKeepsAndStoresTheWholePaste)
{
    // The static_cast holds only for the add sheets, the only parameters this suite is
    // instantiated with.
    auto* sheet = static_cast<AddTitleSheet*>(openSheet());
    const QList<QLineEdit*> fields = sheet->findChildren<QLineEdit*>();
    // 44,403 characters, more than the 32,767 limit.
    const QString line = unbrokenLine(44'403);
    QGuiApplication::clipboard()->setText(line);
    QWindow* handle = window->windowHandle();
    int pasted = 0;
    for (QLineEdit* field : fields) {
        // Hidden one-line fields are skipped and not counted.
        if (!field->isVisible())
            continue;
        SCOPED_TRACE(field->accessibleName().toStdString());
        QTest::mouseClick(handle, Qt::LeftButton, {}, field->mapTo(window.get(), QPoint(12, field->height() / 2)));
        ASSERT_EQ(window->focusWidget(), field);
        QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->text(), line);
        ++pasted;
    }
    QGuiApplication::clipboard()->clear();
    // Each add sheet is expected to show exactly five one-line fields in manual mode.
    EXPECT_EQ(pasted, 5);

    QTest::mouseClick(handle, Qt::LeftButton, {}, sheet->addButton()->mapTo(window.get(), sheet->addButton()->rect().center()));
    // The sheet closing through its closer() callback signals that the add has finished.
    ASSERT_TRUE(eventually([&] { return closes == 1; }));
    // The book sheet's one-line fields land in title, author and ISBN, and the audiobook sheet's
    // in title, author, narrator and series; the record is found by its title.
    if (GetParam() == Sheet::addBookManually) {
        const QList<Book> books = storedBooks();
        const auto stored = std::find_if(books.cbegin(), books.cend(), [&](const Book& b) { return b.title == line; });
        ASSERT_NE(stored, books.cend());
        EXPECT_EQ(stored->author, line);
        EXPECT_EQ(stored->isbn, line);
    } else {
        const QList<Audiobook> audiobooks = storedAudiobooks();
        const auto stored
            = std::find_if(audiobooks.cbegin(), audiobooks.cend(), [&](const Audiobook& b) { return b.title == line; });
        ASSERT_NE(stored, audiobooks.cend());
        EXPECT_EQ(stored->author, line);
        EXPECT_EQ(stored->narrator, line);
        EXPECT_EQ(stored->series, line);
    }
}

// Supplies the parameter names used in test names and failure messages.
const char* nameOf(Sheet sheet)
{
    switch (sheet) {
    case Sheet::bookDetail:
        return "BookDetail";
    case Sheet::audiobookDetail:
        return "AudiobookDetail";
    case Sheet::addBookManually:
        return "AddBookManually";
    case Sheet::addAudiobookManually:
        return "AddAudiobookManually";
    }
    // Reached only for a value outside the enum.
    return "";
}

// Gives each instantiation a readable suffix, for example Sheets/SheetPasteTest.X/BookDetail,
// instead of an index.
std::string testName(const ::testing::TestParamInfo<Sheet>& info)
{
    return nameOf(info.param);
}

// Lets gtest print a Sheet parameter by its name rather than as raw bytes.
void PrintTo(Sheet sheet, std::ostream* out)
{
    *out << nameOf(sheet);
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetPasteTest,
    ::testing::Values(Sheet::bookDetail, Sheet::audiobookDetail, Sheet::addBookManually, Sheet::addAudiobookManually),
    testName);

INSTANTIATE_TEST_SUITE_P(AddSheets, LongLinePasteTest, ::testing::Values(Sheet::addBookManually, Sheet::addAudiobookManually),
    testName);

}
