#include "plain_text_area.h"

#include "drag_drops.h"
#include "fault_deadline.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// What a clipboard, the X selection or a drag may hold, and the text the field takes from it.
struct Offer {
    const char* name;
    std::function<QMimeData*()> make;
    QString taken;
};

const Offer offers[] = {
    // What the X clipboard reports while nobody owns it: no format at all.
    { "Nothing", [] { return new QMimeData; }, QString() },
    { "Image",
        [] {
            auto* data = new QMimeData;
            data->setImageData(QImage(8, 8, QImage::Format_RGB32));
            return data;
        },
        QString() },
    // Files come in as their paths, also where their source offers their addresses as text (as
    // every drag between X programs does).
    { "File",
        [] {
            auto* data = new QMimeData;
            data->setUrls({ QUrl::fromLocalFile(u"/home/reader/Notes on Piranesi.txt"_s) });
            return data;
        },
        u"/home/reader/Notes on Piranesi.txt"_s },
    { "FilesWithTheirAddresses",
        [] {
            auto* data = new QMimeData;
            data->setUrls({ QUrl(u"file:///home/reader/cover%20art.png"_s), QUrl(u"file:///tmp/r%C3%A9sum%C3%A9"_s) });
            data->setText(u"file:///home/reader/cover%20art.png\nfile:///tmp/r%C3%A9sum%C3%A9"_s);
            return data;
        },
        u"/home/reader/cover art.png\n/tmp/résumé"_s },
    { "EmptyText",
        [] {
            auto* data = new QMimeData;
            data->setText(QString());
            return data;
        },
        QString() },
    { "Text",
        [] {
            auto* data = new QMimeData;
            data->setText(u"two\nlines"_s);
            return data;
        },
        u"two\nlines"_s },
    { "TextInUtf8",
        [] {
            auto* data = new QMimeData;
            data->setData(u"text/plain;charset=utf-8"_s, u"Čapek’s"_s.toUtf8());
            return data;
        },
        u"Čapek’s"_s },
    // A link dragged from a browser: its address and the text the browser offers with it.
    { "LinkWithText",
        [] {
            auto* data = new QMimeData;
            data->setUrls({ QUrl(u"https://example.org/book"_s) });
            data->setText(u"https://example.org/book"_s);
            data->setHtml(u"<a href=\"https://example.org/book\">the book</a>"_s);
            return data;
        },
        u"https://example.org/book"_s },
};

void PrintTo(const Offer& offer, std::ostream* out)
{
    *out << offer.name;
}

// A field holding "kept " with the caret at its end, in a shown and active window.
class PlainTextAreaFieldTest : public ::testing::Test {
public:
    void SetUp() override
    {
        window.resize(360, 200);
        field = new PlainTextArea(&window);
        field->setGeometry(20, 20, 320, 120);
        field->setPlainText(u"kept "_s);
        field->moveCursor(QTextCursor::End);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
        field->setFocus();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    // Right of the first line's end, in the window.
    QPoint afterFirstLine() const
    {
        const QRectF line = field->document()->firstBlock().layout()->lineAt(0).rect();
        return field->viewport()->mapTo(&window, QPoint(field->viewport()->width() - 10, int(line.center().y())));
    }

    // Drags data from another program over the end of the first line and drops it there if the
    // field accepts it; whether it was dropped.
    bool dropAfterFirstLine(const QMimeData* data) { return dragAndDrop(window.windowHandle(), afterFirstLine(), data); }

    QWidget window;
    PlainTextArea* field = nullptr;
};

class PlainTextAreaTest : public PlainTextAreaFieldTest, public ::testing::WithParamInterface<Offer> { };
using PlainTextAreaLongLineTest = PlainTextAreaFieldTest;

TEST_P(PlainTextAreaTest, APasteTakesOnlyTheOfferedPlainText)
{
    QGuiApplication::clipboard()->setMimeData(GetParam().make());
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->toPlainText(), u"kept "_s + GetParam().taken);
}

// Sent to the window as the platform hands on a drag from another program: the field under the
// pointer accepts it or not while it moves, and only an accepted drag is dropped.
TEST_P(PlainTextAreaTest, ADropTakesOnlyTheOfferedPlainTextAndIsRefusedWithoutIt)
{
    const std::unique_ptr<QMimeData> data(GetParam().make());
    EXPECT_EQ(dropAfterFirstLine(data.get()), !GetParam().taken.isEmpty());
    EXPECT_EQ(field->toPlainText(), u"kept "_s + GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Offers, PlainTextAreaTest, ::testing::ValuesIn(offers),
    [](const ::testing::TestParamInfo<Offer>& info) { return std::string(info.param.name); });

// count letters without a space.
QString letters(qsizetype count)
{
    QString text;
    for (qsizetype index = 0; index < count; ++index)
        text.append(QChar(char16_t(u'a' + index % 26)));
    return text;
}

// Longer than a piece of the field, without a space, with characters beyond Latin.
QString longLine()
{
    return letters(PlainTextArea::defaultPieceLength - 1) + u"e\u0301\U0001F600"_s + letters(PlainTextArea::defaultPieceLength + 500);
}

TEST_F(PlainTextAreaLongLineTest, ALongLineGoesInAndComesOutExactly)
{
    const QString line = longLine();
    QGuiApplication::clipboard()->setText(line + u"\nshort\n"_s + line);
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), u"kept "_s + line + u"\nshort\n"_s + line);
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), field->text());
    field->setText(line);
    EXPECT_EQ(field->text(), line);
    QGuiApplication::clipboard()->clear();
}

// A key at the break between two shown pieces of a long line, the caret at the end of the first
// piece or at the start of the next, does to the line what it would do to an unbroken one.
struct BreakKey {
    const char* name;
    bool atNextPiece;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The line from the caret's offset into it.
    std::function<QString(const QString& line, qsizetype caret)> expected;
};

const BreakKey breakKeys[] = {
    { "BackspaceAtTheEnd", false, Qt::Key_Backspace, {},
        [](const QString& line, qsizetype caret) { return line.left(caret - 1) + line.mid(caret); } },
    { "BackspaceAtTheStart", true, Qt::Key_Backspace, {},
        [](const QString& line, qsizetype caret) { return line.left(caret - 1) + line.mid(caret); } },
    { "DeleteAtTheEnd", false, Qt::Key_Delete, {},
        [](const QString& line, qsizetype caret) { return line.left(caret) + line.mid(caret + 1); } },
    { "DeleteAtTheStart", true, Qt::Key_Delete, {},
        [](const QString& line, qsizetype caret) { return line.left(caret) + line.mid(caret + 1); } },
    { "ReturnAtTheEnd", false, Qt::Key_Return, {},
        [](const QString& line, qsizetype caret) { return line.left(caret) + u'\n' + line.mid(caret); } },
    { "ReturnAtTheStart", true, Qt::Key_Return, {},
        [](const QString& line, qsizetype caret) { return line.left(caret) + u'\n' + line.mid(caret); } },
    // The clipboard holds two lines.
    { "PasteAtTheStart", true, Qt::Key_V, Qt::ControlModifier,
        [](const QString& line, qsizetype caret) { return line.left(caret) + u"two\nlines"_s + line.mid(caret); } },
};

void PrintTo(const BreakKey& key, std::ostream* out)
{
    *out << key.name;
}

class PlainTextAreaBreakTest : public PlainTextAreaLongLineTest, public ::testing::WithParamInterface<BreakKey> { };

TEST_P(PlainTextAreaBreakTest, AKeyAtAPieceBreakActsOnTheLine)
{
    const QString line = letters(2 * PlainTextArea::defaultPieceLength);
    field->setText(line);
    ASSERT_GT(field->document()->blockCount(), 1) << "shown in pieces";
    const QTextBlock next = field->document()->firstBlock().next();
    const qsizetype caret = next.position() - 1;
    QTextCursor cursor(field->document());
    cursor.setPosition(GetParam().atNextPiece ? next.position() : next.position() - 1);
    field->setTextCursor(cursor);
    QGuiApplication::clipboard()->setText(u"two\nlines"_s);
    QTest::keyClick(window.windowHandle(), GetParam().key, GetParam().modifiers);
    const QString expected = GetParam().expected(line, caret);
    EXPECT_EQ(field->text(), expected);
    // And keeps doing so in the middle of the last piece, the caret moved there over a break.
    QTest::keyClick(window.windowHandle(), Qt::Key_End, Qt::ControlModifier);
    for (int step = 0; step < 10; ++step)
        QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(field->text(), expected.left(expected.size() - 10) + u'\n' + expected.right(10));
}

INSTANTIATE_TEST_SUITE_P(Keys, PlainTextAreaBreakTest, ::testing::ValuesIn(breakKeys),
    [](const ::testing::TestParamInfo<BreakKey>& info) { return std::string(info.param.name); });

// A copy gives the text alone: no markup carrying the field's look to where it is pasted.
TEST(PlainTextAreaCopyTest, ACopyOffersPlainTextOnly)
{
    QWidget window;
    auto* field = new PlainTextArea(&window);
    field->setPlainText(u"first\nsecond"_s);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    field->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->formats(), QStringList { u"text/plain"_s });
    EXPECT_EQ(copied->text(), u"first\nsecond"_s);
    QGuiApplication::clipboard()->clear();
}


