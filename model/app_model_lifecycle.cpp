#include "app_model.h"

#include "app_log.h"
#include "failure_injector.h"
#include "library_location.h"
#include "library_store_actor.h"
#include "model_jobs.h"
#include "quorvel_error.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QException>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace {

// What the store's part of start-up ends with.
struct StartOutcome final {
    std::optional<QString> failure;
    std::optional<LibraryStore::QuitNotice> keptAtQuit;
};

// Everything one reload reads, taken in one turn of the store so that no other store operation
// lands between the reads.
struct LibraryReads final {
    QList<Book> books;
    QList<Audiobook> audiobooks;
    QList<TagCount> tags;
    QMap<QString, QString> settings;
    QString databasePath;
    std::optional<QString> openingNotice;
};

// The title of the notice that the library's disk or share cannot be reached, which goes once it is back.
QString unreachableNoticeTitle()
{
    return QStringLiteral("Library Cannot Be Reached");
}

// What one look at the library file found, in one turn of the store.
struct LibraryFileLook final {
    // A problem the user has not been told of yet.
    std::optional<QString> untold;
    bool unreachable = false;
    bool takenOver = false;
};

// The title of what the program tells of a problem of the open library.
QString libraryFileNoticeTitle(const LibraryFileLook& look)
{
    if (look.unreachable)
        return unreachableNoticeTitle();
    return look.takenOver ? QStringLiteral("Library Open Elsewhere") : QStringLiteral("Library File Changed");
}

// The title of what the program tells of a library file found replaced or written over at quit:
// whether what it held was kept is what the user needs to know first.
QString quitNoticeTitle(const LibraryStore::QuitNotice& notice)
{
    return notice.copyKept ? QStringLiteral("Library Copy Kept") : QStringLiteral("Library Copy Not Kept");
}

// Calls act with the model on the main thread, from a store or heartbeat thread, unless the model
// is gone by then.
template <class Act> void onMainThread(const QPointer<AppModel>& self, Act act)
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [self, act] {
                if (self)
                    act(*self);
            },
            Qt::QueuedConnection);
    }
}

void reportStartupFailure(AppModel& model, const QString& description)
{
    AppLog::shared().write(QStringLiteral("Startup failed: ") + description);
    model.setNotice(AppNotice::error(QStringLiteral("Quorvel Could Not Open"), description));
}

// Where the configured library's database lies, as the launch cache records it.
QString expectedDatabasePath()
{
    return QDir::cleanPath(QDir(QuorvelLibraryLocation::configuredDirectory()).filePath(QStringLiteral("quorvel.db")));
}

}

