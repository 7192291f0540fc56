#pragma once

#include "choices.h"
#include "library_records.h"
#include "artwork_image_cache.h"
#include "theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class AudibleSearchResultsView;
class DetailModalOverlay;
class LibraryControlsView;
class LibraryGridView;
class ReadingInsightsView;
class ToastView;
class WorkingOverlay;
#include <QMessageBox>
class QPropertyAnimation;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QuorvelSidebar;
class SidebarNavigationButton;

// The main window's content: the sidebar beside the content column, and above them the toast,
// the working overlay and at most one modal card. It shows the model's notice as a message box,
// sets the theme every view below reads, and keeps the cover cache warm.
class RootView final : public QWidget {
    Q_OBJECT
public:
    // Starts one prewarm pass and returns at once; the pass stops when its token is cancelled. The
    // program's own is the cover cache's prewarmAsync.
    using Prewarm = std::function<QFuture<void>(QList<ArtworkCacheEntry>, CancellationToken)>;

    RootView(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);
    ~RootView() override;

    // "<ready>-<tab>-<book count>-<book cover bytes>-<audiobook count>-<audiobook cover bytes>".
    static QString artworkCacheSignature(
        bool ready, LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks);
    QString artworkCacheSignature() const;
    // The first 32 covers of the tab's kind, the first 32 of the other, then the rest of each.
    static QList<ArtworkCacheEntry> prewarmWorkList(
        LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks);
    void setPrewarm(Prewarm prewarm) { m_prewarm = std::move(prewarm); }

    // The header's add actions.
    void showAddBook();
    void showAddAudiobook();

    QuorvelSidebar* sidebar() const { return m_sidebar; }
    QScrollArea* libraryScrollArea() const { return m_scroll; }
    LibraryControlsView* libraryControls() const { return m_controls; }
    LibraryGridView* gridView() const { return m_grid; }
    AudibleSearchResultsView* audibleResults() const { return m_results; }
    QWidget* insightsView() const;
    ToastView* toast() const { return m_toast; }
    WorkingOverlay* workingOverlay() const { return m_working; }
    DetailModalOverlay* modalOverlay() const { return m_modal; }
    QMessageBox* noticeBox() const { return m_noticeBox; }
    const Theme& theme() const { return m_theme; }
    // Prewarm passes started so far.
    int prewarmPassCount() const { return m_prewarmPasses; }

signals:
    // The grid has painted its first cards.
    void libraryFramePainted();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Modal { none, addBook, addAudiobook, book, audiobook };

    void applyTheme();
    void paintInsightsOnWash();
    void refreshContent();
    void refreshLibraryBody();
    // Gives the focus to the content shown (a card in view), else to the selected sidebar row.
    void placeFocusInContent();
    // The content's control the program gives the focus to: a card in view of the grid or of
    // Insights, else the first stop of the Audible results; null when there is none.
    QWidget* contentFocusTarget() const;
    void refreshOverlays();
    void refreshModal();
    void refreshNotice();
    void layoutOverlays();
    void animateToast(bool entering);
    QPoint toastRestingPosition() const;
    void scrollToLibraryTop();
    void prewarmIfNeeded();
    void refreshOpenCard();
    // Where the focus goes once the last sheet has closed: the widget that had it before the
    // first one opened, else the content's card in view, else the selected sidebar row.
    QWidget* focusAfterSheets() const;
    // The sidebar row of the shown tab, when it can take the focus.
    SidebarNavigationButton* selectedSidebarRow() const;

    AppModel& m_model;
    std::function<void()> m_openSettings;
    Theme m_theme;
    Prewarm m_prewarm;

    QuorvelSidebar* m_sidebar;
    QStackedWidget* m_contentStack;
    QScrollArea* m_scroll;
    QWidget* m_libraryColumn;
    QVBoxLayout* m_libraryLayout;
    LibraryControlsView* m_controls;
    LibraryGridView* m_grid = nullptr;
    AudibleSearchResultsView* m_results = nullptr;
    ReadingInsightsView* m_insights = nullptr;

    ToastView* m_toast;
    WorkingOverlay* m_working;
    QPointer<QPropertyAnimation> m_toastAnimation;
    bool m_toastLeaving = false;
    DetailModalOverlay* m_modal = nullptr;
    Modal m_modalCase = Modal::none;
    std::optional<qint64> m_modalTitleID;
    bool m_showsAddBook = false;
    bool m_showsAddAudiobook = false;
    // The focus widget from before the first of a run of sheets opened.
    QPointer<QWidget> m_focusBeforeSheets;

    QPointer<QMessageBox> m_noticeBox;
    QString m_noticeID;

    // The running pass's: cancelled when a newer pass starts and when the view goes.
    CancellationToken m_pass;
    QString m_lastSignature;
    int m_prewarmPasses = 0;
};