// The characters a plain field's document changes or takes for a line break: a no-break space,
// a line separator, a paragraph separator and the two frame marks, with a euro sign and
// guillemets as users write them.
const QString keptCharacters = u"10\u00a0\u20ac \u00ab\u00a0oui\u00a0\u00bb a\u2028b\u2029c\ufdd0d\ufdd1e"_s;

struct Entry {
    const char* name;
    std::function<void(PlainTextAreaFieldTest& test, const QString& text)> put;
};

void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << entry.name;
}

const Entry entries[] = {
    { "Typed",
        [](PlainTextAreaFieldTest& test, const QString& text) {
            for (const QChar c : text)
                QTest::sendKeyEvent(QTest::Click, test.window.windowHandle(), Qt::Key_unknown, QString(c), {});
        } },
    { "Pasted",
        [](PlainTextAreaFieldTest& test, const QString& text) {
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(test.window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
        } },
    { "Dropped",
        [](PlainTextAreaFieldTest& test, const QString& text) {
            QMimeData data;
            data.setText(text);
            EXPECT_TRUE(test.dropAfterFirstLine(&data));
        } },
    { "CommittedByAnInputMethod",
        [](PlainTextAreaFieldTest&, const QString& text) {
            QInputMethodEvent event;
            event.setCommitString(text);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
        } },
};

class PlainTextAreaKeptTest : public PlainTextAreaFieldTest, public ::testing::WithParamInterface<Entry> { };

TEST_P(PlainTextAreaKeptTest, EveryCharacterIsKeptAsPutInAndCopiedBack)
{
    // Set as the forms set it, so that the field's history holds what is put in.
    field->setText(u"kept "_s);
    field->moveCursor(QTextCursor::End);
    GetParam().put(*this, keptCharacters);
    EXPECT_EQ(field->text(), u"kept "_s + keptCharacters);
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"kept "_s + keptCharacters);
    // Also once the breaks they stand for were merged away and brought back.
    QTest::keyClick(window.windowHandle(), Qt::Key_Backspace);
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), u"kept "_s + keptCharacters);
    // And once what put them in was undone and redone.
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(field->text(), u"kept "_s + keptCharacters);
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), u"kept "_s + keptCharacters);
}

