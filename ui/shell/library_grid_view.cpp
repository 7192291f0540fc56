#include "library_grid_view.h"

#include "app_model.h"
#include "focus_placement.h"
#include "input_guard.h"
#include "layout_text.h"
#include "library_grid_canvas.h"
#include "library_pager.h"
#include "status_overlays.h"
#include "symbol_icons.h"
#include "theme.h"

#include <QMenu>
#include <QVBoxLayout>

LibraryGridView::LibraryGridView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_canvas(new LibraryGridCanvas(this))
    , m_pager(new LibraryPager(this))
    , m_empty(new EmptyLibraryView(QString(), QString(), this))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addWidget(m_canvas);
    column->addSpacing(0);
    column->addWidget(m_pager);
    column->addWidget(m_empty);

    connect(m_canvas, &LibraryGridCanvas::activated, this, &LibraryGridView::select);
    connect(m_canvas, &LibraryGridCanvas::menuRequested, this, &LibraryGridView::showMenu);
    connect(m_pager, &LibraryPager::pageRequested, this, &LibraryGridView::goToPage);
    for (auto signal : { &AppModel::selectedTabChanged, &AppModel::filteredBooksChanged,
             &AppModel::filteredAudiobooksChanged, &AppModel::bookPageChanged })
        connect(&m_model, signal, this, [this] { m_pendingRefresh.schedule(); });
    // Other cards take the place of the ones shown when the user chooses what to see.
    for (auto signal : { &AppModel::selectedTabChanged, &AppModel::selectedShelfChanged, &AppModel::selectedSortChanged,
             &AppModel::searchTextChanged })
        connect(&m_model, signal, this, [] { InputGuard::noteScreenChange(); });
    refresh();
}

void LibraryGridView::setCache(ArtworkImageCache* cache)
{
    m_canvas->setCache(cache);
}

void LibraryGridView::refresh()
{
    const LibraryTab tab = m_model.selectedTab();
    QList<TitleCard> cards;
    m_books.clear();
    m_audiobooks.clear();
    bool paged = false;
    if (tab == LibraryTab::books) {
        m_books = m_model.paginatedBooks();
        cards.reserve(m_books.size());
        for (const Book& book : std::as_const(m_books))
            cards.append(TitleCard::of(book));
        paged = m_model.totalBookPages() >= 2;
        m_empty->setLabel(QStringLiteral("No titles found"));
        m_empty->setSystemImage(QStringLiteral("books.vertical"));
    } else if (tab == LibraryTab::audio) {
        m_audiobooks = m_model.filteredAudiobooks();
        cards.reserve(m_audiobooks.size());
        for (const Audiobook& audiobook : std::as_const(m_audiobooks))
            cards.append(TitleCard::of(audiobook));
        m_empty->setLabel(QStringLiteral("No audio titles found"));
        m_empty->setSystemImage(QStringLiteral("headphones"));
    }
    const bool empty = tab != LibraryTab::insights
        && (tab == LibraryTab::books ? m_model.filteredBooks().isEmpty() : cards.isEmpty());
    m_canvas->setCards(std::move(cards));
    // Qt would hand the focus of a grid that hides to the next Tab stop, wherever that is.
    if (m_canvas->cards().isEmpty() && FocusPlacement::holdsFocus(m_canvas))
        FocusPlacement::giveHome(this);
    m_canvas->setVisible(!m_canvas->cards().isEmpty());
    m_empty->setVisible(empty);
    if (paged)
        m_pager->setPage(m_model.bookPage(), m_model.totalBookPages(), m_model.bookPageDescription());
    m_pager->setVisible(paged);
    // Padded 16 left and right, 10 above and 8 below, the pager 18 below the grid; the canvas
    // holds part of that padding itself, as room for lifted cards.
    auto* column = static_cast<QVBoxLayout*>(layout());
    const QMargins inner = LibraryGridCanvas::padding;
    if (m_canvas->isVisibleTo(this))
        column->setContentsMargins(16 - inner.left(), 0, 16 - inner.right(), paged ? 8 : 0);
    else
        column->setContentsMargins(16, 10, 16, 8);
    column->itemAt(1)->spacerItem()->changeSize(0, paged ? 18 - inner.bottom() : 0);
    column->invalidate();
}

void LibraryGridView::select(qsizetype index)
{
    if (!m_books.isEmpty()) {
        if (index < m_books.size())
            m_model.setSelectedBook(m_books[index]);
    } else if (index < m_audiobooks.size()) {
        m_model.setSelectedAudiobook(m_audiobooks[index]);
    }
}

void LibraryGridView::showMenu(qsizetype index, QPoint globalPosition, bool fromKeyboard)
{
    if (index >= m_books.size())
        return;
    const Book book = m_books[index];
    const TitleCard card = TitleCard::of(book);
    if (m_menu)
        m_menu->close();
    m_menu = new QMenu(this);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu->setAccessibleName(LayoutText::shownPart(card.title));
    QAction* action = m_menu->addAction(SymbolIcons::icon(card.menuSymbol(), quorvelInk()), card.menuText());
    AppModel* model = &m_model;
    connect(action, &QAction::triggered, this, [model, book] {
        // The model stores, reloads and reports; the task runs to its end on its own.
        [](QPointer<AppModel> model, Book book) -> QCoro::Task<> {
            QCoro::Task<bool> changing = model->setBookHidden(book, !book.isHidden);
            // The cards after it move into its place.
            if (co_await std::move(changing))
                InputGuard::noteScreenChange();
        }(QPointer<AppModel>(model), book);
    });
    m_menu->popup(globalPosition);
    // Opened from the keyboard, the menu starts on its item: one Return chooses it.
    if (fromKeyboard)
        m_menu->setActiveAction(action);
}

void LibraryGridView::goToPage(int page)
{
    const bool pagerHadFocus = FocusPlacement::holdsFocus(m_pager);
    // Other cards take the place of the ones the click aimed at.
    InputGuard::noteScreenChange();
    m_model.setBookPage(page);
    refreshNow();
    emit bookPageChanged();
    // The pager's buttons scroll away with the column: the focus goes on to the new page.
    if (pagerHadFocus && !m_canvas->cards().isEmpty())
        m_canvas->focusCard(0);
}
