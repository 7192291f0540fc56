#include "fixture_library.h"
#include "private_x_server.h"
#include "stop_processes.h"
#include "temp_environment.h"
#include "x_screen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Book 40 is the first cover; its sheet's title bar, notes field and Save button.
constexpr QPoint firstCover(328, 220);
constexpr QRect sheetTitleBar(160, 125, 860, 30);
// A row of the title bar above its circles and title: one colour once the card is opaque, while
// the covers behind show through as it fades in.
constexpr int plainTitleBarRow = 129;
constexpr QPoint notesField(400, 580);
constexpr QPoint saveButton(236, 645);
// The summary beside the cover, which takes no drop, and the rating's fifth star.
constexpr QPoint summary(460, 350);
constexpr QPoint fifthStar(528, 290);
// The first word of the notes' first line.
constexpr QPoint notesFirstWord(195, 543);
// Sidebar below its rows: only a sheet's dimming changes it, never a cover coming in.
constexpr QRect emptySidebar(0, 560, 210, 200);

// The built program under a private X server, on a fixture library showing its 40 books; a person's
// clicks and keys sent through the server by xdotool. Its window (1180 × 860) sits at the screen's
// origin, or where a window manager frames it.
class PasteWalk : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()
            || QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
            GTEST_SKIP() << "xdotool and sqlite3 are needed (scripts/install-deps.sh)";
        ASSERT_TRUE(prepareProgramRun());
        support = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Quorvel"_s);
        std::unique_ptr<LibraryStore> store = FixtureLibrary::create(support, FixtureLibrary::sampleBooks(40), {});
        store->setSettings({ { u"selectedTab"_s, u"books"_s } });
        store->shutdown();
        display = startXvfb(xvfb, { u"-screen"_s, u"0"_s, u"1600x1200x24"_s });
        ASSERT_FALSE(display.isEmpty());
    }

    void TearDown() override
    {
        stopProcesses({ &app, &owner, &windowManager, &xvfb });
        TempEnvironmentTest::TearDown();
    }

    void start(QProcess& process, const QString& program, const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, display);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(faultDeadlineMs));
    }

    // Starts openbox on the server; false when it did not take the screen over. A busy server can
    // turn its connection away: it ends, and starts again.
    bool startWindowManager()
    {
        windowManager.setStandardOutputFile(QProcess::nullDevice());
        windowManager.setStandardErrorFile(QProcess::nullDevice());
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired()) {
            if (windowManager.state() == QProcess::NotRunning)
                start(windowManager, u"openbox"_s);
            if (rootHasProperty(display, "_OPENBOX_PID"))
                return true;
            windowManager.waitForFinished(50);
        }
        return false;
    }

    // Starts the program and waits until its library is painted, framed when a window manager
    // runs; `origin` is then where its window's inside is on the screen.
    bool startProgram()
    {
        start(app, QStringLiteral(QUORVEL_APP_PATH));
        if (!painted())
            return false;
        if (windowManager.state() != QProcess::Running)
            return true;
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired() && running()) {
            const std::optional<QPoint> placed = framedWindowOrigin(display, u"Quorvel"_s);
            if (placed) {
                origin = *placed;
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    // A point or area of the window, on the screen.
    QPoint at(QPoint inWindow) const { return inWindow + origin; }
    QRect at(const QRect& inWindow) const { return inWindow.translated(origin); }

    // Whether the program runs; its end is seen only when looked for.
    bool running()
    {
        app.waitForFinished(0);
        return app.state() == QProcess::Running;
    }

    // Whether the program wrote that its library has been painted.
    bool painted()
    {
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired() && running()) {
            trace += app.readAllStandardError();
            if (trace.contains("quorvel-startup: paint "))
                return true;
            app.waitForReadyRead(100);
        }
        return false;
    }

    bool xdotool(const QStringList& arguments)
    {
        QProcess tool;
        start(tool, u"xdotool"_s, arguments);
        return tool.waitForFinished(faultDeadlineMs) && tool.exitStatus() == QProcess::NormalExit
            && tool.exitCode() == 0;
    }
    // xdotool's move to a point of the window.
    QStringList moveTo(QPoint inWindow) const
    {
        const QPoint point = at(inWindow);
        return { u"mousemove"_s, QString::number(point.x()), QString::number(point.y()) };
    }
    bool click(QPoint inWindow, int button = 1)
    {
        return xdotool(moveTo(inWindow) + QStringList { u"click"_s, QString::number(button) });
    }

    QImage windowAfterChange(const QImage& before, const QRect& area = QRect(0, 0, 1180, 860))
    {
        return screenAfterChange(display, before, at(area), [this] { return running(); });
    }

    // Waits until the sheet that dims the library has appeared whole; the screen then, or a null
    // image. A press sooner falls on nothing. A busy program holds a frame of the appearance on
    // screen for longer than a pause between two looks: it seems settled, but no later sheet
    // shows it again.
    QImage sheetShownWhole(const QImage& library)
    {
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired() && running()) {
            const QImage now = grabScreen(display);
            if (!now.isNull() && differingPixels(library, now, at(emptySidebar)) > 80 && titleBarOpaque(now))
                return now;
            QThread::msleep(100);
        }
        return {};
    }

    bool titleBarOpaque(const QImage& screen) const
    {
        const QPoint start = at(QPoint(sheetTitleBar.left(), plainTitleBarRow));
        for (int x = start.x(); x <= at(sheetTitleBar).right(); ++x) {
            if (screen.pixel(x, start.y()) != screen.pixel(start))
                return false;
        }
        return true;
    }

    // Waits until the area of the screen looks as in the picture again; false when it never did
    // or the program ended.
    bool windowShowsAgain(const QImage& shown, const QRect& area)
    {
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired() && running()) {
            const QImage now = grabScreen(display);
            if (!now.isNull() && differingPixels(shown, now, at(area)) <= 80)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    void saveShot(const QImage& image, const QString& name)
    {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        image.copy(at(QRect(0, 0, 1180, 860)))
            .save(QStringLiteral(QUORVEL_TEST_OUTPUT "/paste-walk-") + name + u".png"_s);
    }

    QString notes() { return stored(u"notes"_s); }

    // A column of the first book as the library holds it, as text.
    QString stored(const QString& column)
    {
        QProcess sqlite;
        sqlite.start(u"sqlite3"_s,
            { QDir(support).filePath(u"quorvel.db"_s),
                u"SELECT coalesce(%1, '') FROM goodreads_books WHERE title = 'Book 40'"_s.arg(column) });
        sqlite.waitForFinished(faultDeadlineMs);
        QString value = QString::fromUtf8(sqlite.readAllStandardOutput());
        if (value.endsWith(u'\n'))
            value.chop(1);
        return value;
    }

    std::string standardError() { return (trace + app.readAllStandardError()).toStdString(); }

    // Another program comes to own the X selection, holding text.
    bool ownSelection(const QString& text)
    {
        stopProcesses({ &owner });
        start(owner, QStringLiteral(QUORVEL_PRIMARY_OWNER_PATH), { text });
        return owner.waitForReadyRead(faultDeadlineMs) && owner.readAllStandardOutput() == "owned\n";
    }

    // Opens the first book's sheet, shown as in the picture, middle-clicks in its notes and saves
    // them; whether the library then comes to hold `expected` as its notes.
    bool middleClickIntoNotes(const QImage& sheet, const QString& expected)
    {
        if (!click(firstCover) || !windowShowsAgain(sheet, sheetTitleBar))
            return false;
        aimAtWhatChanged();
        if (!click(notesField, 2) || !click(saveButton))
            return false;
        QDeadlineTimer saving(faultDeadline);
        while (notes() != expected && !saving.hasExpired() && running())
            QThread::msleep(100);
        return notes() == expected;
    }

    QString support;
    QString display;
    QPoint origin;
    QByteArray trace;
    QProcess app;
    QProcess owner;
    QProcess windowManager;
    QProcess xvfb;
};