INSTANTIATE_TEST_SUITE_P(Entries, PlainTextAreaKeptTest, ::testing::ValuesIn(entries),
    [](const ::testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

// An edit across the break between two pieces of a long line, or at it, from a text, a
// selection from anchor to position (offsets into the text; at a break, in the next piece or
// the one before) and what the edit does there.
struct BreakEdit {
    const char* name;
    QString text;
    qsizetype anchor;
    qsizetype position;
    bool fromNextPiece;
    std::function<void(PlainTextAreaFieldTest& test)> edit;
    QString expected;
};

void PrintTo(const BreakEdit& edit, std::ostream* out)
{
    *out << edit.name;
}

void keys(QWindow* window, std::initializer_list<QKeyCombination> keys)
{
    for (const QKeyCombination key : keys)
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
}

void keys(PlainTextAreaFieldTest& test, std::initializer_list<QKeyCombination> combinations)
{
    keys(test.window.windowHandle(), combinations);
}

constexpr qsizetype piece = PlainTextArea::defaultPieceLength;
// A line of a piece's length and "bcdef": "bcdef" is the line's second piece.
const QString pieceOfLetters = letters(piece);
const QString brokenLine = pieceOfLetters + u"bcdef"_s;
const QString afterFirst = u"first\n"_s;

const BreakEdit breakEdits[] = {
    // From the start of a line into the second piece of the long line it is.
    { "SelectionFromALineStartIntoTheNextPieceTypedOver", afterFirst + brokenLine, 6, 6 + piece + 2, false,
        [](PlainTextAreaFieldTest& test) { keys(test, { Qt::Key_Z }); }, afterFirst + u"zdef"_s },
    { "SelectionFromALineStartIntoTheNextPieceDeleted", afterFirst + brokenLine, 6, 6 + piece + 2, false,
        [](PlainTextAreaFieldTest& test) { keys(test, { Qt::Key_Backspace }); }, afterFirst + u"def"_s },
    { "SelectionFromALineStartIntoTheNextPieceCut", afterFirst + brokenLine, 6, 6 + piece + 2, false,
        [](PlainTextAreaFieldTest& test) {
            keys(test, { Qt::ControlModifier | Qt::Key_X });
            EXPECT_EQ(QGuiApplication::clipboard()->text(), pieceOfLetters + u"bc"_s);
        },
        afterFirst + u"def"_s },
    { "SelectionFromALineStartIntoTheNextPiecePastedOver", afterFirst + brokenLine, 6, 6 + piece + 2, false,
        [](PlainTextAreaFieldTest& test) {
            QGuiApplication::clipboard()->setText(u"P"_s);
            keys(test, { Qt::ControlModifier | Qt::Key_V });
        },
        afterFirst + u"Pdef"_s },
    // From the start of a piece into the next line.
    { "SelectionFromAPieceStartIntoTheNextLineDeleted", brokenLine + u"\nlast"_s, piece, piece + 7, true,
        [](PlainTextAreaFieldTest& test) { keys(test, { Qt::Key_Delete }); }, pieceOfLetters + u"ast"_s },
    { "ReturnThenBackspaceAtAPieceStart", brokenLine, piece, piece, true,
        [](PlainTextAreaFieldTest& test) { keys(test, { Qt::Key_Return, Qt::Key_Backspace }); }, brokenLine },
    { "BackspaceOverTheLastLettersOfALongLine", brokenLine, brokenLine.size(), brokenLine.size(), false,
        [](PlainTextAreaFieldTest& test) {
            keys(test, { Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace });
            EXPECT_EQ(test.field->text(), pieceOfLetters);
            keys(test, { Qt::Key_Backspace });
        },
        pieceOfLetters.chopped(1) },
    // The whole of a line's last piece, from its start, replaced by two lines.
    { "ALineBreakPastedOverAWholePiece", brokenLine, piece, piece + 5, true,
        [](PlainTextAreaFieldTest& test) {
            QGuiApplication::clipboard()->setText(u"x\ny"_s);
            keys(test, { Qt::ControlModifier | Qt::Key_V });
        },
        pieceOfLetters + u"x\ny"_s },
    { "ALineBreakCommittedOverAWholePiece", brokenLine, piece, piece + 5, true,
        [](PlainTextAreaFieldTest&) {
            QInputMethodEvent event;
            event.setCommitString(u"x\ny"_s);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
        },
        pieceOfLetters + u"x\ny"_s },
    { "ALineBreakPastedOverAWholeMiddlePiece", brokenLine + brokenLine, piece, 2 * piece, true,
        [](PlainTextAreaFieldTest& test) {
            QGuiApplication::clipboard()->setText(u"x\ny"_s);
            keys(test, { Qt::ControlModifier | Qt::Key_V });
        },
        (brokenLine + brokenLine).left(piece) + u"x\ny"_s + (brokenLine + brokenLine).mid(2 * piece) },
    { "AnInputMethodCommitOfALineBreakInsideAPiece", brokenLine, piece + 2, piece + 2, false,
        [](PlainTextAreaFieldTest&) {
            QInputMethodEvent event;
            event.setCommitString(u"x\ny"_s);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
        },
        pieceOfLetters + u"bcx\nydef"_s },
};

class PlainTextAreaBreakEditTest : public PlainTextAreaLongLineTest, public ::testing::WithParamInterface<BreakEdit> { };

// The text is what the edit makes of an unbroken text, and the field shows no line that text
// does not hold: every empty line it shows is an empty line of the text.
TEST_P(PlainTextAreaBreakEditTest, AnEditAtAPieceBreakLeavesTheTextOfAnUnbrokenLine)
{
    const BreakEdit& edit = GetParam();
    field->setText(edit.text);
    ASSERT_GT(field->document()->blockCount(), edit.text.count(u'\n') + 1) << "shown in pieces";
    // An offset at a break is the end of one piece and the start of the next; a selection ends
    // in the piece it ends at.
    const auto at = [&](qsizetype offset, bool nextPiece) {
        const QTextCursor cursor = field->cursorAt(offset);
        return nextPiece && cursor.atBlockEnd() ? cursor.block().next().position() : cursor.position();
    };
    QTextCursor cursor(field->document());
    cursor.setPosition(at(edit.anchor, edit.fromNextPiece));
    cursor.setPosition(at(edit.position, edit.fromNextPiece && edit.position == edit.anchor), QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
    edit.edit(*this);
    EXPECT_EQ(field->text(), edit.expected);
    qsizetype shownEmpty = 0;
    for (QTextBlock block = field->document()->firstBlock(); block.isValid(); block = block.next())
        shownEmpty += block.isVisible() && block.length() == 1;
    EXPECT_EQ(shownEmpty, edit.expected.split(u'\n').count(QString()));
}

INSTANTIATE_TEST_SUITE_P(Edits, PlainTextAreaBreakEditTest, ::testing::ValuesIn(breakEdits),
    [](const ::testing::TestParamInfo<BreakEdit>& info) { return std::string(info.param.name); });


// The same edit as the first of the table, the selection made with the mouse over short pieces.
TEST_F(PlainTextAreaLongLineTest, AMouseSelectionIntoTheNextPieceIsTypedOver)
{
    field->setPieceLength(24);
    const QString text = u"first\n"_s + letters(60);
    field->setText(text);
    ASSERT_EQ(field->document()->blockCount(), 4) << "shown in pieces";
    const auto at = [this](qsizetype offset) {
        return field->viewport()->mapTo(&window, field->cursorRect(field->cursorAt(offset)).center());
    };
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at(6));
    QTest::mouseMove(window.windowHandle(), at(36));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at(36));
    QTest::keyClick(window.windowHandle(), Qt::Key_Z);
    EXPECT_EQ(field->text(), text.left(6) + u'z' + text.mid(36));
}

// A double-click on a word longer than a piece selects the whole word and leaves the view where
// it was, as a plain field's does, so that a triple-click after it lands on the line under it.
TEST_F(PlainTextAreaLongLineTest, ADoubleClickOnAWordLongerThanAPieceKeepsTheView)
{
    const QString text = u"first line\n"_s + letters(12000) + u"\nlast line"_s;
    field->setText(text);
    ASSERT_GT(field->document()->blockCount(), 3) << "shown in pieces";
    QTest::keyClick(window.windowHandle(), Qt::Key_End, Qt::ControlModifier);
    for (int left = 0; left < 2010; ++left)
        QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    const QPoint scrolled(field->horizontalScrollBar()->value(), field->verticalScrollBar()->value());
    const QPoint at = field->viewport()->mapTo(&window, field->cursorRect().center());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(QPoint(field->horizontalScrollBar()->value(), field->verticalScrollBar()->value()), scrolled);
    QTest::keyClick(window.windowHandle(), Qt::Key_X);
    EXPECT_EQ(field->text(), u"first line\nx\nlast line"_s);
}

// A double or triple click at an offset into a text shown in pieces of 24, the pointer then moved
// on to another offset with the button held, or not (-1); keys that edit the text then; a
// Shift+click at another offset, or none, and keys that extend the selection from its anchor.
struct ClickCase {
    const char* name;
    QString text;
    qsizetype at;
    int clicks;
    qsizetype movedTo;
    qsizetype shiftClickedAt = -1;
    QList<QKeyCombination> edits = {};
    QList<QKeyCombination> extending = {};
};

void PrintTo(const ClickCase& click, std::ostream* out)
{
    *out << click.name;
}

// A word of 60 letters from offset 3 over the breaks at 24 and 48, and "cd".
const QString wordOverBreaks = u"ab "_s + letters(60) + u" cd"_s;
// Commas from 18 to 30 over the break at 24.
const QString commasOverABreak = u"ab "_s + letters(15) + u",,,,,,,,,,,,"_s + letters(10);
// A word from 3 that ends at the break at 24, where commas begin.
const QString wordToABreak = u"ab "_s + letters(21) + u",,,,"_s + letters(20);
const QString betweenLines = u"first\n"_s + wordOverBreaks + u"\nlast"_s;
// Short words, one from 18 to 30 over the break at 24.
const QString wordsOverABreak = u"ab cdefghijklmnop qrstuvwxyzab cdefgh"_s;
// A word from 3 to the break at 24, where a space starts the next piece.
const QString wordsAtABreak = u"ab "_s + letters(21) + u" cdefg"_s;

// Keys in turn, each as many times as it is paired with.
QList<QKeyCombination> keys(std::initializer_list<std::pair<QKeyCombination, int>> runs)
{
    QList<QKeyCombination> list;
    for (const auto& [key, times] : runs)
        list.append(QList<QKeyCombination>(times, key));
    return list;
}

const ClickCase clickCases[] = {
    { "DoubleClickOnAWordOfOnePiece", wordOverBreaks, 1, 2, -1 },
    { "DoubleClickOnAWordOverTwoBreaks", wordOverBreaks, 30, 2, -1 },
    { "DoubleClickOnAWordInItsLastPiece", wordOverBreaks, 55, 2, -1 },
    { "DoubleClickOnCommasOverABreak", commasOverABreak, 27, 2, -1 },
    { "DoubleClickOnAWordThatEndsAtABreak", wordToABreak, 10, 2, -1 },
    { "DoubleClickThenTheButtonHeldWithinTheWord", wordOverBreaks, 30, 2, 52 },
    { "DoubleClickThenTheButtonHeldBeyondTheWord", wordOverBreaks, 30, 2, 65 },
    { "DoubleClickThenTheButtonHeldBeforeTheWord", wordOverBreaks, 55, 2, 1 },
    { "DoubleClickOnTheSpaceBeforeABreak", letters(20) + u" "_s + letters(40), 21, 2, -1 },
    { "DoubleClickInTheSpacesThatStartALine", u"   "_s + letters(40), 2, 2, -1 },
    { "TripleClickOnALongLine", betweenLines, 36, 3, -1 },
    { "TripleClickThenTheButtonHeldOnTheNextLine", betweenLines, 36, 3, 75 },
    { "TripleClickThenAShiftClickOnTheNextLine", betweenLines, 36, 3, -1, 75 },
    { "DoubleClickThenAShiftClickBeyondTheWord", wordOverBreaks, 30, 2, -1, 65 },
    { "DoubleClickThenAShiftClickNearTheEndOfAWordOverABreak", wordsOverABreak, 1, 2, -1, 26 },
    { "DoubleClickThenAShiftClickBackIntoAWordOverABreak", wordsOverABreak, 35, 2, -1, 25 },
    { "DoubleClickThenAShiftClickAtTheEnd", wordOverBreaks, 1, 2, -1, 66 },
    { "DoubleClickThenAShiftClickInAWordOverVisualLines", wordOverBreaks, 1, 2, -1, 40 },
    { "DoubleClickThenAShiftClickBackInAWordOverVisualLines", wordOverBreaks, 64, 2, -1, 30 },
    // The space after the word removed from the next piece's start, where the caret stays: the
    // letter typed there is of the word clicked.
    { "DoubleClickThenALetterTypedAtTheEndOfTheWordAtABreak", wordsAtABreak, 10, 2, -1, 20,
        keys({ { Qt::ControlModifier | Qt::Key_End, 1 }, { Qt::Key_Left, 5 }, { Qt::Key_Backspace, 1 }, { Qt::Key_Y, 1 } }) },
    // The line emptied of its first piece, then a line break typed before it: the line clicked is
    // the one after the empty line.
    { "TripleClickThenALineBreakTypedBeforeTheLine", letters(30), 5, 3, -1, 0,
        keys({ { Qt::ControlModifier | Qt::Key_Home, 1 }, { Qt::ShiftModifier | Qt::Key_Right, 24 }, { Qt::Key_Delete, 1 },
            { Qt::Key_Return, 1 } }),
        { Qt::ShiftModifier | Qt::Key_Right } },
};

// The field showing lines in pieces of 24 beside a plain field, in a shown and active window.
class PlainTextAreaBesidePlainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(700, 200);
        field = new PlainTextArea(&window);
        field->setPieceLength(24);
        field->setGeometry(0, 0, 340, 200);
        plain = new QPlainTextEdit(&window);
        plain->setGeometry(350, 0, 340, 200);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    }

    // Selects the piece of 24 the caret starts, from its end back: a removal then leaves the caret
    // where it was.
    void selectPieceFromItsEnd()
    {
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::Key_Right });
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Left });
    }

    QWidget window;
    PlainTextArea* field = nullptr;
    QPlainTextEdit* plain = nullptr;
};

class PlainTextAreaClickTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<ClickCase> { };

// The clicks select what they select in a plain field on the unbroken line: typed over, they
// leave the same text.
TEST_P(PlainTextAreaClickTest, AClickSelectsAsOnAnUnbrokenLine)
{
    const ClickCase& click = GetParam();
    field->setText(click.text);
    plain->setPlainText(click.text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        const auto point = [&](qsizetype offset) {
            QTextCursor cursor(each->document());
            cursor.setPosition(int(offset));
            if (each == field)
                cursor = field->cursorAt(offset);
            return each->viewport()->mapTo(&window, each->cursorRect(cursor).center());
        };
        const QPoint at = point(click.at);
        if (click.clicks == 3) {
            QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
        } else {
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
            // The second press within the double-click time.
            QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        }
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        const QPoint to = click.movedTo < 0 ? at : point(click.movedTo);
        if (click.movedTo >= 0)
            QTest::mouseMove(window.windowHandle(), to);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, to);
        for (const QKeyCombination key : click.edits)
            QTest::keyClick(window.windowHandle(), key.key(), key.keyboardModifiers());
        if (click.shiftClickedAt >= 0)
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, point(click.shiftClickedAt));
        for (const QKeyCombination key : click.extending)
            QTest::keyClick(window.windowHandle(), key.key(), key.keyboardModifiers());
        QTest::keyClick(window.windowHandle(), Qt::Key_X, Qt::ShiftModifier);
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

