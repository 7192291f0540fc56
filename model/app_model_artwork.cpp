/*
 * Runs two artwork jobs on the artwork slot of coordinated, each doing its work on another thread
 * through AppModelJobs::offMainThread. scheduleArtworkCaching starts a background check that
 * stores missing artwork locally, reloads the library if anything was requested, and then
 * publishes the stored cover counts as the artwork status. refreshAudiobookCovers is started by
 * the user: it marks the model busy, reloads and schedules caching when it succeeds, and reports
 * the outcome in a notice. Both hold the model through a QPointer and test it after every await.
 */
#include "app_model.h"
#include "app_model_jobs.h"

#include "app_log.h"
#include "artwork_cache.h"
#include "cover_refresh.h"
#include "quorvel_error.h"

#include <QPointer>

// GCC 12 destroys a temporary inside a co_await expression twice, so every task or future below
// is made in a statement of its own and then awaited.

void AppModel::scheduleArtworkCaching()
{
    // A closing model starts no new check, and its status text is left as it is.
    if (isClosing())
        return;
    // The task's token is also the job's: a newer request or the shutdown stops the downloads.
    const CancellationToken token = restart(m_artworkTask);
    // The status is published before the work starts, so the screen shows the check while the job
    // waits for its slot.
    publish(m_artworkStatus, QStringLiteral("Checking locally stored artwork…"), &AppModel::artworkStatusChanged);

    // The model and token are coroutine parameters, not lambda captures, because the lambda
    // temporary dies after the call while parameters are copied into the coroutine frame.
    QCoro::Task<> caching = [](QPointer<AppModel> model, CancellationToken cancelled) -> QCoro::Task<> {
        if (!model)
            co_return;
        // The operation captures only this store pointer, so the work on the other thread never
        // touches the QPointer.
        LibraryStoreActor* store = &model->m_store;
        QString failure;
        try {
            std::function<QCoro::Task<ArtworkCacheResult>(CancellationToken)> operation = [store](CancellationToken job) {
                return AppModelJobs::offMainThread([store, job] { return ArtworkService::cacheMissingArtwork(*store, job); });
            };
            QCoro::Task<std::optional<ArtworkCacheResult>> caching
                = model->coordinated<ArtworkCacheResult>(QuorvelBackgroundJob::artwork, true, std::move(operation), cancelled);
            const std::optional<ArtworkCacheResult> outcome = co_await std::move(caching);
            // An empty outcome or a cancellation ends the task without a status, a log line or a
            // reload.
            if (!outcome || cancelled.isCancelled() || !model)
                co_return;

            // The reload runs only when downloads were requested, so that new covers reach the
            // screens; with zero requests it goes straight to counting.
            if (outcome->requests > 0) {
                QCoro::Task<> reloading = model->reload();
                co_await std::move(reloading);
                if (cancelled.isCancelled() || !model)
                    co_return;
            }
            // The coverage is counted on the store's thread on both paths, after any reload.
            const QFuture<ArtworkCoverage> counting
                = model->m_store.run([](LibraryStore& library) { return library.artworkCoverage(); });
            const ArtworkCoverage coverage = co_await counting;
            if (cancelled.isCancelled() || !model)
                co_return;

            model->publish(model->m_artworkStatus,
                QStringLiteral("%1 book covers and %2 audio covers stored locally.")
                    .arg(coverage.books)
                    .arg(coverage.audiobooks),
                &AppModel::artworkStatusChanged);
            // The log line is written only when placeholders were made; for example, 5 downloaded
            // and 0 generated logs nothing.
            if (outcome->generated >= 1)
                AppLog::shared().write(QStringLiteral("Stored %1 downloaded covers and %2 offline placeholders.")
                                           .arg(outcome->downloaded)
                                           .arg(outcome->generated));
            co_return;
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        // A failure during cancellation, or after the model is gone, is dropped without a status
        // or a log line.
        if (cancelled.isCancelled() || !model)
            co_return;
        model->publish(model->m_artworkStatus, QStringLiteral("Local artwork check could not finish."),
            &AppModel::artworkStatusChanged);
        AppLog::shared().write(QStringLiteral("Artwork caching failed: ") + failure);
    }(QPointer<AppModel>(this), token);
    detach(std::move(caching), token);
}

QCoro::Task<> AppModel::refreshAudiobookCovers()
{
    // Only one busy operation runs at a time: a second call returns at once and shows no notice.
    if (m_isWorking)
        co_return;
    setBusy(QStringLiteral("Refreshing audio covers…"), std::nullopt);

    const QPointer<AppModel> self(this);
    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        std::function<QCoro::Task<CoverRefreshResult>(CancellationToken)> operation = [store](CancellationToken job) {
            return AppModelJobs::offMainThread([store, job] { return AudibleService::refreshCovers(*store, job); });
        };
        QCoro::Task<std::optional<CoverRefreshResult>> refreshing
            = coordinated<CoverRefreshResult>(QuorvelBackgroundJob::artwork, false, std::move(operation));
        const std::optional<CoverRefreshResult> outcome = co_await std::move(refreshing);
        // Without a model there is no busy state left to reset.
        if (!self)
            co_return;
        // No outcome, or a model that is closing, only clears the busy state and shows no notice.
        if (!outcome || isClosing()) {
            resetWorking();
            co_return;
        }

        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return;
        // Caching is scheduled after the reload, so the check sees the refreshed covers.
        scheduleArtworkCaching();
        setNotice(AppNotice::information(QStringLiteral("Audio Covers Refreshed"),
            QStringLiteral("Updated %1 of %2 covers. %3 retained their existing artwork.")
                .arg(outcome->updated)
                .arg(outcome->total)
                .arg(outcome->retained)));
        resetWorking();
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    // While the model is closing the error is not shown, but the busy state is still cleared.
    if (!isClosing())
        setNotice(AppNotice::error(QStringLiteral("Covers Could Not Be Refreshed"), failure));
    resetWorking();
}