TEST_F(PasteWalk, AMiddleClickInTheNotesPastesTheSelectionOrNothingAndTheProgramRunsOn)
{
    ASSERT_TRUE(startProgram()) << standardError();
    const QImage library = windowAfterChange(QImage(1600, 1200, QImage::Format_RGB32));
    ASSERT_FALSE(library.isNull()) << standardError();

    // Nothing selected and nothing copied in this session: a middle-click and Ctrl+V in the notes
    // insert nothing.
    ASSERT_TRUE(click(firstCover));
    const QImage sheet = sheetShownWhole(library);
    ASSERT_FALSE(sheet.isNull()) << standardError();
    saveShot(sheet, u"sheet"_s);
    aimAtWhatChanged();
    ASSERT_TRUE(click(notesField, 2));
    ASSERT_TRUE(xdotool({ u"key"_s, u"ctrl+v"_s }));
    ASSERT_TRUE(click(saveButton));
    // Seen where the focus moving into the notes changes nothing.
    const QImage saved = windowAfterChange(sheet, sheetTitleBar);
    ASSERT_TRUE(running()) << "a paste of nothing ended the program: " << app.exitStatus() << " " << app.exitCode()
                           << "\n"
                           << standardError();
    ASSERT_FALSE(saved.isNull()) << "the sheet stayed";
    EXPECT_EQ(notes(), QString());

    // Another program holds "abc" as the selection: a middle-click pastes it.
    ASSERT_TRUE(ownSelection(u"abc"_s));
    EXPECT_TRUE(middleClickIntoNotes(sheet, u"abc"_s)) << notes().toStdString();
    ASSERT_TRUE(running()) << app.exitStatus() << " " << app.exitCode() << "\n" << standardError();

    // Then a line longer than two of the pieces the notes show a long line in: pasted after
    // "abc", once the sheet has gone, it is stored exactly.
    QString line;
    for (int index = 0; index < 22500; ++index)
        line.append(QChar(char16_t(u'a' + index % 26)));
    ASSERT_TRUE(ownSelection(line));
    ASSERT_TRUE(windowShowsAgain(library, emptySidebar)) << standardError();
    aimAtWhatChanged();
    EXPECT_TRUE(middleClickIntoNotes(sheet, u"abc"_s + line)) << notes().size() << " characters stored";
    ASSERT_TRUE(running()) << app.exitStatus() << " " << app.exitCode() << "\n" << standardError();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(faultDeadlineMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << standardError();
}

// Without a window manager, and framed by openbox as users have it: a book sheet open, its notes
// clicked into.
class DragWalk : public PasteWalk, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PasteWalk::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam()) {
            if (QStandardPaths::findExecutable(u"openbox"_s).isEmpty())
                GTEST_SKIP() << "no window manager (openbox) to start";
            ASSERT_TRUE(startWindowManager());
        }
        ASSERT_TRUE(startProgram()) << standardError();
        const QImage library = windowAfterChange(QImage(1600, 1200, QImage::Format_RGB32));
        ASSERT_FALSE(library.isNull()) << standardError();
        ASSERT_TRUE(click(firstCover));
        ASSERT_FALSE(sheetShownWhole(library).isNull()) << standardError();
        aimAtWhatChanged();
        ASSERT_TRUE(click(notesField));
    }

    // Selects the notes' first word by a double-click.
    bool selectFirstWord()
    {
        const bool done = xdotool(
            moveTo(notesFirstWord) + QStringList { u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"60"_s, u"1"_s });
        // A press after it comes after the double-click time: it begins no triple-click.
        aimAtWhatChanged();
        return done;
    }

    // Writes the notes anew, by keys, and selects their first word.
    bool writeAndSelectFirstWord(const QString& text)
    {
        return xdotool({ u"key"_s, u"ctrl+a"_s, u"type"_s, text }) && selectFirstWord();
    }

    // Sent while the program is held, as a busy machine holds it, so that it takes them at once;
    // the window manager too, so that the press it takes on its way comes after the keys.
    bool sendHeld(const QStringList& arguments)
    {
        const bool managed = windowManager.state() == QProcess::Running;
        ::kill(pid_t(app.processId()), SIGSTOP);
        if (managed)
            ::kill(pid_t(windowManager.processId()), SIGSTOP);
        const bool sent = xdotool(arguments);
        if (managed)
            ::kill(pid_t(windowManager.processId()), SIGCONT);
        ::kill(pid_t(app.processId()), SIGCONT);
        return sent;
    }

    // The windows shown on the server's root: the drag image's is one of them while a drag runs.
    int shownTopLevels()
    {
        xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
        int shown = 0;
        if (!xcb_connection_has_error(connection)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
            const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
            for (int index = 0; tree && index < xcb_query_tree_children_length(tree); ++index) {
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[index]), nullptr);
                shown += attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
            }
            std::free(tree);
        }
        xcb_disconnect(connection);
        return shown;
    }

    // The selected word dragged at a hand's pace in eight steps onto the summary; once the drag
    // runs, the program stops (a busy machine), and the release and a click on `target` a tenth
    // of a second later reach it together.
    bool dropThenClickWhileStopped(QPoint target)
    {
        const int shownBefore = shownTopLevels();
        QStringList drag { u"mousedown"_s, u"1"_s };
        for (int step = 1; step <= 8; ++step)
            drag += moveTo(notesFirstWord + (summary - notesFirstWord) * step / 8) + QStringList { u"sleep"_s, u"0.05"_s };
        if (!xdotool(drag))
            return false;
        QDeadlineTimer dragging(faultDeadline);
        while (shownTopLevels() == shownBefore && !dragging.hasExpired() && running())
            QThread::msleep(20);
        ::kill(pid_t(app.processId()), SIGSTOP);
        const bool sent = xdotool(QStringList { u"mouseup"_s, u"1"_s, u"sleep"_s, u"0.1"_s } + moveTo(target)
            + QStringList { u"click"_s, u"1"_s });
        ::kill(pid_t(app.processId()), SIGCONT);
        return sent && !dragging.hasExpired();
    }

    // A drag from the pressed word to `to`, on the window.
    QStringList dragTo(QPoint to) const
    {
        return QStringList { u"mousedown"_s, u"1"_s } + moveTo(QPoint(230, 550)) + moveTo(to)
            + QStringList { u"mouseup"_s, u"1"_s };
    }

    // Saves the notes; what the library then holds.
    QString saved()
    {
        aimAtWhatChanged();
        if (!click(saveButton))
            return QString();
        QDeadlineTimer saving(faultDeadline);
        while (notes().isEmpty() && !saving.hasExpired() && running())
            QThread::msleep(100);
        return notes();
    }
};

