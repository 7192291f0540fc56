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

constexpr double toastSeconds = 3.2;
constexpr double automaticFailureToastSeconds = 7.0;

}

namespace AppModelJobs {

QCoro::Task<> pause(ModelClock* clock, quint64 nanoseconds, CancellationToken token)
{
    // A count past the signed range (or near its end, where a clock adding it to its time would
    // overflow) becomes a pause of a century.
    constexpr quint64 longest
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 36525)).count();
    const auto duration = std::chrono::nanoseconds(qint64(std::min(nanoseconds, longest)));
    // Made before it is awaited: GCC 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<bool> sleeping = clock->sleep(duration, token);
    const bool cancelled = co_await std::move(sleeping);
    if (cancelled || token.isCancelled())
        throw TransportError(TransportError::Kind::cancelled);
}

std::optional<QString> goodreadsFailure(const GoodreadsSyncResult& result)
{
    if (result.success)
        return std::nullopt;
    if (result.message && !result.message->trimmed().isEmpty())
        return *result.message;
    return QStringLiteral("Goodreads sync failed.");
}

PublishingReport publishingReport(const PublishResult& result)
{
    if (!result.localSucceeded && !result.onlineSucceeded) {
        const QString joined = result.errors.join(u'\n').trimmed();
        return { PublishingReport::Kind::failed,
            joined.isEmpty() ? QStringLiteral("Publishing did not complete.") : joined };
    }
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
    return { PublishingReport::Kind::updated, QStringLiteral("Updated the reading website") };
}

std::chrono::nanoseconds publishingInterval(qint64 minutes)
{
    const qint64 bounded = std::clamp<qint64>(minutes, 1, maximumPublishIntervalMinutes);
    return std::chrono::minutes(bounded);
}

}

QCoro::Task<> AppModel::synchronizeGoodreads(bool automatic)
{
    setBusy(QStringLiteral("Syncing Goodreads…"), SidebarOperation::goodreadsSync);

    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<GoodreadsSyncResult>()> operation
            = [store] { return AppModelJobs::offMainThread([store] { return GoodreadsService::synchronize(*store); }); };
        QCoro::Task<std::optional<GoodreadsSyncResult>> job
            = coordinated<GoodreadsSyncResult>(QuorvelBackgroundJob::goodreadsSync, automatic, std::move(operation));
        const std::optional<GoodreadsSyncResult> outcome = co_await std::move(job);
        if (!outcome) {
            resetBusy();
            co_return;
        }

        co_await reload();
        // Manual runs fill the missing covers here (artwork caching), also after an unsuccessful
        // result, once that is built.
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
        failure = errorDescription(std::current_exception());
    }

    AppLog::shared().write(QStringLiteral("Goodreads sync failed: ") + failure);
    if (automatic)
        showToast(QStringLiteral("Automatic Goodreads sync failed: ") + failure, automaticFailureToastSeconds);
    else
        setNotice(AppNotice::error(QStringLiteral("Goodreads Sync Failed"), failure));
    resetBusy();
}

QCoro::Task<> AppModel::synchronizeAudible(bool automatic)
{
    setBusy(QStringLiteral("Syncing Audible…"), SidebarOperation::audibleSync);

    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<AudibleSyncResult>()> operation = [store] {
            return AppModelJobs::offMainThread([store] { return AudibleLibraryService::synchronize(*store); });
        };
        QCoro::Task<std::optional<AudibleSyncResult>> job
            = coordinated<AudibleSyncResult>(QuorvelBackgroundJob::audibleSync, automatic, std::move(operation));
        const std::optional<AudibleSyncResult> outcome = co_await std::move(job);
        if (!outcome) {
            resetBusy();
            co_return;
        }

        co_await reload();
        if (automatic) {
            showToast(QStringLiteral("Audible synced automatically: %1 titles").arg(outcome->total), toastSeconds);
        } else {
            // Manual runs fill the missing covers here (artwork caching), once that is built.
            showToast(
                QStringLiteral("Audible synced: %1 added, %2 refreshed").arg(outcome->added).arg(outcome->refreshed),
                toastSeconds);
        }
        resetBusy();
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }

    AppLog::shared().write(QStringLiteral("Audible sync failed: ") + failure);
    if (automatic)
        showToast(QStringLiteral("Automatic Audible sync failed: ") + failure, automaticFailureToastSeconds);
    else
        setNotice(AppNotice::error(QStringLiteral("Audible Sync Failed"), failure));

    // The failure may come from a moved or revoked library: look again where the app and its library are.
    QMap<QString, QString> settings;
    try {
        settings = co_await m_store.run([](LibraryStore& library) { return library.settings(); });
    } catch (...) {
        // Unreadable settings: neither the path nor the bookmark is known.
    }
    publish(m_audibleAvailability, availabilityFor(settings), &AppModel::audibleAvailabilityChanged);
    resetBusy();
}

