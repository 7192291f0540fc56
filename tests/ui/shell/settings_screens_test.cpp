// The settings subsystem's screens where the user meets them: in the running application,
// opened from the main window.

#include "atomic_file.h"
#include "book_detail_view.h"
#include "detail_controls.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "insight_cards.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_lease.h"
#include "plain_text_area.h"
#include "root_view.h"
#include "shell_fixture.h"
#include "theme.h"
#include "virtual_lease_clock.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

class SettingsScreensTest : public ShellTest {
protected:
    // Settings… by its shortcut, as the application menu offers it.
    QWidget* openSettingsFromTheMenu()
    {
        QMainWindow* main = activeMainWindow();
        QTest::keyClick(main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        QWidget* settings = app->settingsWindow();
        EXPECT_NE(settings, nullptr);
        if (settings) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
        }
        return settings;
    }

    static void click(QWidget* window, QWidget* widget)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
        QCoreApplication::processEvents();
    }

    // The button of a section of the settings window.
    static QPushButton* sectionButton(QWidget* settings, const QString& segment)
    {
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if (button->property("segment").isValid() && button->text() == segment
                && button->accessibleDescription() == u"Settings section"_s)
                return button;
        }
        return nullptr;
    }

    // Pastes text by Ctrl+V over the whole of every shown line edit of the window not in done, and
    // expects each to hold all of it.
    static void pasteIntoEveryField(QWidget* window, const QString& text, QSet<QLineEdit*>& done)
    {
        for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
            if (done.contains(field) || !field->isVisibleTo(window))
                continue;
            SCOPED_TRACE(field->accessibleName().toStdString());
            click(window, field);
            ASSERT_TRUE(field->hasFocus());
            QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(field->text().size(), text.size());
            EXPECT_TRUE(field->text() == text);
            done.insert(field);
        }
    }

    // Every shown label, toggle, button and text field of the window whose font is not of family, listed.
    static std::string textsNotIn(QWidget* window, const QString& family)
    {
        QStringList wrong;
        int checked = 0;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->window() != window || !widget->isVisibleTo(window))
                continue;
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (qobject_cast<QPushButton*>(widget) || qobject_cast<QCheckBox*>(widget))
                text = static_cast<QAbstractButton*>(widget)->text();
            else if (auto* field = qobject_cast<QLineEdit*>(widget))
                text = field->accessibleName();
            else
                continue;
            if (text.isEmpty())
                continue;
            ++checked;
            if (widget->font().family() != family)
                wrong << QString::fromLatin1(widget->metaObject()->className()) + u" \""_s + text.left(40) + u"\" in "_s
                        + widget->font().family();
        }
        EXPECT_GE(checked, 6);
        return wrong.join(u"; "_s).toStdString();
    }
};

TEST_F(SettingsScreensTest, TheChosenAppFontReachesEveryTextOfEveryTabAtOnce)
{
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    const QString avenir = InterfaceFontChoice(InterfaceFontChoice::avenirNext).font(14, QFont::Normal).family();
    EXPECT_EQ(textsNotIn(settings, avenir), "");

    // Georgia, three below Avenir Next in the App Font pop-up.
    auto* picker = settings->findChild<QComboBox*>(u"fontPicker"_s);
    ASSERT_NE(picker, nullptr);
    click(settings, picker);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->windowHandle(), nullptr);
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(popup->windowHandle(), Qt::Key_Down);
    QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(picker->currentText().toStdString(), "Georgia");
    const QString georgia = InterfaceFontChoice(InterfaceFontChoice::georgia).font(14, QFont::Normal).family();
    ASSERT_NE(georgia, avenir);

    EXPECT_EQ(textsNotIn(settings, georgia), "");
    // Each keeps its own size: the rows' titles 13 semibold, a push button the default 14.
    const QList<QLabel*> titles = settings->findChildren<QLabel*>(u"fieldTitle"_s);
    ASSERT_FALSE(titles.isEmpty());
    for (QLabel* title : titles) {
        EXPECT_EQ(title->font().pixelSize(), 13);
        EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    }
    auto* cancel = settings->findChild<QPushButton*>(u"cancel"_s);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->font().pixelSize(), 14);

    // The other tabs are built in the chosen font too.
    for (const QString& segment : { u"Libraries"_s, u"Goodreads"_s, u"Publishing"_s, u"Data"_s, u"Appearance"_s }) {
        SCOPED_TRACE(segment.toStdString());
        QPushButton* tab = sectionButton(settings, segment);
        ASSERT_NE(tab, nullptr);
        click(settings, tab);
        EXPECT_EQ(textsNotIn(settings, georgia), "");
        if (segment == u"Libraries"_s) {
            const QList<QCheckBox*> toggles = settings->findChildren<QCheckBox*>();
            ASSERT_EQ(toggles.size(), 4);
            EXPECT_EQ(toggles.first()->font().pixelSize(), 14);
        }
    }
}

