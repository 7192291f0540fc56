#include "quorvel_application.h"

#include "artwork_image_cache.h"
#include "detail_modal_overlay.h"
#include "focus_placement.h"
#include "input_guard.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "ordinary_window_size.h"
#include "plain_message_box.h"
#include "quorvel_app_delegate.h"
#include "single_instance.h"
#include "quorvel_commands.h"
#include "root_view.h"
#include "quorvel_help_view.h"
#include "quorvel_settings_view.h"
#include "startup_trace.h"
#include "x11_activation.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// Windows of this kind hide when closed, so the process can show them again.
void keepOnClose(QWidget& window)
{
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.setAttribute(Qt::WA_QuitOnClose, true);
}

// Fits a window to the screen's available area once the window manager has framed it, at its
// first placement in the ordinary state: shrunk with its frame, never below its minimum, and
// moved onto the area where the frame lies partly outside it. Its frame is unknown until then.
// Maximised, it waits until it is first made ordinary again, since it comes back at the size it
// opened with. Once it sits fitted, it is left to the user. Without a window manager nothing
// frames it, and the size it opens with alone bounds it.
class FitWithFrame final : public QObject {
public:
    explicit FitWithFrame(QWidget& window)
        : QObject(&window)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only what the window system reports: the window manager may take a window out of the
        // maximised state in steps, its new frame known only after the first.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && event->spontaneous()) {
            auto* window = static_cast<QWidget*>(watched);
            const QSize frame = window->frameGeometry().size() - window->size();
            const bool ordinary
                = !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
            // A window manager that keeps it elsewhere is not asked again and again.
            if ((frame.width() > 0 || frame.height() > 0) && ordinary && window->screen() && window->windowHandle()
                && (!fit(*window, frame) || ++m_asked == maximumAsks)) {
                window->removeEventFilter(this);
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int maximumAsks = 3;

    // Asks the window manager for the fitted place and size; false when the window has them.
    // The answer comes back as the window system's move or resize.
    static bool fit(QWidget& window, QSize frame)
    {
        const QRect available = window.screen()->availableGeometry();
        const QSize size = window.size().boundedTo(available.size() - frame).expandedTo(window.minimumSize());
        QRect placed(window.frameGeometry().topLeft(), size + frame);
        // Its top left corner stays on the area when the window is larger.
        placed.moveRight(std::min(placed.right(), available.right()));
        placed.moveBottom(std::min(placed.bottom(), available.bottom()));
        placed.moveLeft(std::max(placed.left(), available.left()));
        placed.moveTop(std::max(placed.top(), available.top()));
        if (size == window.size() && placed.topLeft() == window.frameGeometry().topLeft())
            return false;
        const QPoint inFrame = window.geometry().topLeft() - window.frameGeometry().topLeft();
        window.windowHandle()->setGeometry(QRect(placed.topLeft() + inFrame, size));
        return true;
    }

    int m_asked = 0;
};

}

QuorvelApplication::QuorvelApplication(std::unique_ptr<LibraryStore> store, AppModel::Environment environment, QObject* parent)
    : QObject(parent)
    , m_store(std::make_unique<LibraryStoreActor>(std::move(store)))
    , m_delegate(new QuorvelAppDelegate(this))
{
    fillDesktopHooks(environment, [self = QPointer<QuorvelApplication>(this)]() -> QWidget* {
        return self ? self->m_main.data() : nullptr;
    });
    m_openURL = environment.openURL;
    m_model = std::make_unique<AppModel>(*m_store, std::move(environment));
    StartupTrace::stage("model");
    m_delegate->install();
    connect(m_delegate, &QuorvelAppDelegate::quitStarted, this, &QuorvelApplication::keepMainWindowSize);
    // Modal dialogs are watched as they show, to give the activation back when they close.
    QCoreApplication::instance()->installEventFilter(this);
    // Clicks and held keys begun on one screen act on nothing of the next.
    InputGuard::install();

    m_main = new QMainWindow;
    m_main->setObjectName(QStringLiteral("main"));
    m_main->setWindowTitle(QStringLiteral("Quorvel"));
    m_main->setMinimumSize(minimumMainWindowSize);
    restoreMainWindowSize();
    keepOnClose(*m_main);
    m_root = new RootView(*m_model, [this] { openSettings(); }, m_main);
    m_main->setCentralWidget(m_root);
    connect(m_root, &RootView::libraryFramePainted, this, [] { StartupTrace::stage("paint"); });
    if (const QString screenshot = qEnvironmentVariable("QUORVEL_SCREENSHOT_PATH"); !screenshot.isEmpty())
        saveScreenshotWhenShown(screenshot);
    m_mainCommands = installMenus(*m_main);
    FocusPlacement::bringTabbedFocusIntoView();
}

