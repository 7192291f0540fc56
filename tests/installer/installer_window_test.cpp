/*
 * Drives InstallerWindowController as a real shown widget. It checks each stage's texts, buttons,
 * spinner, trash box and layout. It also checks behaviour when the carried copy is missing, the
 * Return key, Try Again, and how Cancel or closing ends the event loop. The fixture builds an
 * installer bundle in the test's Downloads folder and puts a signed application bundle under its
 * resources. setStage writes the stage and calls render directly, so a stage can be inspected
 * without running an install. Each stage is saved as a screenshot into QUORVEL_TEST_OUTPUT.
 */
#include "installer_fixture.h"

#include "installer_symbols.h"
#include "installer_window_controller.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Stage = InstallerWindowController::Stage;

class InstallerWindowTest : public InstallerTest {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        bundle = path(QStringLiteral("home/Downloads/Install Quorvel.app"));
        // The installer bundle is made with nothing carried, and the application bundle is then
        // written straight into its resources folder.
        makeInstallerBundle(bundle, "installer", QString());
        makeAppBundle(bundle + QStringLiteral("/resources/Quorvel.app"), "new executable");
    }
    std::unique_ptr<InstallerWindowController> makeWindow(const QString& running)
    {
        InstallerEnvironment env = environment();
        // The controller reads its carried copy from this bundle's resources folder.
        env.runningBundle = running;
        auto window = std::make_unique<InstallerWindowController>(env);
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return the window from this
        // helper.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), faultDeadlineMs));
        return window;
    }
    static void setStage(InstallerWindowController& window, Stage stage)
    {
        // Bypasses the install flow: only the stage changes, and render shows it.
        window.stage = std::move(stage);
        window.render();
    }
    // Queues `action` to run once the event loop starts, then runs that loop. It returns true only
    // if something ends the loop with status 0. The safety timer ends it with 99 after five
    // seconds, so a window that never quits fails the check instead of hanging the test.
    static bool endsTheProgram(const std::function<void()>& action)
    {
        QTimer::singleShot(0, action);
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(5000);
        return QCoreApplication::exec() == 0;
    }
    static void screenshot(QWidget& window, const QString& name)
    {
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
        // Files are named installer-<name>.png, for example installer-ready.png.
        window.grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/installer-%1.png").arg(name));
    }

    QString bundle;
};

TEST_F(InstallerWindowTest, EachStageShowsItsTextsButtonsSpinnerAndBox)
{
    struct Case {
        const char* name;
        Stage stage;
        QString title, message, secondary, primary;
        bool secondaryShown, primaryEnabled, spinning, boxShown;
        QString imageDescription;
    };
    // The fields in order are the name, stage, title, message, secondary and primary button texts,
    // then the secondary-shown, primary-enabled, spinning and box-shown flags, and then the
    // image's accessible description. Only Installing hides Cancel, disables the primary button
    // and spins. Only Complete shows the trash box. Failed shows the stage's own message.
    const std::vector<Case> cases = {
        {"ready", {Stage::Ready, {}}, "Welcome to Quorvel", "Install your private reading library in the Applications folder.",
            "Cancel", "Install", true, true, false, false, ""},
        {"installing", {Stage::Installing, {}}, "Installing Quorvel",
            "Checking the app and safely replacing the previous version\u2026", "", "Installing\u2026", false, false, true, false, ""},
        {"complete", {Stage::Complete, {}}, "Quorvel is ready", "The newest version is installed in Applications.", "Done",
            "Open Quorvel", true, true, false, true, "Installation complete"},
        {"failed", {Stage::Failed, InstallerTexts::copyFailed}, "Installation couldn\u2019t finish", InstallerTexts::copyFailed,
            "Cancel", "Try Again", true, true, false, false, "Installation failed"},
    };
    auto window = makeWindow(bundle);
    EXPECT_EQ(window->size(), QSize(650, 520));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Install Quorvel"));
    EXPECT_EQ(window->pathLabel->text(), destination());
    EXPECT_EQ(window->locationLabel->text(), QStringLiteral("Applications"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStage(*window, c.stage);
        EXPECT_EQ(window->titleLabel->text(), c.title);
        EXPECT_EQ(window->messageLabel->text(), c.message);
        EXPECT_EQ(window->secondaryButton->isVisible(), c.secondaryShown);
        // A hidden button's text is not checked.
        if (c.secondaryShown) {
            EXPECT_EQ(window->secondaryButton->text(), c.secondary);
        }
        EXPECT_EQ(window->primaryButton->text(), c.primary);
        EXPECT_EQ(window->primaryButton->isEnabled(), c.primaryEnabled);
        EXPECT_EQ(window->progress->isAnimating(), c.spinning);
        // The spinner is shown only while it animates.
        EXPECT_EQ(window->progress->isVisible(), c.spinning);
        EXPECT_EQ(window->trashCheckbox->isVisible(), c.boxShown);
        EXPECT_FALSE(window->statusImage->pixmap().isNull());
        EXPECT_EQ(window->statusImage->accessibleDescription(), c.imageDescription);

        // Placement: the fixed insets, nothing clipped or overlapping the buttons.
        EXPECT_EQ(window->statusImage->geometry(), QRect(269, 45, 112, 112));
        // The title has a 42 px inset on each side: 650 - 2 × 42 = 566 wide. The image geometry
        // just above is centred: (650 - 112) / 2 = 269.
        EXPECT_EQ(window->titleLabel->geometry().left(), 42);
        EXPECT_EQ(window->titleLabel->width(), 650 - 84);
        EXPECT_EQ(window->messageLabel->geometry().left(), 70);
        // geometry().bottom() is inclusive, so bottom() + 1 is the first row below the message.
        // The card sits 38 px below that, with an 84 px inset on each side: 650 - 168 = 482 wide.
        EXPECT_EQ(window->locationCard->geometry(), QRect(84, window->messageLabel->geometry().bottom() + 1 + 38, 482, 68));
        // The buttons end 30 px above the bottom edge: 520 - 30 = 490 is their first row past the
        // end.
        EXPECT_EQ(window->primaryButton->geometry().bottom() + 1, 520 - 30);
        EXPECT_GE(window->primaryButton->width(), 112);
        EXPECT_GE(window->secondaryButton->width(), 92);
        const int buttonsTop = window->primaryButton->geometry().top();
        EXPECT_LT(window->noteLabel->geometry().bottom(), buttonsTop);
        if (c.boxShown) {
            EXPECT_LT(window->trashCheckbox->geometry().bottom(), buttonsTop);
        }
        // Every visible descendant, mapped into window coordinates, must lie entirely inside the
        // window, so nothing is clipped.
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (child->isVisible()) {
                EXPECT_TRUE(window->rect().contains(QRect(child->mapTo(window.get(), QPoint(0, 0)), child->size())))
                    << child->metaObject()->className();
            }
        }
        // Each control needs an accessible name and must be reachable with Tab.
        for (QWidget* control : {static_cast<QWidget*>(window->primaryButton), static_cast<QWidget*>(window->secondaryButton),
                 static_cast<QWidget*>(window->trashCheckbox)}) {
            EXPECT_FALSE(control->accessibleName().isEmpty());
            EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
        }
        screenshot(*window, QString::fromLatin1(c.name));
    }

    // A trash failure replaces the complete stage's message.
    window->trashFailureMessage = QStringLiteral("Quorvel is installed, but macOS could not prepare it to open.");
    // Rendering Complete again picks up trashFailureMessage.
    setStage(*window, {Stage::Complete, {}});
    EXPECT_EQ(window->messageLabel->text(), *window->trashFailureMessage);
}

