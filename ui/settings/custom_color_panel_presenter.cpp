/*
 * Keeps one application-wide presenter that drives one lazily built, non-modal colour panel and
 * forwards the user's picks to a single callback. show() ends any earlier session, records the
 * active window, wires the panel's currentColorChanged and finished signals, and filters Close
 * events on the panel and that window. Each colour goes through colorChanged, which drops it
 * unless the sender is still the driven panel. Any close, or detach(), disconnects both signals,
 * removes both filters and clears the callback.
 */
#include "custom_color_panel_presenter.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QWidget>

CustomColorPanelPresenter& CustomColorPanelPresenter::shared()
{
    // Built on the first call; every later call returns the same object.
    static CustomColorPanelPresenter* presenter = new CustomColorPanelPresenter;
    return *presenter;
}

QColorDialog* CustomColorPanelPresenter::sharedPanel()
{
    if (!m_sharedPanel) {
        m_sharedPanel = new QColorDialog;
        m_sharedPanel->setObjectName(QStringLiteral("customColorPanel"));
        m_sharedPanel->setModal(false);
        m_sharedPanel->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
        m_sharedPanel->setWindowTitle(QStringLiteral("Colors"));
        m_sharedPanel->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    return m_sharedPanel;
}

void CustomColorPanelPresenter::show(const QColor& initialColor, std::function<void(const QColor&)> onChange)
{
    // Taken before detach() clears m_panel, and hidden only after the signals are cut, so the
    // earlier callback hears nothing. m_panel only ever comes from sharedPanel(), so this is
    // normally the panel shown again below.
    QPointer<QColorDialog> previous = m_panel;
    detach();
    if (previous)
        previous->hide();

    m_panel = sharedPanel();
    m_ownerWindow = QApplication::activeWindow();
    // colorChanged checks the sender against both m_panel and this, so a signal from a panel no
    // longer driven is dropped.
    m_session.sourceIdentifier = m_panel;
    m_session.onChange = std::move(onChange);

    // The starting colour goes in before the panel is connected, so opening reports nothing.
    m_panel->setOption(QColorDialog::ShowAlphaChannel, false);
    m_panel->setCurrentColor(initialColor);
    QColorDialog* panel = m_panel;
    m_colorConnection = connect(panel, &QColorDialog::currentColorChanged, this,
        [this, panel](const QColor& color) { colorChanged(panel, color); });
    m_finishedConnection = connect(panel, &QDialog::finished, this, [this] { colorPanelWillClose(); });
    if (m_ownerWindow)
        m_ownerWindow->installEventFilter(this);
    m_panel->installEventFilter(this);
    m_panel->show();
    m_panel->raise();
}

void CustomColorPanelPresenter::colorChanged(QObject* sender, const QColor& color)
{
    if (!m_panel || sender != m_panel)
        return;
    const QColor srgb = color.toRgb();
    if (!srgb.isValid())
        return;
    if (!m_session.sourceIdentifier || m_session.sourceIdentifier != sender)
        return;
    if (m_session.onChange)
        m_session.onChange(QColor::fromRgbF(srgb.redF(), srgb.greenF(), srgb.blueF()));
}

bool CustomColorPanelPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        if (m_ownerWindow && watched == m_ownerWindow)
            ownerWindowWillClose();
        else if (m_panel && watched == m_panel)
            colorPanelWillClose();
    }
    // Close events are only observed, never consumed, so both windows still close.
    return QObject::eventFilter(watched, event);
}

void CustomColorPanelPresenter::ownerWindowWillClose()
{
    QPointer<QColorDialog> panel = m_panel;
    detach();
    if (panel)
        panel->hide();
}

void CustomColorPanelPresenter::colorPanelWillClose()
{
    detach();
}

void CustomColorPanelPresenter::detach()
{
    disconnect(m_colorConnection);
    disconnect(m_finishedConnection);
    if (m_panel)
        m_panel->removeEventFilter(this);
    if (m_ownerWindow)
        m_ownerWindow->removeEventFilter(this);
    m_session = {};
    m_panel = nullptr;
    m_ownerWindow = nullptr;
}
