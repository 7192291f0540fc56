#pragma once

#include "app_records.h"
#include "background_work_coordinator.h"
#include "cancellation_token.h"
#include "catalog_records.h"
#include "choices.h"
#include "launch_cache.h"
#include "library_records.h"
#include "model_clock.h"
#include "parsed_dates.h"
#include "publishing_snapshot.h"
#include "serial_queue.h"
#include "session_health.h"
#include "update_service.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class LibraryStore;
class LibraryStoreActor;
class ModelJobs;

// The operations the sidebar shows as running.
enum class SidebarOperation { goodreadsSync, audibleSync, libraryUpdate };

// An alert the model asks the screens to show: its title, its message and its buttons in order,
// the first being the default one.
struct ModelAlert final {
    QString title;
    QString message;
    QStringList buttons;

    bool operator==(const ModelAlert&) const = default;
};

// A panel that chooses exactly one folder and no files.
struct FolderPanelRequest final {
    QString title;
    QString message;
    // The confirming button's text; none: the panel's own.
    std::optional<QString> prompt;
    // Whether the panel offers to make a new folder; none: the panel's own default.
    std::optional<bool> canCreateFolders;
    // The folder the panel opens in; it exists.
    QString startFolder;

    bool operator==(const FolderPanelRequest&) const = default;
};

