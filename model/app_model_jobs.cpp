/*
 * Runs the model's Goodreads, Audible and publishing jobs through the coordinated background slot
 * and turns their results into toasts, notices and log lines. Each of the three jobs sets the busy
 * state, hands blocking work to coordinated and offMainThread, awaits it, checks through a
 * QPointer that the model still exists, and reloads the library before reporting. Once the model
 * is known to be alive, every exit ends in resetBusy. synchronizeAll chains the three in a fixed
 * order, and scheduleAutomaticPublishing keeps a detached loop that publishes once per interval on
 * the model clock.
 */
#include "app_model_jobs.h"

#include "app_log.h"
#include "audible_library_import.h"
#include "publishing_service.h"
#include "quorvel_error.h"
#include "service_error.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace {

// Seconds a success toast stays up.
constexpr double toastSeconds = 3.2;
// Automatic failures are told by a toast rather than a notice, and it stays up longer than a
// success toast.
constexpr double automaticFailureToastSeconds = 7.0;

}

namespace AppModelJobs {

QCoro::Task<> pause(ModelClock* clock, quint64 nanoseconds, CancellationToken token)
{
    // A count past the signed range (or near its end, where a clock adding it to its time would
    // overflow) becomes a pause of a century.
    constexpr quint64 longest
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 36525)).count();
    // The cap makes the qint64 cast safe: 876,600 hours is about 3.16e18 nanoseconds, well below
    // the signed maximum of about 9.22e18.
    const auto duration = std::chrono::nanoseconds(qint64(std::min(nanoseconds, longest)));
    // Made before it is awaited: GCC 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<bool> sleeping = clock->sleep(duration, token);
    const bool cancelled = co_await std::move(sleeping);
    // Either signal makes the pause throw, including a token cancelled after the sleep had already
    // finished on its own.
    if (cancelled || token.isCancelled())
        throw TransportError(TransportError::Kind::cancelled);
}

std::optional<QString> goodreadsFailure(const GoodreadsSyncResult& result)
{
    if (result.success)
        return std::nullopt;
    // A message of only whitespace counts as none and the fixed text is used; a usable message is
    // returned untrimmed.
    if (result.message && !result.message->trimmed().isEmpty())
        return *result.message;
    return QStringLiteral("Goodreads sync failed.");
}

PublishingReport publishingReport(const PublishResult& result)
{
    // Nothing succeeded. The trim makes empty error lines fall back to the fixed text: errors {"",
    // " "} join to "\n ", which trims to empty.
    if (!result.localSucceeded && !result.onlineSucceeded) {
        const QString joined = result.errors.join(u'\n').trimmed();
        return { PublishingReport::Kind::failed,
            joined.isEmpty() ? QStringLiteral("Publishing did not complete.") : joined };
    }
    // At least one channel succeeded but errors were reported. The lead line names the local file
    // whenever it succeeded, including when both did.
    if (!result.errors.isEmpty()) {
        QStringList lines { result.localSucceeded ? QStringLiteral("The local file was updated.")
                                                  : QStringLiteral("The online site was updated.") };
        lines.append(result.errors);
        return { PublishingReport::Kind::partial, lines.join(u'\n') };
    }
    if (result.localSucceeded && result.onlineSucceeded)
        return { PublishingReport::Kind::updated,
            QStringLiteral("Updated the local Quorvel file and reading website") };
    if (result.localSucceeded)
        return { PublishingReport::Kind::updated, QStringLiteral("Updated the local Quorvel file") };
    // Reached only when the online site alone succeeded without errors.
    return { PublishingReport::Kind::updated, QStringLiteral("Updated the reading website") };
}

std::chrono::nanoseconds publishingInterval(qint64 minutes)
{
    // For example, 0 or -5 minutes become one minute; the upper bound is 6e17 nanoseconds.
    const qint64 bounded = std::clamp<qint64>(minutes, 1, maximumPublishIntervalMinutes);
    return std::chrono::minutes(bounded);
}

}

