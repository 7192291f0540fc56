/*
 * Drives the settings window, QuorvelSettingsView, through QTest against a real model from
 * SettingsFixture. window() builds the view on first use with a URL opener that records each URL
 * in opened and reports success; shown() shows it on a tab and waits until it is exposed, and
 * named() finds visible widgets by accessible name. The tests cover the frame and defaults, secret
 * fields, reopening and reloads, accent and sidebar changes, and the shared custom colour panel.
 * They also cover each tab's controls, folder panels answered through the fixture's hooks,
 * keyboard reach, the Return key rule and per-tab screenshots. Accent changes reach the model at
 * once and the store only after a pause measured on the fixture's clock, while other edits stay in
 * drafts until Save.
 */
#include "quorvel_settings_view.h"

#include "app_directories.h"
#include "custom_color_panel_presenter.h"
#include "number_field.h"
#include "settings_fixture.h"
#include "settings_style.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Tab = QuorvelSettingsView::Tab;

// Owns the window so each test gets one view, built on first use.
class SettingsWindowTest : public SettingsFixture {
protected:
    void TearDown() override
    {
        // The window is destroyed before the fixture tears down, because the view was built on the
        // fixture's model.
        m_window.reset();
        SettingsFixture::TearDown();
    }

    QuorvelSettingsView& window()
    {
        // Built on first call, so settings stored or availability set before that call are already
        // there when the view is constructed.
        if (!m_window) {
            // The opener records each URL and reports success; tests read opened instead of
            // launching anything.
            m_window = std::make_unique<QuorvelSettingsView>(model(), [this](const QUrl& url) {
                opened.append(url);
                return true;
            });
        }
        return *m_window;
    }

    // The tab is selected after show(), so it holds even though showing reloads the drafts.
    QuorvelSettingsView& shown(Tab tab = Tab::appearance)
    {
        QuorvelSettingsView& view = window();
        view.show();
        view.selectTab(tab);
        // EXPECT rather than ASSERT, so a window that is never exposed is reported while the view
        // is still returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view, faultDeadlineMs));
        return view;
    }

    // Returns the first match in child order. isVisibleTo skips widgets on hidden tabs or hidden
    // rows, and nullptr comes back when nothing matches, which click() then asserts against.
    template <class Widget = QWidget> Widget* named(const QString& accessibleName)
    {
        for (Widget* widget : window().findChildren<Widget*>()) {
            if (widget->accessibleName() == accessibleName && widget->isVisibleTo(&window()))
                return widget;
        }
        return nullptr;
    }

    // Leaves out tab segments, marked by a "segment" property, and link buttons, marked by "link",
    // so only visible action buttons remain, in child order.
    QStringList buttonTexts()
    {
        QStringList texts;
        for (QPushButton* button : window().findChildren<QPushButton*>()) {
            if (button->isVisibleTo(&window()) && !button->property("segment").isValid() && !button->property("link").toBool())
                texts << button->text();
        }
        return texts;
    }

    // ASSERT_NE returns from this void helper on a null button. processEvents then runs anything
    // the click queued.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCoreApplication::processEvents();
    }

    void saveScreenshot(const QString& name)
    {
        // QUORVEL_TEST_OUTPUT is pasted as a string literal, and the folder is made if it is
        // missing.
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        window().grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/") + name + u".png"_s);
    }

    // Destroys the window mid-test so later steps can check what outlives it; TearDown's reset
    // then has nothing left to do.
    void TearDownWindowOnly() { m_window.reset(); }

    // "(none)" marks a widget with no accessible interface, as distinct from any real value.
    static QString accessibleValue(QWidget* widget)
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Value) : u"(none)"_s;
    }

    // URLs handed to the window's opener, in order.
    QList<QUrl> opened;

private:
    std::unique_ptr<QuorvelSettingsView> m_window;
};

// ---- Frame ---------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, FirstOpenShowsTheDefaultsInAFixedWindow)
{
    // Shown on the default Appearance tab.
    QuorvelSettingsView& view = shown();
    EXPECT_EQ(view.objectName(), u"settings"_s);
    EXPECT_EQ(view.size(), QSize(820, 620));
    // With nothing stored, the drafts hold these defaults, and the custom accent starts as the
    // fjord preset's colour.
    const SettingsDrafts& drafts = view.drafts();
    EXPECT_EQ(drafts.publishInterval, 15);
    EXPECT_EQ(drafts.backupInterval, 1);
    EXPECT_EQ(drafts.maximumBackupFiles, 20);
    EXPECT_TRUE(drafts.showBooksSection && drafts.showAudioSection);
    EXPECT_TRUE(drafts.automaticGoodreadsSync && drafts.automaticAudibleSync);
    EXPECT_FALSE(drafts.automaticPublishing);
    EXPECT_EQ(drafts.sidebarAppearance, SidebarAppearance::snow);
    EXPECT_EQ(drafts.interfaceFont, InterfaceFontChoice::avenirNext);
    EXPECT_EQ(drafts.accentColor, AccentColorChoice::fjord);
    EXPECT_EQ(drafts.customAccentColor, AccentColorChoice(AccentColorChoice::fjord).color());
    EXPECT_EQ(view.selectedTab(), Tab::appearance);
    // With no publish time stored, the footer says so in the view's accessor and in its label
    // alike.
    EXPECT_EQ(view.lastUpdatedText(), u"Not published from Quorvel yet"_s);
    EXPECT_EQ(view.findChild<QLabel*>(u"lastUpdated"_s)->text(), u"Not published from Quorvel yet"_s);
}

// Runs twice on one window, first with nothing stored and then with both secrets stored. Hiding at
// the end of each pass makes the second shown() a fresh show.
TEST_F(SettingsWindowTest, SecretFieldsStartEmptyAndSayWhenOneIsSaved)
{
    struct Row {
        bool saved;
        QString keyPlaceholder;
        QString tokenPlaceholder;
    };
    for (const Row& row : { Row { false, u"RSS key from Goodreads"_s, u"Token for the reading website"_s },
             Row { true, u"Saved; enter a new key to replace it"_s, u"Saved; enter a new token to replace it"_s } }) {
        SCOPED_TRACE(row.saved);
        if (row.saved) {
            storeSetting(u"goodreadsRssKey"_s, u"the-key"_s);
            storeSetting(u"netlifyToken"_s, u"the-token"_s);
            // The reload lets the model's snapshot know that a secret is saved.
            waitForTask(model().reload());
        }
        shown(Tab::goodreads);
        auto* key = window().findChild<QLineEdit*>(u"goodreadsKey"_s);
        ASSERT_NE(key, nullptr);
        // The stored secret never fills the field; only the placeholder reports it.
        EXPECT_TRUE(key->text().isEmpty());
        EXPECT_EQ(key->echoMode(), QLineEdit::Password);
        EXPECT_EQ(key->placeholderText(), row.keyPlaceholder);
        window().selectTab(Tab::publishing);
        auto* token = window().findChild<QLineEdit*>(u"netlifyToken"_s);
        ASSERT_NE(token, nullptr);
        EXPECT_TRUE(token->text().isEmpty());
        EXPECT_EQ(token->placeholderText(), row.tokenPlaceholder);
        window().hide();
    }
}