TEST_F(InstallerWindowTest, WithoutItsCarriedCopyInstallStaysDisabled)
{
    // Removes only the carried Quorvel.app. The resources folder stays.
    QDir(bundle + QStringLiteral("/resources/Quorvel.app")).removeRecursively();
    auto window = makeWindow(bundle);
    EXPECT_FALSE(window->primaryButton->isEnabled());
    EXPECT_FALSE(window->statusImage->pixmap().isNull()) << "the workspace still has an icon for the path";
    // Return must not start an install while the primary button is disabled. The short wait gives
    // any queued reaction time to run.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(window->stage.kind, Stage::Ready);
    // A direct call skips the disabled button, and the controller itself still refuses, with a
    // Failed stage.
    window->beginInstall();
    EXPECT_EQ(window->stage.kind, Stage::Failed);
    EXPECT_EQ(window->messageLabel->text(), QStringLiteral("The installer\u2019s copy of Quorvel is missing."));

    // With the whole resources folder gone, a fresh window shows no status image at all.
    QDir(bundle + QStringLiteral("/resources")).removeRecursively();
    auto bare = makeWindow(bundle);
    EXPECT_TRUE(bare->statusImage->pixmap().isNull()) << "no resources folder, no image";
    EXPECT_FALSE(bare->primaryButton->isEnabled());
}

TEST_F(InstallerWindowTest, ReturnInstallsAndIsIgnoredWhileInstalling)
{
    // Installing scans the process list, so this test serialises with the other tests that do the
    // same.
    lockProcessScan();
    auto window = makeWindow(bundle);
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Return is delivered through events, so the test waits for the stage to leave Ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->stage.kind != Stage::Ready; }, faultDeadlineMs));
    EXPECT_EQ(window->stage.kind, Stage::Installing);
    EXPECT_TRUE(window->progress->isAnimating());
    window->primaryAction(); // does nothing while installing
    // A second Return while installing must not start another install.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->stage.kind != Stage::Installing; }, faultDeadlineMs));
    EXPECT_EQ(window->stage.kind, Stage::Complete) << window->stage.message.toStdString();
    screenshot(*window, QStringLiteral("installed"));

    // Try Again after a failure shows the application icon and the installing texts again.
    setStage(*window, {Stage::Failed, InstallerTexts::couldNotClose});
    // In the Failed stage the primary button is Try Again, and clicking it restarts the install at
    // once.
    window->primaryButton->click();
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Installing Quorvel"));
    EXPECT_TRUE(window->progress->isAnimating());
    EXPECT_EQ(window->statusImage->accessibleDescription(), QString());
    // Waits for the restarted install to end before the test returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->stage.kind != Stage::Installing; }, faultDeadlineMs));
}

TEST_F(InstallerWindowTest, CancelAndClosingEndTheProgram)
{
    auto window = makeWindow(bundle);
    // Cancel in the ready and failed stages must quit with status 0.
    EXPECT_TRUE(endsTheProgram([&] { window->secondaryButton->click(); })) << "Cancel in ready";
    setStage(*window, {Stage::Failed, InstallerTexts::copyFailed});
    EXPECT_TRUE(endsTheProgram([&] { window->secondaryButton->click(); })) << "Cancel in failed";
    // The first window is destroyed before each stage gets a fresh window.
    window.reset();

    // Closing the window must end the program in every stage, including while an install is shown
    // as running.
    for (const Stage::Kind kind : {Stage::Ready, Stage::Installing, Stage::Complete, Stage::Failed}) {
        SCOPED_TRACE(int(kind));
        auto closing = makeWindow(bundle);
        setStage(*closing, {kind, QStringLiteral("failure")});
        EXPECT_TRUE(endsTheProgram([&] { closing->close(); }));
        EXPECT_FALSE(closing->isVisible());
        // Each window is destroyed before the next one is made.
        closing.reset();
    }
}
