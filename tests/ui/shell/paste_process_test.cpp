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

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The built program under a private X server with no window manager (its window at the screen's
// origin, 1180 × 860), on a fixture library showing its 40 books; a person's clicks and keys sent
// through the server by xdotool.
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
        stopProcesses({ &app, &owner, &xvfb });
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
    bool click(QPoint at, int button = 1)
    {
        return xdotool(
            { u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, QString::number(button) });
    }

    QImage windowAfterChange(const QImage& before, const QRect& area = QRect(0, 0, 1180, 860))
    {
        return screenAfterChange(display, before, area, [this] { return running(); });
    }

    // Waits until the area of the screen looks as in the picture again; false when it never did
    // or the program ended.
    bool windowShowsAgain(const QImage& shown, const QRect& area)
    {
        QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired() && running()) {
            const QImage now = grabScreen(display);
            if (!now.isNull() && differingPixels(shown, now, area) <= 80)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    void saveShot(const QImage& image, const QString& name)
    {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        image.copy(0, 0, 1180, 860).save(QStringLiteral(QUORVEL_TEST_OUTPUT "/paste-walk-") + name + u".png"_s);
    }

    QString notes()
    {
        QProcess sqlite;
        sqlite.start(u"sqlite3"_s,
            { QDir(support).filePath(u"quorvel.db"_s),
                u"SELECT coalesce(notes, '') FROM goodreads_books WHERE title = 'Book 40'"_s });
        sqlite.waitForFinished(faultDeadlineMs);
        QString value = QString::fromUtf8(sqlite.readAllStandardOutput());
        if (value.endsWith(u'\n'))
            value.chop(1);
        return value;
    }

    std::string standardError() { return (trace + app.readAllStandardError()).toStdString(); }

    QString support;
    QString display;
    QByteArray trace;
    QProcess app;
    QProcess owner;
    QProcess xvfb;
};

// Book 40 is the first cover; its sheet's title bar, notes field and Save button.
constexpr QPoint firstCover(328, 220);
constexpr QRect sheetTitleBar(160, 125, 860, 30);
constexpr QPoint notesField(400, 580);
constexpr QPoint saveButton(236, 645);
// The first word of the notes' first line.
constexpr QPoint notesFirstWord(195, 543);
// Sidebar below its rows: only a sheet's dimming changes it, never a cover coming in.
constexpr QRect emptySidebar(0, 560, 210, 200);

TEST_F(PasteWalk, AMiddleClickInTheNotesPastesTheSelectionOrNothingAndTheProgramRunsOn)
{
    start(app, QStringLiteral(QUORVEL_APP_PATH));
    ASSERT_TRUE(painted()) << standardError();
    const QImage library = windowAfterChange(QImage(1600, 1200, QImage::Format_RGB32));
    ASSERT_FALSE(library.isNull()) << standardError();

    // Nothing selected and nothing copied in this session: a middle-click and Ctrl+V in the notes
    // insert nothing.
    ASSERT_TRUE(click(firstCover));
    const QImage sheet = windowAfterChange(library, emptySidebar);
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
    start(owner, QStringLiteral(QUORVEL_PRIMARY_OWNER_PATH), { u"abc"_s });
    ASSERT_TRUE(owner.waitForReadyRead(faultDeadlineMs));
    ASSERT_EQ(owner.readAllStandardOutput(), "owned\n");
    ASSERT_TRUE(click(firstCover));
    ASSERT_TRUE(windowShowsAgain(sheet, sheetTitleBar)) << standardError();
    aimAtWhatChanged();
    ASSERT_TRUE(click(notesField, 2));
    ASSERT_TRUE(click(saveButton));
    QDeadlineTimer saving(faultDeadline);
    while (notes() != u"abc"_s && !saving.hasExpired() && running())
        QThread::msleep(100);
    EXPECT_EQ(notes(), u"abc"_s);
    ASSERT_TRUE(running()) << app.exitStatus() << " " << app.exitCode() << "\n" << standardError();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(faultDeadlineMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << standardError();
}

TEST_F(PasteWalk, ATextDragOutOfTheNotesEndsWhereNothingTakesItAndTheKeysWorkOn)
{
    start(app, QStringLiteral(QUORVEL_APP_PATH));
    ASSERT_TRUE(painted()) << standardError();
    const QImage library = windowAfterChange(QImage(1600, 1200, QImage::Format_RGB32));
    ASSERT_FALSE(library.isNull()) << standardError();
    ASSERT_TRUE(click(firstCover));
    ASSERT_FALSE(windowAfterChange(library, emptySidebar).isNull()) << standardError();
    aimAtWhatChanged();
    ASSERT_TRUE(click(notesField));

    // The drag ends over the sheet's body, which takes no drop. Its events come while the program
    // is held, as a busy machine holds it, so that it takes them all at once, the last round with
    // the keys typed after it. Each round writes the notes anew, by keys.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(xdotool({ u"key"_s, u"ctrl+a"_s, u"type"_s, u"one two three"_s }));
        ASSERT_TRUE(xdotool({ u"mousemove"_s, QString::number(notesFirstWord.x()), QString::number(notesFirstWord.y()),
            u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"60"_s, u"1"_s }));
        // The drag's press comes after the double-click time: it begins no triple-click.
        aimAtWhatChanged();
        QStringList drag { u"mousedown"_s, u"1"_s, u"mousemove"_s, u"230"_s, u"550"_s, u"mousemove"_s, u"800"_s,
            u"380"_s, u"mouseup"_s, u"1"_s };
        if (round == 2)
            drag << u"type"_s << u"four"_s;
        ::kill(pid_t(app.processId()), SIGSTOP);
        const bool sent = xdotool(drag);
        ::kill(pid_t(app.processId()), SIGCONT);
        ASSERT_TRUE(sent);
    }
    // Held with a click on the sheet's body after it, a drag misses its release and ends at that
    // click; the notes take keys again once clicked.
    ASSERT_TRUE(xdotool({ u"mousemove"_s, QString::number(notesFirstWord.x()), QString::number(notesFirstWord.y()),
        u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"60"_s, u"1"_s }));
    aimAtWhatChanged();
    ::kill(pid_t(app.processId()), SIGSTOP);
    const bool sent = xdotool({ u"mousedown"_s, u"1"_s, u"mousemove"_s, u"230"_s, u"550"_s, u"mousemove"_s, u"800"_s,
        u"380"_s, u"mouseup"_s, u"1"_s, u"mousemove"_s, u"500"_s, u"700"_s, u"click"_s, u"1"_s });
    ::kill(pid_t(app.processId()), SIGCONT);
    ASSERT_TRUE(sent);
    aimAtWhatChanged();
    ASSERT_TRUE(click(notesField));
    ASSERT_TRUE(xdotool({ u"key"_s, u"End"_s, u"type"_s, u"five"_s }));
    aimAtWhatChanged();
    ASSERT_TRUE(click(saveButton));

    QDeadlineTimer saving(faultDeadline);
    while (notes().isEmpty() && !saving.hasExpired() && running())
        QThread::msleep(100);
    ASSERT_TRUE(running()) << standardError();
    // What was typed is stored where the cursor was; nothing was moved.
    const QString stored = notes();
    EXPECT_TRUE(stored.contains(u"four"_s) && stored.endsWith(u"five"_s)) << stored.toStdString();
    EXPECT_EQ(QString(stored).remove(u"four"_s).remove(u"five"_s).toStdString(), "one two three");
}

}