// Each show reloads the drafts from the model, so an untyped field reverts. A typed secret and the
// selected tab survive the hide.
TEST_F(SettingsWindowTest, ReopeningReloadsTheDraftsButKeepsATypedSecretAndTheTab)
{
    storeSetting(u"goodreadsUserId"_s, u"stored-id"_s);
    waitForTask(model().reload());
    QuorvelSettingsView& view = shown(Tab::goodreads);
    QLineEdit* user = view.findChild<QLineEdit*>(u"goodreadsUserID"_s);
    EXPECT_EQ(user->text(), u"stored-id"_s);
    // Select all so the typed text replaces the stored ID instead of joining it.
    user->setFocus();
    user->selectAll();
    QTest::keyClicks(user, u"typed-id"_s);
    QTest::keyClicks(view.findChild<QLineEdit*>(u"goodreadsKey"_s), u"typed-key"_s);
    EXPECT_EQ(view.drafts().goodreadsUserID, u"typed-id"_s);

    // Escape hides the window without saving; nothing typed is stored.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    view.show();

    EXPECT_EQ(view.selectedTab(), Tab::goodreads);
    EXPECT_EQ(view.drafts().goodreadsUserID, u"stored-id"_s);
    EXPECT_EQ(view.findChild<QLineEdit*>(u"goodreadsUserID"_s)->text(), u"stored-id"_s);
    EXPECT_EQ(view.drafts().goodreadsKey, u"typed-key"_s);
    EXPECT_EQ(view.findChild<QLineEdit*>(u"goodreadsKey"_s)->text(), u"typed-key"_s);
    EXPECT_EQ(stored().value(u"goodreadsUserId"_s), u"stored-id"_s);

    // The close button hides the same window too.
    view.close();
    // Both close() and Escape hide the same object, so the typed key is still there afterwards.
    EXPECT_FALSE(view.isVisible());
    view.show();
    EXPECT_EQ(view.drafts().goodreadsKey, u"typed-key"_s);
}

TEST_F(SettingsWindowTest, FooterShowsTheLastPublishDateAndFollowsTheModel)
{
    // A fixed locale fixes the date text; it is set back to C at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QuorvelSettingsView& view = shown();
    // Whitespace and text that is not a timestamp both count as no publish yet.
    for (const QString& unreadable : { u"   "_s, u"yesterday"_s }) {
        storeSetting(u"publishLastRun"_s, unreadable);
        waitForTask(model().reload());
        EXPECT_EQ(view.findChild<QLabel*>(u"lastUpdated"_s)->text(), u"Not published from Quorvel yet"_s);
    }
    // A UTC timestamp. The checks expect a month-day-year date and the 12-hour form of the time
    // under this locale.
    storeSetting(u"publishLastRun"_s, u"2026-03-04T17:06:00Z"_s);
    waitForTask(model().reload());
    const QString text = view.findChild<QLabel*>(u"lastUpdated"_s)->text();
    EXPECT_TRUE(text.startsWith(u"Last update: Mar 4, 2026"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"5:06"_s)) << text.toStdString();
    QLocale::setDefault(QLocale::c());
}

