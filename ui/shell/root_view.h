#pragma once

#include "choices.h"
#include "library_records.h"
#include "shell_stand_ins.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class AudibleSearchResultsView;
#include <QMessageBox>
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QuorvelSidebar;

// The main window's content: the sidebar beside the content column, and above them the toast,
// the working overlay and at most one modal card. It shows the model's notice as a message box,
// sets the theme every view below reads, and keeps the cover cache warm.
class RootView final : public QWidget {
    Q_OBJECT
public:
    // Decodes one prewarm pass; blocking, run on the decode pool. The program's own is the cover cache's.
    using Prewarm = std::function<void(const QList<StandInArtworkCacheEntry>&)>;

    RootView(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);
    ~RootView() override;

    // "<ready>-<tab>-<book count>-<book cover bytes>-<audiobook count>-<audiobook cover bytes>".
    static QString artworkCacheSignature(
        bool ready, LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks);
    QString artworkCacheSignature() const;
    // The first 32 covers of the tab's kind, the first 32 of the other, then the rest of each.
    static QList<StandInArtworkCacheEntry> prewarmWorkList(
        LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks);
    void setPrewarm(Prewarm prewarm) { m_prewarm = std::move(prewarm); }

    // The header's add actions.
    void showAddBook();
    void showAddAudiobook();

    QuorvelSidebar* sidebar() const { return m_sidebar; }
    QScrollArea* libraryScrollArea() const { return m_scroll; }
    QWidget* libraryControls() const { return m_controls; }
    StandInLibraryGridView* gridView() const { return m_grid; }
    AudibleSearchResultsView* audibleResults() const { return m_results; }
    QWidget* insightsView() const { return m_insights; }
    StandInToastView* toast() const { return m_toast; }
    StandInWorkingOverlay* workingOverlay() const { return m_working; }
    StandInDetailModalOverlay* modalOverlay() const { return m_modal; }
    QMessageBox* noticeBox() const { return m_noticeBox; }
    const StandInTheme& theme() const { return m_theme; }
    // Prewarm passes started so far.
    int prewarmPassCount() const { return m_prewarmPasses; }

signals:
    // The grid has painted its first cards.
    void libraryFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Modal { none, addBook, addAudiobook, book, audiobook };

    void applyTheme();
    void refreshContent();
    void refreshLibraryBody();
    void refreshOverlays();
    void refreshModal();
    void refreshNotice();
    void layoutOverlays();
    void scrollToLibraryTop();
    void prewarmIfNeeded();

    AppModel& m_model;
    std::function<void()> m_openSettings;
    StandInTheme m_theme;
    Prewarm m_prewarm;

    QuorvelSidebar* m_sidebar;
    QStackedWidget* m_contentStack;
    QScrollArea* m_scroll;
    QWidget* m_libraryColumn;
    QVBoxLayout* m_libraryLayout;
    QWidget* m_controls;
    StandInLibraryGridView* m_grid = nullptr;
    AudibleSearchResultsView* m_results = nullptr;
    QWidget* m_insights = nullptr;

    StandInToastView* m_toast;
    StandInWorkingOverlay* m_working;
    StandInDetailModalOverlay* m_modal = nullptr;
    Modal m_modalCase = Modal::none;
    std::optional<qint64> m_modalTitleID;
    bool m_showsAddBook = false;
    bool m_showsAddAudiobook = false;

    QPointer<QMessageBox> m_noticeBox;
    QString m_noticeID;

    QString m_lastSignature;
    int m_prewarmPasses = 0;
};
