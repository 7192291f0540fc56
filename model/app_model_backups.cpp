/*
 * Makes database backups on the store's own thread through the backup slot of coordinated.
 * backUpDatabase is started by the user: it checks the chosen folder, runs the copy and reports
 * the saved path or the error in a notice. performScheduledBackupIfDue asks the store to back up
 * only when a backup is due, and it logs the result instead of showing it.
 * scheduleAutomaticBackups replaces any earlier loop with one that checks at once and then once
 * per interval until its token is cancelled.
 */
#include "app_model.h"
#include "app_model_jobs.h"

#include "app_log.h"
#include "database_error.h"
#include "quorvel_error.h"
#include "user_path.h"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <chrono>

// GCC 12 destroys a temporary inside a co_await expression twice, so every task or future below
// is made in a statement of its own and then awaited.

namespace {

const QString backupFailedTitle = QStringLiteral("Backup Failed");

// The store's backups, awaited on the main thread while the store's own thread copies.
QCoro::Task<QString> backUp(LibraryStoreActor* store, std::optional<QString> folder)
{
    // The folder optional is handed to the store as it is; the lambda keeps its own copy for the
    // store's thread.
    const QFuture<QString> copying = store->run([folder](LibraryStore& library) { return library.backUpDatabase(folder); });
    co_return co_await copying;
}

QCoro::Task<std::optional<QString>> backUpIfDue(LibraryStoreActor* store)
{
    // The store returns an empty optional when no backup is due.
    const QFuture<std::optional<QString>> copying
        = store->run([](LibraryStore& library) { return library.backUpDatabaseIfDue(); });
    co_return co_await copying;
}

}

QCoro::Task<> AppModel::backUpDatabase(std::optional<QString> folder)
{
    // "~" is expanded before the text is trimmed, as a shell would: " ~/x" is no absolute path.
    if (folder) {
        // For example, "~/Backups " becomes the home path plus "/Backups" with no trailing space
        // and is accepted, while "Backups" fails the check below.
        folder = UserPath::expandingTilde(*folder).trimmed();
        // A folder counts as absolute only if it starts with a slash; anything else ends with a
        // notice and no job.
        if (!folder->startsWith(u'/')) {
            setNotice(AppNotice::error(backupFailedTitle,
                DatabaseError::backup(QStringLiteral("Choose an absolute folder for the Quorvel backup.")).description()));
            co_return;
        }
    }

    const QPointer<AppModel> self(this);
    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        std::function<QCoro::Task<QString>(CancellationToken)> operation
            = [store, folder](CancellationToken) { return backUp(store, folder); };
        QCoro::Task<std::optional<QString>> backingUp
            = coordinated<QString>(QuorvelBackgroundJob::backup, false, std::move(operation));
        const std::optional<QString> backup = co_await std::move(backingUp);
        // An empty result means coordinated produced no backup, and no notice is shown.
        if (!self || !backup || isClosing())
            co_return;
        setNotice(AppNotice::information(QStringLiteral("Quorvel Database Backed Up"),
            QStringLiteral("The verified backup was saved to ") + *backup + QStringLiteral(".")));
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // Errors found while the model is closing are dropped.
    if (!self || isClosing())
        co_return;
    setNotice(AppNotice::error(backupFailedTitle, failure));
}

QCoro::Task<> AppModel::performScheduledBackupIfDue(CancellationToken loop)
{
    const QPointer<AppModel> self(this);
    LibraryStoreActor* store = &m_store;
    QString failure;
    try {
        std::function<QCoro::Task<std::optional<QString>>(CancellationToken)> operation
            = [store](CancellationToken) { return backUpIfDue(store); };
        // The loop's token is the job's: the shutdown or a newer loop cancels a check waiting for the slot.
        QCoro::Task<std::optional<std::optional<QString>>> checking
            = coordinated<std::optional<QString>>(QuorvelBackgroundJob::backup, true, std::move(operation), loop);
        const std::optional<std::optional<QString>> outcome = co_await std::move(checking);
        // An empty outer optional means the job gave no result, and an empty inner one means no
        // backup was due; in both cases nothing is logged.
        if (!self || !outcome || !*outcome)
            co_return;
        AppLog::shared().write(QStringLiteral("Created scheduled database backup at ") + **outcome + QStringLiteral("."));
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // A failure during cancellation is dropped.
    if (!self || loop.isCancelled())
        co_return;
    AppLog::shared().write(QStringLiteral("Scheduled database backup failed: ") + failure);
}

void AppModel::scheduleAutomaticBackups()
{
    // The old loop is cancelled even when the model is closing, so no stale loop survives the
    // shutdown.
    cancel(m_automaticBackupTask);
    if (isClosing())
        return;
    // The interval is limited to between 1 and 365 days: a setting of 0 waits 24 hours, and 400
    // waits 365 × 24 = 8760 hours.
    const qint64 days = std::clamp<qint64>(m_settings.backupIntervalDays, 1, 365);
    const std::chrono::nanoseconds interval = std::chrono::hours(24) * days;
    const CancellationToken token = restart(m_automaticBackupTask);
    // The model, clock, interval and token are parameters, so they are copied into the coroutine
    // frame and outlive the lambda temporary.
    QCoro::Task<> loop = [](QPointer<AppModel> model, ModelClock* clock, std::chrono::nanoseconds interval,
        CancellationToken cancelled) -> QCoro::Task<> {
        if (!model)
            co_return;
        // The first check runs at once, without waiting for an interval.
        QCoro::Task<> first = model->performScheduledBackupIfDue(cancelled);
        co_await std::move(first);
        while (!cancelled.isCancelled()) {
            // The sleep's result is not used; the cancellation test that follows decides whether
            // the loop goes on.
            QCoro::Task<bool> sleeping = clock->sleep(interval, cancelled);
            co_await std::move(sleeping);
            if (cancelled.isCancelled() || !model)
                co_return;
            QCoro::Task<> checking = model->performScheduledBackupIfDue(cancelled);
            co_await std::move(checking);
        }
    }(QPointer<AppModel>(this), m_environment.clock, interval, token);
    detach(std::move(loop), token);
}