// The two buttons share a centre line, and the gap between them is the style's layout spacing.
TEST_F(SettingsWindowTest, CancelAndSaveStandApartByARowsSpacing)
{
    QuorvelSettingsView& view = shown();
    const QRect cancel = view.findChild<QPushButton*>(u"cancel"_s)->geometry();
    const QRect save = view.findChild<QPushButton*>(u"save"_s)->geometry();
    EXPECT_EQ(cancel.center().y(), save.center().y());
    // QRect::right() is left + width - 1, hence the extra 1: cancel at x 600, width 100 gives
    // right 699, and save at 708 leaves a gap of 8.
    EXPECT_EQ(save.left() - cancel.right() - 1, view.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    EXPECT_GT(save.left() - cancel.right() - 1, 0);
}

// A very light preset such as Snow would not show as a tint, so the window tints in ink instead.
TEST_F(SettingsWindowTest, AVeryLightAccentTintsInInk)
{
    QuorvelSettingsView& view = shown();
    EXPECT_EQ(view.windowTint(), AccentColorChoice(AccentColorChoice::fjord).color());
    click(named<AccentSwatch>(u"Snow"_s));
    EXPECT_EQ(view.windowTint(), SettingsStyle::ink());
    QPushButton* save = view.findChild<QPushButton*>(u"save"_s);
    const QImage image = save->grab().toImage();
    // Samples 4 pixels in from the left at half height, inside the Save button's fill.
    EXPECT_EQ(image.pixelColor(4, image.height() / 2).rgb(), SettingsStyle::ink().rgb());
    // The window's own surface is the wash of the draft accent.
    const QImage surface = view.grab(QRect(2, 2, 4, 4)).toImage();
    EXPECT_EQ(surface.pixelColor(1, 1).rgb(), SettingsStyle::wash(view.selectedAccentColor(), 0.012).rgb());
}

// ---- Appearance ------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, ABurstOfAccentChangesPreviewsEachAndStoresTheLastOnce)
{
    // Five clicks, 100 ms apart on the fixture's clock. Each previews at once through
    // settingsChanged, and each click restarts a 160 ms wait before storing.
    shown();
    QList<AccentColorChoice> previews;
    QObject::connect(&model(), &AppModel::settingsChanged, [&] { previews.append(model().settings().accentColor); });
    const QList<QString> burst { u"Pine"_s, u"Cabin"_s, u"Snow"_s, u"Cabin"_s, u"Pine"_s };
    for (const QString& name : burst) {
        click(named<AccentSwatch>(name));
        clock.advance(100ms);
        settle();
        // Only 100 ms passes between clicks, so no wait completes during the burst.
        EXPECT_FALSE(stored().contains(u"accentColor"_s)) << name.toStdString();
    }
    EXPECT_EQ(previews, QList<AccentColorChoice>({ AccentColorChoice::pine, AccentColorChoice::cabin, AccentColorChoice::snow,
                            AccentColorChoice::cabin, AccentColorChoice::pine }));
    // 100 + 59 = 159 ms after the last click: still nothing stored.
    clock.advance(59ms);
    settle();
    EXPECT_FALSE(stored().contains(u"accentColor"_s));
    // At 160 ms the last choice, pine, is stored once.
    clock.advance(1ms);
    settle();
    EXPECT_EQ(stored().value(u"accentColor"_s), u"pine"_s);
    // Picking a preset also stores that no custom colour is in use.
    EXPECT_EQ(stored().value(u"usesCustomAccentColor"_s), u"0"_s);
    // No timer is left pending once the store has happened.
    EXPECT_EQ(clock.waiting(), 0);
}

// A wait started before the window is hidden and destroyed still stores at 160 ms, so the save
// does not depend on the view.
TEST_F(SettingsWindowTest, APendingAccentSaveOutlivesTheWindow)
{
    shown();
    click(named<AccentSwatch>(u"Cabin"_s));
    QTest::keyClick(&window(), Qt::Key_Escape);
    TearDownWindowOnly();
    clock.advance(160ms);
    settle();
    EXPECT_EQ(stored().value(u"accentColor"_s), u"cabin"_s);
}

// Showing the window stores nothing; a click on the picker stores at once, without any clock
// advance.
TEST_F(SettingsWindowTest, SidebarIsStoredOnAChangeNotOnFirstShow)
{
    QuorvelSettingsView& view = shown();
    settle();
    EXPECT_FALSE(stored().contains(u"sidebarAppearance"_s));
    auto* picker = view.findChild<SegmentedControl*>(u"sidebarPicker"_s);
    // The third segment, which the checks show is pine.
    click(picker->button(2));
    settle();
    EXPECT_EQ(stored().value(u"sidebarAppearance"_s), u"pine"_s);
    EXPECT_EQ(model().settings().sidebarAppearance, SidebarAppearance::pine);
}

// The custom swatch opens the shared colour panel. Only colours the panel delivers change the
// drafts and the model, and they are stored after the same 160 ms pause as presets.
TEST_F(SettingsWindowTest, CustomColourPanelFeedsTheDraftAndStoresAfterThePause)
{
    QuorvelSettingsView& view = shown();
    auto* custom = named<AccentSwatch>(u"Custom Color"_s);
    EXPECT_EQ(accessibleValue(custom), u"Not selected"_s);
    click(custom);
    // The panel belongs to a shared presenter, not to the window.
    QColorDialog* panel = CustomColorPanelPresenter::shared().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->testOption(QColorDialog::ShowAlphaChannel));
    // Opening reported nothing.
    EXPECT_FALSE(view.drafts().usesCustomAccentColor);

    panel->setCurrentColor(QColor(255, 0, 0));
    EXPECT_TRUE(view.drafts().usesCustomAccentColor);
    EXPECT_EQ(view.drafts().customAccentColor, QColor(255, 0, 0));
    EXPECT_EQ(accessibleValue(named<AccentSwatch>(u"Custom Color"_s)), u"Selected"_s);
    // The model's accent comes out as a floating-point RGB colour, so it equals fromRgbF(1, 0, 0).
    EXPECT_EQ(model().accentColor(), QColor::fromRgbF(1, 0, 0));
    clock.advance(160ms);
    settle();
    EXPECT_EQ(stored().value(u"usesCustomAccentColor"_s), u"1"_s);
    EXPECT_EQ(stored().value(u"customAccentRed"_s), u"1.0"_s);
    EXPECT_EQ(stored().value(u"customAccentGreen"_s), u"0.0"_s);

    // A preset takes over again; the panel reopens on the last custom colour.
    click(named<AccentSwatch>(u"Cabin"_s));
    EXPECT_FALSE(view.drafts().usesCustomAccentColor);
    EXPECT_EQ(accessibleValue(named<AccentSwatch>(u"Custom Color"_s)), u"Not selected"_s);
    EXPECT_TRUE(named<AccentSwatch>(u"Cabin"_s)->isSelected());
    click(named<AccentSwatch>(u"Custom Color"_s));
    ASSERT_NE(CustomColorPanelPresenter::shared().panel(), nullptr);
    // Compared by rgb() so the colour spec does not matter.
    EXPECT_EQ(CustomColorPanelPresenter::shared().panel()->currentColor().rgb(), QColor(255, 0, 0).rgb());
    EXPECT_FALSE(view.drafts().usesCustomAccentColor);
}

// Once the panel is closed, the presenter drops it, and colours set on that dialog afterwards
// reach neither the drafts nor the store, even a full second later.
TEST_F(SettingsWindowTest, ClosingThePanelUntouchedStoresNothing)
{
    QuorvelSettingsView& view = shown();
    click(named<AccentSwatch>(u"Custom Color"_s));
    QColorDialog* panel = CustomColorPanelPresenter::shared().panel();
    ASSERT_NE(panel, nullptr);
    panel->close();
    EXPECT_EQ(CustomColorPanelPresenter::shared().panel(), nullptr);
    panel->setCurrentColor(QColor(0, 255, 0));
    clock.advance(1s);
    settle();
    EXPECT_FALSE(view.drafts().usesCustomAccentColor);
    EXPECT_FALSE(stored().contains(u"usesCustomAccentColor"_s));
}

// Hiding the window also hides the panel and detaches it, so a later colour changes neither the
// drafts nor the model's settings.
TEST_F(SettingsWindowTest, HidingTheWindowHidesThePanelAndLaterColoursReachNobody)
{
    QuorvelSettingsView& view = shown();
    click(named<AccentSwatch>(u"Custom Color"_s));
    QColorDialog* panel = CustomColorPanelPresenter::shared().panel();
    ASSERT_NE(panel, nullptr);
    view.hide();
    EXPECT_FALSE(panel->isVisible());
    const SettingsSnapshot before = model().settings();
    panel->setCurrentColor(QColor(0, 0, 255));
    EXPECT_FALSE(view.drafts().usesCustomAccentColor);
    EXPECT_EQ(model().settings(), before);
}

// A plain TEST without the settings fixture, using the shared presenter directly.
TEST(CustomColorPanelPresenterTest, ASecondShowDetachesTheFirstCallback)
{
    CustomColorPanelPresenter& presenter = CustomColorPanelPresenter::shared();
    QList<QColor> first;
    QList<QColor> second;
    // show() does not call the callback; only a colour set on the panel does, and only the latest
    // show's callback receives it.
    presenter.show(Qt::red, [&](const QColor& colour) { first.append(colour); });
    presenter.show(Qt::green, [&](const QColor& colour) { second.append(colour); });
    EXPECT_TRUE(first.isEmpty());
    EXPECT_TRUE(second.isEmpty());
    presenter.panel()->setCurrentColor(QColor(10, 20, 30));
    EXPECT_TRUE(first.isEmpty());
    ASSERT_EQ(second.size(), 1);
    // The delivered colour is converted to RGB spec.
    EXPECT_EQ(second.front().spec(), QColor::Rgb);
    EXPECT_EQ(second.front().rgb(), QColor(10, 20, 30).rgb());
    QColorDialog* panel = presenter.panel();
    // The callbacks capture the local lists by reference, so the presenter is detached and the
    // panel hidden before they go out of scope.
    presenter.detach();
    panel->hide();
}