TEST_P(DragWalk, ATextDragOutOfTheNotesEndsWhereNothingTakesItAndTheKeysWorkOn)
{
    // The drag ends over the sheet's body, which takes no drop, the last round with the keys
    // typed after it.
    const QStringList drag = dragTo(QPoint(800, 380));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(writeAndSelectFirstWord(u"one two three"_s));
        ASSERT_TRUE(sendHeld(round == 2 ? drag + QStringList { u"type"_s, u"four"_s } : drag));
    }
    // Held with a click on the sheet's body after it, a drag misses its release and ends at that
    // click; the notes take keys again once clicked.
    ASSERT_TRUE(selectFirstWord());
    ASSERT_TRUE(sendHeld(drag + moveTo(QPoint(500, 700)) + QStringList { u"click"_s, u"1"_s }));
    aimAtWhatChanged();
    ASSERT_TRUE(click(notesField));
    ASSERT_TRUE(xdotool({ u"key"_s, u"End"_s, u"type"_s, u"five"_s }));

    const QString stored = saved();
    ASSERT_TRUE(running()) << standardError();
    // The keys typed after the drag replaced the word it left selected, as with no drag in
    // between; the last ones went where the click put the caret. Nothing was moved. Once in a
    // while on a slow machine (the sanitized build beside other tests) the moves come too late
    // for the drag Qt expects: the press and release are then a click on the word, the caret
    // where it pressed or at the word's end. Never do the keys land anywhere but at the word.
    EXPECT_THAT(stored.toStdString(),
        ::testing::AnyOf("four two threefive", "ofourne two threefive", "onefour two threefive"));
}