// A paste longer than Qt's default limit of 32,767 characters goes whole into every one-line field
// of every section of Settings and into the sidebar's search.
TEST_F(SettingsScreensTest, EveryOneLineFieldKeepsAPasteOfAnyLength)
{
    QString line(44'403, Qt::Uninitialized);
    for (qsizetype index = 0; index < line.size(); ++index)
        line[index] = QChar(char16_t(u'a' + index % 26));
    QGuiApplication::clipboard()->setText(line);

    QSet<QLineEdit*> done;
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    for (const QString& segment :
        { u"Appearance"_s, u"Libraries"_s, u"Goodreads"_s, u"Publishing"_s, u"Data"_s }) {
        SCOPED_TRACE(segment.toStdString());
        QPushButton* tab = sectionButton(settings, segment);
        ASSERT_NE(tab, nullptr);
        click(settings, tab);
        pasteIntoEveryField(settings, line, done);
    }
    EXPECT_GE(done.size(), 7);

    settings->close();
    model().setSelectedTab(LibraryTab::books);
    QMainWindow* main = app->mainWindow();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
    const qsizetype inSettings = done.size();
    pasteIntoEveryField(main, line, done);
    EXPECT_EQ(done.size() - inSettings, 1) << "the sidebar's search";
    QGuiApplication::clipboard()->clear();
}

// Each of the four figures of the year carries its symbol, in the accent.
TEST_F(SettingsScreensTest, EveryMetricCardOfInsightsShowsItsSymbol)
{
    QMainWindow* main = activeMainWindow();
    model().setSelectedTab(LibraryTab::insights);
    QCoreApplication::processEvents();
    const QList<InsightMetricCard*> cards = main->findChildren<InsightMetricCard*>();
    ASSERT_EQ(cards.size(), 4);
    for (InsightMetricCard* card : cards) {
        SCOPED_TRACE(card->accessibleName().toStdString());
        ASSERT_TRUE(eventually([card] { return card->isVisible() && card->width() > 0; }));
        const QColor mark = InsightColors::accentMark(Theme::of(card));
        const QImage shot = card->grab().toImage();
        // The symbol sits in the card's top-left corner, above the value.
        int inked = 0;
        for (int y = 0; y < shot.height() / 2; ++y) {
            for (int x = 0; x < 48 && x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - mark.red()) + std::abs(pixel.green() - mark.green())
                    + std::abs(pixel.blue() - mark.blue());
                inked += distance < 40 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 12);
    }
}

// --- a move into a folder whose lock another machine's copy holds

// How the user ends the watch of the move: Cancel Move by the keyboard, closing the sheet, quitting.
enum class MoveEnd { cancelMove, closeSheet, quit };

struct MoveEndCase {
    const char* name;
    MoveEnd end;
};

void PrintTo(const MoveEndCase& moveEnd, std::ostream* out)
{
    *out << moveEnd.name;
}

// Another machine's record in the lock folder of a move's target stands still on a clock of the test's.
class MoveWatchTest : public SettingsScreensTest {
protected:
    void SetUp() override
    {
        SettingsScreensTest::SetUp();
        // Another machine's record stands still on this clock until the test moves it.
        setUpStore = [clock = m_leaseClock](LibraryStore& store) {
            QuorvelLibraryLeaseSettings settings;
            settings.clock = clock;
            store.setLeaseSettings(settings);
        };
    }

    void TearDown() override
    {
        // A watch the program failed to stop ends, the record having stood still, so the store is free.
        if (app) {
            const QFuture<void> free = model().store().run([](LibraryStore&) { });
            EXPECT_TRUE(m_leaseClock->advanceAtEachWait([&free] { return free.isFinished(); }));
        }
        SettingsScreensTest::TearDown();
    }

    // Another machine's owner record for the folder target, as it would stand there.
    static QuorvelLibraryLeaseOwner recordAt(const QString& target, const QString& hostName)
    {
        const QuorvelLibraryLeaseOwner other {
            .token = QUuid::createUuid(),
            .processID = 4242,
            .hostName = hostName,
            .hostID = u"platform:other"_s,
            .createdAt = QDateTime::currentDateTimeUtc().addSecs(-60),
            .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC),
        };
        const QString record = target + u"/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(record).path()));
        AtomicFile::write(record, other.encoded());
        return other;
    }

    // In Settings opened from the main window, target chosen as the library folder in Data, and Save.
    void saveAMoveInto(QWidget* settings, const QString& target)
    {
        click(settings, sectionButton(settings, u"Data"_s));
        hooks.panelAnswers.push_back(target);
        QPushButton* choose = nullptr;
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if (button->accessibleName() == u"Choose Library Folder"_s)
                choose = button;
        }
        auto* save = settings->findChild<QPushButton*>(u"save"_s);
        ASSERT_NE(save, nullptr);
        ASSERT_NE(choose, nullptr);
        click(settings, choose);
        click(settings, save);
    }

    // Settings, opened from the main window, saves a move into target, where another machine's
    // record stands: the move waits, and says so.
    void waitForAMoveInto(const QString& target, QWidget*& settings)
    {
        recordAt(target, u"machine-b"_s);
        settings = openSettingsFromTheMenu();
        ASSERT_NE(settings, nullptr);
        model().setSelectedTab(LibraryTab::books);
        ASSERT_NO_FATAL_FAILURE(saveAMoveInto(settings, target));
        auto* status = settings->findChild<QLabel*>(u"moveStatus"_s);
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(eventually([&] { return status->isVisible(); }));
    }

    // In the main window, which shows `titles` covers: the first one's sheet, note typed at the end
    // of its notes.
    void typeInTheFirstTitlesNotes(qsizetype titles, std::string_view note, BookDetailView*& sheet)
    {
        QMainWindow* main = app->mainWindow();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
        RootView& root = *app->rootView();
        LibraryGridCanvas* canvas = root.gridView()->canvas();
        ASSERT_TRUE(eventually([&] { return canvas->cards().size() == titles; }));
        QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, canvas->mapTo(main, canvas->cardRect(0).center()));
        ASSERT_TRUE(eventually([&] { return root.modalOverlay() && !root.modalOverlay()->transition(); }));
        sheet = qobject_cast<BookDetailView*>(root.modalOverlay()->content());
        ASSERT_NE(sheet, nullptr);
        click(main, sheet->findChild<DetailNotesField*>()->editor());
        for (const char key : note)
            QTest::keyClick(main->windowHandle(), key);
        ASSERT_TRUE(sheet->notes().endsWith(QString::fromLatin1(note)));
    }

    const std::shared_ptr<VirtualLeaseClock> m_leaseClock = std::make_shared<VirtualLeaseClock>();
};