INSTANTIATE_TEST_SUITE_P(Clicks, PlainTextAreaClickTest, ::testing::ValuesIn(clickCases),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// An input method's commit that replaces characters around the caret, the caret at the start of
// the second piece of a line or at the end of the first: the characters of the text are replaced,
// as in a plain field, whatever breaks between pieces the range spans.
TEST_F(PlainTextAreaBesidePlainTest, AnInputMethodReplacementAtAPieceBreakCountsTheTextsCharacters)
{
    const QString line = letters(60);
    struct Replacement {
        bool fromNextPiece;
        int start;
        int length;
    };
    for (const Replacement replacement : { Replacement { true, -1, 1 }, Replacement { true, -3, 2 },
             Replacement { false, 0, 2 }, Replacement { false, -2, 30 }, Replacement { true, -30, 1 } }) {
        field->setText(line);
        plain->setPlainText(line);
        const QTextBlock next = field->document()->firstBlock().next();
        ASSERT_EQ(next.position() - 1, 24) << "shown in pieces";
        QTextCursor ours(field->document());
        ours.setPosition(replacement.fromNextPiece ? next.position() : next.position() - 1);
        field->setTextCursor(ours);
        QTextCursor theirs(plain->document());
        theirs.setPosition(24);
        plain->setTextCursor(theirs);
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            QInputMethodEvent event;
            event.setCommitString(u"XY"_s, replacement.start, replacement.length);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
        }
        EXPECT_EQ(field->text(), plain->toPlainText())
            << "replacing " << replacement.length << " from " << replacement.start
            << (replacement.fromNextPiece ? " at the next piece's start" : " at the first piece's end");
    }
}

// The paragraphs of field whose layout holds a preedit, by number.
QList<int> preeditsShown(const PlainTextArea& field)
{
    QList<int> shown;
    for (QTextBlock block = field.document()->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.layout()->preeditAreaText().isEmpty())
            shown.append(block.blockNumber());
    }
    return shown;
}

void sendPreedit(const QString& preedit)
{
    QInputMethodEvent event(preedit, { QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1) });
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
}

// A preedit over a whole piece selected shows where the caret stays once the piece is emptied,
// and goes with its cancel, as in a plain field.
TEST_F(PlainTextAreaBesidePlainTest, APreeditOverASelectedPieceShowsWhereTheCaretIs)
{
    field->setText(letters(60));
    const QTextBlock second = field->document()->firstBlock().next();
    ASSERT_EQ(second.length() - 1, 24) << "shown in pieces";
    QTextCursor piece(second);
    piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    field->setTextCursor(piece);
    field->setFocus();
    sendPreedit(u"x"_s);
    const QTextBlock caret = field->textCursor().block();
    EXPECT_TRUE(caret.isVisible());
    EXPECT_EQ(preeditsShown(*field), QList<int> { caret.blockNumber() });
    QInputMethodEvent cancel;
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &cancel);
    EXPECT_TRUE(preeditsShown(*field).isEmpty());
    EXPECT_EQ(field->text(), letters(60).remove(24, 24));
}

// A commit whose line break takes the caret to a new paragraph leaves no preedit behind in the
// one it was shown in, where word keys would read it: Ctrl+Delete there takes the word a plain
// field's takes.
TEST_F(PlainTextAreaBesidePlainTest, ACommitOfALineBreakLeavesNoPreeditBehind)
{
    const QString line = letters(60);
    for (const qsizetype at : { qsizetype(0), qsizetype(30) }) {
        field->setText(line);
        field->setTextCursor(field->cursorAt(at));
        field->setFocus();
        for (const QString& preedit : { u"d"_s, u"d\n"_s, u"d\no"_s })
            sendPreedit(preedit);
        QInputMethodEvent commit;
        commit.setCommitString(u"d\no"_s);
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &commit);
        EXPECT_TRUE(preeditsShown(*field).isEmpty()) << "committed at " << at;
        for (int time = 0; time < 3; ++time)
            QTest::keyClick(window.windowHandle(), Qt::Key_Backspace);
        QTest::keyClick(window.windowHandle(), Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(field->text(), line.first(at)) << "committed at " << at;
    }
}

// A character of several code points across where a piece of 24 would end, after 22 letters.
struct JoinedCharacter {
    const char* name;
    QString character;
};

void PrintTo(const JoinedCharacter& joined, std::ostream* out)
{
    *out << joined.name;
}

const JoinedCharacter joinedCharacters[] = {
    { "Flag", u"\U0001F1E9\U0001F1EA"_s },
    { "SkinTone", u"\U0001F44D\U0001F3FD"_s },
    { "ZeroWidthJoinerSequence", u"\U0001F469\u200D\U0001F4BB"_s },
    { "ConjoiningHangul", u"\u1112\u1161\u11AB"_s },
    { "LetterWithMarks", u"e\u0301\u0323\u0308"_s },
    { "LongerThanAPiece", u"a"_s + QString(30, QChar(0x0301)) },
};

class PlainTextAreaJoinedCharacterTest : public PlainTextAreaBesidePlainTest,
                                         public ::testing::WithParamInterface<JoinedCharacter> { };

void typeText(QWindow* window, const QString& text)
{
    QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, text, {});
}

