// A click that comes with the end of a text drag, on a private X server: the pointer's events of
// the drag and of the click wait together until the program takes them, as a busy machine holds
// them, and the click acts on the button it was aimed at.

#include "input_guard.h"
#include "plain_text_area.h"

#include "fault_deadline.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class ClickAfterADragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh)";
        InputGuard::install();
        window.resize(600, 300);
        field = new PlainTextArea(&window);
        field->setGeometry(10, 10, 360, 120);
        // Takes no drop.
        auto* body = new QLabel(u"body"_s, &window);
        body->setGeometry(10, 150, 360, 120);
        save = new QPushButton(u"Save"_s, &window);
        save->setGeometry(400, 200, 120, 40);
        QObject::connect(save, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
        field->setFocus();
        field->setText(u"one two three"_s);
        QTextCursor word = field->cursorAt(0);
        word.setPosition(field->cursorAt(3).position(), QTextCursor::KeepAnchor);
        field->setTextCursor(word);
    }

    void TearDown() override { InputGuard::uninstall(); }

    QPoint screenPoint(qsizetype offset) const
    {
        const QRect caret = field->cursorRect(field->cursorAt(offset));
        return field->viewport()->mapToGlobal(caret.center());
    }

    static QStringList moveTo(QPoint point)
    {
        return { u"mousemove"_s, QString::number(point.x()), QString::number(point.y()) };
    }

    // Runs xdotool to its end without taking any event meanwhile: the program then meets them
    // all queued, as when it was busy.
    static bool sendHeld(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForFinished(faultDeadlineMs) && tool.exitStatus() == QProcess::NormalExit
            && tool.exitCode() == 0;
    }

    QWidget window;
    PlainTextArea* field = nullptr;
    QPushButton* save = nullptr;
    int clicks = 0;
};

// The selected word dragged out of the field, onto the window's body or into the field again, then
// a click on Save: it presses Save once.
TEST_F(ClickAfterADragTest, AClickThatCameWithTheDragsEndActs)
{
    const QPoint press = screenPoint(1) + QPoint(2, 0);
    const QPoint saveAt = save->mapToGlobal(save->rect().center());
    for (const QPoint drop : { window.mapToGlobal(QPoint(150, 220)), screenPoint(9) }) {
        const int before = clicks;
        ASSERT_TRUE(sendHeld(moveTo(press) + QStringList { u"mousedown"_s, u"1"_s } + moveTo(press + QPoint(12, 0))
            + moveTo(drop + QPoint(0, 1)) + moveTo(drop) + QStringList { u"mouseup"_s, u"1"_s, u"sleep"_s, u"0.1"_s } + moveTo(saveAt)
            + QStringList { u"click"_s, u"1"_s }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicks > before; }, faultDeadlineMs))
            << "the click on Save after a drop at " << drop.x() << "," << drop.y() << " did not act";
        // Nothing acts twice.
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks, before + 1);
        EXPECT_FALSE(QGuiApplication::mouseButtons());
        field->setFocus();
        QTextCursor word = field->cursorAt(0);
        word.setPosition(field->cursorAt(3).position(), QTextCursor::KeepAnchor);
        field->setTextCursor(word);
    }
}

}