QCoro::Task<> AppModel::synchronizeGoodreads(bool automatic)
{
    // Set before the job waits for its slot, so the busy state covers the wait as well.
    setBusy(QStringLiteral("Syncing Goodreads…"), SidebarOperation::goodreadsSync);

    const QPointer<AppModel> self(this);
    // The work captures only the store, never the model, so it can finish after the model is gone.
    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<GoodreadsSyncResult>(CancellationToken)> operation = [store](CancellationToken token) {
            return AppModelJobs::offMainThread([store, token] { return GoodreadsService::synchronize(*store, token); });
        };
        QCoro::Task<std::optional<GoodreadsSyncResult>> job
            = coordinated<GoodreadsSyncResult>(QuorvelBackgroundJob::goodreadsSync, automatic, std::move(operation));
        // An empty outcome is what run gives when the model is closing or the slot is not
        // admitted; it is not reported as a failure.
        const std::optional<GoodreadsSyncResult> outcome = co_await std::move(job);
        if (!self)
            co_return;
        if (!outcome || isClosing()) {
            resetBusy();
            co_return;
        }

        // The reload comes before the result is judged, so the library is read again even when the
        // sync reports failure.
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return;
        if (!automatic)
            scheduleArtworkCaching();
        // A failure the result reports is thrown, so it takes the same logging and notice path as
        // an exception.
        if (const std::optional<QString> reason = AppModelJobs::goodreadsFailure(*outcome))
            throw ServiceError::message(*reason);

        showToast(automatic ? QStringLiteral("Goodreads synced automatically: %1 titles").arg(outcome->count)
                            : QStringLiteral("Synced %1 Goodreads titles").arg(outcome->count),
            toastSeconds);
        if (!outcome->warnings.isEmpty())
            AppLog::shared().write(
                QStringLiteral("Goodreads sync warnings: ") + outcome->warnings.join(QStringLiteral(" | ")));
        resetBusy();
        co_return;
    } catch (...) {
        // Errors from the job, from the reload and from the failure thrown above all end here as
        // text.
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    // A closing model reports nothing.
    if (isClosing()) {
        resetBusy();
        co_return;
    }

    AppLog::shared().write(QStringLiteral("Goodreads sync failed: ") + failure);
    // Automatic runs only toast; manual runs raise an error notice.
    if (automatic)
        showToast(QStringLiteral("Automatic Goodreads sync failed: ") + failure, automaticFailureToastSeconds);
    else
        setNotice(AppNotice::error(QStringLiteral("Goodreads Sync Failed"), failure));
    resetBusy();
}

QCoro::Task<> AppModel::synchronizeAudible(bool automatic)
{
    setBusy(QStringLiteral("Syncing Audible…"), SidebarOperation::audibleSync);

    const QPointer<AppModel> self(this);
    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<AudibleSyncResult>(CancellationToken)> operation = [store](CancellationToken token) {
            return AppModelJobs::offMainThread([store, token] {
                return AudibleLibraryService::synchronize(*store, AudibleLibraryService::fixedApplicationPaths(), token);
            });
        };
        QCoro::Task<std::optional<AudibleSyncResult>> job
            = coordinated<AudibleSyncResult>(QuorvelBackgroundJob::audibleSync, automatic, std::move(operation));
        const std::optional<AudibleSyncResult> outcome = co_await std::move(job);
        if (!self)
            co_return;
        if (!outcome || isClosing()) {
            resetBusy();
            co_return;
        }

        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return;
        // As with Goodreads, artwork caching is scheduled only after a manual sync.
        if (automatic) {
            showToast(QStringLiteral("Audible synced automatically: %1 titles").arg(outcome->total), toastSeconds);
        } else {
            scheduleArtworkCaching();
            showToast(
                QStringLiteral("Audible synced: %1 added, %2 refreshed").arg(outcome->added).arg(outcome->refreshed),
                toastSeconds);
        }
        resetBusy();
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    if (isClosing()) {
        resetBusy();
        co_return;
    }

    AppLog::shared().write(QStringLiteral("Audible sync failed: ") + failure);
    if (automatic)
        showToast(QStringLiteral("Automatic Audible sync failed: ") + failure, automaticFailureToastSeconds);
    else
        setNotice(AppNotice::error(QStringLiteral("Audible Sync Failed"), failure));

    // The failure may come from a moved or revoked library: look again where the app and its library are.
    QMap<QString, QString> settings;
    // If the settings cannot be read, the map stays empty and availability is judged from it.
    try {
        const QFuture<QMap<QString, QString>> reading
            = m_store.run([](LibraryStore& library) { return library.settings(); });
        settings = co_await reading;
    } catch (...) {
        // Unreadable settings: neither the path nor the bookmark is known.
    }
    if (!self)
        co_return;
    // Republished even after a failed read, so the sidebar reflects the fresh look.
    publish(m_audibleAvailability, availabilityFor(settings), &AppModel::audibleAvailabilityChanged);
    resetBusy();
}

QCoro::Task<> AppModel::synchronizeAll()
{
    // Refuses to start while m_isWorking or another sync-all is set, or while closing.
    if (m_isWorking || m_isSyncingAll || isClosing())
        co_return;
    // Cleared only at the end; the early returns happen only once the model is gone.
    publish(m_isSyncingAll, true, &AppModel::isSyncingAllChanged);
    const QPointer<AppModel> self(this);

    // Goodreads needs both the RSS key flag and a user id.
    if (m_settings.goodreadsRSSKeySet && !m_settings.goodreadsUserID.isEmpty()) {
        QCoro::Task<> syncing = synchronizeGoodreads(false);
        co_await std::move(syncing);
        if (!self)
            co_return;
    } else {
        AppLog::shared().write(QStringLiteral("Sync skipped Goodreads because credentials are not configured."));
    }

    // Decided after the Goodreads sync and its reload.
    const bool audibleReachable = m_audibleAvailability.isInstalled() && m_audibleAvailability.libraryURL().has_value();
    if (audibleReachable) {
        QCoro::Task<> syncing = synchronizeAudible(false);
        co_await std::move(syncing);
        if (!self)
            co_return;
    } else {
        AppLog::shared().write(QStringLiteral("Sync skipped Audible because local library access is unavailable."));
    }

    // Publishing always runs as a manual job, whatever the two syncs did.
    QCoro::Task<> publishing = publishReadingList(false);
    co_await std::move(publishing);
    if (!self)
        co_return;
    publish(m_isSyncingAll, false, &AppModel::isSyncingAllChanged);
}

