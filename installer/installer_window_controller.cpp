/*
 * Drives a fixed-size installer window through four stages: Ready, Installing, Complete and
 * Failed. render maps the current stage to the image, texts, spinner, checkbox and buttons, then
 * layoutControls places every child by absolute geometry. primaryAction and secondaryAction choose
 * what a button press does from the stage. beginInstall runs the stop-and-copy work on a detached
 * thread and posts the outcome back to the main thread, where installEnded moves to Complete or
 * Failed. From Complete, finish may move the installer to Trash and then hands over to openStep,
 * which may open the app before the event loop is told to exit.
 */
#include "installer_window_controller.h"

#include "installer_symbols.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <thread>

namespace {

// The window is fixed at this size, and layoutControls derives every horizontal offset from the
// width, so changing 650 shifts all centred controls with it.
constexpr int windowWidth = 650;
constexpr int windowHeight = 520;

// Shown through trashFailureMessage in place of the usual completion text when the installer
// cannot be located or moved to Trash.
const QString trashFailureText = QStringLiteral(
    "Quorvel is installed, but macOS could not move the original installer to Trash. You can move it manually.");
// Uses the same trashFailureMessage slot as the trash text, so an open failure replaces any
// earlier trash message.
const QString openFailureText = QStringLiteral("Quorvel is installed, but macOS could not prepare it to open.");

// A font of the given size in pixels (a point of the original is one pixel here).
QFont sizedFont(QFont font, qreal pixels, QFont::Weight weight)
{
    // Integral sizes stay in pixels. A fractional size is rounded here and then replaced by an
    // exact point size from the primary screen's vertical logical DPI, or 96 without a screen. At
    // 96 dpi, 11.5 px becomes 8.625 pt and 12.5 px becomes 9.375 pt.
    font.setPixelSize(qRound(pixels));
    if (pixels != qRound(pixels)) {
        const qreal dpi = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96.0;
        font.setPointSizeF(pixels * 72.0 / dpi);
    }
    font.setWeight(weight);
    return font;
}

// Secondary text is the window text colour at 62% opacity, so it follows both light and dark
// palettes.
QColor secondaryLabelColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.62);
    return color;
}

// Plain text format keeps paths and error messages from being read as rich text. Secondary labels
// get the dimmed colour through their own palette copy.
QLabel* makeLabel(QWidget* parent, const QFont& font, Qt::Alignment alignment, bool secondary)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(alignment);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryLabelColor(palette));
        label->setPalette(palette);
    }
    return label;
}

// Height of a wrapping label at a width, at most `lines` lines.
int cappedHeight(const QLabel* label, int width, int lines)
{
    // heightForWidth gives a positive height only for word-wrapping labels; otherwise the size
    // hint's height is used. Either way the result is capped at `lines` line spacings. For
    // example, 3 lines at a spacing of 17 cap the height at 51 px, so long text is clipped rather
    // than pushing later controls down.
    const int full = label->heightForWidth(width);
    const int cap = label->fontMetrics().lineSpacing() * lines;
    return std::min(full > 0 ? full : label->sizeHint().height(), cap);
}

} // namespace

