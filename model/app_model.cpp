/*
 * Holds the library view state: selected tab, shelf, sort, search text, notices, toast, busy state
 * and the lists derived from the books. Each value is stored and signalled together through
 * publish. Setters that change what is listed rebuild the filtered lists unless
 * m_isChangingLibraryContext is set. Background work runs as coroutines detached with a
 * cancellation token: each kind keeps one TaskHandle that restart cancels before a new run, and
 * ModelJobs tracks every detached run so the destructor can cancel all of them. The constructor
 * fills missing environment hooks with system defaults and, given a launch cache folder, restores
 * appearance and starts reading the cached library.
 */
#include "app_model.h"

#include "audible_library_access.h"
#include "library_store_actor.h"
#include "model_jobs.h"
#include "string_extensions.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

// Bounds toast durations before conversion to nanoseconds. 1e9 seconds is 1e18 ns, within a signed
// 64-bit count, while much larger values would overflow it.
constexpr double toastSecondsLimit = 1e9;

// The settings the model shows before the first reload: those of an empty settings table, with
// no backup folder and no database folder yet.
SettingsSnapshot initialSettings()
{
    SettingsSnapshot settings = AppModel::makeSettingsSnapshot({}, QUrl());
    settings.backupPath.clear();
    settings.databaseFolderPath.clear();
    return settings;
}

ReadingInsightsSnapshot initialInsights()
{
    // Every insight starts empty or zero until the first rebuild.
    return ReadingInsightsSnapshot { .monthlyReading = {}, .ratingDistribution = {}, .activeMonths = 0,
        .averageBookLength = 0, .bestMonthCount = 0, .topTags = {}, .recentReadIDs = {} };
}

}