QuorvelApplication::~QuorvelApplication()
{
    // Windows that hide while the main window is being destroyed hand nothing on.
    QCoreApplication::instance()->removeEventFilter(this);
    // The windows go first, then the model, then the store: queued launch-cache writes drain
    // in the model's destructor while the store is still there.
    delete m_help;
    delete m_settings;
    delete m_main;
    InputGuard::uninstall();
    // Decoding uses the image plugins, which go with the application object.
    ArtworkImageCache::shared().pool().waitForDone();
    m_model.reset();
    m_store.reset();
}

void QuorvelApplication::applyLightAppearance()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette light = QApplication::style()->standardPalette();
    light.setColor(QPalette::Window, QColor(246, 246, 244));
    QApplication::setPalette(light);
    QApplication::setWindowIcon(applicationIcon());
}

QIcon QuorvelApplication::applicationIcon()
{
    return QIcon(QStringLiteral(":/quorvel/quorvel.svg"));
}

void QuorvelApplication::fillDesktopHooks(AppModel::Environment& environment, std::function<QWidget*()> mainWindow)
{
    if (!environment.openURL)
        environment.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!environment.presentAlert) {
        environment.presentAlert = [mainWindow](const ModelAlert& alert, std::function<void(int)> answered) {
            QWidget* parent = QApplication::activeWindow();
            if (!parent && mainWindow) {
                if (QWidget* main = mainWindow(); main && main->isVisible())
                    parent = main;
            }
            auto* box = new QMessageBox(parent);
            box->setObjectName(QStringLiteral("alert"));
            box->setIcon(QMessageBox::Information);
            box->setWindowTitle(alert.title);
            setPlainMessage(*box, alert.title, alert.message);
            QList<QAbstractButton*> buttons;
            for (const QString& title : alert.buttons)
                buttons.append(box->addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
            if (!buttons.isEmpty())
                box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered] {
                answered(int(buttons.indexOf(box->clickedButton())));
            });
            // On a window it is modal to that window; without one, to the whole application.
            if (parent) {
                box->open();
            } else {
                box->setWindowModality(Qt::ApplicationModal);
                box->show();
            }
        };
    }
    if (!environment.chooseFolder) {
        environment.chooseFolder = [](const FolderPanelRequest& request) -> std::optional<QString> {
            QFileDialog dialog(QApplication::activeWindow(), request.title, request.startFolder);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            if (request.canCreateFolders)
                dialog.setOption(QFileDialog::ReadOnly, !*request.canCreateFolders);
            if (request.prompt)
                dialog.setLabelText(QFileDialog::Accept, *request.prompt);
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()); grid && !request.message.isEmpty()) {
                auto* message = new QLabel(request.message, &dialog);
                message->setTextFormat(Qt::PlainText);
                message->setWordWrap(true);
                grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
            }
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return std::nullopt;
            return dialog.selectedFiles().constFirst();
        };
    }
}

QuorvelCommands* QuorvelApplication::installMenus(QMainWindow& window)
{
    QuorvelCommands::Actions actions;
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [this] { requestQuit(); };
    actions.help.openURL = m_openURL;
    actions.help.openHelpWindow = [this] { openHelpWindow(); };
    return new QuorvelCommands(*m_model, *window.menuBar(), std::move(actions), &window);
}

void QuorvelApplication::showMainWindow()
{
    if (m_delegate->quitting())
        return;
    // Shown again as it was before it was minimised, maximised included.
    if (m_main->windowState() & Qt::WindowMinimized)
        m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->show();
    m_main->raise();
    m_main->activateWindow();
    runStartup();
}

void QuorvelApplication::bringMainWindowToUser(const QByteArray& startupId)
{
    if (m_delegate->quitting())
        return;
    showMainWindow();
    // A window on another desktop is neither minimised nor shown to the user: Qt's activation
    // waits for it to be mapped, and the window manager takes an application's own request as
    // one to mark it only.
    X11Activation::present(*m_main->windowHandle(), startupId);
}