// Changing the font draft restyles only this window; the model and store keep the old font until
// Save.
TEST_F(SettingsWindowTest, TheFontDraftRestylesOnlyThisWindow)
{
    QuorvelSettingsView& view = shown();
    auto* fonts = view.findChild<QComboBox*>(u"fontPicker"_s);
    ASSERT_NE(fonts, nullptr);
    // Each list item is drawn in its own font; index 3 is Charter.
    EXPECT_EQ(fonts->itemData(3, Qt::FontRole).value<QFont>().family(), InterfaceFontChoice(InterfaceFontChoice::charter).font(13, QFont::Normal).family());
    fonts->setFocus();
    fonts->setCurrentIndex(3);
    // Down from index 3 selects the next item, which the draft reports as Georgia.
    QTest::keyClick(fonts, Qt::Key_Down);
    EXPECT_EQ(view.drafts().interfaceFont, InterfaceFontChoice::georgia);
    // The window title uses 21 px DemiBold and the window body 14 px Normal of the chosen family.
    const QFont expected = InterfaceFontChoice(InterfaceFontChoice::georgia).font(21, QFont::DemiBold);
    QLabel* title = nullptr;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text() == u"Quorvel Settings"_s)
            title = label;
    }
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().family(), expected.family());
    EXPECT_EQ(title->font().pixelSize(), 21);
    EXPECT_EQ(view.font().family(), InterfaceFontChoice(InterfaceFontChoice::georgia).font(14, QFont::Normal).family());
    // Nothing reaches the model or the library before Save.
    EXPECT_EQ(model().settings().interfaceFont, InterfaceFontChoice::avenirNext);
    // Even after pending work settles, the font is not stored.
    settle();
    EXPECT_FALSE(stored().contains(u"interfaceFont"_s));
}

// The next folder panel answer is a very long path; hooks.panelAnswers supplies answers in order.
TEST_F(SettingsWindowTest, ALongLibraryPathIsCutInItsMiddle)
{
    shown(Tab::data);
    // 30 repeats of "folder-name/" add 360 characters between the start and the end that must stay
    // visible.
    hooks.panelAnswers = { u"/very/long/"_s + QString(u"folder-name/"_s).repeated(30) + u"Quorvel Library"_s };
    click(named<QPushButton>(u"Choose Library Folder"_s));
    QCoreApplication::processEvents();
    auto* shown = named<QLabel>(u"Library Folder"_s);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().startsWith(u"/very/long/"_s)) << shown->text().toStdString();
    EXPECT_TRUE(shown->text().endsWith(u"Quorvel Library"_s));
    // The label keeps the start and the end and elides the middle with an ellipsis, without
    // growing taller than 34 px.
    EXPECT_TRUE(shown->text().contains(u"…"_s));
    EXPECT_EQ(shown->height(), 34);
}

// ---- Tabs --------------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, LibrariesTabFollowsTheAudibleState)
{
    // One row per Audible availability state: the action buttons expected, the status text, and
    // whether the library note or the permission note should show.
    struct Row {
        const char* name;
        AudibleAppAvailability availability;
        QStringList buttons;
        QString status;
        bool libraryNote;
    };
    const QUrl app = QUrl::fromLocalFile(path(u"Audible.app"_s));
    const QList<Row> rows {
        { "not installed", AudibleAppAvailability::notInstalled(), { u"Sync"_s, u"Get Audible"_s }, u"Audible not detected"_s, false },
        { "installed without library", AudibleAppAvailability::installed(app, std::nullopt),
            { u"Sync"_s, u"Open Audible"_s, u"Grant Access…"_s, u"Privacy Settings"_s }, u"Audible detected"_s, false },
        { "installed with library", AudibleAppAvailability::installed(app, QUrl::fromLocalFile(path(u"Library"_s))),
            { u"Sync"_s, u"Open Audible"_s }, u"Audible detected"_s, true },
    };
    shown(Tab::libraries);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Availability is a fixture field; the reload makes the model and the tab pick it up.
        availability = row.availability;
        waitForTask(model().reload());
        // Cancel and Save sit in the footer and are removed so only the tab's own buttons are
        // compared, in child order.
        QStringList actions = buttonTexts();
        actions.removeAll(u"Cancel"_s);
        actions.removeAll(u"Save"_s);
        EXPECT_EQ(actions, row.buttons);
        auto* status = window().findChild<QLabel*>(u"audibleStatus"_s);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), row.status);
        bool hasLibraryNote = false;
        bool hasMissingNote = false;
        for (QLabel* label : window().findChildren<QLabel*>()) {
            // Exactly one of the two notes is expected per state.
            hasLibraryNote |= label->text().startsWith(u"macOS may ask before Quorvel reads Audible data."_s);
            hasMissingNote |= label->text().startsWith(u"First sync permission:"_s);
        }
        EXPECT_EQ(hasLibraryNote, row.libraryNote);
        EXPECT_EQ(hasMissingNote, !row.libraryNote);
        if (row.libraryNote)
            saveScreenshot(u"settings-libraries"_s);
    }
}

// The Audible status text and check mark take the draft accent as soon as it changes, before any
// save.
TEST_F(SettingsWindowTest, AudibleStatusColourFollowsTheDraftAccent)
{
    availability = AudibleAppAvailability::installed(QUrl::fromLocalFile(path(u"Audible.app"_s)), std::nullopt);
    QuorvelSettingsView& view = shown();
    // The text and the check mark as painted: the text's colour, and how many opaque pixels
    // of the mark are exactly a colour.
    auto expectStatusIn = [&view](const QColor& colour) {
        auto* status = view.findChild<QLabel*>(u"audibleStatus"_s);
        auto* mark = view.findChild<QLabel*>(u"audibleStatusSymbol"_s);
        ASSERT_NE(status, nullptr);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(status->text(), u"Audible detected"_s);
        EXPECT_TRUE(status->styleSheet().contains(SettingsStyle::css(colour))) << status->styleSheet().toStdString();
        EXPECT_EQ(status->palette().color(QPalette::WindowText).rgb(), colour.rgb());
        const QImage painted = mark->grab().toImage();
        // Counts mark pixels that are exactly the colour; more than 20 shows the mark is painted
        // in it rather than only tinted at its edges.
        int inColour = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x)
                inColour += painted.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
        }
        EXPECT_GT(inColour, 20) << "check mark in " << colour.name().toStdString();
    };

    click(named<AccentSwatch>(u"Cabin"_s));
    view.selectTab(Tab::libraries);
    expectStatusIn(AccentColorChoice(AccentColorChoice::cabin).color());

    // The colour panel stays open over the Libraries tab: the status takes each colour it
    // delivers, before anything is saved, and keeps it through a reload of the model.
    view.selectTab(Tab::appearance);
    // The panel is opened from the Appearance tab and stays open after switching tabs.
    click(named<AccentSwatch>(u"Custom Color"_s));
    QColorDialog* panel = CustomColorPanelPresenter::shared().panel();
    ASSERT_NE(panel, nullptr);
    view.selectTab(Tab::libraries);
    for (const QColor& colour : { QColor(200, 30, 60), QColor(20, 150, 90), QColor(40, 60, 210) }) {
        SCOPED_TRACE(colour.name().toStdString());
        panel->setCurrentColor(colour);
        expectStatusIn(colour);
    }
    // The clock never advanced, so none of the panel colours has been stored.
    EXPECT_FALSE(stored().contains(u"usesCustomAccentColor"_s));
    // A reload of the model does not reset the status to the stored accent; the draft colour
    // stays.
    waitForTask(model().reload());
    expectStatusIn(QColor(40, 60, 210));

    // A swatch chosen, then the panel again, the tab built anew each time it is shown.
    view.selectTab(Tab::appearance);
    click(named<AccentSwatch>(u"Pine"_s));
    view.selectTab(Tab::libraries);
    expectStatusIn(AccentColorChoice(AccentColorChoice::pine).color());
    panel->setCurrentColor(QColor(150, 90, 20));
    expectStatusIn(QColor(150, 90, 20));
    saveScreenshot(u"settings-libraries-custom-accent"_s);
}

