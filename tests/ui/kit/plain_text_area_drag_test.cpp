// A selection dragged within the field by a real pointer, on a private X server: the drag that Qt
// runs there moves the text as it does in a plain QPlainTextEdit given the same drag, also across
// the breaks between the pieces of a long line, and the keys and the undo after it act alike.

#include "plain_text_area.h"

#include "fault_deadline.h"
#include "private_x_server.h"
#include "test_process_setup.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A short line, a line of three pieces of 24 and a short line again.
QString startText()
{
    QString line;
    for (int index = 0; index < 60; ++index)
        line.append(QChar(char16_t(u'a' + index % 26)));
    return u"first line\n"_s + line + u"\nlast"_s;
}

// The selection from anchor to position (offsets into the text) dragged by a press on its middle
// and dropped at an offset.
struct DragCase {
    const char* name;
    qsizetype anchor;
    qsizetype position;
    qsizetype dropAt;
};

void PrintTo(const DragCase& drag, std::ostream* out)
{
    *out << drag.name;
}

// The long line runs from offset 11; its breaks are at 35 and 59.
const DragCase dragCases[] = {
    { "AWordWithinAShortLine", 0, 5, 10 },
    { "AcrossABreakToAnotherLine", 30, 40, 76 },
    { "AcrossABreakToEarlierInItsLine", 32, 44, 14 },
    { "ToABreak", 2, 8, 35 },
    { "AcrossBothBreaksToTheFirstLine", 33, 62, 6 },
};

class PlainTextAreaDragTest : public ::testing::TestWithParam<DragCase> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh)";
        window.resize(760, 300);
        field = new PlainTextArea(&window);
        field->setPieceLength(24);
        field->setGeometry(10, 10, 360, 280);
        plain = new QPlainTextEdit(&window);
        plain->setGeometry(390, 10, 360, 280);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    }

    // The plain field's text with every character as its document holds it.
    static QString held(const QPlainTextEdit& edit)
    {
        QStringList lines;
        for (QTextBlock block = edit.document()->firstBlock(); block.isValid(); block = block.next())
            lines.append(block.text());
        return lines.join(u'\n');
    }

    static QString textOf(QPlainTextEdit* edit)
    {
        auto* ours = qobject_cast<PlainTextArea*>(edit);
        return ours ? ours->text() : held(*edit);
    }

    static QTextCursor cursorAt(QPlainTextEdit* edit, qsizetype offset)
    {
        if (auto* ours = qobject_cast<PlainTextArea*>(edit))
            return ours->cursorAt(offset);
        QTextCursor cursor(edit->document());
        cursor.setPosition(int(offset));
        return cursor;
    }

    // Where the caret at an offset shows, on the screen.
    static QPoint screenPoint(QPlainTextEdit* edit, qsizetype offset)
    {
        const QRect caret = edit->cursorRect(cursorAt(edit, offset));
        return edit->viewport()->mapToGlobal(QPoint(caret.center().x(), caret.center().y()));
    }

    // Runs xdotool on the server and waits, the events coming in meanwhile, until it has ended
    // and `done` holds.
    static bool xdotool(const QStringList& arguments, const std::function<bool()>& done)
    {
        QProcess tool;
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForStarted(faultDeadlineMs)
            && QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning && done(); }, faultDeadlineMs)
            && tool.exitCode() == 0;
    }

    static QStringList moveTo(QPoint point)
    {
        return { u"mousemove"_s, QString::number(point.x()), QString::number(point.y()) };
    }

    // Drags the case's selection in edit to its drop point, types "Q" and undoes the drag; the
    // texts after each.
    QStringList dragIn(QPlainTextEdit* edit)
    {
        const DragCase& drag = GetParam();
        edit->setFocus();
        const QString start = startText();
        if (auto* ours = qobject_cast<PlainTextArea*>(edit))
            ours->setText(start);
        else
            edit->setPlainText(start);
        QTextCursor selection = cursorAt(edit, drag.anchor);
        selection.setPosition(cursorAt(edit, drag.position).position(), QTextCursor::KeepAnchor);
        edit->setTextCursor(selection);
        const QPoint press = screenPoint(edit, (drag.anchor + drag.position) / 2) + QPoint(2, 0);
        const QPoint drop = screenPoint(edit, drag.dropAt);
        QStringList texts;
        const bool dragged = xdotool(moveTo(press)
                + QStringList { u"mousedown"_s, u"1"_s } + moveTo(press + QPoint(12, 0)) + moveTo(drop + QPoint(0, 1))
                + moveTo(drop) + QStringList { u"mouseup"_s, u"1"_s },
            [&] { return textOf(edit) != start && !QGuiApplication::mouseButtons(); });
        texts.append(textOf(edit));
        EXPECT_TRUE(dragged) << "dragged in " << edit->metaObject()->className();
        const QString moved = textOf(edit);
        xdotool({ u"type"_s, u"Q"_s }, [&] { return textOf(edit) != moved; });
        texts.append(textOf(edit));
        QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        texts.append(textOf(edit));
        return texts;
    }

    QWidget window;
    PlainTextArea* field = nullptr;
    QPlainTextEdit* plain = nullptr;
};

TEST_P(PlainTextAreaDragTest, AMoveWithinTheFieldActsAsInAPlainField)
{
    const QStringList ours = dragIn(field);
    const QStringList theirs = dragIn(plain);
    ASSERT_EQ(ours.size(), 3);
    EXPECT_EQ(ours[0], theirs[0]) << "after the drag";
    EXPECT_EQ(ours[1], theirs[1]) << "after the key typed next";
    EXPECT_EQ(ours[2], theirs[2]) << "after two undos";
    EXPECT_EQ(theirs[2], startText());
}

INSTANTIATE_TEST_SUITE_P(Drags, PlainTextAreaDragTest, ::testing::ValuesIn(dragCases),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

using PlainTextAreaClickTest = PlainTextAreaDragTest;

// A double-click on a word over two breaks between pieces gives the X selection the whole word.
TEST_F(PlainTextAreaClickTest, ADoubleClickOffersTheWholeWordAsTheXSelection)
{
    field->setFocus();
    field->setText(startText());
    // The long line's second piece, from offset 35.
    const QPoint word = screenPoint(field, 40);
    const QString whole = startText().mid(11, 60);
    EXPECT_TRUE(xdotool(moveTo(word) + QStringList { u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s },
        [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == whole; }))
        << "the X selection holds \"" << QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString() << '"';
}

}

// Runs on a private X server, where Qt drags for real; without one the tests are skipped.
int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QProcess xvfb;
    if (!::testing::GTEST_FLAG(list_tests)) {
        if (const QString display = startXvfb(xvfb, { u"-screen"_s, u"0"_s, u"1024x768x24"_s }); !display.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", display.toLocal8Bit());
        }
    }
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    xvfb.kill();
    xvfb.waitForFinished(faultDeadlineMs);
    return result;
}