QCoro::Task<> AppModel::publishReadingList(bool automatic)
{
    setBusy(QStringLiteral("Updating reading lists…"), SidebarOperation::libraryUpdate);
    // Taken before the job waits for its slot: a run that waits publishes the library as it was
    // when the run began.
    const PublishingSnapshot snapshot = publishingSnapshot(m_books, m_audiobooks, m_environment.clock->now(), *m_dates);

    const QPointer<AppModel> self(this);
    LibraryStoreActor* store = &m_store;
    // Kept outside the try, so that reporting happens after the closing checks.
    std::optional<PublishResult> outcome;
    std::optional<QString> failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<PublishResult>(CancellationToken)> operation = [store, snapshot](CancellationToken token) {
            return AppModelJobs::offMainThread([store, snapshot, token] {
                PublishingService::Pacing pacing;
                pacing.cancellation = token;
                PublishResult result = PublishingService::publish(snapshot, *store, pacing);
                // The report is built in the worker. A run where nothing succeeded is thrown, so
                // the job ends as an error rather than as a result.
                const AppModelJobs::PublishingReport report = AppModelJobs::publishingReport(result);
                if (report.kind == AppModelJobs::PublishingReport::Kind::failed)
                    throw ServiceError::message(report.text);
                return result;
            });
        };
        QCoro::Task<std::optional<PublishResult>> job
            = coordinated<PublishResult>(QuorvelBackgroundJob::publishing, automatic, std::move(operation));
        // The flow continues after the try, so a later throw cannot lead to reporting the outcome
        // twice.
        outcome = co_await std::move(job);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    if (isClosing()) {
        resetBusy();
        co_return;
    }

    // Automatic failures are only logged; manual ones raise an error notice.
    if (failure) {
        if (automatic)
            AppLog::shared().write(QStringLiteral("Automatic publishing failed: ") + *failure);
        else
            setNotice(AppNotice::error(QStringLiteral("Reading List Update Failed"), *failure));
        resetBusy();
        co_return;
    }
    if (!outcome) {
        resetBusy();
        co_return;
    }

    try {
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
    } catch (...) {
        // The outcome is reported whether or not the library could be read again.
    }
    if (!self)
        co_return;

    // A failed report was thrown in the worker, so here the kind is either updated or partial.
    const AppModelJobs::PublishingReport report = AppModelJobs::publishingReport(*outcome);
    if (report.kind == AppModelJobs::PublishingReport::Kind::updated)
        showToast(report.text, toastSeconds);
    else if (automatic)
        AppLog::shared().write(QStringLiteral("Automatic publishing partially succeeded: ") + report.text);
    else
        setNotice(AppNotice::information(QStringLiteral("Reading List Partially Updated"), report.text));
    resetBusy();
}

void AppModel::scheduleAutomaticPublishing()
{
    // Any earlier loop is cancelled first, so a changed setting replaces it, and disabling leaves
    // none running.
    cancel(m_automaticPublishingTask);
    if (!m_settings.automaticPublishing || isClosing())
        return;

    const std::chrono::nanoseconds interval = AppModelJobs::publishingInterval(m_settings.publishIntervalMinutes);
    // A fresh token that the next call to this function cancels.
    const CancellationToken token = restart(m_automaticPublishingTask);
    // The coroutine lambda takes its inputs as parameters rather than captures, so they live in
    // the coroutine frame after the lambda temporary is destroyed.
    QCoro::Task<> loop = [](QPointer<AppModel> model, ModelClock* clock, std::chrono::nanoseconds interval,
        CancellationToken cancelled) -> QCoro::Task<> {
        while (!cancelled.isCancelled()) {
            // The first publish comes one full interval after scheduling, not at once.
            QCoro::Task<bool> sleeping = clock->sleep(interval, cancelled);
            co_await std::move(sleeping);
            // The result of the sleep is ignored; the token and the model are checked again
            // instead.
            if (cancelled.isCancelled() || !model)
                co_return;
            QCoro::Task<> publishing = model->publishReadingList(true);
            co_await std::move(publishing);
        }
    }(QPointer<AppModel>(this), m_environment.clock, interval, token);
    // Detached under the same token, so cancelling the task ends the loop at its next check.
    detach(std::move(loop), token);
}