// While the model is busy, Sync and Refresh Audio Covers are disabled; Get Audible, Back Up
// Database and Open Logs stay enabled.
TEST_F(SettingsWindowTest, SyncAndCoverRefreshWaitWhileTheModelWorks)
{
    shown(Tab::libraries);
    // The store is held busy, so the add stays at work until it is let go.
    std::promise<void> release;
    // A shared_future can be copied into the job, which blocks the store until the promise is
    // fulfilled.
    std::shared_future<void> released = release.get_future().share();
    store().run([released](LibraryStore&) { released.wait(); });
    QCoro::Task<bool> adding = model().addBook(ManualBookDraft { .title = u"Held"_s, .author = u"A"_s, .shelf = u"read"_s,
        .userRating = 0, .notes = {} });
    // eventually polls until the model reports that it is working.
    ASSERT_TRUE(eventually([&] { return model().isWorking(); }));
    EXPECT_FALSE(named<QPushButton>(u"Sync"_s)->isEnabled());
    EXPECT_TRUE(named<QPushButton>(u"Get Audible"_s)->isEnabled());
    window().selectTab(Tab::data);
    EXPECT_FALSE(named<QPushButton>(u"Refresh Audio Covers"_s)->isEnabled());
    EXPECT_TRUE(named<QPushButton>(u"Back Up Database"_s)->isEnabled());
    EXPECT_TRUE(named<QPushButton>(u"Open Logs"_s)->isEnabled());
    // Released before waiting; otherwise the add could never finish.
    release.set_value();
    EXPECT_TRUE(waitForTask(std::move(adding)));
    EXPECT_TRUE(named<QPushButton>(u"Refresh Audio Covers"_s)->isEnabled());
}

// Steppers stop at their bounds, while typed values are kept as typed, even out of range, for Save
// to judge.
TEST_F(SettingsWindowTest, NumberFieldsStepWithinTheirRangeAndKeepWhatIsTyped)
{
    QuorvelSettingsView& view = shown(Tab::data);
    auto* days = view.findChild<NumberField*>(u"backupInterval"_s);
    auto* files = view.findChild<NumberField*>(u"maximumBackupFiles"_s);
    auto* dayWord = view.findChild<QLabel*>(u"dayWord"_s);
    EXPECT_EQ(dayWord->text(), u"day"_s);
    // The interval starts at its lower bound of 1, so the down arrow is off and the unit reads in
    // the singular.
    EXPECT_FALSE(days->downButton()->isEnabled());
    click(days->upButton());
    EXPECT_EQ(view.drafts().backupInterval, 2);
    EXPECT_EQ(dayWord->text(), u"days"_s);

    days->lineEdit()->selectAll();
    QTest::keyClicks(days->lineEdit(), u"365"_s);
    EXPECT_FALSE(days->upButton()->isEnabled());
    days->lineEdit()->selectAll();
    // A typed 0 is not clamped; the draft and the field both keep it.
    QTest::keyClicks(days->lineEdit(), u"0"_s);
    EXPECT_EQ(view.drafts().backupInterval, 0);
    EXPECT_EQ(days->lineEdit()->text(), u"0"_s);

    files->setValue(200);
    EXPECT_FALSE(files->upButton()->isEnabled());
    click(files->downButton());
    EXPECT_EQ(view.drafts().maximumBackupFiles, 199);
    bool filesWord = false;
    for (QLabel* label : view.findChildren<QLabel*>())
        filesWord |= label->text() == u"files"_s;
    EXPECT_TRUE(filesWord);

    view.selectTab(Tab::publishing);
    auto* minutes = view.findChild<NumberField*>(u"publishInterval"_s);
    // Under this locale the field shows a group separator and also accepts one when typed: "1,234"
    // becomes 1234.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    minutes->setValue(10080);
    EXPECT_EQ(minutes->lineEdit()->text(), u"10,080"_s);
    EXPECT_FALSE(minutes->upButton()->isEnabled());
    minutes->lineEdit()->selectAll();
    QTest::keyClicks(minutes->lineEdit(), u"1,234"_s);
    EXPECT_EQ(view.drafts().publishInterval, 1234);
    QLocale::setDefault(QLocale::c());

    // A typed 0 reaches Save, which refuses it.
    minutes->lineEdit()->selectAll();
    QTest::keyClicks(minutes->lineEdit(), u"0"_s);
    // Save refuses the typed 0 and leaves the window open.
    click(view.findChild<QPushButton*>(u"save"_s));
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Invalid Publishing Interval"_s);
    EXPECT_TRUE(view.isVisible());
}