class SettingsMoveWatchTest : public MoveWatchTest, public ::testing::WithParamInterface<MoveEndCase> { };

// A note saved in a title's sheet while a move waits, which then adopts the library found in the
// folder: the store refuses the note, made to the library left. The user is told of both the refusal
// and the adoption, and what was typed is kept in a text file in Recovery that the notice names,
// and stays in the sheet while it is open.
class SettingsMoveRefusedEditTest : public MoveWatchTest, public ::testing::WithParamInterface<bool> { };

TEST_P(SettingsMoveRefusedEditTest, TellsTheRefusalAndTheAdoptionAndKeepsWhatWasTyped)
{
    const bool closesSheet = GetParam();
    ASSERT_NO_THROW(FixtureLibrary::create(path(u"library"_s), FixtureLibrary::sampleBooks(2), {})->shutdown());
    const QString target = path(u"cloud/Library"_s);
    ASSERT_NO_THROW(FixtureLibrary::create(target, FixtureLibrary::sampleBooks(1), {})->shutdown());
    QWidget* settings = nullptr;
    ASSERT_NO_FATAL_FAILURE(waitForAMoveInto(target, settings));

    // In the main window: a cover, a note, Save Changes.
    BookDetailView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeInTheFirstTitlesNotes(2, "Read again in spring", sheet));
    QMainWindow* main = app->mainWindow();
    RootView& root = *app->rootView();
    const QString typed = sheet->notes();
    QPushButton* save = sheet->saveButton();
    click(main, save);
    // The write waits behind the move: the sheet shows it.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->text(), u"Saving…"_s);
    EXPECT_FALSE(model().notice().has_value());
    if (closesSheet) {
        QTest::keyClick(main->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return root.modalOverlay() == nullptr; }));
    }

    // The other machine's record stands still: the move adopts the library in the folder.
    const QFuture<void> after = model().store().run([](LibraryStore&) { });
    ASSERT_TRUE(m_leaseClock->advanceAtEachWait([&after] { return after.isFinished(); }));
    ASSERT_TRUE(eventually([this] {
        return model().notice() && model().notice()->message.contains(u"Quorvel opened the library left in"_s)
            && model().notice()->message.contains(u"not saved"_s);
    })) << (model().notice() ? model().notice()->message.toStdString() : "no notice");
    const AppNotice told = *model().notice();
    EXPECT_EQ(told.kind, AppNotice::Kind::error);
    EXPECT_EQ(told.title, u"Title Could Not Be Updated"_s);
    EXPECT_EQ(model().settings().databaseFolderPath, QDir::cleanPath(target));
    // Kept whether the sheet is open or not: closing it, or quitting, would drop what it holds.
    const QStringList kept = QDir(path(u"library/Recovery"_s)).entryList({ u"*.txt"_s }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString file = path(u"library/Recovery/"_s) + kept.first();
    EXPECT_TRUE(told.message.contains(u"“"_s + file + u"”"_s)) << told.message.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(file)).contains(typed));
    EXPECT_FALSE(told.message.contains(u"Nothing you typed is lost"_s)) << told.message.toStdString();
    EXPECT_EQ(told.message.contains(u"It stays in the sheet until you close it."_s), !closesSheet)
        << told.message.toStdString();
    if (!closesSheet) {
        ASSERT_EQ(root.modalOverlay() ? root.modalOverlay()->content() : nullptr, sheet);
        EXPECT_EQ(sheet->notes(), typed);
        EXPECT_TRUE(save->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SettingsMoveRefusedEditTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "Closed" : "LeftOpen"); });