// The environment is moved into m_operations first, and bundledApp and destination are then read
// from it in the body. buildInterface must run before render, which fills the widgets it creates.
// The window is centred on the primary screen's available area after its fixed size is set.
InstallerWindowController::InstallerWindowController(InstallerEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , m_operations(std::move(environment))
{
    bundledApp = m_operations.bundledApp();
    destination = m_operations.environment().destination;
    setWindowTitle(QStringLiteral("Install Quorvel"));
    setFixedSize(windowWidth, windowHeight);
    setAutoFillBackground(true);
    buildInterface();
    render();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void InstallerWindowController::buildInterface()
{
    const QFont base = QApplication::font();

    statusImage = new QLabel(this);
    statusImage->setAlignment(Qt::AlignCenter);
    statusImage->setFixedSize(112, 112);

    titleLabel = makeLabel(this, sizedFont(base, 29, QFont::Bold), Qt::AlignHCenter | Qt::AlignTop, false);
    messageLabel = makeLabel(this, sizedFont(base, 14, QFont::Normal), Qt::AlignHCenter | Qt::AlignTop, true);
    messageLabel->setWordWrap(true);

    progress = new InstallerSpinner(this);
    progress->setAccessibleName(QStringLiteral("Installing"));

    locationCard = new QFrame(this);
    locationCard->setObjectName(QStringLiteral("locationCard"));
    {
        // The card's fill and border are taken from the palette once, with partial opacity. They
        // go into a style sheet scoped to the card's object name, so its child labels are not
        // styled.
        QColor fill = palette().color(QPalette::Base);
        fill.setAlphaF(0.72);
        QColor border = palette().color(QPalette::Mid);
        border.setAlphaF(0.55);
        locationCard->setStyleSheet(QStringLiteral("#locationCard { background: %1; border: 1px solid %2; border-radius: 13px; }")
                                        .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    }
    folderIcon = new QLabel(locationCard);
    folderIcon->setFixedSize(30, 30);
    // The folder pixmap is drawn once, for the device pixel ratio at construction.
    folderIcon->setPixmap(InstallerSymbols::folder(30, InstallerSymbols::systemBlue, devicePixelRatioF()));
    folderIcon->setAccessibleDescription(QStringLiteral("Applications folder"));
    locationLabel = makeLabel(locationCard, sizedFont(base, 14, QFont::DemiBold), Qt::AlignLeft | Qt::AlignTop, false);
    locationLabel->setText(QStringLiteral("Applications"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The destination path is shown dimmed in the system fixed-width font at 11.5 px.
    pathLabel = makeLabel(locationCard, sizedFont(mono, 11.5, QFont::Normal), Qt::AlignLeft | Qt::AlignTop, true);
    pathLabel->setText(destination);

    noteLabel = makeLabel(this, sizedFont(base, 12.5, QFont::Normal), Qt::AlignHCenter | Qt::AlignTop, true);
    noteLabel->setWordWrap(true);
    noteLabel->setText(QStringLiteral("Your Quorvel library and settings stay in Application Support. "
                                      "Installing Quorvel never moves or uploads them."));

    // Starts checked but hidden; render shows it only in Complete, and finish reads its state.
    trashCheckbox = new QCheckBox(QStringLiteral("Move the installer to Trash after opening Quorvel"), this);
    trashCheckbox->setAccessibleName(trashCheckbox->text());
    trashCheckbox->setChecked(true);
    trashCheckbox->hide();

    secondaryButton = new QPushButton(this);
    primaryButton = new QPushButton(this);
    // The connections never change; primaryAction and secondaryAction decide each button's meaning
    // from the current stage.
    primaryButton->setDefault(true);
    connect(secondaryButton, &QPushButton::clicked, this, &InstallerWindowController::secondaryAction);
    connect(primaryButton, &QPushButton::clicked, this, &InstallerWindowController::primaryAction);

    // Return and Enter press the primary button wherever the focus is.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The guard keeps the shortcut inert while the primary button is hidden or disabled, as
        // during Installing or while the installer is being moved to Trash.
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (primaryButton->isVisible() && primaryButton->isEnabled())
                primaryButton->click();
        });
    }
}

void InstallerWindowController::render()
{
    // Pixmaps are drawn at the widget's device pixel ratio so they stay sharp on high-density
    // screens.
    const qreal ratio = devicePixelRatioF();
    // Tries, in order, the icon file named in the bundle's info, the platform file icon for the
    // bundle path, and the style's folder icon. Each is rejected if it is null or gives no 112 px
    // pixmap. Without a bundled app the result is empty and the image is cleared.
    const auto appIcon = [&]() -> QPixmap {
        if (!bundledApp)
            return {};
        QIcon icon;
        if (const auto info = Bundle::readInfo(*bundledApp); info && !info->icon.isEmpty())
            icon = QIcon(*bundledApp + QLatin1Char('/') + info->icon);
        if (icon.isNull() || icon.pixmap(112).isNull())
            icon = QFileIconProvider().icon(QFileInfo(*bundledApp));
        if (icon.isNull() || icon.pixmap(112).isNull())
            icon = style()->standardIcon(QStyle::SP_DirIcon);
        return icon.pixmap(QSize(112, 112), ratio);
    };

    // The first switch picks the image for the stage; the second sets the texts, spinner, checkbox
    // and buttons.
    switch (stage.kind) {
    case Stage::Ready:
    case Stage::Installing: {
        const QPixmap pixmap = appIcon();
        if (pixmap.isNull())
            statusImage->clear();
        else
            statusImage->setPixmap(pixmap);
        statusImage->setAccessibleDescription(QString());
        break;
    }
    case Stage::Complete:
        statusImage->setPixmap(InstallerSymbols::checkmarkCircle(112, InstallerSymbols::systemGreen, ratio));
        statusImage->setAccessibleDescription(QStringLiteral("Installation complete"));
        break;
    case Stage::Failed:
        statusImage->setPixmap(InstallerSymbols::exclamationTriangle(112, InstallerSymbols::systemOrange, ratio));
        statusImage->setAccessibleDescription(QStringLiteral("Installation failed"));
        break;
    }

    switch (stage.kind) {
    case Stage::Ready:
        titleLabel->setText(QStringLiteral("Welcome to Quorvel"));
        messageLabel->setText(QStringLiteral("Install your private reading library in the Applications folder."));
        progress->stopAnimation();
        trashCheckbox->hide();
        secondaryButton->setText(QStringLiteral("Cancel"));
        secondaryButton->show();
        primaryButton->setText(QStringLiteral("Install"));
        // Install is enabled only when the bundled app path exists on disk; beginInstall checks
        // again when it is pressed.
        primaryButton->setEnabled(bundledApp && QFileInfo::exists(*bundledApp));
        break;
    case Stage::Installing:
        titleLabel->setText(QStringLiteral("Installing Quorvel"));
        messageLabel->setText(QStringLiteral("Checking the app and safely replacing the previous version\u2026"));
        progress->startAnimation();
        trashCheckbox->hide();
        secondaryButton->hide();
        primaryButton->setText(QStringLiteral("Installing\u2026"));
        primaryButton->setEnabled(false);
        break;
    case Stage::Complete:
        titleLabel->setText(QStringLiteral("Quorvel is ready"));
        // A trash or open failure message, once set, replaces the normal completion text.
        messageLabel->setText(trashFailureMessage.value_or(QStringLiteral("The newest version is installed in Applications.")));
        progress->stopAnimation();
        trashCheckbox->show();
        secondaryButton->setText(QStringLiteral("Done"));
        secondaryButton->show();
        primaryButton->setText(QStringLiteral("Open Quorvel"));
        primaryButton->setEnabled(true);
        break;
    case Stage::Failed:
        titleLabel->setText(QStringLiteral("Installation couldn\u2019t finish"));
        messageLabel->setText(stage.message);
        progress->stopAnimation();
        trashCheckbox->hide();
        secondaryButton->setText(QStringLiteral("Cancel"));
        secondaryButton->show();
        primaryButton->setText(QStringLiteral("Try Again"));
        primaryButton->setEnabled(true);
        break;
    }
    // Accessible names are copied from the texts just set, so screen readers announce the current
    // stage.
    secondaryButton->setAccessibleName(secondaryButton->text());
    primaryButton->setAccessibleName(primaryButton->text());
    titleLabel->setAccessibleName(titleLabel->text());
    messageLabel->setAccessibleName(messageLabel->text());
    // Layout runs last because label heights and button widths depend on the texts set above.
    layoutControls();
}

void InstallerWindowController::layoutControls()
{
    const int w = width();
    // Controls are stacked top to bottom, each placed from the bottom edge of the one above.
    // Because bottom() is the last pixel row, each step adds 1. With the image at 45 and 112 high,
    // the title starts at 45 + 112 + 20 = 177.
    statusImage->move((w - 112) / 2, 45);

    const int titleTop = statusImage->geometry().bottom() + 1 + 20;
    titleLabel->setGeometry(42, titleTop, w - 84, titleLabel->fontMetrics().height());

    const int messageTop = titleLabel->geometry().bottom() + 1 + 8;
    // At the width of 650, the message is 510 px wide at x 70 and wraps to at most three lines.
    const int messageWidth = w - 140;
    messageLabel->setGeometry(70, messageTop, messageWidth, cappedHeight(messageLabel, messageWidth, 3));
    const int messageBottom = messageLabel->geometry().bottom() + 1;

    progress->move((w - progress->width()) / 2, messageBottom + 10);

    // At a width of 650 the card is 482 px wide. Its icon sits 19 px from the top, which centres
    // 30 in 68. Its text starts at 18 + 30 + 13 = 61 and gets 409 px after a 12 px right margin.
    locationCard->setGeometry(84, messageBottom + 38, w - 168, 68);
    folderIcon->move(18, (68 - 30) / 2);
    const int textLeft = 18 + 30 + 13;
    const int textWidth = locationCard->width() - textLeft - 12;
    locationLabel->setGeometry(textLeft, 14, textWidth, locationLabel->fontMetrics().height());
    pathLabel->setGeometry(textLeft, locationLabel->geometry().bottom() + 1 + 3, textWidth, pathLabel->fontMetrics().height());

    const int noteWidth = w - 184;
    noteLabel->setGeometry(92, locationCard->geometry().bottom() + 1 + 19, noteWidth, cappedHeight(noteLabel, noteWidth, 2));

    // The checkbox is placed below the note whether or not it is shown.
    const QSize box = trashCheckbox->sizeHint();
    trashCheckbox->setGeometry((w - box.width()) / 2, noteLabel->geometry().bottom() + 1 + 17, box.width(), box.height());

    // The button row: visible buttons only, spacing 10, centred, 30 above the bottom.
    const QSize secondarySize(std::max(92, secondaryButton->sizeHint().width()), secondaryButton->sizeHint().height());
    const QSize primarySize(std::max(112, primaryButton->sizeHint().width()), primaryButton->sizeHint().height());
    // Uses isHidden rather than isVisible, since isVisible is false for every child before the
    // window is first shown. The buttons keep minimum widths of 92 and 112. Two buttons at those
    // widths make a row of 214 starting at x 218, with the primary at 320.
    const bool both = !secondaryButton->isHidden();
    const int rowWidth = primarySize.width() + (both ? secondarySize.width() + 10 : 0);
    const int rowHeight = std::max(primarySize.height(), both ? secondarySize.height() : 0);
    // Buttons of differing heights are centred vertically within the row.
    const int rowTop = height() - 30 - rowHeight;
    int x = (w - rowWidth) / 2;
    if (both) {
        secondaryButton->setGeometry(x, rowTop + (rowHeight - secondarySize.height()) / 2, secondarySize.width(), secondarySize.height());
        x += secondarySize.width() + 10;
    }
    primaryButton->setGeometry(x, rowTop + (rowHeight - primarySize.height()) / 2, primarySize.width(), primarySize.height());
}

void InstallerWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the controls placed for whatever size the window is given.
    layoutControls();
}

// The window moves when its background is dragged.
void InstallerWindowController::mousePressEvent(QMouseEvent* event)
{
    // startSystemMove hands the drag to the window system. When it refuses, or for other buttons,
    // the press goes to the default handling.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove())
        return;
    QWidget::mousePressEvent(event);
}

void InstallerWindowController::primaryAction()
{
    // Installing is ignored here as well as by the disabled button.
    switch (stage.kind) {
    case Stage::Installing:
        return;
    case Stage::Complete:
        finish(true);
        return;
    case Stage::Ready:
    case Stage::Failed:
        beginInstall();
        return;
    }
}

void InstallerWindowController::secondaryAction()
{
    // Done finishes without opening the app. Cancel, in Ready or Failed, quits the event loop at
    // once.
    if (stage.kind == Stage::Complete)
        finish(false);
    else
        terminate();
}

void InstallerWindowController::beginInstall()
{
    // The bundle is checked again because it may have vanished since render enabled Install. A
    // missing bundle goes straight to Failed without starting a thread.
    if (!bundledApp || !QFileInfo::exists(*bundledApp)) {
        stage = {Stage::Failed, InstallerTexts::carriedCopyMissing};
        render();
        return;
    }
    // Installing is rendered before the worker starts, which shows the spinner and disables the
    // buttons so a second press cannot start another install.
    stage = {Stage::Installing, {}};
    render();

    // The worker gets its own copy of the operations and the two paths and touches no widget. Its
    // result is posted to the application object's thread with a queued call. The QPointer,
    // checked there, drops the result if the window has been destroyed meanwhile.
    QPointer<InstallerWindowController> self(this);
    std::thread([self, operations = m_operations, from = *bundledApp, to = destination] {
        std::optional<InstallerError> failure;
        try {
            operations.stopRunningQuorvel();
            operations.copyApp(from, to);
        } catch (const InstallerError& error) {
            failure = error;
        } catch (const std::exception& error) {
            // Any other standard exception becomes an error with code 0 and its text decoded from
            // the local encoding.
            failure = InstallerError{0, QString::fromLocal8Bit(error.what())};
        }
        QMetaObject::invokeMethod(qApp, [self, failure] {
            if (self)
                self->installEnded(failure);
        }, Qt::QueuedConnection);
    }).detach();
}

void InstallerWindowController::installEnded(const std::optional<InstallerError>& failure)
{
    // A failure carries its localized description into Failed, where render shows it as the
    // message.
    stage = failure ? Stage{Stage::Failed, failure->localizedDescription()} : Stage{Stage::Complete, {}};
    render();
}

void InstallerWindowController::finish(bool openApp)
{
    // With the box unchecked, trashing is skipped. When the installer cannot be located, the
    // failure text is set and the box is unchecked, so the next press of Done or Open skips
    // trashing.
    if (!trashCheckbox->isChecked()) {
        openStep(openApp);
        return;
    }
    const auto installer = m_operations.originalInstallerURL(m_operations.runningBundle());
    if (!installer) {
        trashFailureMessage = trashFailureText;
        trashCheckbox->setChecked(false);
        trashCheckbox->setEnabled(true);
        render();
        return;
    }
    // While the move to Trash runs, all controls are disabled and the spinner turns; the widgets
    // are updated directly and the stage stays Complete.
    messageLabel->setText(QStringLiteral("Moving the installer to Trash\u2026"));
    progress->startAnimation();
    trashCheckbox->setEnabled(false);
    secondaryButton->setEnabled(false);
    primaryButton->setEnabled(false);
    m_operations.moveToTrash(*installer, this, [this, openApp](bool gone) {
        // On failure, render re-enables the primary button and stops the spinner, and the
        // unchecked box sends a retry straight to openStep. On success, the controls stay disabled
        // while the app is opened.
        if (!gone) {
            trashFailureMessage = trashFailureText;
            trashCheckbox->setChecked(false);
            trashCheckbox->setEnabled(true);
            secondaryButton->setEnabled(true);
            render();
            return;
        }
        openStep(openApp);
    });
}

void InstallerWindowController::openStep(bool openApp)
{
    // If opening fails, the window stays in Complete with the open failure text. Otherwise, or
    // when not opening, the program quits.
    if (openApp && !m_operations.openQuorvelAfterInstallerExits(destination)) {
        trashFailureMessage = openFailureText;
        render();
        return;
    }
    terminate();
}

void InstallerWindowController::terminate()
{
    // Makes the event loop return 0; main then ends the process without waiting for a running
    // install worker.
    QCoreApplication::exit(0);
}