// Folder rows fill from the folder panel; a cancelled panel, answered by nullopt, keeps the
// current text.
TEST_F(SettingsWindowTest, FolderChoosersUseThePanelsAndACancelKeepsTheText)
{
    QuorvelSettingsView& view = shown(Tab::publishing);
    auto* folder = view.findChild<QLineEdit*>(u"localPublishPath"_s);
    auto* clear = view.findChild<QPushButton*>(u"clearLocalPublishPath"_s);
    // The clear button shows only while the field holds text; a single space is enough.
    EXPECT_FALSE(clear->isVisibleTo(&view));
    QTest::keyClicks(folder, u" "_s);
    EXPECT_TRUE(clear->isVisibleTo(&view));
    click(clear);
    EXPECT_FALSE(clear->isVisibleTo(&view));
    EXPECT_TRUE(folder->text().isEmpty());

    hooks.panelAnswers = { u"/chosen/site"_s, std::nullopt };
    click(named<QPushButton>(u"Choose Local Publishing Folder"_s));
    EXPECT_EQ(folder->text(), u"/chosen/site"_s);
    EXPECT_EQ(view.drafts().localPublishPath, u"/chosen/site"_s);
    click(named<QPushButton>(u"Choose Local Publishing Folder"_s));
    EXPECT_EQ(view.drafts().localPublishPath, u"/chosen/site"_s);
    // hooks.panels records every panel opened, including cancelled ones.
    ASSERT_EQ(hooks.panels.size(), 2);
    EXPECT_EQ(hooks.panels[0].title, u"Choose the local reading website folder"_s);

    view.selectTab(Tab::data);
    // Panels here are numbered 2 and 3 for backup, the second cancelled, and 4 for the library; 0
    // and 1 were the publishing ones.
    hooks.panelAnswers = { u"/chosen/backups"_s, std::nullopt, u"/chosen/library"_s };
    click(named<QPushButton>(u"Choose Backup Folder"_s));
    click(named<QPushButton>(u"Choose Backup Folder"_s));
    EXPECT_EQ(view.drafts().backupPath, u"/chosen/backups"_s);
    EXPECT_EQ(view.findChild<QLineEdit*>(u"backupPath"_s)->text(), u"/chosen/backups"_s);
    click(named<QPushButton>(u"Choose Library Folder"_s));
    EXPECT_EQ(view.drafts().databaseFolderPath, u"/chosen/library"_s);
    // The default button sets the cleaned support directory directly, without opening a panel.
    click(named<QPushButton>(u"Default Library Folder"_s));
    EXPECT_EQ(view.drafts().databaseFolderPath, QDir::cleanPath(AppDirectories::supportDirectory()));
    EXPECT_EQ(hooks.panels[3].title, u"Choose the Quorvel backup folder"_s);
    EXPECT_EQ(hooks.panels[4].title, u"Choose the Quorvel library folder"_s);
}

// whileFolderPanelOpen runs while the panel is up, so the reload rebuilds the tab under the
// waiting panel.
TEST_F(SettingsWindowTest, AReloadWhileTheFolderPanelIsOpenLeavesTheRowItFills)
{
    QuorvelSettingsView& view = shown(Tab::publishing);
    hooks.panelAnswers = { u"/chosen/site"_s };
    // The published page changes while the panel waits, so the tab follows the model under it.
    whileFolderPanelOpen = [this] {
        storeSetting(u"netlifySiteURL"_s, u"https://reading.example.org"_s);
        waitForTask(model().reload());
    };
    click(named<QPushButton>(u"Choose Local Publishing Folder"_s));
    whileFolderPanelOpen = nullptr;
    // The answer still reaches the draft and the rebuilt row, with the clear button and the new
    // site link both present.
    EXPECT_EQ(view.drafts().localPublishPath, u"/chosen/site"_s);
    EXPECT_EQ(view.findChild<QLineEdit*>(u"localPublishPath"_s)->text(), u"/chosen/site"_s);
    EXPECT_TRUE(named<QPushButton>(u"Clear Local Publishing Folder"_s) != nullptr);
    EXPECT_TRUE(named<QPushButton>(u"https://reading.example.org"_s) != nullptr);
}

// A reload that rebuilds a tab keeps focus in the field being typed in, and keeps its caret.
TEST_F(SettingsWindowTest, AReloadLeavesTheFieldBeingTypedInAsItIs)
{
    struct Row {
        Tab tab;
        QString field;
        QString secret;
        QString secretField;
        QString savedPlaceholder;
    };
    QuorvelSettingsView& view = shown();
    view.activateWindow();
    // The window must be active for focusWidget() to report the focused field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, faultDeadlineMs));
    for (const Row& row : { Row { Tab::goodreads, u"goodreadsUserID"_s, u"goodreadsRssKey"_s, u"goodreadsKey"_s,
                                u"Saved; enter a new key to replace it"_s },
             Row { Tab::publishing, u"localPublishPath"_s, u"netlifyToken"_s, u"netlifyToken"_s,
                 u"Saved; enter a new token to replace it"_s } }) {
        SCOPED_TRACE(row.field.toStdString());
        view.selectTab(row.tab);
        auto* field = view.findChild<QLineEdit*>(row.field);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClicks(field, u"abcdef"_s);
        // Six characters typed, four steps left: the caret sits at 2.
        for (int step = 0; step < 4; ++step)
            QTest::keyClick(field, Qt::Key_Left);

        // Storing a secret makes the reload change that tab's placeholder while the other field is
        // being edited.
        storeSetting(row.secret, u"saved-secret"_s);
        waitForTask(model().reload());
        // The saved secret shows in its placeholder, and typing goes on where the caret was.
        EXPECT_EQ(view.findChild<QLineEdit*>(row.secretField)->placeholderText(), row.savedPlaceholder);
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), row.field);
        EXPECT_EQ(focused->cursorPosition(), 2);
        QTest::keyClicks(focused, u"X"_s);
        // Typing resumes at position 2, so "abcdef" becomes "abXcdef".
        EXPECT_EQ(focused->text(), u"abXcdef"_s);
    }
}

// Each help link opens the help page at its own section; the page without its fragment equals
// helpPage(QString()).
TEST_F(SettingsWindowTest, HelpLinksOpenTheHelpPageSections)
{
    QuorvelSettingsView& view = shown(Tab::goodreads);
    click(named<QPushButton>(u"How to obtain the RSS key"_s));
    view.selectTab(Tab::publishing);
    click(named<QPushButton>(u"Netlify setup and token instructions"_s));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].fragment(), u"rss-setup"_s);
    EXPECT_EQ(opened[1].fragment(), u"netlify-setup"_s);
    EXPECT_EQ(opened[1].adjusted(QUrl::RemoveFragment), QuorvelSettingsView::helpPage(QString()).adjusted(QUrl::RemoveFragment));
}

// Only the web address becomes a clickable QPushButton under the "publishedPage" name. Other
// schemes, plain text and an empty value give a "Not connected" label instead.
TEST_F(SettingsWindowTest, PublishedPageIsALinkOnlyForAWebAddress)
{
    struct Row {
        QString stored;
        bool link;
    };
    shown(Tab::publishing);
    for (const Row& row : { Row { u"https://reading.example.org"_s, true }, Row { u"javascript:alert(1)"_s, false },
             Row { u"file:///etc/passwd"_s, false }, Row { u"not an address"_s, false }, Row { QString(), false } }) {
        SCOPED_TRACE(row.stored.toStdString());
        storeSetting(u"netlifySiteURL"_s, row.stored);
        // Each reload can swap the widget kind, so it is looked up again in every pass.
        waitForTask(model().reload());
        QWidget* page = window().findChild<QWidget*>(u"publishedPage"_s);
        ASSERT_NE(page, nullptr);
        if (row.link) {
            auto* link = qobject_cast<QPushButton*>(page);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->text(), row.stored);
        } else {
            auto* label = qobject_cast<QLabel*>(page);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), u"Not connected"_s);
        }
    }
}

// Open Logs creates an empty log file in the support folder when none exists, then hands its file
// URL to the opener.
TEST_F(SettingsWindowTest, OpenLogsMakesAnEmptyLogInTheSupportFolder)
{
    shown(Tab::data);
    const QString log = AppDirectories::supportDirectory() + u"/quorvel.log"_s;
    QFile::remove(log);
    click(named<QPushButton>(u"Open Logs"_s));
    EXPECT_TRUE(QFileInfo(log).isFile());
    EXPECT_EQ(QFileInfo(log).size(), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(log));
}