QCoro::Task<> AppModel::synchronizeAll()
{
    if (m_isWorking || m_isSyncingAll)
        co_return;
    publish(m_isSyncingAll, true, &AppModel::isSyncingAllChanged);

    if (m_settings.goodreadsRSSKeySet && !m_settings.goodreadsUserID.isEmpty())
        co_await synchronizeGoodreads(false);
    else
        AppLog::shared().write(QStringLiteral("Sync skipped Goodreads because credentials are not configured."));

    // Decided after the Goodreads sync and its reload.
    const bool audibleReachable = m_audibleAvailability.isInstalled() && m_audibleAvailability.libraryURL().has_value();
    if (audibleReachable)
        co_await synchronizeAudible(false);
    else
        AppLog::shared().write(QStringLiteral("Sync skipped Audible because local library access is unavailable."));

    co_await publishReadingList(false);
    publish(m_isSyncingAll, false, &AppModel::isSyncingAllChanged);
}

QCoro::Task<> AppModel::publishReadingList(bool automatic)
{
    setBusy(QStringLiteral("Updating reading lists…"), SidebarOperation::libraryUpdate);
    // Taken before the job waits for its slot: a run that waits publishes the library as it was
    // when the run began.
    const PublishingSnapshot snapshot = publishingSnapshot(m_books, m_audiobooks, m_environment.clock->now());

    LibraryStoreActor* store = &m_store;
    std::optional<PublishResult> outcome;
    std::optional<QString> failure;
    try {
        // Made before they are awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<QCoro::Task<PublishResult>()> operation = [store, snapshot] {
            return AppModelJobs::offMainThread([store, snapshot] {
                PublishResult result = PublishingService::publish(snapshot, *store);
                const AppModelJobs::PublishingReport report = AppModelJobs::publishingReport(result);
                if (report.kind == AppModelJobs::PublishingReport::Kind::failed)
                    throw ServiceError::message(report.text);
                return result;
            });
        };
        QCoro::Task<std::optional<PublishResult>> job
            = coordinated<PublishResult>(QuorvelBackgroundJob::publishing, automatic, std::move(operation));
        outcome = co_await std::move(job);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }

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
        co_await reload();
    } catch (...) {
        // The outcome is reported whether or not the library could be read again.
    }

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
    cancel(m_automaticPublishingTask);
    if (!m_settings.automaticPublishing)
        return;

    const std::chrono::nanoseconds interval = AppModelJobs::publishingInterval(m_settings.publishIntervalMinutes);
    const CancellationToken token = restart(m_automaticPublishingTask);
    [](QPointer<AppModel> model, ModelClock* clock, std::chrono::nanoseconds interval,
        CancellationToken cancelled) -> QCoro::Task<> {
        while (!cancelled.isCancelled()) {
            QCoro::Task<bool> sleeping = clock->sleep(interval, cancelled);
            co_await std::move(sleeping);
            if (cancelled.isCancelled() || !model)
                co_return;
            co_await model->publishReadingList(true);
        }
    }(QPointer<AppModel>(this), m_environment.clock, interval, token);
}