AppModel::AppModel(LibraryStoreActor& store, Environment environment, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_environment(std::move(environment))
    , m_jobs(std::make_shared<ModelJobs>())
    , m_settings(initialSettings())
    , m_readingInsights(initialInsights())
    , m_artworkStatus(QStringLiteral("Artwork is stored locally as it becomes available."))
{
    // Missing hooks get system defaults here, so later code calls the clock, audibleAvailability
    // and openURL without checking them.
    if (!m_environment.clock)
        m_environment.clock = &ModelClock::system();
    if (!m_environment.audibleAvailability) {
        m_environment.audibleAvailability = [](const std::optional<QString>& path,
                                                const std::optional<QString>& bookmark) {
            return AudibleLibraryService::availability(path, bookmark);
        };
    }
    if (!m_environment.openURL)
        m_environment.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // This availability is computed before any settings are read, with no stored path and no
    // bookmark.
    m_audibleAvailability = m_environment.audibleAvailability(std::nullopt, std::nullopt);

    // Without a launch cache folder, nothing is restored and no session state file is kept. The
    // appearance is restored before the cached library is read.
    if (m_environment.launchCacheDirectory) {
        m_launchCache.emplace(*m_environment.launchCacheDirectory);
        m_sessionHealth.emplace(QDir(*m_environment.launchCacheDirectory).filePath(QStringLiteral("Session State.json")));
        restoreLaunchAppearance();
        beginReadingLaunchLibrary();
    }
}

AppModel::~AppModel()
{
    // Every task handle is cancelled; cancel skips empty ones.
    for (TaskHandle* task : { &m_toastTask, &m_audibleSearchTask, &m_automaticPublishingTask, &m_automaticBackupTask,
             &m_artworkTask, &m_selectedTabSaveTask, &m_launchCacheReadTask, &m_launchCacheTask, &m_updateCheckTask,
             &m_libraryFileCheckTask })
        cancel(*task);
    // Jobs under way end at their next cancellation point; they hold their slot, not the model.
    m_jobs->cancelAll();
}

bool AppModel::isClosing() const
{
    return m_jobs->isClosing();
}

void AppModel::cancel(TaskHandle& task)
{
    if (task)
        task->cancel();
}

// A run still holding the old token is cancelled before the handle gets a fresh one, so a newer
// run of the same kind supersedes an earlier one.
CancellationToken AppModel::restart(TaskHandle& task)
{
    cancel(task);
    task = CancellationToken();
    return *task;
}

void AppModel::detach(QCoro::Task<> task, CancellationToken token)
{
    // A captureless lambda coroutine takes its arguments by value, so the jobs pointer, the task
    // and the token live in the coroutine frame after detach returns. A capturing lambda would
    // instead leave them in a lambda object that dies here. The shared_ptr keeps ModelJobs alive
    // as long as the run, and the Entry holds the token for the run's whole length.
    [](std::shared_ptr<ModelJobs> jobs, QCoro::Task<> running, CancellationToken cancelled) -> QCoro::Task<> {
        const ModelJobs::Entry entry(*jobs, std::move(cancelled));
        co_await std::move(running);
    }(m_jobs, std::move(task), std::move(token));
}

void AppModel::restoreLaunchAppearance()
{
    const std::optional<QuorvelLaunchPreferences> preferences = m_launchCache->readPreferences();
    if (!preferences)
        return;
    // Only the appearance fields and the section switches come from the cache; the rest of the
    // current settings stay as they are.
    SettingsSnapshot restored = m_settings;
    restored.sidebarAppearance = preferences->sidebarAppearance;
    restored.interfaceFont = preferences->interfaceFont;
    restored.accentColor = preferences->accentColor;
    restored.usesCustomAccentColor = preferences->usesCustomAccentColor;
    restored.customAccentColor = preferences->customAccentColor;
    restored.showBooksSection = preferences->showBooksSection;
    restored.showAudioSection = preferences->showAudioSection;
    publish(m_settings, std::move(restored), &AppModel::settingsChanged);

    // The flag is set only after the cached tab has been applied.
    changeSelectedTab(preferences->selectedTab);
    m_hasRestoredSelectedTab = true;
}

void AppModel::setSelectedTab(LibraryTab tab)
{
    changeSelectedTab(tab);
}

void AppModel::setSelectedShelf(LibraryShelf shelf)
{
    // The previous value is kept because publish overwrites the member. The lists are rebuilt only
    // on a real change, and not while m_isChangingLibraryContext is set.
    const LibraryShelf previous = m_selectedShelf;
    publish(m_selectedShelf, shelf, &AppModel::selectedShelfChanged);
    if (shelf != previous && !m_isChangingLibraryContext)
        rebuildFilteredLibraries(false, false);
}

void AppModel::setSelectedSort(LibrarySort sort)
{
    const LibrarySort previous = m_selectedSort;
    publish(m_selectedSort, sort, &AppModel::selectedSortChanged);
    if (sort != previous && !m_isChangingLibraryContext)
        rebuildFilteredLibraries(false, false);
}

void AppModel::setSearchText(const QString& text)
{
    const QString previous = m_searchText;
    publish(m_searchText, text, &AppModel::searchTextChanged);
    // A changed search also schedules a catalog search.
    if (text != previous && !m_isChangingLibraryContext) {
        rebuildFilteredLibraries(false, false);
        scheduleAudibleSearch();
    }
}

void AppModel::setBookPage(int page)
{
    // Published without rebuilding anything; rebuildDerivedState resets it to 1.
    publish(m_bookPage, page, &AppModel::bookPageChanged);
}

namespace {

// Whether a sentence of the text ends just before `at`: ". " with a capital letter after it (or
// nothing), so that a ". " inside a name ("Vol. 2", "a. b.epub") ends none.
bool sentenceEndsAt(const QString& text, qsizetype at)
{
    // `at` must not exceed the text's size. In "Vol. 2" the ". " is followed by '2', not a
    // capital, so no sentence ends there. In "Full. Retry" a sentence ends at 6.
    return at >= 2 && text[at - 2] == u'.' && text[at - 1] == u' ' && (at == text.size() || text[at].isUpper());
}

// What a message adds to those told before it: the whole sentences it opens with that one of them
// opened with too (the same cause, told again) are left out.
QString addedTo(const QStringList& told, const QString& message)
{
    // For each earlier message the common prefix is measured, then shortened until both texts end
    // a sentence at that point; a prefix of 1 or less counts as nothing. The longest such prefix
    // over all earlier messages is cut off. For example, "Disk full. Try again." and "Disk full.
    // Free space." share 11 characters, both end a sentence at 11, and "Free space." is returned.
    qsizetype shared = 0;
    for (const QString& earlier : told) {
        const qsizetype most = std::min(earlier.size(), message.size());
        qsizetype same = 0;
        while (same < most && earlier[same] == message[same])
            ++same;
        while (same > 1 && !(sentenceEndsAt(message, same) && sentenceEndsAt(earlier, same)))
            --same;
        if (same > 1)
            shared = std::max(shared, same);
    }
    return message.sliced(shared);
}

// The messages as they came, each told whole.
QString toldWhole(const QList<AppNotice>& parts)
{
    QStringList messages;
    for (const AppNotice& part : parts)
        messages.append(part.message);
    return messages.join(QStringLiteral("\n\n"));
}

// Told together: the messages in order, under the title of the last error among them (the first
// notice's title without one).
std::optional<AppNotice> joinedNotice(const QList<AppNotice>& parts)
{
    // A single notice is returned as it is, without trimming.
    if (parts.isEmpty())
        return std::nullopt;
    if (parts.size() == 1)
        return parts.first();
    // The first message is kept whole, since nothing was told before it; each later one loses only
    // the sentences it repeats. The result is an error notice if any part is one.
    QString title = parts.first().title;
    QStringList told;
    QStringList messages;
    bool error = false;
    for (const AppNotice& part : parts) {
        messages.append(addedTo(told, part.message));
        told.append(part.message);
        if (part.kind == AppNotice::Kind::error) {
            title = part.title;
            error = true;
        }
    }
    const QString message = messages.join(QStringLiteral("\n\n"));
    return error ? AppNotice::error(title, message) : AppNotice::information(title, message);
}

}

void AppModel::setNotice(std::optional<AppNotice> notice)
{
    // A notice the user has not dismissed yet is replaced only by one that repeats it; any other is
    // told with it, under the title of the last error among them.
    if (!notice)
        m_noticeParts.clear();
    else if (!m_notice || notice->message.contains(m_notice->message))
        m_noticeParts = { *notice };
    else if (toldWhole(m_noticeParts).contains(notice->message))
        return;
    else
        m_noticeParts.append(*notice);
    // A null notice clears every part. A notice containing the current joined message replaces all
    // parts. One already contained in the parts' whole messages is dropped with no publish, and
    // any other is appended. The joined result, null when no parts remain, is then published.
    publish(m_notice, joinedNotice(m_noticeParts), &AppModel::noticeChanged);
}

void AppModel::withdrawNotice(const QString& title)
{
    // Parts are removed by exact title match. The notice is published again only when one was
    // removed, and it becomes null if none remain.
    const qsizetype before = m_noticeParts.size();
    m_noticeParts.removeIf([&title](const AppNotice& part) { return part.title == title; });
    if (m_noticeParts.size() != before)
        publish(m_notice, joinedNotice(m_noticeParts), &AppModel::noticeChanged);
}

void AppModel::setSelectedBook(std::optional<Book> book)
{
    publish(m_selectedBook, std::move(book), &AppModel::selectedBookChanged);
}

void AppModel::setSelectedAudiobook(std::optional<Audiobook> audiobook)
{
    publish(m_selectedAudiobook, std::move(audiobook), &AppModel::selectedAudiobookChanged);
}

bool AppModel::showsAudibleCatalog() const
{
    // The catalog shows only on the audio tab, and only when the trimmed search has at least two
    // characters as counted by userCharacterCount.
    return m_selectedTab == LibraryTab::audio && userCharacterCount(m_searchText.trimmed()) >= 2;
}

LibraryTab AppModel::visibleTab(LibraryTab tab) const
{
    // A tab whose section is hidden in the settings resolves to insights, which has no switch of
    // its own.
    switch (tab) {
    case LibraryTab::books:
        return m_settings.showBooksSection ? LibraryTab::books : LibraryTab::insights;
    case LibraryTab::audio:
        return m_settings.showAudioSection ? LibraryTab::audio : LibraryTab::insights;
    case LibraryTab::insights:
        break;
    }
    return LibraryTab::insights;
}

AudibleAppAvailability AppModel::availabilityFor(const QMap<QString, QString>& settings) const
{
    // Absent keys become nullopt rather than an empty string, so the availability hook can tell a
    // missing setting from an empty one.
    const auto stored = [&settings](const QString& key) -> std::optional<QString> {
        const auto found = settings.constFind(key);
        return found == settings.constEnd() ? std::nullopt : std::optional<QString>(*found);
    };
    return m_environment.audibleAvailability(
        stored(QStringLiteral("audibleLibraryPath")), stored(QStringLiteral("audibleLibraryBookmark")));
}

void AppModel::setBusy(const QString& label, std::optional<SidebarOperation> operation)
{
    // Without an operation, the current sidebar operation is left as it is, so only the label and
    // working flag change.
    if (operation)
        publish(m_activeSidebarOperation, operation, &AppModel::activeSidebarOperationChanged);
    publish(m_isWorking, true, &AppModel::isWorkingChanged);
    publish(m_activityLabel, label, &AppModel::activityLabelChanged);
}

void AppModel::resetBusy()
{
    // Clears the sidebar operation as well; resetWorking clears only the working flag and the
    // label.
    publish(m_activeSidebarOperation, std::optional<SidebarOperation>(), &AppModel::activeSidebarOperationChanged);
    resetWorking();
}

void AppModel::resetWorking()
{
    publish(m_isWorking, false, &AppModel::isWorkingChanged);
    publish(m_activityLabel, QString(), &AppModel::activityLabelChanged);
}

void AppModel::showToast(const QString& message, double seconds)
{
    // Restarting cancels the previous toast's timer, so an older toast cannot clear a newer
    // message early.
    const CancellationToken token = restart(m_toastTask);
    publish(m_toastMessage, std::optional<QString>(message), &AppModel::toastMessageChanged);
    // Clamping turns -5 into 0 and 1e12 into 1e9 seconds before the conversion to nanoseconds.
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, toastSecondsLimit)));
    QCoro::Task<> clearing = [](QPointer<AppModel> model, ModelClock* clock, std::chrono::nanoseconds pause,
        CancellationToken cancelled) -> QCoro::Task<> {
        // Made before it is awaited: GCC 12 destroys temporaries inside a co_await expression twice.
        QCoro::Task<bool> sleeping = clock->sleep(pause, cancelled);
        co_await std::move(sleeping);
        // The message is cleared only if this toast was not superseded and the model still exists;
        // the QPointer turns null once the model is destroyed.
        if (!cancelled.isCancelled() && model) {
            model->m_toastMessage.reset();
            emit model->toastMessageChanged();
        }
    }(QPointer<AppModel>(this), m_environment.clock, duration, token);
    detach(std::move(clearing), token);
}

void AppModel::rebuildDerivedState()
{
    // The hidden books never count; without any, the library itself is the list (no copy).
    const bool anyHidden = std::any_of(m_books.cbegin(), m_books.cend(), [](const Book& book) { return book.isHidden; });
    QList<Book> visible = m_books;
    if (anyHidden)
        visible.removeIf([](const Book& book) { return book.isHidden; });
    // Statistics and insights use only the visible books, each timed from the clock when it is
    // computed.
    publish(m_goodreadsStatistics, makeGoodreadsStatistics(visible, m_environment.clock->now(), *m_dates),
        &AppModel::goodreadsStatisticsChanged);
    publish(m_readingInsights, makeReadingInsights(visible, m_environment.clock->now(), *m_dates),
        &AppModel::readingInsightsChanged);
    // The page goes back to 1 after the filtered books are rebuilt.
    publish(m_filteredBooks, makeFilteredBooks(), &AppModel::filteredBooksChanged);
    publish(m_bookPage, 1, &AppModel::bookPageChanged);
    publish(m_filteredAudiobooks, makeFilteredAudiobooks(), &AppModel::filteredAudiobooksChanged);
}