// Back Up Database uses the folder typed in the draft, with "~" expanded, without any Save.
TEST_F(SettingsWindowTest, BackUpDatabaseUsesTheTypedFolder)
{
    QuorvelSettingsView& view = shown(Tab::data);
    QLineEdit* folder = view.findChild<QLineEdit*>(u"backupPath"_s);
    folder->selectAll();
    QTest::keyClicks(folder, u"~/Typed Backups"_s);
    click(named<QPushButton>(u"Back Up Database"_s));
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Quorvel Database Backed Up"_s);
    EXPECT_FALSE(QDir(QDir::homePath() + u"/Typed Backups"_s).isEmpty());

    // The notice is cleared so the next eventually waits for the second backup's own notice.
    model().setNotice(std::nullopt);
    folder->selectAll();
    // With the folder emptied, the backup fails and the notice asks for an absolute folder.
    QTest::keyClick(folder, Qt::Key_Backspace);
    EXPECT_TRUE(view.drafts().backupPath.isEmpty());
    click(named<QPushButton>(u"Back Up Database"_s));
    ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice()->title, u"Backup Failed"_s);
    EXPECT_TRUE(model().notice()->message.contains(u"Choose an absolute folder for the Quorvel backup."_s));
}

// ---- Keyboard, names, screenshots --------------------------------------------------------------

TEST_F(SettingsWindowTest, EveryControlIsNamedAndReachedByTab)
{
    // For every tab, each visible enabled button, text field and pop-up list must have an
    // accessible name, and each that takes Tab focus must be reachable through the focus chain.
    QuorvelSettingsView& view = shown();
    view.activateWindow();
    for (Tab tab : { Tab::appearance, Tab::libraries, Tab::goodreads, Tab::publishing, Tab::data }) {
        view.selectTab(tab);
        SCOPED_TRACE(int(tab));
        QSet<QWidget*> interactive;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
                || qobject_cast<QComboBox*>(widget);
            if (!control || !widget->isVisibleTo(&view) || !widget->isEnabled())
                continue;
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className() << " "
                                                            << qPrintable(widget->objectName());
            if (widget->focusPolicy() & Qt::TabFocus)
                interactive.insert(widget);
        }
        QSet<QWidget*> reached;
        QWidget* start = view.findChild<QPushButton*>(u"save"_s);
        start->setFocus();
        QWidget* current = start;
        // The focus chain is followed from Save until it returns; 200 steps cap a chain that never
        // comes back.
        for (int step = 0; step < 200; ++step) {
            current = current->nextInFocusChain();
            if (current == start)
                break;
            if (current->isVisibleTo(&view) && current->isEnabled() && (current->focusPolicy() & Qt::TabFocus))
                reached.insert(current);
        }
        // The walk stops on returning to Save, so Save is added by hand.
        reached.insert(start);
        for (QWidget* widget : interactive)
            EXPECT_TRUE(reached.contains(widget)) << qPrintable(widget->accessibleName());
        // Real Tab presses move through the same chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), start);
    }
}

// Escape in a field hides the window without saving; Return in a field saves and closes.
TEST_F(SettingsWindowTest, ReturnSavesAndEscapeCancels)
{
    QuorvelSettingsView& view = shown(Tab::goodreads);
    QLineEdit* user = view.findChild<QLineEdit*>(u"goodreadsUserID"_s);
    user->setFocus();
    QTest::keyClicks(user, u"cancelled"_s);
    QTest::keyClick(user, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    settle();
    // Passes when the key is absent or holds anything other than the cancelled text.
    EXPECT_FALSE(stored().contains(u"goodreadsUserId"_s) && stored().value(u"goodreadsUserId"_s) == u"cancelled"_s);

    view.show();
    user = view.findChild<QLineEdit*>(u"goodreadsUserID"_s);
    user->setFocus();
    QTest::keyClicks(user, u"saved"_s);
    QTest::keyClick(user, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !view.isVisible(); }));
    EXPECT_EQ(stored().value(u"goodreadsUserId"_s), u"saved"_s);
    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));
}

// Return by the dialog rule: a focused button (push button, tab segment, swatch, link, stepper
// arrow) takes it and is pressed; a text field, a check box or a closed pop-up list leaves it to
// Save. Each case starts with a typed Goodreads User ID draft.
enum class ReturnEffect { none, backup, tab, accent, link, step };

struct SettingsReturn {
    const char* name;
    Tab tab;
    const char* control; // its accessible or object name
    const char* type; // its class
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // saves: the typed User ID must be stored and the window closed with a toast. closes: whether
    // the window hides when nothing is saved. effect: the extra outcome checked for a pressed
    // control.
    bool saves;
    bool closes;
    ReturnEffect effect;
};

// Lets gtest print a row by its name in failure output.
void PrintTo(const SettingsReturn& sample, std::ostream* out)
{
    *out << sample.name;
}

class SettingsReturnKey : public SettingsWindowTest, public ::testing::WithParamInterface<SettingsReturn> { };