// A note saved while a move waits, then Quit: the quit ends the move, and the note, made to the
// library that stays in use, is written before the program ends.
TEST_F(MoveWatchTest, ASaveWaitingBehindAMoveIsWrittenWhenTheQuitEndsTheMove)
{
    ASSERT_NO_THROW(FixtureLibrary::create(path(u"library"_s), FixtureLibrary::sampleBooks(1), {})->shutdown());
    QWidget* settings = nullptr;
    ASSERT_NO_FATAL_FAILURE(waitForAMoveInto(path(u"cloud/Library"_s), settings));
    BookDetailView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeInTheFirstTitlesNotes(1, "Saved at quit", sheet));
    const QString typed = sheet->notes();
    click(app->mainWindow(), sheet->saveButton());
    EXPECT_EQ(sheet->saveButton()->text(), u"Saving…"_s);

    app->requestQuit();
    ASSERT_TRUE(eventually([this] { return terminations == 1; }));
    EXPECT_EQ(SQLiteDatabase(path(u"library/quorvel.db"_s), true)
                  .scalar(u"SELECT notes FROM goodreads_books"_s)
                  ->string(),
        typed);
}

// Save into a folder another machine's copy holds: the sheet says what the move waits for where its
// Save is, and offers Cancel Move. However the user ends the wait, it ends at once, the library stays
// where it was and writable, and nothing is written into the folder.
TEST_P(SettingsMoveWatchTest, ShowsWhatTheMoveWaitsForAndStopsWhenTheUserEndsIt)
{
    const QString target = path(u"cloud/Library"_s);
    const QString record = target + u"/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s;
    const QuorvelLibraryLeaseOwner other = recordAt(target, u"machine-b"_s);
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    const QString library = model().settings().databaseFolderPath;
    ASSERT_NO_FATAL_FAILURE(saveAMoveInto(settings, target));
    auto* save = settings->findChild<QPushButton*>(u"save"_s);

    auto* status = settings->findChild<QLabel*>(u"moveStatus"_s);
    auto* cancelMove = settings->findChild<QPushButton*>(u"cancelMove"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(cancelMove, nullptr);
    ASSERT_TRUE(eventually([&] { return status->isVisible() && cancelMove->isVisible(); }));
    EXPECT_EQ(status->text(), QuorvelLibraryLease::checkingOwnerStatus(other));
    EXPECT_EQ(status->text(), u"Checking whether Quorvel on machine-b still has the library…"_s);
    EXPECT_FALSE(cancelMove->accessibleName().trimmed().isEmpty());
    if (GetParam().end == MoveEnd::cancelMove) {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        EXPECT_TRUE(settings->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/settings_move_watching.png")));
    }
    const QMap<QString, QByteArray> targetBefore { { record, readFile(record) } };

    switch (GetParam().end) {
    case MoveEnd::cancelMove:
        // From Save, back over Cancel to Cancel Move, and Space.
        for (int step = 0; step < 4 && !cancelMove->hasFocus(); ++step)
            QTest::keyClick(settings->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(cancelMove->hasFocus());
        QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
        break;
    case MoveEnd::closeSheet:
        QTest::keyClick(settings->windowHandle(), Qt::Key_Escape);
        break;
    case MoveEnd::quit:
        app->requestQuit();
        break;
    }

    if (GetParam().end == MoveEnd::quit) {
        // Without the store's move ending, the quit would wait for the whole watch.
        EXPECT_TRUE(eventually([this] { return terminations == 1; }));
    } else {
        ASSERT_TRUE(eventually([this] { return model().notice().has_value(); }));
        EXPECT_EQ(model().notice()->title, u"Settings Could Not Be Saved"_s);
        // The user's own cancel is told as such, not as the library being in use.
        EXPECT_EQ(model().notice()->message,
            u"The move was cancelled, so the library stays in “%1” and these settings were not saved."_s.arg(library));
        EXPECT_EQ(model().settings().databaseFolderPath, library);
        EXPECT_EQ(settings->isVisible(), GetParam().end == MoveEnd::cancelMove);
        EXPECT_FALSE(status->isVisible());
        EXPECT_FALSE(cancelMove->isVisible());
        if (GetParam().end == MoveEnd::cancelMove) {
            EXPECT_EQ(settings->focusWidget(), save) << "the focus goes back to the Save that started the move";
        }
        // Still the library in use, and writable.
        const QString written = model()
                                    .store()
                                    .run([](LibraryStore& store) {
                                        store.setSetting(u"goodreadsUserId"_s, u"after"_s);
                                        return store.libraryDirectory();
                                    })
                                    .result();
        EXPECT_EQ(written, QDir::cleanPath(path(u"library"_s)));
    }
    EXPECT_EQ(readFile(record), targetBefore.value(record));
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { u".Quorvel Locks"_s });
}

INSTANTIATE_TEST_SUITE_P(Ends, SettingsMoveWatchTest,
    ::testing::Values(MoveEndCase { "CancelMove", MoveEnd::cancelMove }, MoveEndCase { "CloseSheet", MoveEnd::closeSheet },
        MoveEndCase { "Quit", MoveEnd::quit }),
    [](const auto& info) { return std::string(info.param.name); });

// A long host name in the record: the footer shows the whole status on at most two lines, or as
// much as they hold ending in "…" with the whole text in its tool tip; its buttons stay apart,
// none over another or over the text.
struct HostNameCase {
    const char* name;
    QString host;
    bool cut;
};

void PrintTo(const HostNameCase& row, std::ostream* out)
{
    *out << row.name;
}

class LongHostNameTest : public MoveWatchTest, public ::testing::WithParamInterface<HostNameCase> { };

TEST_P(LongHostNameTest, LeavesTheStatusReadableAndTheButtonsApart)
{
    const HostNameCase& row = GetParam();
    const QString target = path(u"cloud/Library"_s);
    const QuorvelLibraryLeaseOwner other = recordAt(target, row.host);
    QWidget* settings = openSettingsFromTheMenu();
    ASSERT_NE(settings, nullptr);
    ASSERT_NO_FATAL_FAILURE(saveAMoveInto(settings, target));
    auto* status = settings->findChild<QLabel*>(u"moveStatus"_s);
    auto* cancelMove = settings->findChild<QPushButton*>(u"cancelMove"_s);
    auto* cancel = settings->findChild<QPushButton*>(u"cancel"_s);
    auto* save = settings->findChild<QPushButton*>(u"save"_s);
    ASSERT_TRUE(status && cancelMove && cancel && save);
    ASSERT_TRUE(eventually([&] { return status->isVisible() && cancelMove->isVisible(); }));
    QCoreApplication::processEvents();
    const QString text = QuorvelLibraryLease::checkingOwnerStatus(other);
    ASSERT_EQ(status->text(), text);

    const QRect box = status->contentsRect();
    const int lineSpacing = status->fontMetrics().lineSpacing();
    EXPECT_LE(box.height(), 2 * lineSpacing + 2) << "no more than two lines high";
    EXPECT_TRUE(settings->rect().contains(QRect(status->mapTo(settings, QPoint()), status->size())));
    if (!row.cut) {
        // Every line of the text within the label's box.
        const QRect bound = status->fontMetrics().boundingRect(box, int(status->alignment()) | Qt::TextWordWrap, text);
        EXPECT_TRUE(box.contains(bound)) << "text " << bound.width() << "x" << bound.height() << " in "
                                         << box.width() << "x" << box.height();
    }
    const QPoint inside = box.center();
    QHelpEvent hover(QEvent::ToolTip, inside, status->mapToGlobal(inside));
    QCoreApplication::sendEvent(status, &hover);
    EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), row.cut ? text : QString());
    QToolTip::hideText();

    // In their order, each clear of the next, Cancel Move set apart from the dialog's own buttons.
    const auto frame = [settings](QWidget* widget) { return QRect(widget->mapTo(settings, QPoint()), widget->size()); };
    EXPECT_LT(frame(status).right(), frame(cancelMove).left());
    EXPECT_GE(frame(cancel).left() - frame(cancelMove).right(), 2 * (frame(save).left() - frame(cancel).right()));
    EXPECT_GT(frame(save).left(), frame(cancel).right());
    EXPECT_LE(frame(save).right(), settings->width());
    for (QPushButton* button : { cancelMove, cancel, save })
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();

    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    EXPECT_TRUE(settings->grab().save(
        QStringLiteral(QUORVEL_TEST_OUTPUT "/settings_move_host_") + QString::fromLatin1(row.name) + u".png"_s));
    // The label's pixels: something drawn on more than one line.
    const QImage shot = status->grab().toImage();
    const QColor ground = shot.pixelColor(shot.width() - 1, 0);
    int inkedRows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixelColor(x, y) != ground) {
                ++inkedRows;
                break;
            }
        }
    }
    EXPECT_GT(inkedRows, status->fontMetrics().height()) << "more than one line's worth of inked rows";
}

// As long as a system allows (64 characters), and a record's far longer one.
INSTANTIATE_TEST_SUITE_P(Hosts, LongHostNameTest,
    ::testing::Values(HostNameCase { "Longest", u"reading-room-workstation-with-a-very-long-name.branch.example.io"_s, false },
        HostNameCase { "FarLonger", QString(u"reading-room-workstation."_s).repeated(12) + u"example.io"_s, true }),
    [](const ::testing::TestParamInfo<HostNameCase>& info) { return std::string(info.param.name); });

}