// The caret moved to the character and Delete take it whole, as in a plain field: the piece does
// not end inside it.
TEST_P(PlainTextAreaJoinedCharacterTest, APieceEndsOnlyBetweenCharacters)
{
    const QString line = letters(22) + GetParam().character + letters(30);
    field->setText(line);
    plain->setPlainText(line);
    ASSERT_GT(field->document()->blockCount(), 1) << "shown in pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home });
        for (int step = 0; step < 23; ++step)
            keys(window.windowHandle(), { Qt::Key_Right });
        keys(window.windowHandle(), { Qt::Key_Left, Qt::Key_Delete, Qt::Key_Right, Qt::ShiftModifier | Qt::Key_Right, Qt::Key_X });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

INSTANTIATE_TEST_SUITE_P(Characters, PlainTextAreaJoinedCharacterTest, ::testing::ValuesIn(joinedCharacters),
    [](const ::testing::TestParamInfo<JoinedCharacter>& info) { return std::string(info.param.name); });

// At the start of the second piece of a line, an edit that joins the characters either side of
// the break into one: the field acts on that character, then undoes the edit, as a plain field.
struct JoiningEdit {
    const char* name;
    // The line's first 24 characters, and what follows them.
    QString line;
    std::function<void(QWindow* window)> edit;
};

void PrintTo(const JoiningEdit& edit, std::ostream* out)
{
    *out << edit.name;
}

const JoiningEdit joiningEdits[] = {
    { "MarkTyped", letters(24) + letters(26), [](QWindow* window) { typeText(window, u"\u0301"_s); } },
    { "SkinToneTyped", letters(22) + u"\U0001F44D"_s + letters(26),
        [](QWindow* window) { typeText(window, u"\U0001F3FD"_s); } },
    { "RegionalIndicatorTyped", letters(22) + u"\U0001F1E9"_s + letters(26),
        [](QWindow* window) { typeText(window, u"\U0001F1EA"_s); } },
};

class PlainTextAreaJoiningEditTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<JoiningEdit> { };

TEST_P(PlainTextAreaJoiningEditTest, AnEditThatJoinsCharactersAtABreakActsAsOnAnUnbrokenLine)
{
    const JoiningEdit& edit = GetParam();
    field->setText(edit.line);
    plain->setPlainText(edit.line);
    const QTextBlock next = field->document()->firstBlock().next();
    ASSERT_EQ(next.position() - 1, 24) << "shown in pieces";
    QTextCursor ours(field->document());
    ours.setPosition(next.position());
    field->setTextCursor(ours);
    QTextCursor theirs(plain->document());
    theirs.setPosition(24);
    plain->setTextCursor(theirs);
    const std::function<void(QWindow*)> steps[] = {
        edit.edit,
        [](QWindow* window) { keys(window, { Qt::Key_Left, Qt::Key_Delete }); },
        [](QWindow* window) { keys(window, { Qt::Key_X }); },
        [](QWindow* window) { keys(window, { Qt::ControlModifier | Qt::Key_Z }); },
        [](QWindow* window) { keys(window, { Qt::ControlModifier | Qt::Key_Z }); },
        [](QWindow* window) { keys(window, { Qt::ControlModifier | Qt::Key_Z }); },
    };
    int step = 0;
    for (const auto& act : steps) {
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            act(window.windowHandle());
        }
        ASSERT_EQ(field->text(), plain->toPlainText()) << "after step " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, PlainTextAreaJoiningEditTest, ::testing::ValuesIn(joiningEdits),
    [](const ::testing::TestParamInfo<JoiningEdit>& info) { return std::string(info.param.name); });

const QString hebrew = u"\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9"_s;

// A word key in a line shown in pieces of 24, from an offset into it (at a break, from the start
// of the next piece or the end of the one before).
struct WordKey {
    const char* name;
    QString text;
    qsizetype at;
    bool fromNextPiece;
    QKeyCombination key;
};

void PrintTo(const WordKey& key, std::ostream* out)
{
    *out << key.name;
}

const QString rightToLeftWordOverBreaks = hebrew.left(2) + u' ' + hebrew + hebrew + hebrew + hebrew + hebrew + hebrew + u' ' + hebrew.left(2);

const WordKey wordKeys[] = {
    { "NextWord", wordOverBreaks, 5, false, Qt::ControlModifier | Qt::Key_Right },
    { "NextWordFromAPieceEnd", wordOverBreaks, 24, false, Qt::ControlModifier | Qt::Key_Right },
    { "NextWordFromAPieceStart", wordOverBreaks, 24, true, Qt::ControlModifier | Qt::Key_Right },
    { "PreviousWord", wordOverBreaks, 55, false, Qt::ControlModifier | Qt::Key_Left },
    { "PreviousWordFromAPieceStart", wordOverBreaks, 48, true, Qt::ControlModifier | Qt::Key_Left },
    { "SelectNextWord", wordOverBreaks, 5, false, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right },
    { "SelectPreviousWord", wordOverBreaks, 55, false, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Left },
    { "DeleteStartOfWord", wordOverBreaks, 55, false, Qt::ControlModifier | Qt::Key_Backspace },
    { "DeleteEndOfWord", wordOverBreaks, 5, false, Qt::ControlModifier | Qt::Key_Delete },
    { "NextWordOnTheNextLine", betweenLines, 4, false, Qt::ControlModifier | Qt::Key_Right },
    { "LeftInARightToLeftLine", rightToLeftWordOverBreaks, 5, false, Qt::ControlModifier | Qt::Key_Left },
    { "RightInARightToLeftLine", rightToLeftWordOverBreaks, 55, false, Qt::ControlModifier | Qt::Key_Right },
    // From the end of a left-to-right line whose last piece is right to left: on to the next
    // line, or nowhere at the end of the text, where Qt's own would go back by the piece's direction.
    { "NextWordFromTheEndOfALineEndingRightToLeft", wordOverBreaks + u' ' + hebrew + u"\nlast"_s, 77, false,
        Qt::ControlModifier | Qt::Key_Right },
    { "NextWordAtTheEndOfATextEndingRightToLeft", wordOverBreaks + u' ' + hebrew, 77, false, Qt::ControlModifier | Qt::Key_Right },
};

class PlainTextAreaWordKeyTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<WordKey> { };

// The key, then a typed letter, do to the line what they do in a plain field.
TEST_P(PlainTextAreaWordKeyTest, AWordKeyActsOnTheWordOfTheUnbrokenLine)
{
    const WordKey& key = GetParam();
    field->setText(key.text);
    plain->setPlainText(key.text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    QTextCursor ours = field->cursorAt(key.at);
    if (key.fromNextPiece && ours.atBlockEnd())
        ours.setPosition(ours.block().next().position());
    field->setTextCursor(ours);
    QTextCursor theirs(plain->document());
    theirs.setPosition(int(key.at));
    plain->setTextCursor(theirs);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { key.key, Qt::Key_X });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

INSTANTIATE_TEST_SUITE_P(Keys, PlainTextAreaWordKeyTest, ::testing::ValuesIn(wordKeys),
    [](const ::testing::TestParamInfo<WordKey>& info) { return std::string(info.param.name); });

// A paste in place of a whole piece of a short line, the last of two that an edit left: what it
// put in carries no mark of the break before it, so a line break typed over it later stays one.
TEST_F(PlainTextAreaBesidePlainTest, APasteInPlaceOfAWholePieceLeavesNoMarkOnWhatItPutIn)
{
    field->setPieceLength(8);
    field->setText(u"abcdefghij"_s);
    plain->setPlainText(u"abcdefghij"_s);
    const auto select = [&](QPlainTextEdit* each, int from, int to) {
        QTextCursor cursor = each == field ? field->cursorAt(from) : QTextCursor(plain->document());
        if (each == plain)
            cursor.setPosition(from);
        cursor.setPosition(each == field ? field->cursorAt(to).position() : to, QTextCursor::KeepAnchor);
        each->setTextCursor(cursor);
    };
    QGuiApplication::clipboard()->setText(u"x"_s);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        select(each, 0, 4);
        keys(window.windowHandle(), { Qt::Key_Delete });
        if (each == field) {
            ASSERT_EQ(field->document()->blockCount(), 2) << "a short line still in two pieces";
            QTextCursor piece(field->document());
            piece.setPosition(field->document()->lastBlock().position());
            piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            field->setTextCursor(piece);
        } else {
            select(plain, 4, 6);
        }
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_V });
        select(each, 3, 5);
        keys(window.windowHandle(), { Qt::Key_Return });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

// A shift-click at the end of a piece, the caret at the start of the next: the selection holds
// only the break, which is none on the line, so the arrow after it moves as in a plain field.
TEST_F(PlainTextAreaBesidePlainTest, AShiftClickOverABreakAloneSelectsNothing)
{
    const QString text = letters(30);
    field->setText(text);
    plain->setPlainText(text);
    const QTextBlock second = field->document()->firstBlock().next();
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        QTextCursor caret(each->document());
        caret.setPosition(each == field ? second.position() : 24);
        each->setTextCursor(caret);
        each->setFocus();
        QTextCursor end(each->document());
        end.setPosition(each == field ? second.position() - 1 : 24);
        const QPoint at = each->viewport()->mapTo(&window, each->cursorRect(end).center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, at);
        keys(window.windowHandle(), { Qt::Key_Left, Qt::Key_1 });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

// A word selection taken back to its anchor at the start of a piece holds nothing, though the
// anchor is after the break and the move ends before it: a word key then acts from there.
TEST_F(PlainTextAreaBesidePlainTest, AWordSelectionTakenBackToItsAnchorAtABreakHoldsNothing)
{
    const QString text = letters(23) + u" ab cd ef"_s;
    field->setText(text);
    plain->setPlainText(text);
    QTextCursor ours(field->document());
    ours.setPosition(field->document()->firstBlock().next().position());
    ASSERT_TRUE(ours.atBlockStart()) << "the anchor after the break";
    field->setTextCursor(ours);
    QTextCursor theirs(plain->document());
    theirs.setPosition(24);
    plain->setTextCursor(theirs);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right,
            Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Left, Qt::ControlModifier | Qt::Key_Delete });
    }
    EXPECT_FALSE(field->textCursor().hasSelection());
    EXPECT_EQ(field->text(), plain->toPlainText());
}

// A line of 50 characters, shown in pieces of 24, some written right to left.
struct DirectedLine {
    const char* name;
    QString text;
};

void PrintTo(const DirectedLine& line, std::ostream* out)
{
    *out << line.name;
}

const QString latin = u"abcdefghij"_s;

const DirectedLine directedLines[] = {
    { "RightToLeft", hebrew + hebrew + hebrew + hebrew + hebrew },
    { "LeftToRightWithRightToLeftFromTheBreak", latin + latin + u"abcd"_s + hebrew + hebrew + u"efghij"_s },
    { "RightToLeftWithLeftToRightFromTheBreak", hebrew + hebrew + u"\u05d0\u05d1\u05d2\u05d3"_s + latin + latin + hebrew.left(6) },
    // Its first character, of two code units, of no direction.
    { "RightToLeftStartingWithAnEmoji", u"\U0001F600"_s + hebrew + hebrew + hebrew.left(2) + hebrew + hebrew },
};

class PlainTextAreaDirectionTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<DirectedLine> { };