// The same drag at a hand's pace, each move taken before the next and the keys typed once it is
// dropped: the keys follow the word, not the place the drag began.
TEST_P(DragWalk, ASlowTextDragWithinTheNotesLeavesTheCaretAfterTheWord)
{
    ASSERT_TRUE(writeAndSelectFirstWord(u"one two three"_s));
    QStringList drag { u"mousedown"_s, u"1"_s };
    for (const QPoint to : { QPoint(230, 550), QPoint(300, 548), QPoint(400, 546), QPoint(480, 545) })
        drag += moveTo(to) + QStringList { u"sleep"_s, u"0.2"_s };
    ASSERT_TRUE(xdotool(drag + QStringList { u"mouseup"_s, u"1"_s, u"sleep"_s, u"0.5"_s, u"type"_s, u"four"_s }));

    const QString stored = saved();
    ASSERT_TRUE(running()) << standardError();
    EXPECT_EQ(stored.toStdString(), " two threeonefour");
}

// The first word dragged to the end of its line, within the notes, the keys typed in the same
// batch: the word moves there and the keys follow it, where the caret shows.
TEST_P(DragWalk, ATextDragWithinTheNotesMovesTheWordAndTheKeysFollowIt)
{
    ASSERT_TRUE(writeAndSelectFirstWord(u"one two three"_s));
    ASSERT_TRUE(sendHeld(dragTo(QPoint(480, 545)) + QStringList { u"type"_s, u"four"_s }));

    const QString stored = saved();
    ASSERT_TRUE(running()) << standardError();
    EXPECT_EQ(stored.toStdString(), " two threeonefour");
}