QCoro::Task<> AppModel::start()
{
    // After a shutdown nothing starts, not even a first start-up.
    if (m_didStart || isClosing())
        co_return;
    m_didStart = true;
    const QPointer<AppModel> self(this);
    // Counted among the jobs, so that a shutdown completes only once start-up has ended.
    const std::shared_ptr<ModelJobs> jobs = m_jobs;
    // Ends a wait on another machine's lease when the model closes.
    const CancellationToken startCancelled;
    const ModelJobs::Entry starting(*jobs, startCancelled);

    beginLoadingLaunchCache();

    std::optional<QString> failure;
    std::optional<LibraryStore::QuitNotice> keptAtQuit;
    // The run record is this run's only once the lease is held and the library judged: a start
    // refused before then leaves the record of the run before it as it is.
    const auto runBegan = std::make_shared<std::atomic<bool>>(false);
    try {
        // Callables with captures are never built inside a co_await expression: GCC 12 destroys
        // such a temporary twice. The future is named first.
        // The heartbeat may find the library taken over by another copy before any change does:
        // the library file's check tells it, as it tells every problem of the open library.
        auto takenOver = [self](const QuorvelLibraryLeaseOwner&) {
            onMainThread(self, [](AppModel& model) { model.checkLibraryFile(); });
        };
        const LibraryStore::RunStart run {
            [health = m_sessionHealth] { return health && health->previousRunBrokeOff(); },
            [health = m_sessionHealth, runBegan] {
                if (!health)
                    return;
                health->beginRun();
                *runBegan = true;
            },
        };
        // The store is asked between its other operations; on its own thread the heartbeat only says when.
        auto beat = [self] { onMainThread(self, [](AppModel& model) { model.checkLibraryFile(); }); };
        // Another machine's lease is watched for minutes before it is known to have ended.
        auto watching = [self](const QuorvelLibraryLeaseOwner& other) {
            const QString status = QuorvelLibraryLease::checkingOwnerStatus(other);
            onMainThread(self, [status](AppModel& model) {
                if (!model.m_isReady)
                    model.publish(model.m_startupStatus, status, &AppModel::startupStatusChanged);
            });
        };
        // What the last shutdown kept of a library file that had been replaced comes with the
        // outcome, in the same turn of the store: told whether this start succeeds or not (the
        // refusal may well be of the file that replaced it), and kept until told.
        const QFuture<StartOutcome> preparing
            = m_store.run([run, takenOver, beat, watching, startCancelled](LibraryStore& store) {
            store.setLeaseTakenOverHandler(takenOver);
            store.setLeaseBeatHandler(beat);
            store.setLeaseWatchHandler(watching, startCancelled);
            StartOutcome outcome;
            try {
                store.prepareAndBeginRun(run);
            } catch (...) {
                outcome.failure = errorDescription(std::current_exception());
            }
            outcome.keptAtQuit = store.pendingNotice();
            return outcome;
        });
        StartOutcome outcome = co_await preparing;
        failure = std::move(outcome.failure);
        keptAtQuit = std::move(outcome.keptAtQuit);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // The model may be gone: the flag is shared.
    if (self) {
        m_sessionDidBegin = *runBegan;
        // Queued behind any word of a watch from the store's thread.
        onMainThread(self, [](AppModel& model) {
            model.publish(model.m_startupStatus, QString(), &AppModel::startupStatusChanged);
        });
    }
    if (self && !failure && m_environment.startupStage)
        m_environment.startupStage("prepare");
    // A shutdown that came while start-up waited ends start-up at its next step.
    if (!self || isClosing())
        co_return;
    if (!failure) {
        try {
            QCoro::Task<> reloading = reload();
            co_await std::move(reloading);
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        if (!self || isClosing())
            co_return;
    }
    if (failure) {
        reportStartupFailure(*this, keptAtQuit ? *failure + QStringLiteral("\n\n") + keptAtQuit->message : *failure);
        co_return;
    }

    if (m_environment.startupStage)
        m_environment.startupStage("reload");
    publish(m_isReady, true, &AppModel::isReadyChanged);
    if (keptAtQuit) {
        // What the last quit kept comes before what this start found (a journal kept aside).
        const QList<AppNotice> found = std::exchange(m_noticeParts, {});
        m_notice.reset();
        setNotice(keptAtQuit->copyKept ? AppNotice::information(quitNoticeTitle(*keptAtQuit), keptAtQuit->message)
                                       : AppNotice::error(quitNoticeTitle(*keptAtQuit), keptAtQuit->message));
        for (const AppNotice& part : found)
            setNotice(part);
        m_store.run([](LibraryStore& store) { store.takePendingNotice(); });
    }
    scheduleAutomaticPublishing();
    scheduleAutomaticBackups();

    // The Goodreads sync reloads, so the Audible conditions are read after it.
    const bool goodreadsDue = m_settings.showBooksSection && m_settings.automaticGoodreadsSync
        && m_settings.goodreadsRSSKeySet && !m_settings.goodreadsUserID.isEmpty();
    if (goodreadsDue) {
        QCoro::Task<> syncing = synchronizeGoodreads(true);
        co_await std::move(syncing);
        if (!self || isClosing())
            co_return;
    }
    const bool audibleDue = m_settings.showAudioSection && m_settings.automaticAudibleSync
        && m_audibleAvailability.isInstalled() && m_audibleAvailability.libraryURL().has_value();
    if (audibleDue) {
        QCoro::Task<> syncing = synchronizeAudible(true);
        co_await std::move(syncing);
        if (!self || isClosing())
            co_return;
    }
    scheduleArtworkCaching();
}

QCoro::Task<AppModel::LibraryMove> AppModel::moveLibrary(QString folder, CancellationToken stop)
{
    const QPointer<AppModel> self(this);
    // Counted among the jobs: a shutdown ends the move's watch and completes once the move has ended.
    const std::shared_ptr<ModelJobs> jobs = m_jobs;
    const ModelJobs::Entry moving(*jobs, stop);
    // Word of the watch that comes from the store's thread after the move ended is not shown.
    const auto ended = std::make_shared<bool>(false);
    auto watching = [self, ended](const QuorvelLibraryLeaseOwner& other) {
        const QString status = QuorvelLibraryLease::checkingOwnerStatus(other);
        onMainThread(self, [status, ended](AppModel& model) {
            if (!*ended)
                model.publish(model.m_libraryMoveStatus, status, &AppModel::libraryMoveStatusChanged);
        });
    };
    // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
    QFuture<LibraryMove> relocating = m_store.run([folder, watching, stop](LibraryStore& store) {
        const QString before = store.libraryDirectory();
        const bool copied = store.relocateDatabase(folder, watching, stop);
        return LibraryMove { copied, store.libraryDirectory() != before };
    });
    std::exception_ptr failure;
    LibraryMove outcome;
    try {
        outcome = co_await relocating;
    } catch (...) {
        failure = std::current_exception();
    }
    *ended = true;
    if (self && !m_libraryMoveStatus.isEmpty())
        publish(m_libraryMoveStatus, QString(), &AppModel::libraryMoveStatusChanged);
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<> AppModel::shutdown()
{
    // Nothing new starts from here on, and the jobs under way are cancelled.
    m_jobs->close();
    for (TaskHandle* task : { &m_toastTask, &m_audibleSearchTask, &m_automaticPublishingTask, &m_automaticBackupTask,
             &m_artworkTask, &m_selectedTabSaveTask, &m_launchCacheReadTask, &m_libraryFileCheckTask })
        cancel(*task);

    const QPointer<AppModel> self(this);
    QCoro::Task<> keeping = keepReplacedLibraryBeforeQuitting();
    co_await std::move(keeping);
    if (!self)
        co_return;
    // Held here: the jobs keep their state alive should the model go while this waits.
    const std::shared_ptr<ModelJobs> jobs = m_jobs;
    QFuture<std::optional<LibraryStore::QuitNotice>> closing
        = m_store.run([](LibraryStore& store) { return store.shutdown(); });
    // For tests: the store has shut down before the wait for it begins, as on a busy machine.
    if (QuorvelFailureInjector::requested(QuorvelFailureInjector::Point::shutdownAfterStore))
        closing.waitForFinished();
    const std::optional<LibraryStore::QuitNotice> untold = co_await closing;
    // What the next start could not be left to tell is told before the program ends.
    if (untold && self) {
        AppLog::shared().write(QStringLiteral("Told at quit: ") + untold->message);
        QCoro::Task<int> telling
            = askAlert(ModelAlert { quitNoticeTitle(*untold), untold->message, { QStringLiteral("OK") } });
        co_await std::move(telling);
    }
    // A cancelled job or task ends at its next cancellation point, which may be a wake-up the
    // event loop has yet to deliver; the run is clean only after the last has ended.
    QCoro::Task<> settling = jobs->idle();
    co_await std::move(settling);
    if (!self)
        co_return;

    if (m_sessionDidBegin && m_sessionHealth) {
        try {
            m_sessionHealth->markClean();
        } catch (...) {
            // The next start-up then treats this run as unclean, which only costs a check.
        }
        m_sessionDidBegin = false;
    }
}

void AppModel::checkLibraryFile()
{
    if (isClosing())
        return;
    // One token for every check, which shutdown cancels: a beat does not cancel the check before it.
    if (!m_libraryFileCheckTask)
        m_libraryFileCheckTask = CancellationToken();
    const CancellationToken token = *m_libraryFileCheckTask;
    QCoro::Task<> checking = [](QPointer<AppModel> model, CancellationToken cancelled) -> QCoro::Task<> {
        LibraryFileLook look;
        try {
            const QFuture<LibraryFileLook> looking = model->m_store.run([](LibraryStore& store) {
                std::optional<QString> untold = store.checkLibraryFile();
                return LibraryFileLook { std::move(untold), store.libraryUnreachable(), store.libraryTakenOver() };
            });
            look = co_await looking;
        } catch (...) {
            // A store that cannot answer is asked again at its next beat.
            co_return;
        }
        if (!model || cancelled.isCancelled())
            co_return;
        if (!look.untold) {
            if (!look.unreachable)
                model->withdrawNotice(unreachableNoticeTitle());
            co_return;
        }
        if (look.unreachable) {
            model->setNotice(AppNotice::error(libraryFileNoticeTitle(look), *look.untold));
            co_return;
        }
        QCoro::Task<std::optional<QString>> keeping
            = model->askStore([books = model->m_books, audiobooks = model->m_audiobooks](LibraryStore& store) {
                  return store.keepTitlesIfLibraryLost(books, audiobooks);
              });
        const std::optional<QString> kept = co_await std::move(keeping);
        if (model && !cancelled.isCancelled())
            model->setNotice(AppNotice::error(libraryFileNoticeTitle(look), kept.value_or(*look.untold)));
    }(QPointer<AppModel>(this), token);
    detach(std::move(checking), token);
}

QCoro::Task<std::optional<QString>> AppModel::askStore(std::function<std::optional<QString>(LibraryStore&)> question)
{
    try {
        const QFuture<std::optional<QString>> asking
            = m_store.run([question = std::move(question)](LibraryStore& store) { return question(store); });
        co_return co_await asking;
    } catch (...) {
        // Nothing to tell: a store that cannot answer is asked again at its next turn.
        co_return std::nullopt;
    }
}

QCoro::Task<int> AppModel::askAlert(const ModelAlert& alert)
{
    if (!m_environment.presentAlert)
        co_return -1;
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    const QFuture<int> answer = promise->future();
    presentAlert(alert, [promise](int chosen) {
        promise->addResult(chosen);
        promise->finish();
    });
    co_return co_await answer;
}

QCoro::Task<> AppModel::keepReplacedLibraryBeforeQuitting()
{
    const QPointer<AppModel> self(this);
    for (;;) {
        // Titles not yet kept of a library that no longer holds them are kept now, whatever is said.
        QCoro::Task<std::optional<QString>> checking
            = askStore([books = m_books, audiobooks = m_audiobooks](LibraryStore& store) {
                  return store.changesLeftUnkept(books, audiobooks);
              });
        const std::optional<QString> unkept = co_await std::move(checking);
        if (!self || !unkept)
            co_return;
        const ModelAlert alert {
            QStringLiteral("Library Copy Not Kept"),
            *unkept
                + QStringLiteral(" Once that is mended, choose Try Again. If you quit anyway, the changes Quorvel holds "
                                 "of the replaced library are lost."),
            { QStringLiteral("Try Again"), QStringLiteral("Quit Anyway") },
        };
        QCoro::Task<int> asking = askAlert(alert);
        const int chosen = co_await std::move(asking);
        if (!self || chosen != 0)
            co_return;
    }
}

QCoro::Task<> AppModel::reload()
{
    const QPointer<AppModel> self(this);
    // The covers shown now (the last reload's, or the launch cache's) are kept where a row's blob has
    // not changed, rather than copied again. Before anything is shown there is nothing to keep.
    // The first failing read throws and the later ones are skipped; nothing is published then.
    const QFuture<LibraryReads> reading = m_store.run([heldBooks = m_books, heldAudiobooks = m_audiobooks](
                                                          LibraryStore& store) {
        store.requireLibraryAsShown();
        LibraryReads reads;
        reads.books = store.books(heldCoversOf(heldBooks));
        reads.audiobooks = store.audiobooks(heldCoversOf(heldAudiobooks));
        reads.tags = store.tags();
        reads.settings = store.settings();
        reads.databasePath = store.databaseLocation();
        reads.openingNotice = store.takeOpeningNotice();
        return reads;
    });
    LibraryReads read = co_await reading;
    if (!self)
        co_return;

    // From here to the end nothing suspends: the screens see the whole new state at once.
    const QUrl databaseLocation = QUrl::fromLocalFile(read.databasePath);
    m_dates = std::make_unique<ParsedDates>();
    publish(m_books, std::move(read.books), &AppModel::booksChanged);
    publish(m_audiobooks, std::move(read.audiobooks), &AppModel::audiobooksChanged);
    publish(m_tags, std::move(read.tags), &AppModel::tagsChanged);
    publish(m_settings, makeSettingsSnapshot(read.settings, databaseLocation), &AppModel::settingsChanged);
    publish(m_audibleAvailability, availabilityFor(read.settings), &AppModel::audibleAvailabilityChanged);

    LibraryTab tab = m_selectedTab;
    if (!m_hasRestoredSelectedTab) {
        m_hasRestoredSelectedTab = true;
        tab = LibraryTab::fromRawValue(read.settings.value(QStringLiteral("selectedTab"))).value_or(LibraryTab::insights);
    }
    m_derivedRebuildFollows = true;
    changeSelectedTab(visibleTab(tab));
    m_derivedRebuildFollows = false;

    rebuildDerivedState();
    saveLaunchCache(databaseLocation);
    // What the store kept aside while opening this library (a start-up or a move).
    if (read.openingNotice)
        setNotice(AppNotice::information(QStringLiteral("Library Opened As It Was"), *read.openingNotice));

    // A selection is followed by its id only within the library it was read from: after a move that
    // opened another library, the same id names another title, and the sheet keeps what it shows.
    if (m_selectedBook) {
        const qint64 id = m_selectedBook->id;
        const quint64 library = m_selectedBook->library;
        const auto found = std::find_if(m_books.cbegin(), m_books.cend(),
            [id, library](const Book& book) { return book.id == id && book.library == library; });
        if (found != m_books.cend())
            publish(m_selectedBook, std::optional<Book>(*found), &AppModel::selectedBookChanged);
    }
    if (m_selectedAudiobook) {
        const qint64 id = m_selectedAudiobook->id;
        const quint64 library = m_selectedAudiobook->library;
        const auto found = std::find_if(m_audiobooks.cbegin(), m_audiobooks.cend(),
            [id, library](const Audiobook& audiobook) { return audiobook.id == id && audiobook.library == library; });
        if (found != m_audiobooks.cend())
            publish(m_selectedAudiobook, std::optional<Audiobook>(*found), &AppModel::selectedAudiobookChanged);
    }
}

void AppModel::beginReadingLaunchLibrary()
{
    // Read from the model's creation on, so that the file is mapped and checked while the window is
    // being built, and start-up only waits for what is left. The dates are parsed here too, off the
    // main thread.
    m_launchLibraryRead = QtConcurrent::run([cache = *m_launchCache, expectedPath = expectedDatabasePath()] {
        LaunchLibraryRead read;
        if (std::optional<QuorvelMappedLibrarySnapshot> mapped = cache.readMappedLibrary(expectedPath)) {
            read.mapped = std::make_shared<QuorvelMappedLibrarySnapshot>(std::move(*mapped));
            read.dates = std::make_shared<ParsedDates>();
            read.dates->prepare(read.mapped->snapshot().books, read.mapped->snapshot().audiobooks);
        }
        return read;
    });
}

void AppModel::beginLoadingLaunchCache()
{
    if (!m_launchCache)
        return;
    const CancellationToken token = restart(m_launchCacheReadTask);
    QCoro::Task<> loading = [](QPointer<AppModel> model, QFuture<LaunchLibraryRead> reading,
        CancellationToken cancelled) -> QCoro::Task<> {
        // Dropped without being published, the snapshot unmaps its file.
        std::shared_ptr<QuorvelMappedLibrarySnapshot> mapped;
        std::shared_ptr<ParsedDates> dates;
        try {
            LaunchLibraryRead read = co_await reading;
            mapped = std::move(read.mapped);
            dates = std::move(read.dates);
        } catch (...) {
            // An unreadable cache is the same as none: the first reload fills the window.
        }
        // The futures keep their result, and with it the mapping, for as long as they live.
        reading = {};
        if (model)
            model->m_launchLibraryRead = {};
        if (model && model->m_environment.startupStage)
            model->m_environment.startupStage("cache read");
        if (cancelled.isCancelled() || !model || model->m_isReady || !model->m_books.isEmpty() || !mapped)
            co_return;

        QuorvelLibrarySnapshot snapshot = std::move(*mapped).publish();
        const qsizetype bookCount = snapshot.books.size();
        const qsizetype audiobookCount = snapshot.audiobooks.size();
        model->m_dates = std::make_unique<ParsedDates>(std::move(*dates));
        model->publish(model->m_books, std::move(snapshot.books), &AppModel::booksChanged);
        model->publish(model->m_audiobooks, std::move(snapshot.audiobooks), &AppModel::audiobooksChanged);
        model->publish(model->m_tags, std::move(snapshot.tags), &AppModel::tagsChanged);
        model->rebuildDerivedState();
        if (model->m_environment.startupStage)
            model->m_environment.startupStage("cache shown");
        AppLog::shared().write(QStringLiteral("Displayed asynchronously loaded library cache: %1 books, %2 audiobooks.")
                                   .arg(bookCount)
                                   .arg(audiobookCount));
    }(QPointer<AppModel>(this), m_launchLibraryRead, token);
    detach(std::move(loading), token);
}

void AppModel::saveLaunchCache(const std::optional<QUrl>& databaseLocation)
{
    if (!m_launchCache)
        return;
    // The save itself never looks at this token: a replaced or cancelled save still writes.
    restart(m_launchCacheTask);

    QuorvelLaunchPreferences preferences {
        .sidebarAppearance = m_settings.sidebarAppearance,
        .interfaceFont = m_settings.interfaceFont,
        .accentColor = m_settings.accentColor,
        .usesCustomAccentColor = m_settings.usesCustomAccentColor,
        .customAccentColor = m_settings.customAccentColor,
        .showBooksSection = m_settings.showBooksSection,
        .showAudioSection = m_settings.showAudioSection,
        .selectedTab = m_selectedTab,
    };
    std::optional<QuorvelLibrarySnapshot> library;
    if (databaseLocation) {
        library = QuorvelLibrarySnapshot {
            .schemaVersion = QuorvelLibrarySnapshot::currentSchemaVersion,
            .databasePath = QDir::cleanPath(databaseLocation->toLocalFile()),
            .books = m_books,
            .audiobooks = m_audiobooks,
            .tags = m_tags,
        };
    }

    // One writer, in the order asked: a save that was asked for later never loses to an earlier one.
    m_launchCacheWriter.enqueue(*m_launchCache, std::move(preferences), std::move(library));
}