// At the break between the first two pieces, from either side of it, an arrow and Shift+arrow then a
// typed letter do what they do to the line in a plain field.
TEST_P(PlainTextAreaDirectionTest, AnArrowAtAPieceBreakMovesAsOnAnUnbrokenLine)
{
    const QString& line = GetParam().text;
    for (const bool fromNextPiece : { false, true }) {
        for (const Qt::Key key : { Qt::Key_Left, Qt::Key_Right }) {
            for (const Qt::KeyboardModifiers modifiers : { Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier) }) {
                field->setText(line);
                plain->setPlainText(line);
                const QTextBlock next = field->document()->firstBlock().next();
                ASSERT_EQ(next.position() - 1, 24) << "shown in pieces";
                QTextCursor ours(field->document());
                ours.setPosition(fromNextPiece ? next.position() : next.position() - 1);
                field->setTextCursor(ours);
                QTextCursor theirs(plain->document());
                theirs.setPosition(24);
                plain->setTextCursor(theirs);
                for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
                    each->setFocus();
                    QTest::keyClick(window.windowHandle(), key, modifiers);
                    QTest::keyClick(window.windowHandle(), Qt::Key_X);
                }
                EXPECT_EQ(field->text(), plain->toPlainText())
                    << (fromNextPiece ? "from the next piece, " : "from the first piece, ")
                    << (modifiers ? "Shift+" : "") << (key == Qt::Key_Left ? "Left" : "Right");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, PlainTextAreaDirectionTest, ::testing::ValuesIn(directedLines),
    [](const ::testing::TestParamInfo<DirectedLine>& info) { return std::string(info.param.name); });

// A line shown in two pieces, the first of 24 characters, the second starting in the other
// direction than the line's and ending in the line's: a run in the other direction goes on over
// the break; or the first piece, digits and a mark, holds no character of a direction.
const DirectedLine turningLines[] = {
    { "LeftToRightWithARightToLeftRunOverTheBreak", latin + u"abcd"_s + hebrew + hebrew + hebrew.left(2) + u"efghij"_s },
    { "RightToLeftWithALeftToRightRunOverTheBreak", hebrew + hebrew.left(4) + latin + latin + u"ab"_s + hebrew.left(6) },
    { "RightToLeftFromTheNextPiece", u"12345678901234567890123!"_s + hebrew + u"abcdef"_s },
};

// Adds up the regions a widget is painted in.
class PaintedRegion final : public QObject {
public:
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    QRegion region;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A line shown in the field, in pieces of 24, beside a plain field that wraps it where the field
// breaks it, neither with a caret.
class PlainTextAreaPieceDirectionTest : public ::testing::Test {
protected:
    void show(const QString& line)
    {
        field = new PlainTextArea(&window);
        field->setPieceLength(24);
        plain = new QPlainTextEdit(&window);
        // Room for the first 24 characters and no more, beside the document's margins.
        const int room = int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(line.left(24)))) + 1;
        const int width = room + 2 * int(field->document()->documentMargin()) + 2 * field->frameWidth();
        field->setGeometry(0, 0, width, 80);
        plain->setGeometry(width + 10, 0, width, 80);
        window.resize(2 * width + 10, 80);
        field->setText(line);
        plain->setPlainText(line);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, faultDeadlineMs));
        field->clearFocus();
        plain->clearFocus();
        ASSERT_EQ(field->document()->blockCount(), 2) << "shown in pieces";
        const QTextLayout* wrapped = plain->document()->firstBlock().layout();
        ASSERT_EQ(wrapped->lineCount(), 2);
        ASSERT_EQ(wrapped->lineAt(0).textLength(), 24) << "the plain field wraps the line where the field breaks it";
    }

    // Each piece is drawn, and the caret placed, as the same characters of the unbroken line.
    void expectAlike(const QString& line) const
    {
        EXPECT_EQ(field->viewport()->grab().toImage(), plain->viewport()->grab().toImage());
        for (qsizetype offset = 0; offset <= line.size(); ++offset) {
            if (offset == 24)
                continue;
            QTextCursor theirs(plain->document());
            theirs.setPosition(int(offset));
            EXPECT_EQ(field->cursorRect(field->cursorAt(offset)), plain->cursorRect(theirs)) << "the caret at " << offset;
        }
    }

    QWidget window;
    PlainTextArea* field = nullptr;
    QPlainTextEdit* plain = nullptr;
};

class PlainTextAreaTurningLineTest : public PlainTextAreaPieceDirectionTest, public ::testing::WithParamInterface<DirectedLine> { };

TEST_P(PlainTextAreaTurningLineTest, APieceIsLaidOutInItsLinesDirection)
{
    ASSERT_NO_FATAL_FAILURE(show(GetParam().text));
    expectAlike(GetParam().text);
}

// The only letter written left to right, in the second piece, removed: the line turns right to left,
// and so does its first piece, which the field paints again.
TEST_F(PlainTextAreaPieceDirectionTest, AnEditThatTurnsTheLineTurnsItsOtherPieces)
{
    const QString line = u"12345678901234567890123!x"_s + hebrew + hebrew.left(4);
    ASSERT_NO_FATAL_FAILURE(show(line));
    const QTextBlock first = field->document()->firstBlock();
    const QRect start = field->cursorRect(QTextCursor(first));
    const QRect firstPiece(0, start.top(), field->viewport()->width(), start.height());
    // Painted as shown first.
    field->viewport()->repaint();
    const PaintedRegion painted(field->viewport());
    QTextCursor(first.next()).deleteChar();
    QTextCursor theirs(plain->document());
    theirs.setPosition(24);
    theirs.deleteChar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QRegion(firstPiece).subtracted(painted.region).isEmpty(); }, faultDeadlineMs))
        << "the first piece painted again";
    expectAlike(line.left(24) + line.mid(25));
}

INSTANTIATE_TEST_SUITE_P(Lines, PlainTextAreaTurningLineTest, ::testing::ValuesIn(turningLines),
    [](const ::testing::TestParamInfo<DirectedLine>& info) { return std::string(info.param.name); });

}

namespace {

// A key over a selection of a line's first piece, from its end to the line's start: it empties the piece.
struct EmptyingKey {
    const char* name;
    QKeyCombination key;
};

void PrintTo(const EmptyingKey& key, std::ostream* out)
{
    *out << key.name;
}

const EmptyingKey emptyingKeys[] = {
    { "Cut", Qt::ControlModifier | Qt::Key_X },
    { "Delete", QKeyCombination(Qt::Key_Delete) },
    { "Backspace", QKeyCombination(Qt::Key_Backspace) },
    { "DeleteEndOfWord", Qt::ControlModifier | Qt::Key_Delete },
};

class PlainTextAreaEmptiedPieceTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<EmptyingKey> { };

// The caret, left where the removal started, is taken out of the emptied piece, which is not shown:
// it shows at the start of the rest of the line, and the keys after act as in a plain field.
TEST_P(PlainTextAreaEmptiedPieceTest, TheCaretShowsAfterARemovalThatEmptiesAPiece)
{
    const QString text = u"ab\n"_s + letters(60);
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home, Qt::Key_Down });
        selectPieceFromItsEnd();
        keys(window.windowHandle(), { GetParam().key });
    }
    ASSERT_EQ(field->text(), plain->toPlainText());
    EXPECT_TRUE(field->textCursor().block().isVisible()) << "the caret in a piece not shown";
    EXPECT_EQ(field->cursorRect().topLeft(), plain->cursorRect().topLeft());
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::Key_X, Qt::Key_Right, Qt::Key_Y });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

// The text's first piece emptied, which is not shown: Qt takes the piece after it for the first
// line and leaves out the margin above it, so the text showed higher than in a plain field, and a
// click after a double-click a little below the word clicked was taken for a triple-click.
TEST_P(PlainTextAreaEmptiedPieceTest, TheTextsFirstPieceEmptiedKeepsTheMarginAboveTheText)
{
    const QString text = letters(60);
    field->setText(text);
    plain->setPlainText(text);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home });
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Right });
        keys(window.windowHandle(), { GetParam().key });
    }
    ASSERT_EQ(field->text(), plain->toPlainText());
    EXPECT_EQ(field->cursorRect().topLeft(), plain->cursorRect().topLeft());
}

INSTANTIATE_TEST_SUITE_P(Keys, PlainTextAreaEmptiedPieceTest, ::testing::ValuesIn(emptyingKeys),
    [](const ::testing::TestParamInfo<EmptyingKey>& info) { return std::string(info.param.name); });

}

namespace {

// The caret inside a character of several code points at the start of a piece, as a program may
// put it (between the halves of a flag's first letter, after a sequence joined by a ZWJ): Delete
// takes what it takes in a plain field, where the character starts on the line, not at the break.
TEST_F(PlainTextAreaBesidePlainTest, DeleteInsideACharacterAtAPieceStartActsAsOnTheUnbrokenLine)
{
    const QString text = letters(19) + u"\U0001F469\u200D\U0001F4BB\U0001F1E9\U0001F1EA"_s + letters(30);
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_EQ(field->document()->firstBlock().length() - 1, 24) << "shown in pieces, the flag starting the second";
    field->setTextCursor(field->cursorAt(25));
    QTextCursor theirs(plain->document());
    theirs.setPosition(25);
    plain->setTextCursor(theirs);
    for (int step = 0; step < 3; ++step) {
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            keys(window.windowHandle(), { Qt::Key_Delete });
        }
        EXPECT_EQ(field->text(), plain->toPlainText()) << "after Delete " << step + 1;
    }
}

}

namespace {

// A right-to-left line whose first piece a removal emptied, which is not shown: the arrows go over
// it as over nothing, to the line before and back, as in a plain field; Qt's own moves stop at it.
TEST_F(PlainTextAreaBesidePlainTest, AnArrowGoesOverAnEmptiedPieceNotShown)
{
    const QString text = u"ab\n"_s + hebrew + hebrew + hebrew + hebrew + hebrew;
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    field->setTextCursor(field->cursorAt(27));
    QTextCursor theirs(plain->document());
    theirs.setPosition(27);
    plain->setTextCursor(theirs);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        // Right goes back in the line, selecting its first piece, which Delete empties.
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Right });
        keys(window.windowHandle(), { Qt::Key_Delete, Qt::Key_Right, Qt::Key_X, Qt::Key_Left, Qt::Key_Left, Qt::Key_Y,
                                        Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Z, Qt::Key_Right,
                                        Qt::Key_Left, Qt::Key_Left, Qt::ShiftModifier | Qt::Key_Left, Qt::Key_W });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

}

namespace {

// A line's first piece emptied, then the rest of it pasted over with a line break: the caret is
// after the break, as in a plain field, not taken out of the emptied piece while Qt still inserts.
TEST_F(PlainTextAreaBesidePlainTest, ALineBreakPastedOverTheRestOfALineLeavesTheCaretAfterIt)
{
    const QString text = letters(24) + u"bc"_s;
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    QGuiApplication::clipboard()->setText(u"\n"_s);
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home });
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::Key_Right });
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Left });
        keys(window.windowHandle(), { Qt::Key_Delete, Qt::ShiftModifier | Qt::Key_Right, Qt::ShiftModifier | Qt::Key_Right,
                                        Qt::ControlModifier | Qt::Key_V, Qt::Key_X });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
    QGuiApplication::clipboard()->clear();
}

}