TEST_P(SettingsReturnKey, PressesTheFocusedButtonOrSaves)
{
    const SettingsReturn& sample = GetParam();
    const QString typed = u"typed-draft"_s;
    QuorvelSettingsView& view = shown(Tab::goodreads);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, faultDeadlineMs));
    QLineEdit* user = view.findChild<QLineEdit*>(u"goodreadsUserID"_s);
    user->setFocus(Qt::TabFocusReason);
    // Keys go to the window handle, so they reach whichever widget has focus, as real typing does.
    // toLatin1 limits the text to Latin-1 characters.
    const auto typeText = [&view](const QString& text) {
        for (const QChar character : text)
            QTest::keyClick(view.windowHandle(), character.toLatin1());
    };
    typeText(typed);
    ASSERT_EQ(view.drafts().goodreadsUserID, typed);
    // The backup case also types a folder so that the pressed Back Up button has an absolute
    // target.
    if (sample.effect == ReturnEffect::backup) {
        view.selectTab(Tab::data);
        QLineEdit* folder = view.findChild<QLineEdit*>(u"backupPath"_s);
        folder->setFocus(Qt::TabFocusReason);
        folder->selectAll();
        typeText(u"~/Typed Backups"_s);
    }
    view.selectTab(sample.tab);
    settle();
    // Taken after settle so only what the key press causes shows up in the comparison.
    const QMap<QString, QString> before = stored();
    const AccentColorChoice accent = view.drafts().accentColor;
    const qint64 files = view.drafts().maximumBackupFiles;

    QWidget* control = nullptr;
    // Matches by accessible or object name and by class name; the last visible match is kept.
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        const QString name = QString::fromLatin1(sample.control);
        if ((widget->accessibleName() == name || widget->objectName() == name) && widget->inherits(sample.type)
            && widget->isVisibleTo(&view))
            control = widget;
    }
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::TabFocusReason);
    // Fails early if the control cannot take focus, since the key press below would otherwise land
    // elsewhere.
    ASSERT_EQ(QApplication::focusWidget(), control);
    QTest::keyClick(view.windowHandle(), sample.key, sample.modifiers);

    // A Return that saves must store the typed draft, close the window and show the toast.
    if (sample.saves) {
        ASSERT_TRUE(eventually([&] { return stored().value(u"goodreadsUserId"_s) == typed; }));
        ASSERT_TRUE(eventually([&] { return !view.isVisible(); }));
        EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));
        return;
    }
    EXPECT_EQ(view.isVisible(), !sample.closes);
    switch (sample.effect) {
    case ReturnEffect::none:
        break;
    case ReturnEffect::backup:
        ASSERT_TRUE(eventually([&] { return model().notice().has_value(); }));
        EXPECT_EQ(model().notice()->title, u"Quorvel Database Backed Up"_s);
        EXPECT_FALSE(QDir(QDir::homePath() + u"/Typed Backups"_s).isEmpty());
        break;
    case ReturnEffect::tab:
        EXPECT_EQ(view.selectedTab(), Tab::data);
        EXPECT_NE(view.findChild<QLineEdit*>(u"backupPath"_s), nullptr);
        break;
    case ReturnEffect::accent:
        // The accent draft started as fjord, and the pressed swatch switched it to pine.
        EXPECT_EQ(accent.rawValue(), u"fjord"_s);
        EXPECT_EQ(view.drafts().accentColor.rawValue(), u"pine"_s);
        break;
    case ReturnEffect::link:
        EXPECT_EQ(opened, QList<QUrl> { QuorvelSettingsView::helpPage(u"goodreads-setup"_s) });
        break;
    case ReturnEffect::step:
        // One press of the arrow adds exactly one file.
        EXPECT_EQ(view.drafts().maximumBackupFiles, files + 1);
        break;
    }
    settle();
    EXPECT_NE(stored().value(u"goodreadsUserId"_s), typed);
    // The backup case is left out of the whole-map comparison; every other non-saving case must
    // leave every stored setting as it was.
    if (sample.effect != ReturnEffect::backup) {
        EXPECT_EQ(stored(), before);
    }
    EXPECT_FALSE(model().toastMessage().has_value());
}

// Focused push buttons, tab segments, swatches, links and stepper arrows take Return or keypad
// Enter and are pressed; Cancel closes without saving. A text field, a check box, a closed pop-up
// list and Save itself leave the key to Save.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsReturnKey,
    ::testing::Values(SettingsReturn { "CancelReturn", Tab::goodreads, "cancel", "QPushButton", Qt::Key_Return, {},
                          false, true, ReturnEffect::none },
        SettingsReturn { "CancelKeypadEnter", Tab::data, "cancel", "QPushButton", Qt::Key_Enter, Qt::KeypadModifier,
            false, true, ReturnEffect::none },
        SettingsReturn { "BackUpDatabaseReturn", Tab::data, "Back Up Database", "QPushButton", Qt::Key_Return, {},
            false, false, ReturnEffect::backup },
        SettingsReturn { "TabSegmentReturn", Tab::goodreads, "Data", "QPushButton", Qt::Key_Return, {}, false, false,
            ReturnEffect::tab },
        SettingsReturn { "SwatchEnter", Tab::appearance, "Pine", "AccentSwatch", Qt::Key_Enter, Qt::KeypadModifier,
            false, false, ReturnEffect::accent },
        SettingsReturn { "LinkReturn", Tab::goodreads, "How to find your Goodreads User ID", "QPushButton",
            Qt::Key_Return, {}, false, false, ReturnEffect::link },
        SettingsReturn { "StepperArrowReturn", Tab::data, "Increase Files", "QToolButton", Qt::Key_Return, {}, false,
            false, ReturnEffect::step },
        SettingsReturn { "TextFieldReturn", Tab::goodreads, "goodreadsUserID", "QLineEdit", Qt::Key_Return, {}, true,
            true, ReturnEffect::none },
        SettingsReturn { "TextFieldKeypadEnter", Tab::data, "backupPath", "QLineEdit", Qt::Key_Enter,
            Qt::KeypadModifier, true, true, ReturnEffect::none },
        SettingsReturn { "CheckBoxReturn", Tab::publishing, "Publish automatically while Quorvel is open", "QCheckBox",
            Qt::Key_Return, {}, true, true, ReturnEffect::none },
        SettingsReturn { "PopUpListReturn", Tab::appearance, "App Font", "QComboBox", Qt::Key_Return, {}, true, true,
            ReturnEffect::none },
        SettingsReturn {
            "SaveReturn", Tab::appearance, "save", "QPushButton", Qt::Key_Return, {}, true, true, ReturnEffect::none }),
    [](const ::testing::TestParamInfo<SettingsReturn>& info) { return std::string(info.param.name); });

// Stores a publish time, a site address and a local folder so every tab is shown with content,
// then checks layout on each tab before its screenshot.
TEST_F(SettingsWindowTest, ScreenshotsOfEveryTab)
{
    storeSetting(u"publishLastRun"_s, u"2026-03-04T17:06:00Z"_s);
    storeSetting(u"netlifySiteURL"_s, u"https://reading.example.org"_s);
    storeSetting(u"localPublishPath"_s, u"/home/reader/Sites/reading"_s);
    waitForTask(model().reload());
    QuorvelSettingsView& view = shown();
    const QList<QPair<Tab, QString>> tabs { { Tab::appearance, u"appearance"_s }, { Tab::libraries, u"libraries"_s },
        { Tab::goodreads, u"goodreads"_s }, { Tab::publishing, u"publishing"_s }, { Tab::data, u"data"_s } };
    for (const auto& [tab, name] : tabs) {
        view.selectTab(tab);
        QCoreApplication::processEvents();
        // Nothing of the card runs under the footer.
        auto* card = view.findChild<SettingsSection*>();
        ASSERT_NE(card, nullptr);
        // The card's bottom edge in window coordinates.
        const int cardBottom = card->mapTo(&view, QPoint(0, card->height())).y();
        // The card must end at least 15 px above the top of the Save button.
        const int footerTop = view.findChild<QPushButton*>(u"save"_s)->mapTo(&view, QPoint(0, 0)).y() - 15;
        EXPECT_LE(cardBottom, footerTop) << name.toStdString();
        // Row titles wrap in their column instead of being cut.
        for (QLabel* title : card->findChildren<QLabel*>(u"fieldTitle"_s))
            EXPECT_TRUE(title->wordWrap() ? title->height() >= title->heightForWidth(title->width())
                                          : title->sizeHint().width() <= title->width())
                << title->text().toStdString();
        // One image per tab, named after it.
        saveScreenshot(u"settings-"_s + name);
    }
}

}