// The first word dragged out of the notes onto the sheet's body, then Save clicked, in the batch
// that a busy machine delivers at once: the click after the drag's release saves the notes.
TEST_P(DragWalk, AClickOnSaveThatCameWithTheDragsEndSaves)
{
    // Under openbox the click came through with or without the guard's rule, and stopping the
    // window manager during a drag once left the walk hanging: the bare server shows the fault.
    if (GetParam())
        GTEST_SKIP() << "the click is lost only without a window manager";
    ASSERT_TRUE(writeAndSelectFirstWord(u"one two three"_s));
    // A hand takes a tenth of a second from the release to the button at the least.
    ASSERT_TRUE(sendHeld(dragTo(QPoint(800, 380)) + QStringList { u"sleep"_s, u"0.1"_s } + moveTo(saveButton)
        + QStringList { u"click"_s, u"1"_s }));

    QDeadlineTimer saving(faultDeadline);
    while (notes().isEmpty() && !saving.hasExpired() && running())
        QThread::msleep(100);
    ASSERT_TRUE(running()) << standardError();
    EXPECT_EQ(notes().toStdString(), "one two three");
}

// A drag that runs when the program stops, its drop and the click after it then delivered at
// once: the drop comes first, then the click acts where it was aimed, on a star and on Save.
TEST_P(DragWalk, AClickAfterADropThatCameWhileTheProgramWasStoppedActs)
{
    ASSERT_TRUE(writeAndSelectFirstWord(u"one two three"_s));
    ASSERT_TRUE(dropThenClickWhileStopped(fifthStar)) << standardError();
    ASSERT_TRUE(selectFirstWord());
    ASSERT_TRUE(dropThenClickWhileStopped(saveButton)) << standardError();

    QDeadlineTimer saving(faultDeadline);
    while (notes().isEmpty() && !saving.hasExpired() && running())
        QThread::msleep(100);
    ASSERT_TRUE(running()) << standardError();
    EXPECT_EQ(notes().toStdString(), "one two three");
    EXPECT_EQ(stored(u"user_rating"_s).toDouble(), 5);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DragWalk, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Openbox" : "NoWindowManager"); });

}