namespace {

// A piece that starts with a flag after a piece that ends with an emoji: Qt tells the flag's letters
// apart on the line, which it pairs in the piece alone. The arrows and Delete go by the line's
// characters, as in a plain field.
TEST_F(PlainTextAreaBesidePlainTest, AMoveByACharacterAtABreakGoesByTheLinesCharacters)
{
    const QString text = letters(22) + u"\U0001F600\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EA"_s + letters(30);
    for (const QKeyCombination key : { QKeyCombination(Qt::Key_Right), Qt::ShiftModifier | Qt::Key_Right, QKeyCombination(Qt::Key_Delete) }) {
        field->setText(text);
        plain->setPlainText(text);
        ASSERT_EQ(field->document()->firstBlock().length() - 1, 24) << "shown in pieces, the flags starting the second";
        field->setTextCursor(field->cursorAt(24));
        QTextCursor theirs(plain->document());
        theirs.setPosition(24);
        plain->setTextCursor(theirs);
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            keys(window.windowHandle(), { key, Qt::Key_X, Qt::Key_Left, key, Qt::Key_Y });
        }
        EXPECT_EQ(field->text(), plain->toPlainText()) << QKeySequence(key).toString().toStdString();
    }
}

}

namespace {

struct PasteUndoCase {
    const char* name;
    QString text;
    qsizetype caret;
    QString pasted;
};

const PasteUndoCase pasteUndoCases[] = {
    // Qt's undo of a paste at the text's start leaves the caret after the first line.
    { "AtTheStartOfALongLine", letters(60) + u"\nzz"_s, 0, u"xy"_s },
    { "LongerThanAPieceAtTheStart", u"l\nzz"_s, 0, letters(40) },
    // Its redo leaves the caret after what it put back, where the field's breaks go in last.
    { "LongerThanAPieceInALine", u"abc\nzz"_s, 1, letters(50) + u"\n"_s + letters(30) },
};

class PlainTextAreaPasteUndoTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<PasteUndoCase> { };

// A paste undone and redone by its keys leaves the text and the caret where a plain field leaves
// them: what lies before the caret, selected from there and copied, is the same.
TEST_P(PlainTextAreaPasteUndoTest, UndoAndRedoLeaveTheCaretWhereAPlainFieldLeavesIt)
{
    const PasteUndoCase& paste = GetParam();
    field->setText(paste.text);
    plain->setPlainText(paste.text);
    field->setTextCursor(field->cursorAt(paste.caret));
    QTextCursor theirs(plain->document());
    theirs.setPosition(int(paste.caret));
    plain->setTextCursor(theirs);
    QStringList beforeCaret[2];
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        QStringList& seen = beforeCaret[each == plain];
        each->setFocus();
        QGuiApplication::clipboard()->setText(paste.pasted);
        for (const QKeyCombination key : { Qt::ControlModifier | Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z }) {
            if (key.keyboardModifiers() == Qt::ControlModifier)
                keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_V });
            keys(window.windowHandle(), { key });
            QGuiApplication::clipboard()->clear();
            keys(window.windowHandle(), { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Home, Qt::ControlModifier | Qt::Key_C });
            seen.append(QGuiApplication::clipboard()->text());
        }
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
    EXPECT_EQ(beforeCaret[0].join(u" | "_s).toStdString(), beforeCaret[1].join(u" | "_s).toStdString())
        << "before the caret after the undo | after the redo";
    QGuiApplication::clipboard()->clear();
}

INSTANTIATE_TEST_SUITE_P(Pastes, PlainTextAreaPasteUndoTest, ::testing::ValuesIn(pasteUndoCases),
    [](const ::testing::TestParamInfo<PasteUndoCase>& info) { return std::string(info.param.name); });

}

namespace {

// A shift-click on one side of a break with the caret on the other selects the break alone, no
// text: Delete, Backspace or a typed letter act at the caret as in a plain field.
TEST_F(PlainTextAreaBesidePlainTest, AKeyOverASelectionOfABreakAloneActsAtTheCaret)
{
    const QString text = letters(60);
    for (const QKeyCombination key : { QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::Key_Backspace), QKeyCombination(Qt::Key_X) }) {
        field->setText(text);
        plain->setPlainText(text);
        const QTextBlock second = field->document()->firstBlock().next();
        ASSERT_EQ(second.position() - 1, 24) << "shown in pieces";
        QTextCursor ours(field->document());
        ours.setPosition(second.position());
        ours.setPosition(second.position() - 1, QTextCursor::KeepAnchor);
        field->setTextCursor(ours);
        QTextCursor theirs(plain->document());
        theirs.setPosition(24);
        plain->setTextCursor(theirs);
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            keys(window.windowHandle(), { key, key });
        }
        EXPECT_EQ(field->text(), plain->toPlainText()) << QKeySequence(key).toString().toStdString();
    }
}

}
namespace {

// A redo with more steps to redo leaves the caret where it redid the step, as in a plain field,
// not where the field's look at the next step left it.
TEST_F(PlainTextAreaBesidePlainTest, ARedoBeforeFurtherStepsLeavesTheCaretWhereItRedid)
{
    const QString text = u"one two three"_s;
    field->setText(text);
    plain->setPlainText(text);
    QString beforeCaret[2];
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::Key_Home, Qt::ControlModifier | Qt::Key_Delete, Qt::ControlModifier | Qt::Key_Delete,
                                        Qt::ControlModifier | Qt::Key_Z, Qt::ControlModifier | Qt::Key_Z,
                                        Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z });
        QGuiApplication::clipboard()->clear();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Home, Qt::ControlModifier | Qt::Key_C });
        beforeCaret[each == plain] = QGuiApplication::clipboard()->text();
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
    EXPECT_EQ(beforeCaret[0].toStdString(), beforeCaret[1].toStdString());
    QGuiApplication::clipboard()->clear();
}

}

namespace {

struct StepUndoCase {
    const char* name;
    QString text;
    QString copied;
    QList<QKeyCombination> keys;
    int undos;
};

const StepUndoCase stepUndoCases[] = {
    // Qt joins a tab typed right after a paste to the paste's step, as it joins a letter.
    { "ATabAfterALongPaste", u""_s, letters(40), { Qt::ControlModifier | Qt::Key_V, Qt::Key_Tab, Qt::Key_Z }, 2 },
    // It joins a letter typed where a paste ended whatever other keys came between.
    { "ALetterAfterALongPasteAndAKeyThatChangesNothing", u"q"_s, letters(40),
        { Qt::ControlModifier | Qt::Key_V, Qt::ControlModifier | Qt::Key_X, Qt::Key_Left, Qt::Key_Right, Qt::Key_Z }, 2 },
    // A line break typed into an emptied text is two steps of Qt's, the first of formats alone.
    { "ALineBreakIntoAnEmptiedText", u"f"_s, u""_s, { Qt::ControlModifier | Qt::Key_A, Qt::Key_Backspace, Qt::Key_Return }, 3 },
    // A run of Delete over a break between pieces and on over a line break: the line break's
    // removal is a step of its own, and so is what the run removes after it.
    { "ARunOfDeleteOverABreakAndALineBreak", letters(26) + u"\nxyz"_s, u""_s,
        { Qt::ControlModifier | Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete,
            Qt::Key_Delete, Qt::Key_Delete },
        2 },
    // Qt's undo of a run of Delete leaves the caret after all it put back, here across a break.
    { "ARunOfDeleteOverABreak", letters(30), u""_s,
        { Qt::ControlModifier | Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete },
        1 },
    // Qt merges the removals of a run of Backspace only while the characters went in together:
    // over a paste and on into older text across a break, the run is two steps.
    { "ARunOfBackspaceOverAPasteIntoOlderText", letters(25), u"xyz"_s,
        { Qt::ControlModifier | Qt::Key_End, Qt::ControlModifier | Qt::Key_V, Qt::Key_Backspace, Qt::Key_Backspace,
            Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace },
        2 },
};

class PlainTextAreaStepUndoTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<StepUndoCase> { };

// Keys, then Ctrl+Z again and again: each undo leaves the text and the caret where a plain field
// leaves them (what lies before the caret, selected from there and copied, is the same).
TEST_P(PlainTextAreaStepUndoTest, UndoTakesBackTheStepsAPlainFieldTakesBack)
{
    const StepUndoCase& steps = GetParam();
    field->setText(steps.text);
    plain->setPlainText(steps.text);
    QStringList undone[2];
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        QGuiApplication::clipboard()->setText(steps.copied);
        for (const QKeyCombination key : steps.keys)
            keys(window.windowHandle(), { key });
        for (int undo = 0; undo < steps.undos; ++undo) {
            keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Z });
            undone[each == plain].append(each == field ? field->text() : plain->toPlainText());
            QGuiApplication::clipboard()->clear();
            keys(window.windowHandle(), { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Home, Qt::ControlModifier | Qt::Key_C });
            undone[each == plain].append(QGuiApplication::clipboard()->text());
        }
    }
    EXPECT_EQ(undone[0].join(u" | "_s).toStdString(), undone[1].join(u" | "_s).toStdString()) << "the text and what lies before the caret after each undo";
    QGuiApplication::clipboard()->clear();
}