void QuorvelApplication::answerLaterStarts(SingleInstance& instance)
{
    connect(&instance, &SingleInstance::activationRequested, this, &QuorvelApplication::bringMainWindowToUser);
    connect(m_delegate, &QuorvelAppDelegate::quitStarted, &instance, &SingleInstance::stopAnswering);
    if (m_delegate->quitting())
        instance.stopAnswering();
}

QCoro::Task<> QuorvelApplication::runStartup()
{
    ++m_startupRuns;
    QPointer<QuorvelApplication> self(this);
    m_delegate->setModel(m_model.get());
    QCoro::Task<> starting = m_model->start();
    co_await std::move(starting);
    if (!self)
        co_return;
    m_model->checkForUpdatesIfNeeded();
    emit startupFinished();
}

void QuorvelApplication::openSettings()
{
    if (!m_settings) {
        // Named "settings" and sized by its content, as the settings view makes itself.
        auto* settings = new QuorvelSettingsView(*m_model, m_openURL);
        keepOnClose(*settings);
        // A dialog with no menus: the main window's menu keys act there too.
        m_mainCommands->serve(*settings);
        m_settings = settings;
    }
    present(*m_settings);
}

void QuorvelApplication::openHelpWindow()
{
    if (!m_help) {
        m_help = new QMainWindow;
        m_help->setObjectName(QStringLiteral("quorvel-help"));
        m_help->setWindowTitle(QStringLiteral("Quorvel Help"));
        m_help->resize(720, 680);
        keepOnClose(*m_help);
        m_help->setCentralWidget(new QuorvelHelpView(*m_model, m_openURL));
        m_helpCommands = installMenus(*m_help);
        // The desktop's Close Window key, as the window manager's close.
        auto* closeWindow = new QAction(m_help);
        closeWindow->setShortcuts(QKeySequence::Close);
        connect(closeWindow, &QAction::triggered, m_help, &QWidget::close);
        m_help->addAction(closeWindow);
    }
    present(*m_help);
}

void QuorvelApplication::present(QWidget& window)
{
    rememberOpener(window);
    window.show();
    window.raise();
    window.activateWindow();
    if (!window.isActiveWindow())
        m_activating = &window;
}

void QuorvelApplication::rememberOpener(QWidget& window)
{
    if (!m_openers.contains(&window)) {
        connect(&window, &QObject::destroyed, this, [this](QObject* gone) { m_openers.remove(gone); });
        m_openers.insert(&window, {});
    }
    // A notice that comes while a window the user opened is on its way goes back to that window:
    // the one they see in front.
    QWidget* active = QApplication::activeWindow();
    if (m_activating && m_activating->isVisible())
        active = m_activating;
    if (active && active != &window)
        m_openers[&window] = Opener { active, active->focusWidget() };
}

void QuorvelApplication::returnActivation(QWidget& closing)
{
    // Only a window that had the activation hands it on. The widgets' active window is already
    // reset here; the window system's still names it.
    if (!QGuiApplication::focusWindow() || QGuiApplication::focusWindow() != closing.windowHandle())
        return;
    const Opener opener = m_openers.value(&closing);
    QWidget* target = opener.window;
    if (!target || !target->isVisible() || target == &closing) {
        // A dialog opened while no window was active goes back to the window it sits on.
        QWidget* parent = closing.parentWidget() ? closing.parentWidget()->window() : nullptr;
        target = parent && parent->isVisible() ? parent : m_main.data();
    }
    if (!target || !target->isVisible() || target == &closing)
        return;
    // The window's own focus widget, unless it is gone meanwhile; then the one it had.
    QWidget* focus = target->focusWidget();
    if ((!focus || !focus->isVisible() || !focus->isEnabled()) && opener.focus && opener.window == target
        && target->isAncestorOf(opener.focus) && opener.focus->isVisible() && opener.focus->isEnabled())
        opener.focus->setFocus(Qt::ActiveWindowFocusReason);
    // One scrolled out of view meanwhile gives way to the window's own place for the focus.
    if (QWidget* now = target->focusWidget(); now && !FocusPlacement::inView(now))
        FocusPlacement::giveHome(now);
    target->raise();
    // A box that came meanwhile and blocks the window (a notice of what the closing window
    // started) stays in front of it, with the activation: without a window manager nothing else
    // keeps it above the window it blocks.
    if (QWidget* box = modalOver(*target); box && box != &closing) {
        box->raise();
        box->activateWindow();
        return;
    }
    target->activateWindow();
}