// The one object every screen observes: the library lists, the settings snapshot, the derived
// statistics, the browsing choices, the progress flags and the messages, and every operation a
// user, a menu command or a timer starts. Lives on the main thread; every assignment to a
// published property emits its signal, also when the value did not change. Long work runs off
// the main thread (the store on its own thread, services through QtConcurrent).
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Book> books READ books NOTIFY booksChanged)
    Q_PROPERTY(QList<Audiobook> audiobooks READ audiobooks NOTIFY audiobooksChanged)
    Q_PROPERTY(QList<Book> filteredBooks READ filteredBooks NOTIFY filteredBooksChanged)
    Q_PROPERTY(QList<Audiobook> filteredAudiobooks READ filteredAudiobooks NOTIFY filteredAudiobooksChanged)
    Q_PROPERTY(int bookPage READ bookPage WRITE setBookPage NOTIFY bookPageChanged)
    Q_PROPERTY(QList<TagCount> tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(SettingsSnapshot settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(GoodreadsStatistics goodreadsStatistics READ goodreadsStatistics NOTIFY goodreadsStatisticsChanged)
    Q_PROPERTY(ReadingInsightsSnapshot readingInsights READ readingInsights NOTIFY readingInsightsChanged)
    Q_PROPERTY(QString artworkStatus READ artworkStatus NOTIFY artworkStatusChanged)
    Q_PROPERTY(AudibleAppAvailability audibleAvailability READ audibleAvailability NOTIFY audibleAvailabilityChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(QString startupStatus READ startupStatus NOTIFY startupStatusChanged)
    Q_PROPERTY(QString libraryMoveStatus READ libraryMoveStatus NOTIFY libraryMoveStatusChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString activityLabel READ activityLabel NOTIFY activityLabelChanged)
    Q_PROPERTY(bool isSyncingAll READ isSyncingAll NOTIFY isSyncingAllChanged)
    Q_PROPERTY(LibraryTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(LibraryShelf selectedShelf READ selectedShelf WRITE setSelectedShelf NOTIFY selectedShelfChanged)
    Q_PROPERTY(LibrarySort selectedSort READ selectedSort WRITE setSelectedSort NOTIFY selectedSortChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QList<AudibleCatalogBook> audibleCatalogResults READ audibleCatalogResults NOTIFY audibleCatalogResultsChanged)
    Q_PROPERTY(bool isSearchingAudible READ isSearchingAudible NOTIFY isSearchingAudibleChanged)
    // activeSidebarOperation, toastMessage, notice, selectedBook, selectedAudiobook and
    // audibleSearchError are optional values, read through their getters; each has its signal.

public:
    // What the model needs from outside, so tests can replace it. Defaults are the program's own.
    struct Environment final {
        // The folder of the launch cache and the run record; none: neither is kept.
        std::optional<QString> launchCacheDirectory {};
        ModelClock* clock = &ModelClock::system();
        // The Audible app and its library, from the stored path and bookmark.
        std::function<AudibleAppAvailability(const std::optional<QString>&, const std::optional<QString>&)>
            audibleAvailability {};
        // Shows an alert and then calls back with the index of the chosen button (-1 when it was
        // closed otherwise). None: alerts are not shown.
        std::function<void(const ModelAlert&, std::function<void(int)>)> presentAlert {};
        // Runs a folder panel and gives the chosen folder's path, or none when cancelled. None:
        // every panel counts as cancelled.
        std::function<std::optional<QString>(const FolderPanelRequest&)> chooseFolder {};
        // Opens a folder, file or web address with the desktop's program for it. None: the
        // desktop's default opener.
        std::function<bool(const QUrl&)> openURL {};
        // The user's defaults. None: the program's own settings file.
        std::function<std::unique_ptr<QSettings>()> userDefaults {};
        // Where the update manifest lies and which version runs.
        QuorvelUpdateService::Configuration updateConfiguration = QuorvelUpdateService::Configuration::ofThisBuild();
        // Told of each start-up stage as it ends: "cache read", "prepare", "reload". None: nobody listens.
        std::function<void(const char* stage)> startupStage {};
    };

    // The user-defaults key of the time of the last successful update check.
    static constexpr const char* lastUpdateCheckKey = "quorvelLastAutomaticUpdateCheck";

    AppModel(LibraryStoreActor& store, Environment environment, QObject* parent = nullptr);
    ~AppModel() override;

    // Start-up: the cached library, the run record, the store, the first reload, then the
    // automatic work. Only the first call does anything; failures become a notice.
    QCoro::Task<> start();
    // Cancels the model's tasks (not a pending launch-cache save or update check), shuts the
    // store down and marks the run clean; completes once start-up and every cancelled task and
    // job have ended.
    QCoro::Task<> shutdown();

    // Reads the library and the settings from the store and publishes them in one step; throws
    // the first failing read's error, and then nothing has changed.
    QCoro::Task<> reload();

    // Goodreads, then Audible, then publishing, skipping the sources that are not set up.
    QCoro::Task<> synchronizeAll();
    QCoro::Task<> synchronizeGoodreads(bool automatic);
    QCoro::Task<> synchronizeAudible(bool automatic);
    QCoro::Task<> publishReadingList(bool automatic);
    // Restarts the automatic publishing loop from the current settings.
    void scheduleAutomaticPublishing();

    // Fills the missing covers in the background and reports the stored ones in artworkStatus.
    void scheduleArtworkCaching();
    // Looks for better covers of every audiobook and reports the outcome in a notice.
    QCoro::Task<> refreshAudiobookCovers();

    // A verified backup into the folder given (an absolute path, "~" allowed), or where the
    // settings say when none is given; the outcome shows as a notice.
    QCoro::Task<> backUpDatabase(std::optional<QString> folder);
    // Restarts the scheduled-backup loop: a check at once, then one every backupIntervalDays.
    void scheduleAutomaticBackups();

    // The program's own settings file (user defaults), not the library's settings.
    std::unique_ptr<QSettings> userDefaults() const;

    // Update checks: at most one automatic check a day, and one whenever the user asks.
    void checkForUpdatesIfNeeded();
    void checkForUpdates(bool manual);

    // Folders and the Audible app.
    void openDataFolder();
    void openBackupFolder(const std::optional<QString>& path);
    void openAudible();
    void openQuorvelPrivacySettings();
    QCoro::Task<> grantAudibleLibraryAccess();
    // The folder the user chose, starting near the text the settings field holds; none when cancelled.
    std::optional<QString> chooseLocalPublishFolder(const QString& startingAt);
    std::optional<QString> chooseBackupFolder(const QString& startingAt);
    std::optional<QString> chooseDatabaseFolder(const QString& startingAt);

    // What a move of the library did: whether it copied the library into the folder, and whether
    // the store is on another folder now (false when the folder was the one in use).
    struct LibraryMove final {
        bool copied = false;
        bool switched = false;
    };
    // Moves the library to the folder on the store's thread; throws the store's refusal. While the
    // move watches another machine's owner record there, which takes minutes when it stands still,
    // libraryMoveStatus says so; `stop`, or the model's shutdown, ends that watch, and the move is
    // then refused as busy with the library where it was.
    QCoro::Task<LibraryMove> moveLibrary(QString folder, CancellationToken stop);

    // The shared store, for the screens' own edits (followed by reload()), and the model's clock.
    LibraryStoreActor& store() { return m_store; }
    ModelClock& clock() { return *m_environment.clock; }

    // Returns once every launch-cache save asked for so far has been written: the one under way and the
    // one that collapses the saves asked for meanwhile.
    void waitForLaunchCacheWrites() { m_launchCacheWriter.waitUntilIdle(); }
    // The launch-cache writer, for tests that hold a save on its way.
    QuorvelLaunchCacheWriter& launchCacheWriter() { return m_launchCacheWriter; }

    // Shows a transient message that clears itself after the given seconds.
    void showToast(const QString& message, double seconds);

    // Titles: each gives true when the title was stored and the library reloaded.
    QCoro::Task<bool> setBookHidden(Book book, bool hidden);
    QCoro::Task<bool> addAudiobook(AudibleCatalogBook book, QString status);
    QCoro::Task<bool> addBook(ManualBookDraft draft);
    QCoro::Task<bool> addCatalogBook(BookCatalogBook book, QString shelf);
    // Tells why a title's edit was not saved. An edit refused because the library moved while it
    // waited is kept, when the sheet that holds it is gone, as text in the Recovery folder: named
    // is the title, typed what the user set (label and value).
    QCoro::Task<> tellEditNotSaved(QString noticeTitle, std::exception_ptr failure, bool sheetStillShown,
        QString named, QList<std::pair<QString, QString>> typed);

    // Appearance: the preview changes the shown settings and the launch cache only; the saves
    // also store the choice.
    void previewAccentAppearance(AccentColorChoice accentColor, bool usesCustomAccentColor,
        CustomAccentColor customAccentColor);
    QCoro::Task<> saveAccentAppearance(AccentColorChoice accentColor, bool usesCustomAccentColor,
        CustomAccentColor customAccentColor);
    QCoro::Task<> saveSidebarAppearance(SidebarAppearance appearance);
    // The accent the windows are tinted with.
    QColor accentColor() const;

    // Published state.
    const QList<Book>& books() const { return m_books; }
    const QList<Audiobook>& audiobooks() const { return m_audiobooks; }
    const QList<Book>& filteredBooks() const { return m_filteredBooks; }
    const QList<Audiobook>& filteredAudiobooks() const { return m_filteredAudiobooks; }
    int bookPage() const { return m_bookPage; }
    const QList<TagCount>& tags() const { return m_tags; }
    const SettingsSnapshot& settings() const { return m_settings; }
    const GoodreadsStatistics& goodreadsStatistics() const { return m_goodreadsStatistics; }
    const ReadingInsightsSnapshot& readingInsights() const { return m_readingInsights; }
    const QString& artworkStatus() const { return m_artworkStatus; }
    const AudibleAppAvailability& audibleAvailability() const { return m_audibleAvailability; }
    bool isReady() const { return m_isReady; }
    // What start-up is waiting for, while it waits on something that takes long; empty otherwise.
    const QString& startupStatus() const { return m_startupStatus; }
    // What a move of the library is waiting for, while it waits on something that takes long; empty otherwise.
    const QString& libraryMoveStatus() const { return m_libraryMoveStatus; }
    bool isWorking() const { return m_isWorking; }
    const QString& activityLabel() const { return m_activityLabel; }
    std::optional<SidebarOperation> activeSidebarOperation() const { return m_activeSidebarOperation; }
    bool isSyncingAll() const { return m_isSyncingAll; }
    const std::optional<QString>& toastMessage() const { return m_toastMessage; }
    const std::optional<AppNotice>& notice() const { return m_notice; }
    LibraryTab selectedTab() const { return m_selectedTab; }
    LibraryShelf selectedShelf() const { return m_selectedShelf; }
    LibrarySort selectedSort() const { return m_selectedSort; }
    const QString& searchText() const { return m_searchText; }
    const std::optional<Book>& selectedBook() const { return m_selectedBook; }
    const std::optional<Audiobook>& selectedAudiobook() const { return m_selectedAudiobook; }
    const QList<AudibleCatalogBook>& audibleCatalogResults() const { return m_audibleCatalogResults; }
    bool isSearchingAudible() const { return m_isSearchingAudible; }
    const std::optional<QString>& audibleSearchError() const { return m_audibleSearchError; }

    // What the screens set. The tab, shelf, sort and search setters react as the library screen
    // expects (resetting dependent choices, rebuilding lists, searching the catalog, storing the tab).
    void setSelectedTab(LibraryTab tab);
    void setSelectedShelf(LibraryShelf shelf);
    void setSelectedSort(LibrarySort sort);
    void setSearchText(const QString& text);
    void setBookPage(int page);
    void setNotice(std::optional<AppNotice> notice);
    void setSelectedBook(std::optional<Book> book);
    void setSelectedAudiobook(std::optional<Audiobook> audiobook);

    // Derived from the published state.
    bool showsAudibleCatalog() const;
    int totalBookPages() const { return totalBookPages(m_filteredBooks.size()); }
    QList<Book> paginatedBooks() const { return paginatedBooks(m_filteredBooks, m_bookPage); }
    QString bookPageDescription() const { return bookPageDescription(m_bookPage, m_filteredBooks.size()); }

    // The tab to show for the asked one, given which sections the settings show.
    LibraryTab visibleTab(LibraryTab tab) const;

    // Books per page of the library grid.
    static constexpr int booksPerPage = 36;

    // Reading statistics of the books, in list order; the caller leaves the hidden ones out.
    static GoodreadsStatistics makeGoodreadsStatistics(const QList<Book>& books, const QDateTime& now);
    // The same, reading each date from the table (which parses each text once).
    static GoodreadsStatistics makeGoodreadsStatistics(const QList<Book>& books, const QDateTime& now, ParsedDates& dates);

    // The data of the insights screen for the books, in list order; the caller leaves the hidden
    // ones out.
    static ReadingInsightsSnapshot makeReadingInsights(const QList<Book>& books, const QDateTime& now);
    static ReadingInsightsSnapshot makeReadingInsights(const QList<Book>& books, const QDateTime& now, ParsedDates& dates);

    // What one publishing run shows, taken from the library at `now`: the statistics and the lists
    // of currently read and read books (hidden ones left out) and the rated audiobooks, each
    // newest first, equal dates in store order.
    static PublishingSnapshot publishingSnapshot(
        const QList<Book>& books, const QList<Audiobook>& audiobooks, const QDateTime& now);
    static PublishingSnapshot publishingSnapshot(
        const QList<Book>& books, const QList<Audiobook>& audiobooks, const QDateTime& now, ParsedDates& dates);

    // The settings table as the screens see it. Never fails: a missing or unreadable value gives
    // its default.
    static SettingsSnapshot makeSettingsSnapshot(const QMap<QString, QString>& settings, const QUrl& databaseLocation);
    // The backup interval in days, 1 to 365, from backupIntervalDays or else the legacy
    // backupIntervalMinutes.
    static int backupIntervalDays(const QMap<QString, QString>& settings);

    // The books of a shelf that match the search, sorted for the grid (stable: equal books keep
    // the store order). Hidden books show on the hidden shelf only.
    static QList<Book> makeFilteredBooks(
        const QList<Book>& books, LibraryShelf shelf, const QString& searchText, LibrarySort sort);
    static QList<Audiobook> makeFilteredAudiobooks(
        const QList<Audiobook>& audiobooks, LibraryShelf shelf, const QString& searchText, LibrarySort sort);
    static QList<Book> makeFilteredBooks(const QList<Book>& books, LibraryShelf shelf, const QString& searchText,
        LibrarySort sort, ParsedDates& dates);
    static QList<Audiobook> makeFilteredAudiobooks(const QList<Audiobook>& audiobooks, LibraryShelf shelf,
        const QString& searchText, LibrarySort sort, ParsedDates& dates);
    // Whether a goes before b in the grid under the sort.
    static bool sortBooks(const Book& a, const Book& b, LibrarySort sort);
    static bool sortAudiobooks(const Audiobook& a, const Audiobook& b, LibrarySort sort);

    // Paging of the filtered books: at least one page; the page number is clamped for slicing only.
    static int totalBookPages(qsizetype bookCount);
    static QList<Book> paginatedBooks(const QList<Book>& filteredBooks, int bookPage);
    static QString bookPageDescription(int bookPage, qsizetype bookCount);

    // The shelf that shows titles of this stored shelf or status word; "all" for any other word.
    static LibraryShelf shelfSelection(const QString& word, LibraryTab tab);

signals:
    void booksChanged();
    void audiobooksChanged();
    void filteredBooksChanged();
    void filteredAudiobooksChanged();
    void bookPageChanged();
    void tagsChanged();
    void settingsChanged();
    void goodreadsStatisticsChanged();
    void readingInsightsChanged();
    void artworkStatusChanged();
    void audibleAvailabilityChanged();
    void isReadyChanged();
    void startupStatusChanged();
    void libraryMoveStatusChanged();
    void isWorkingChanged();
    void activityLabelChanged();
    void activeSidebarOperationChanged();
    void isSyncingAllChanged();
    void toastMessageChanged();
    void noticeChanged();
    void selectedTabChanged();
    void selectedShelfChanged();
    void selectedSortChanged();
    void searchTextChanged();
    void selectedBookChanged();
    void selectedAudiobookChanged();
    void audibleCatalogResultsChanged();
    void isSearchingAudibleChanged();
    void audibleSearchErrorChanged();

private:
    // Takes back the notices with this title from the one shown, which tells the others still.
    void withdrawNotice(const QString& title);
    // A task the model started and may cancel; cancelling wakes its pauses.
    using TaskHandle = std::optional<CancellationToken>;
    static void cancel(TaskHandle& task);
    static CancellationToken restart(TaskHandle& task);
    // Lets a task the model started run on unawaited, counted among the jobs under way: the
    // shutdown completes only once it has ended. The token is cancelled should the model close.
    void detach(QCoro::Task<> task, CancellationToken token = CancellationToken());

    // Every published write goes through here, so every assignment notifies: at once, or while a
    // tab change runs, once that change is whole.
    template <class Value> void publish(Value& member, Value value, void (AppModel::*changed)())
    {
        member = std::move(value);
        if (m_tabChangeDepth > 0)
            m_heldNotifications.append(changed);
        else
            emit(this->*changed)();
    }

    // Construction: puts the saved appearance and tab in place before the first frame.
    void restoreLaunchAppearance();

    // Library screen.
    // Sets the tab and runs its reactions; the notifications of all of it follow in order once the
    // shelf, search and lists it resets hold their new values, so no screen sees the new tab with
    // the old search (the Audible results on the Books tab, say) even for one notification.
    void changeSelectedTab(LibraryTab tab);
    void selectedTabDidChange(LibraryTab previous);
    void rebuildFilteredLibraries(bool force, bool includeBoth);
    QList<Book> makeFilteredBooks();
    QList<Audiobook> makeFilteredAudiobooks();
    void rememberSelectedTab();
    void scheduleAudibleSearch();
    void rebuildDerivedState();

    // Launch cache.
    void beginReadingLaunchLibrary();
    void beginLoadingLaunchCache();
    void saveLaunchCache(const std::optional<QUrl>& databaseLocation);

    // Background jobs: the coordinator's slot, history records through the store, retries on
    // transient failures; nothing when the job is refused. The operation gets the job's token,
    // which shutdown, release and (when given) the caller's own token cancel.
    template <class Result>
    QCoro::Task<std::optional<Result>> coordinated(QuorvelBackgroundJob job, bool automatic,
        std::function<QCoro::Task<Result>(CancellationToken)> operation, CancellationToken token = CancellationToken());
    // Shutdown has begun: nothing new starts and running work ends quietly.
    bool isClosing() const;

    QCoro::Task<> performScheduledBackupIfDue(CancellationToken loop);
    // Asks the store whether the library file is still the one opened (at each lease heartbeat),
    // and tells the user at once when it is not, also while nothing is being changed.
    void checkLibraryFile();
    // Before the store closes: hands the titles as shown to the store where they are all that is
    // left of the library; while what the program holds of a replaced library file could still
    // not be kept, asks the user to make room and try again, or to quit without it.
    QCoro::Task<> keepReplacedLibraryBeforeQuitting();
    // What the store answers, on its thread, of what the user should be told; nothing also when it fails.
    QCoro::Task<std::optional<QString>> askStore(std::function<std::optional<QString>(LibraryStore&)> question);
    // The answer the user chose, or -1 when no alert can be shown.
    QCoro::Task<int> askAlert(const ModelAlert& alert);
    void presentUpdateStatus(const QString& title, const QString& message);
    void presentAvailableUpdate(const QuorvelUpdateManifest& manifest);
    void presentAlert(const ModelAlert& alert, std::function<void(int)> answered);
    std::optional<QString> runFolderPanel(FolderPanelRequest request, const QString& startingPath);
    void open(const QUrl& url);
    // The default backup folder: "Database Backups" in the library folder.
    QString defaultBackupFolder() const;

    // Busy state: the label and, for syncs and publishing, the sidebar operation.
    void setBusy(const QString& label, std::optional<SidebarOperation> operation);
    void resetBusy();
    // Clears what an add or the cover refresh set (not the sidebar operation of a running sync).
    void resetWorking();

    // The end of an add: waits for the store write, shows the new title's tab and shelf, reloads
    // and reports; true when the title was stored and the library reloaded.
    QCoro::Task<bool> showNewTitle(
        QFuture<void> writing, LibraryTab tab, LibraryShelf shelf, QString addedToast, QString failureTitle);

    // The Audible availability from the stored path and bookmark (absent keys stay absent).
    AudibleAppAvailability availabilityFor(const QMap<QString, QString>& settings) const;

    LibraryStoreActor& m_store;
    Environment m_environment;
    std::optional<QuorvelLaunchCache> m_launchCache;
    // Writes the launch cache off the main thread; saves that pile up collapse into one.
    QuorvelLaunchCacheWriter m_launchCacheWriter;
    std::optional<QuorvelSessionHealth> m_sessionHealth;
    // The job slot and the jobs under way; shared with the jobs, which may outlive the model.
    std::shared_ptr<ModelJobs> m_jobs;

    bool m_didStart = false;
    bool m_hasRestoredSelectedTab = false;
    bool m_isChangingLibraryContext = false;
    bool m_sessionDidBegin = false;
    // Set while a reload's tab change is followed by the rebuild of every derived list.
    bool m_derivedRebuildFollows = false;
    // Tab changes under way, and the notifications they hold back until the outermost one ends.
    int m_tabChangeDepth = 0;
    QList<void (AppModel::*)()> m_heldNotifications;
    // The dates of the library shown, parsed once per reload.
    std::unique_ptr<ParsedDates> m_dates = std::make_unique<ParsedDates>();

    TaskHandle m_toastTask;
    TaskHandle m_audibleSearchTask;
    TaskHandle m_automaticPublishingTask;
    TaskHandle m_automaticBackupTask;
    TaskHandle m_artworkTask;
    TaskHandle m_selectedTabSaveTask;
    TaskHandle m_launchCacheReadTask;
    TaskHandle m_libraryFileCheckTask;
    // The launch cache's library as read off the main thread, with its dates parsed.
    struct LaunchLibraryRead {
        std::shared_ptr<QuorvelMappedLibrarySnapshot> mapped;
        std::shared_ptr<ParsedDates> dates;
    };
    QFuture<LaunchLibraryRead> m_launchLibraryRead;
    TaskHandle m_launchCacheTask;
    TaskHandle m_updateCheckTask;

    QList<Book> m_books;
    QList<Audiobook> m_audiobooks;
    QList<Book> m_filteredBooks;
    QList<Audiobook> m_filteredAudiobooks;
    int m_bookPage = 1;
    QList<TagCount> m_tags;
    SettingsSnapshot m_settings;
    GoodreadsStatistics m_goodreadsStatistics;
    ReadingInsightsSnapshot m_readingInsights;
    QString m_artworkStatus;
    AudibleAppAvailability m_audibleAvailability;
    bool m_isReady = false;
    QString m_startupStatus;
    QString m_libraryMoveStatus;
    bool m_isWorking = false;
    QString m_activityLabel;
    std::optional<SidebarOperation> m_activeSidebarOperation;
    bool m_isSyncingAll = false;
    std::optional<QString> m_toastMessage;
    std::optional<AppNotice> m_notice;
    // The notices told together in m_notice, in the order they came.
    QList<AppNotice> m_noticeParts;
    LibraryTab m_selectedTab = LibraryTab::insights;
    LibraryShelf m_selectedShelf = LibraryShelf::read;
    LibrarySort m_selectedSort = LibrarySort::recent;
    QString m_searchText;
    std::optional<Book> m_selectedBook;
    std::optional<Audiobook> m_selectedAudiobook;
    QList<AudibleCatalogBook> m_audibleCatalogResults;
    bool m_isSearchingAudible = false;
    std::optional<QString> m_audibleSearchError;
};
