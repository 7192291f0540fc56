/*
 * Checks for a newer version and shows the outcome as alerts. checkForUpdatesIfNeeded skips the
 * check when a stored check time is less than a day old. checkForUpdates runs the update service
 * off the main thread and records the time on success. It then offers any update found; for manual
 * checks only, it also reports being up to date or the failure. The model is held through a
 * QPointer, so a released model ends the task quietly.
 */
#include "app_model.h"
#include "app_model_jobs.h"

#include "quorvel_error.h"

#include <QPointer>

#include <memory>

namespace {

constexpr qint64 automaticCheckSeconds = 86400;

// Takes settings from the environment's factory when one is set, otherwise settings with fixed
// names; each call makes a new object.
std::unique_ptr<QSettings> userDefaultsOf(const AppModel::Environment& environment)
{
    if (environment.userDefaults)
        return environment.userDefaults();
    return std::make_unique<QSettings>(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
}

}

std::unique_ptr<QSettings> AppModel::userDefaults() const
{
    return userDefaultsOf(m_environment);
}

void AppModel::checkForUpdatesIfNeeded()
{
    const QVariant stored = userDefaultsOf(m_environment)->value(QLatin1StringView(lastUpdateCheckKey));
    // Only a stored date counts; a text or a number that merely converts to one does not.
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid()) {
        // A date in the future gives a negative interval, so no check runs until it is a day past.
        if (stored.toDateTime().secsTo(m_environment.clock->now()) < automaticCheckSeconds)
            return;
    }
    // Runs as an automatic check, so both "up to date" and failures stay silent.
    checkForUpdates(false);
}

void AppModel::checkForUpdates(bool manual)
{
    const CancellationToken token = restart(m_updateCheckTask);
    // Takes everything by value, with no captures, because the coroutine outlives this call; a
    // captured this would dangle.
    [](QPointer<AppModel> model, QuorvelUpdateService::Configuration configuration, bool manual,
        CancellationToken cancelled) -> QCoro::Task<> {
        if (!model)
            co_return;
        QString failure;
        try {
            QCoro::Task<QuorvelUpdateCheckResult> checking
                = AppModelJobs::offMainThread([configuration] { return QuorvelUpdateService(configuration).check(); });
            const QuorvelUpdateCheckResult result = co_await std::move(checking);
            // Cancellation is noticed only now: a replaced check finishes its download and drops it.
            if (cancelled.isCancelled() || !model)
                co_return;
            // Stored only after a successful check, so a failed one is retried at the next
            // automatic chance instead of a day later.
            userDefaultsOf(model->m_environment)
                ->setValue(QLatin1StringView(lastUpdateCheckKey), model->m_environment.clock->now());
            if (result.manifest())
                model->presentAvailableUpdate(*result.manifest());
            else if (manual)
                model->presentUpdateStatus(QStringLiteral("Quorvel is up to date"),
                    QStringLiteral("You’re using the newest available version of Quorvel."));
            co_return;
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        if (manual && !cancelled.isCancelled() && model)
            model->presentUpdateStatus(QStringLiteral("Couldn’t check for updates"), failure);
    }(QPointer<AppModel>(this), m_environment.updateConfiguration, manual, token);
}

void AppModel::presentUpdateStatus(const QString& title, const QString& message)
{
    presentAlert(ModelAlert { title, message, { QStringLiteral("OK") } }, [](int) {});
}

void AppModel::presentAvailableUpdate(const QuorvelUpdateManifest& manifest)
{
    const ModelAlert alert { QStringLiteral("Quorvel ") + manifest.version + QStringLiteral(" is available"),
        QStringLiteral("Open the Quorvel website to get the newest version."),
        { QStringLiteral("Open Website"), QStringLiteral("Later") } };
    // The answer index follows the button order, so 0 is the first button; the copied page and the
    // QPointer keep a late answer harmless.
    presentAlert(alert, [model = QPointer<AppModel>(this), page = manifest.downloadPage](int chosen) {
        if (chosen == 0 && model)
            model->open(page);
    });
}

// Without a hook, the alert and its callback are dropped and the callback never runs.
void AppModel::presentAlert(const ModelAlert& alert, std::function<void(int)> answered)
{
    if (m_environment.presentAlert)
        m_environment.presentAlert(alert, std::move(answered));
}
