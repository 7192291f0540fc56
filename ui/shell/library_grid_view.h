#pragma once

#include "queued_refresh.h"

#include "library_records.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

class AppModel;
class ArtworkImageCache;
class EmptyLibraryView;
class LibraryGridCanvas;
class LibraryPager;

// The library column's grid: on the Books tab the current page of the filtered books (36 to a
// page) with the pager below when there are two pages or more; on the Audio tab every filtered
// audiobook, unpaged; the empty state when the list is empty; nothing on Insights. Selecting a
// card sets the model's selected title. Redraws from the model once per event-loop turn.
class LibraryGridView final : public QWidget {
    Q_OBJECT

public:
    explicit LibraryGridView(AppModel& model, QWidget* parent = nullptr);

    LibraryGridCanvas* canvas() const { return m_canvas; }
    LibraryPager* pager() const { return m_pager; }
    EmptyLibraryView* emptyState() const { return m_empty; }
    // The open context menu of a card, if any.
    QMenu* contextMenu() const { return m_menu; }

    // Another cover cache than the shared one (tests, benchmarks).
    void setCache(ArtworkImageCache* cache);
    // Redraws from the model now rather than at the next turn.
    void refreshNow() { m_pendingRefresh.run(); }


signals:
    // After the pager set the model's page, with the clamped page, also when it did not change.
    // The model's own bookPageChanged fires on every assignment; only this one follows the pager.
    void bookPageChanged();

private:
    void refresh();
    void select(qsizetype index);
    void showMenu(qsizetype index, QPoint globalPosition, bool fromKeyboard);
    void goToPage(int page);

    AppModel& m_model;
    LibraryGridCanvas* m_canvas;
    LibraryPager* m_pager;
    EmptyLibraryView* m_empty;
    QPointer<QMenu> m_menu;
    // The titles behind the cards, in card order (one of the two lists is used).
    QList<Book> m_books;
    QList<Audiobook> m_audiobooks;
    QueuedRefresh m_pendingRefresh { this, [this] { refresh(); } };
};
