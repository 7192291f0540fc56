/*
 * Funnels every quit through requestQuit. install makes the delegate an application-wide filter
 * and turns the last window closing, and any platform Quit event, into a request. A request awaits
 * the model's shutdown before terminate runs the exit callback once. The same filter hands each
 * close event to its window itself, so a main window that really closes takes visible settings
 * windows and colour dialogs with it.
 */
#include "quorvel_app_delegate.h"

#include "app_model.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCoroTask>
#include <QWidget>

QuorvelAppDelegate::QuorvelAppDelegate(QObject* parent)
    : QObject(parent)
    , m_terminate([] { QCoreApplication::exit(0); })
{
}

QuorvelAppDelegate::~QuorvelAppDelegate()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void QuorvelAppDelegate::install()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::instance()->installEventFilter(this);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &QuorvelAppDelegate::requestQuit);
}

void QuorvelAppDelegate::requestQuit()
{
    if (m_terminating)
        return;
    // quitStarted comes only from the first request. A later request returns at once, unless the
    // model has gone meanwhile, in which case it terminates straight away.
    if (!m_terminationInProgress)
        emit quitStarted();
    if (!m_model) {
        terminate();
        return;
    }
    if (m_terminationInProgress)
        return;
    m_terminationInProgress = true;
    // The coroutine holds QPointers instead of this: either object may be destroyed while shutdown
    // is awaited, and a null self skips terminate.
    [](QPointer<QuorvelAppDelegate> self, QPointer<AppModel> model) -> QCoro::Task<> {
        if (model) {
            QCoro::Task<> closing = model->shutdown();
            co_await std::move(closing);
        }
        if (self)
            self->terminate();
    }(this, m_model);
}

void QuorvelAppDelegate::terminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    emit terminating();
    if (m_terminate)
        m_terminate();
}

bool QuorvelAppDelegate::isMainWindow(const QWidget& window)
{
    return window.objectName().toLower() == QLatin1String("main") || window.windowTitle() == QLatin1String("Quorvel");
}

bool QuorvelAppDelegate::closesWithMainWindow(const QWidget& window)
{
    if (window.objectName().toLower().contains(QLatin1String("settings")))
        return true;
    if (window.windowTitle().contains(QLatin1String("settings"), Qt::CaseInsensitive))
        return true;
    return qobject_cast<const QColorDialog*>(&window) != nullptr;
}

void QuorvelAppDelegate::windowWillClose(QWidget* window)
{
    if (!window || !window->isWindow() || !isMainWindow(*window))
        return;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible())
            continue;
        if (closesWithMainWindow(*other))
            other->close();
    }
}

bool QuorvelAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        // Close events reach the filter before the window sees them; only a window that will
        // really close takes the others with it.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && !m_deliveringClose && widget->isWindow() && widget->isVisible()) {
            // The flag keeps the filter from catching again the event that sendEvent passes back
            // through the application's filters.
            m_deliveringClose = true;
            QCoreApplication::sendEvent(widget, event);
            m_deliveringClose = false;
            if (event->isAccepted())
                windowWillClose(widget);
            return true;
        }
        break;
    case QEvent::Quit:
        // A quit from the session or the platform becomes a request; the final exit does not
        // pass through here.
        if (watched == QCoreApplication::instance() && !m_terminating) {
            // Ignoring the event keeps the application from quitting now. Once m_terminating is
            // set, Quit events pass through untouched.
            event->ignore();
            requestQuit();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