QWidget* QuorvelApplication::modalOver(const QWidget& window)
{
    QWidget* box = QApplication::activeModalWidget();
    if (!box || !box->isVisible() || box == &window)
        return nullptr;
    if (box->windowModality() == Qt::ApplicationModal)
        return box;
    for (QWidget* parent = box->parentWidget(); parent; parent = parent->parentWidget()) {
        if (parent->window() == &window)
            return box;
    }
    return nullptr;
}

bool QuorvelApplication::eventFilter(QObject* watched, QEvent* event)
{
    // A secondary window or a modal dialog closed while active hands the activation back to the
    // window it was opened from, whose focus widget then has the focus again. Left to the window
    // system, the activation goes anywhere (the dialog's parent) or nowhere.
    switch (event->type()) {
    case QEvent::Show:
        if (watched->isWidgetType() && !event->spontaneous()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowModality() != Qt::NonModal && qobject_cast<QDialog*>(widget))
                rememberOpener(*widget);
        }
        break;
    case QEvent::Hide:
        if (!event->spontaneous() && m_openers.contains(watched))
            returnActivation(*static_cast<QWidget*>(watched));
        break;
    case QEvent::WindowActivate:
        if (watched == m_activating)
            m_activating = nullptr;
        // A window a box blocks, activated all the same (a click on it, where a window manager gives
        // it the focus), hands the activation to the box: the keys would reach neither.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            if (QWidget* box = modalOver(*static_cast<QWidget*>(watched))) {
                QTimer::singleShot(0, box, [box] {
                    if (box->isVisible() && !box->isActiveWindow()) {
                        box->raise();
                        box->activateWindow();
                    }
                });
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void QuorvelApplication::restoreMainWindowSize()
{
    const std::unique_ptr<QSettings> defaults = m_model->userDefaults();
    const QVariant stored = defaults->value(QLatin1StringView(mainWindowSizeKey));
    QSize size = defaultMainWindowSize;
    if (stored.typeId() == QMetaType::QSize && stored.toSize().isValid())
        size = stored.toSize();
    // The kept size and the first alike: within the screen, and with the frame once it is known.
    if (m_main->screen())
        size = size.boundedTo(m_main->screen()->availableGeometry().size());
    m_main->resize(size.expandedTo(minimumMainWindowSize));
    m_ordinarySize = new OrdinaryWindowSize(*m_main);
    new FitWithFrame(*m_main);
    // Only a stored yes counts.
    if (defaults->value(QLatin1StringView(mainWindowMaximizedKey)).toString() == QLatin1String("true"))
        m_main->setWindowState(Qt::WindowMaximized);
}

void QuorvelApplication::keepMainWindowSize()
{
    if (!m_main)
        return;
    // The size it comes back to when no longer maximised or full screen; where it sits is the
    // window manager's. Full screen is not kept: the next start opens an ordinary window.
    const bool maximized = m_main->windowState() & Qt::WindowMaximized;
    const QSize size = m_ordinarySize ? m_ordinarySize->size() : m_main->size();
    const std::unique_ptr<QSettings> defaults = m_model->userDefaults();
    if (size.isValid())
        defaults->setValue(QLatin1StringView(mainWindowSizeKey), size);
    defaults->setValue(QLatin1StringView(mainWindowMaximizedKey), maximized);
    defaults->sync();
}

void QuorvelApplication::saveScreenshotWhenShown(const QString& path)
{
    // Once: at the first library frame, or shortly after start-up when no card is painted.
    auto saved = std::make_shared<bool>(false);
    auto save = [this, path, saved] {
        if (*saved || !m_main || !m_main->isVisible())
            return;
        *saved = true;
        // Written whole, so a reader never sees half a picture.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && m_main->grab().save(&file, "PNG"))
            file.commit();
    };
    connect(m_root, &RootView::libraryFramePainted, this, [save] { QTimer::singleShot(50, save); });
    connect(m_model.get(), &AppModel::isReadyChanged, this, [save] { QTimer::singleShot(1500, save); });
}

void QuorvelApplication::requestQuit()
{
    m_delegate->requestQuit();
}