INSTANTIATE_TEST_SUITE_P(Steps, PlainTextAreaStepUndoTest, ::testing::ValuesIn(stepUndoCases),
    [](const ::testing::TestParamInfo<StepUndoCase>& info) { return std::string(info.param.name); });

}

namespace {

// The context menu's Undo and Redo take the field's steps, enabled as they are available, which the
// field's signals tell.
TEST_F(PlainTextAreaBesidePlainTest, TheContextMenuUndoesAndRedoesTheFieldsSteps)
{
    const QString text = letters(30);
    field->setText(text);
    field->setFocus();
    QSignalSpy undoAvailable(field, &QPlainTextEdit::undoAvailable);
    keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_End, Qt::Key_X, Qt::Key_Y });
    ASSERT_EQ(undoAvailable.size(), 1);
    EXPECT_TRUE(undoAvailable.first().first().toBool());
    // Opens the menu and chooses the action if it is enabled; whether it was.
    const auto choose = [&](const QString& name) {
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10), field->viewport()->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(field->viewport(), &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        bool enabled = false;
        for (QAction* action : menu->actions()) {
            if (action->objectName() == name && action->isEnabled()) {
                enabled = true;
                action->trigger();
            }
        }
        menu->close();
        return enabled;
    };
    ASSERT_TRUE(choose(u"edit-undo"_s));
    EXPECT_EQ(field->text(), text);
    ASSERT_TRUE(choose(u"edit-redo"_s));
    EXPECT_EQ(field->text(), text + u"xy"_s);
}

}

namespace {

// An undo that puts back the first half of a pair apart from the second leaves the paragraph's text
// stored in runs that Qt reads its direction from, the half alone as left to right: the arrows go
// that way, though the line is laid out right to left.
TEST_F(PlainTextAreaBesidePlainTest, AnArrowAfterAnUndoThatSplitAPairGoesAsAPlainFieldsDoes)
{
    const QString text = u"\u05B8q h\U0001F44D\U0001F3FD\u05D0"_s;
    field->setText(text);
    plain->setPlainText(text);
    QList<int> carets[2];
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete });
        // Replaces the pair's first half.
        QInputMethodEvent commit;
        commit.setCommitString(u"b\nly"_s, -1, 1);
        QCoreApplication::sendEvent(each, &commit);
        keys(window.windowHandle(), { Qt::Key_Period, Qt::Key_Return, Qt::ControlModifier | Qt::Key_Z, Qt::ControlModifier | Qt::Key_Z,
                                        Qt::ControlModifier | Qt::Key_Z });
        carets[each == plain].append(each->textCursor().position());
        for (const Qt::Key key : { Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left }) {
            keys(window.windowHandle(), { key });
            carets[each == plain].append(each->textCursor().position());
        }
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
    EXPECT_EQ(carets[0], carets[1]) << "the caret after the undos and after each arrow";
}

}

namespace {

struct SelectedReturn {
    const char* name;
    QString commit;
    QList<QKeyCombination> select;
};

QList<QKeyCombination> times(QKeyCombination key, int count)
{
    return QList<QKeyCombination>(count, key);
}

// Each after a commit in place of a line's last piece, which Qt puts in with the format of the
// piece's emptied paragraph: then Return over a selection that ends after the commit's text.
const SelectedReturn selectedReturns[] = {
    { "TheWholeText", u"x"_s, { Qt::ControlModifier | Qt::Key_A } },
    { "FromInsideTheLineToItsEnd", u"x"_s,
        times(Qt::Key_Right, 3) + QList<QKeyCombination> { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_End } },
    { "ToTheStartOfTheLineTheCommitBegan", u"\ny"_s, times(Qt::Key_Right, 20) + times(Qt::ShiftModifier | Qt::Key_Right, 5) },
};

class PlainTextAreaSelectedReturnTest : public PlainTextAreaBesidePlainTest, public ::testing::WithParamInterface<SelectedReturn> { };

TEST_P(PlainTextAreaSelectedReturnTest, ReturnOverASelectionPutsInALineBreak)
{
    const SelectedReturn& edit = GetParam();
    const QString text = letters(30);
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_EQ(field->document()->blockCount(), 2) << "a line in two pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_End });
        for (const QKeyCombination key : times(Qt::ShiftModifier | Qt::Key_Left, 6))
            keys(window.windowHandle(), { key });
        QInputMethodEvent commit;
        commit.setCommitString(edit.commit);
        QCoreApplication::sendEvent(each, &commit);
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home });
        for (const QKeyCombination key : edit.select)
            keys(window.windowHandle(), { key });
        keys(window.windowHandle(), { Qt::Key_Return });
    }
    EXPECT_EQ(field->text().toStdString(), plain->toPlainText().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Selections, PlainTextAreaSelectedReturnTest, ::testing::ValuesIn(selectedReturns),
    [](const ::testing::TestParamInfo<SelectedReturn>& info) { return std::string(info.param.name); });

}

namespace {

// A character typed over a selection that ends at an empty line's start takes the format of the
// break before that line; Return over a selection that starts at that character adds a line break,
// as in a plain field, not the character the break before stood for. Undo takes it back.
TEST_F(PlainTextAreaBesidePlainTest, ReturnOverACharacterTypedAtAKeptBreakAddsALineBreak)
{
    for (const QChar kept : { QChar(QChar::ParagraphSeparator), QChar(0xfdd0) }) {
        const QString text = u"ab"_s + kept + kept + u"cd"_s;
        field->setText(text);
        field->setFocus();
        field->setTextCursor(field->cursorAt(4));
        keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Left, Qt::Key_X, Qt::ShiftModifier | Qt::Key_Left, Qt::Key_Return });
        EXPECT_EQ(field->text(), u"ab"_s + kept + u"\ncd"_s);
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Z });
        EXPECT_EQ(field->text(), u"ab"_s + kept + u"xcd"_s);
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z });
        EXPECT_EQ(field->text(), u"ab"_s + kept + u"\ncd"_s);
    }
}

}

namespace {

// A paste over the whole of a line after a paragraph separator: Qt gives pasted plain text the
// format at the caret once the selection is gone, the separator's at the empty line, yet the line
// break pasted stays a line break through an undo and a redo.
TEST_F(PlainTextAreaBesidePlainTest, ALineBreakPastedOverALineAfterAKeptBreakStaysOneThroughUndo)
{
    field->setText(u"a\u2029bc"_s);
    field->setFocus();
    QTextCursor selection = field->cursorAt(2);
    selection.setPosition(field->cursorAt(4).position(), QTextCursor::KeepAnchor);
    field->setTextCursor(selection);
    QGuiApplication::clipboard()->setText(u"x\ny"_s);
    keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_V, Qt::ControlModifier | Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z });
    EXPECT_EQ(field->text(), u"a\u2029x\ny"_s);
    QGuiApplication::clipboard()->clear();
}

}

namespace {

// The first line emptied of its first piece, which is not shown, in a text longer than the view: the
// rest of the line shows where a plain field shows the line, below the document's margin, and the
// view stays at the top.
TEST_F(PlainTextAreaBesidePlainTest, TheFirstLineEmptiedOfItsFirstPieceShowsWhereAPlainFieldShowsIt)
{
    QString text = letters(60);
    for (int line = 0; line < 30; ++line)
        text += u"\nline"_s;
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home });
        selectPieceFromItsEnd();
        keys(window.windowHandle(), { Qt::Key_Delete });
    }
    ASSERT_EQ(field->text(), plain->toPlainText());
    EXPECT_EQ(field->cursorRect().topLeft(), plain->cursorRect().topLeft());
    EXPECT_EQ(field->verticalScrollBar()->value(), plain->verticalScrollBar()->value());
}

// A triple-click on a line whose first piece a removal emptied selects the line from that piece,
// which is not shown: Left ends the selection at the line's start, as in a plain field, not at the
// end of the line before.
TEST_F(PlainTextAreaBesidePlainTest, LeftAfterATripleClickOnALineWithAnEmptiedFirstPieceGoesToItsStart)
{
    const QString text = u"ab\n"_s + letters(60);
    field->setText(text);
    plain->setPlainText(text);
    ASSERT_GT(field->document()->blockCount(), plain->document()->blockCount()) << "shown in pieces";
    for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
        each->setFocus();
        keys(window.windowHandle(), { Qt::ControlModifier | Qt::Key_Home, Qt::Key_Down });
        for (int step = 0; step < 24; ++step)
            keys(window.windowHandle(), { Qt::ShiftModifier | Qt::Key_Right });
        keys(window.windowHandle(), { Qt::Key_Delete });
        QTextCursor aim(each->document());
        aim.setPosition(10);
        if (each == field)
            aim = field->cursorAt(10);
        const QPoint at = each->viewport()->mapTo(&window, each->cursorRect(aim).center());
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        keys(window.windowHandle(), { Qt::Key_Left, Qt::Key_X });
    }
    EXPECT_EQ(field->text(), plain->toPlainText());
}

}
