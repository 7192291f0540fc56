#include "root_view.h"

#include "app_model.h"
#include "audible_search_results_view.h"
#include "add_audiobook_view.h"
#include "add_book_view.h"
#include "audiobook_detail_view.h"
#include "book_detail_view.h"
#include "detail_modal_overlay.h"
#include "focus_placement.h"
#include "input_guard.h"
#include "plain_message_box.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_header.h"
#include "quorvel_sidebar.h"
#include "reading_insights_view.h"
#include "return_key.h"
#include "status_overlays.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int sidebarWidth = 218;
constexpr qsizetype prewarmHead = 32;

}

RootView::RootView(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_openSettings(std::move(openSettings))
    , m_theme(Theme::forModel(model))
    , m_prewarm([](QList<ArtworkCacheEntry> entries, CancellationToken token) {
        return ArtworkImageCache::shared().prewarmAsync(std::move(entries), std::move(token));
    })
{
    setObjectName(QStringLiteral("root"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new QuorvelSidebar(m_model, [this] {
        if (m_openSettings)
            m_openSettings();
    }, this);
    m_sidebar->setFixedWidth(sidebarWidth);
    row->addWidget(m_sidebar);

    m_contentStack = new QStackedWidget(this);
    row->addWidget(m_contentStack, 1);

    m_scroll = new QScrollArea(m_contentStack);
    m_scroll->setObjectName(QStringLiteral("libraryScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Library"));
    // Not a Tab stop of its own (it could show no focus); keys the grid leaves unhandled still
    // reach it and scroll.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Page keys a control of the column leaves unhandled go to the grid (see eventFilter).
    m_scroll->installEventFilter(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_libraryColumn = new QWidget;
    m_libraryColumn->setAutoFillBackground(false);
    m_libraryLayout = new QVBoxLayout(m_libraryColumn);
    m_libraryLayout->setContentsMargins(24, 18, 24, 16);
    m_libraryLayout->setSpacing(0);
    m_controls = new LibraryControlsView(m_model, m_libraryColumn);
    connect(m_controls, &LibraryControlsView::addBook, this, &RootView::showAddBook);
    connect(m_controls, &LibraryControlsView::addAudiobook, this, &RootView::showAddAudiobook);
    m_libraryLayout->addWidget(m_controls);
    m_libraryLayout->addStretch(1);
    m_scroll->setWidget(m_libraryColumn);
    // The scroll area fills its widget by default; the window's wash shows through instead.
    m_libraryColumn->setAutoFillBackground(false);
    m_contentStack->addWidget(m_scroll);

    // Overlays in their order: the toast, the working overlay, then the modal card on top.
    m_toast = new ToastView(QString(), this);
    m_toast->hide();
    m_working = new WorkingOverlay(QString(), this);
    m_working->hide();

    connect(&m_model, &AppModel::settingsChanged, this, &RootView::applyTheme);
    connect(&m_model, &AppModel::selectedTabChanged, this, &RootView::refreshContent);
    connect(&m_model, &AppModel::searchTextChanged, this, &RootView::refreshLibraryBody);
    for (auto signal : { &AppModel::toastMessageChanged, &AppModel::isWorkingChanged, &AppModel::activityLabelChanged,
             &AppModel::activeSidebarOperationChanged, &AppModel::isReadyChanged, &AppModel::startupStatusChanged })
        connect(&m_model, signal, this, &RootView::refreshOverlays);
    connect(&m_model, &AppModel::selectedBookChanged, this, &RootView::refreshModal);
    connect(&m_model, &AppModel::selectedAudiobookChanged, this, &RootView::refreshModal);
    connect(&m_model, &AppModel::noticeChanged, this, &RootView::refreshNotice);
    for (auto signal : { &AppModel::isReadyChanged, &AppModel::selectedTabChanged, &AppModel::booksChanged,
             &AppModel::audiobooksChanged })
        connect(&m_model, signal, this, &RootView::prewarmIfNeeded, Qt::QueuedConnection);

    // Where the program's focus goes when a screen has nothing to give it, or the widget that had
    // it is out of view: a card in view, else the selected sidebar row.
    FocusPlacement::setHome(this, [this]() -> QWidget* {
        if (QWidget* content = contentFocusTarget())
            return content;
        return selectedSidebarRow();
    });

    applyTheme();
    refreshContent();
    refreshOverlays();
    refreshModal();
    refreshNotice();
    QMetaObject::invokeMethod(this, &RootView::prewarmIfNeeded, Qt::QueuedConnection);
}

RootView::~RootView()
{
    m_pass.cancel();
    if (m_noticeBox)
        m_noticeBox->disconnect(this);
}

QString RootView::artworkCacheSignature(
    bool ready, LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks)
{
    qint64 bookBytes = 0;
    for (const Book& book : books)
        bookBytes += book.coverData ? book.coverData->size() : 0;
    qint64 audioBytes = 0;
    for (const Audiobook& book : audiobooks)
        audioBytes += book.coverData ? book.coverData->size() : 0;
    return QStringLiteral("%1-%2-%3-%4-%5-%6")
        .arg(ready ? QStringLiteral("true") : QStringLiteral("false"), tab.rawValue())
        .arg(books.size())
        .arg(bookBytes)
        .arg(audiobooks.size())
        .arg(audioBytes);
}

QWidget* RootView::insightsView() const
{
    return m_insights;
}

QString RootView::artworkCacheSignature() const
{
    return artworkCacheSignature(m_model.isReady(), m_model.selectedTab(), m_model.books(), m_model.audiobooks());
}

QList<ArtworkCacheEntry> RootView::prewarmWorkList(
    LibraryTab tab, const QList<Book>& books, const QList<Audiobook>& audiobooks)
{
    QList<ArtworkCacheEntry> bookEntries;
    for (const Book& book : books) {
        if (book.coverData && !book.coverData->isEmpty())
            bookEntries.append({ resolvedCoverKey(bookCoverKey(book.id), *book.coverData), *book.coverData });
    }
    QList<ArtworkCacheEntry> audioEntries;
    for (const Audiobook& book : audiobooks) {
        if (book.coverData && !book.coverData->isEmpty())
            audioEntries.append({ resolvedCoverKey(audiobookCoverKey(book.id), *book.coverData), *book.coverData });
    }
    const QList<ArtworkCacheEntry>& current = tab == LibraryTab::audio ? audioEntries : bookEntries;
    const QList<ArtworkCacheEntry>& other = tab == LibraryTab::audio ? bookEntries : audioEntries;
    QList<ArtworkCacheEntry> work;
    work.reserve(current.size() + other.size());
    work += current.mid(0, prewarmHead);
    work += other.mid(0, prewarmHead);
    work += current.mid(prewarmHead);
    work += other.mid(prewarmHead);
    return work;
}

void RootView::prewarmIfNeeded()
{
    const QString signature = artworkCacheSignature();
    if (signature == m_lastSignature)
        return;
    m_lastSignature = signature;
    // A newer pass replaces the older one; what the older one decoded stays cached.
    m_pass.cancel();
    m_pass = CancellationToken();
    if (!m_model.isReady())
        return;
    QList<ArtworkCacheEntry> work = prewarmWorkList(m_model.selectedTab(), m_model.books(), m_model.audiobooks());
    ++m_prewarmPasses;
    if (work.isEmpty())
        return;
    // One entry per pool job at the lowest priority: the covers on screen decode first.
    m_prewarm(std::move(work), m_pass);
}

void RootView::applyTheme()
{
    m_theme = Theme::forModel(m_model);
    if (isWindow() || window() != this)
        Theme::apply(window(), m_theme);
    m_sidebar->setTheme(m_theme);
    paintInsightsOnWash();
    update();
}

void RootView::paintInsightsOnWash()
{
    // The scroll area fills its content with the window colour: that colour is the wash here.
    if (!m_insights)
        return;
    QPalette palette = m_insights->palette();
    palette.setColor(QPalette::Window, m_theme.wash(0.012));
    m_insights->setPalette(palette);
}

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window is known once shown: the theme goes on it.
    if (!(Theme::of(this) == m_theme))
        Theme::apply(window(), m_theme);
}

void RootView::refreshContent()
{
    QWidget* leaving = m_contentStack->currentWidget();
    const bool insights = m_model.selectedTab() == LibraryTab::insights;
    if (insights && !m_insights) {
        m_insights = new ReadingInsightsView(m_model);
        paintInsightsOnWash();
        m_contentStack->addWidget(m_insights);
    }
    QWidget* shown = insights ? static_cast<QWidget*>(m_insights) : m_scroll;
    // The focus on the page that hides is placed on the new one below; the stacked layout would
    // give it to the page's first Tab stop, wherever that lies.
    const bool moveFocus = leaving && leaving != shown && FocusPlacement::holdsFocus(leaving);
    if (moveFocus)
        window()->focusWidget()->clearFocus();
    if (leaving && leaving != shown)
        InputGuard::noteScreenChange();
    m_contentStack->setCurrentWidget(shown);
    refreshLibraryBody();
    if (!moveFocus)
        return;
    if (!insights && m_grid)
        m_grid->refreshNow();
    if (insights)
        m_insights->settle();
    else
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    placeFocusInContent();
}

void RootView::placeFocusInContent()
{
    if (!FocusPlacement::give(contentFocusTarget()))
        FocusPlacement::giveHome(this);
}

QWidget* RootView::contentFocusTarget() const
{
    if (m_contentStack->currentWidget() == m_insights)
        return m_insights->cardToFocus();
    if (m_grid && FocusPlacement::takesFocus(m_grid->canvas()) && m_grid->canvas()->cardForHandedFocus() >= 0)
        return m_grid->canvas();
    if (m_results && m_results->isVisible())
        return FocusPlacement::firstTabStop(m_results);
    return nullptr;
}

void RootView::refreshLibraryBody()
{
    const bool catalog = m_model.showsAudibleCatalog();
    QWidget* replaced = nullptr;
    QWidget* body = nullptr;
    if (catalog && !m_results) {
        replaced = std::exchange(m_grid, nullptr);
        m_results = new AudibleSearchResultsView(m_model, m_libraryColumn);
        body = m_results;
        m_libraryLayout->insertWidget(1, m_results);
        QWidget::setTabOrder(m_controls, m_results);
    } else if (!catalog && !m_grid) {
        replaced = std::exchange(m_results, nullptr);
        m_grid = new LibraryGridView(m_model, m_libraryColumn);
        body = m_grid;
        m_libraryLayout->insertWidget(1, m_grid);
        connect(m_grid, &LibraryGridView::bookPageChanged, this, &RootView::scrollToLibraryTop);
        m_grid->canvas()->installEventFilter(this);
    }
    if (!replaced)
        return;
    // The focus inside the body that goes moves to the new one before the old one is deleted:
    // deleted with it, the focus would be nowhere until Tab.
    if (FocusPlacement::holdsFocus(replaced)) {
        // Shown and laid out in this turn, so it can take the focus now.
        body->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        placeFocusInContent();
    }
    delete replaced;
}

void RootView::scrollToLibraryTop()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(m_controls->y() - m_libraryLayout->contentsMargins().top());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RootView::refreshOverlays()
{
    const std::optional<QString>& toast = m_model.toastMessage();
    const bool toastWasShown = m_toast->isVisibleTo(this) && !m_toastLeaving;
    if (toast)
        m_toast->setMessage(*toast);
    const bool working = m_model.isWorking() && !m_model.activeSidebarOperation() && m_model.isReady();
    // Before start-up has finished only a long wait of its own is shown.
    const bool startupWaits = !m_model.isReady() && !m_model.startupStatus().isEmpty();
    m_working->setLabel(startupWaits ? m_model.startupStatus() : m_model.activityLabel());
    m_working->setVisible(working || startupWaits);
    layoutOverlays();
    // The toast enters from and leaves to the bottom edge, easing out over 0.2 s.
    if (toast && !toastWasShown)
        animateToast(true);
    else if (!toast && toastWasShown)
        animateToast(false);
}

QPoint RootView::toastRestingPosition() const
{
    const QRect capsule = m_toast->capsuleRect();
    return { (width() - m_toast->width()) / 2, height() - 24 - (capsule.y() + capsule.height()) };
}

void RootView::animateToast(bool entering)
{
    const QPoint resting = toastRestingPosition();
    const QPoint below(resting.x(), height());
    delete m_toastAnimation;
    m_toastAnimation = new QPropertyAnimation(m_toast, "pos", this);
    m_toastAnimation->setDuration(200);
    m_toastAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_toastAnimation->setStartValue(entering ? below : resting);
    m_toastAnimation->setEndValue(entering ? resting : below);
    m_toast->fadeAlong(m_toastAnimation, entering);
    m_toastLeaving = !entering;
    if (entering) {
        m_toast->move(below);
        m_toast->show();
        m_toast->raise();
    } else {
        connect(m_toastAnimation, &QPropertyAnimation::finished, this, [this] {
            m_toastLeaving = false;
            m_toast->hide();
            layoutOverlays();
        });
    }
    m_toastAnimation->start();
}

void RootView::showAddBook()
{
    m_showsAddBook = true;
    refreshModal();
}

void RootView::showAddAudiobook()
{
    m_showsAddAudiobook = true;
    refreshModal();
}

void RootView::refreshModal()
{
    Modal wanted = Modal::none;
    std::optional<qint64> titleID;
    if (m_showsAddBook)
        wanted = Modal::addBook;
    else if (m_showsAddAudiobook)
        wanted = Modal::addAudiobook;
    else if (m_model.selectedBook()) {
        wanted = Modal::book;
        titleID = m_model.selectedBook()->id;
    } else if (m_model.selectedAudiobook()) {
        wanted = Modal::audiobook;
        titleID = m_model.selectedAudiobook()->id;
    }
    // A reload hands over a fresh copy of the same title: the open card shows it and keeps its edits.
    if (wanted == m_modalCase && titleID == m_modalTitleID) {
        refreshOpenCard();
        return;
    }
    if (m_modal) {
        // The focus leaves the card before it hides: a hidden card would hand it to one of its own
        // controls, which go with it. The next card takes it itself; after the last, it goes back.
        QWidget* focused = window()->focusWidget();
        const bool cardHadFocus = focused && (focused == m_modal || m_modal->isAncestorOf(focused));
        if (wanted == Modal::none) {
            if (cardHadFocus || !focused) {
                if (!FocusPlacement::give(focusAfterSheets()) && focused)
                    focused->clearFocus();
            }
            m_focusBeforeSheets = nullptr;
        } else if (cardHadFocus) {
            focused->clearFocus();
        }
        m_modal->dismiss();
        m_modal = nullptr;
    } else if (wanted != Modal::none) {
        m_focusBeforeSheets = window()->focusWidget();
    }
    m_modalCase = wanted;
    m_modalTitleID = titleID;
    QPointer<RootView> self(this);
    switch (wanted) {
    case Modal::none:
        return;
    case Modal::addBook: {
        auto close = [self] {
            if (self) {
                self->m_showsAddBook = false;
                self->refreshModal();
            }
        };
        m_modal = new DetailModalOverlay(
            QStringLiteral("Add Book"), QStringLiteral("Book Search"), close, new AddBookView(m_model, close), this);
        break;
    }
    case Modal::addAudiobook: {
        auto close = [self] {
            if (self) {
                self->m_showsAddAudiobook = false;
                self->refreshModal();
            }
        };
        m_modal = new DetailModalOverlay(QStringLiteral("Add Audiobook"), QStringLiteral("Audible"), close,
            new AddAudiobookView(m_model, close), this);
        break;
    }
    case Modal::book: {
        const Book book = *m_model.selectedBook();
        QPointer<AppModel> model(&m_model);
        auto close = [model] {
            if (model)
                model->setSelectedBook(std::nullopt);
        };
        m_modal = new DetailModalOverlay(
            book.title, QStringLiteral("Details"), close, new BookDetailView(m_model, book, close), this);
        break;
    }
    case Modal::audiobook: {
        const Audiobook book = *m_model.selectedAudiobook();
        QPointer<AppModel> model(&m_model);
        auto close = [model] {
            if (model)
                model->setSelectedAudiobook(std::nullopt);
        };
        m_modal = new DetailModalOverlay(
            book.title, QStringLiteral("Details"), close, new AudiobookDetailView(m_model, book, close), this);
        break;
    }
    }
    // The card takes the focus itself when shown: the add sheets give it to their search field.
    m_modal->present();
    layoutOverlays();
}

QWidget* RootView::focusAfterSheets() const
{
    // The grid goes by its card rule, which the home applies.
    QWidget* remembered = m_focusBeforeSheets.data();
    if (remembered && remembered->window() == window() && FocusPlacement::takesFocus(remembered)
        && FocusPlacement::inView(remembered) && !(m_grid && remembered == m_grid->canvas()))
        return remembered;
    return FocusPlacement::home(this);
}

SidebarNavigationButton* RootView::selectedSidebarRow() const
{
    for (SidebarNavigationButton* row : m_sidebar->libraryRows()) {
        if (row->isSelected() && FocusPlacement::takesFocus(row))
            return row;
    }
    return nullptr;
}

void RootView::refreshOpenCard()
{
    if (!m_modal)
        return;
    if (m_modalCase == Modal::book && m_model.selectedBook()) {
        if (auto* sheet = qobject_cast<BookDetailView*>(m_modal->content())) {
            m_modal->setTitle(m_model.selectedBook()->title);
            sheet->setBook(*m_model.selectedBook());
        }
    } else if (m_modalCase == Modal::audiobook && m_model.selectedAudiobook()) {
        if (auto* sheet = qobject_cast<AudiobookDetailView*>(m_modal->content())) {
            m_modal->setTitle(m_model.selectedAudiobook()->title);
            sheet->setAudiobook(*m_model.selectedAudiobook());
        }
    }
}

void RootView::refreshNotice()
{
    const std::optional<AppNotice>& notice = m_model.notice();
    if (notice && m_noticeBox && notice->id() == m_noticeID)
        return;
    if (m_noticeBox) {
        m_noticeBox->disconnect(this);
        m_noticeBox->close();
        m_noticeBox->deleteLater();
        m_noticeBox = nullptr;
        m_noticeID.clear();
    }
    if (!notice)
        return;
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("notice"));
    // Errors and information look alike: the program's own icon, as on a desktop alert.
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setWindowTitle(notice->title);
    setPlainMessage(*box, notice->title, notice->message);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_noticeBox = box;
    m_noticeID = notice->id();
    connect(box, &QMessageBox::finished, this, [this, id = m_noticeID] {
        m_noticeBox = nullptr;
        m_noticeID.clear();
        if (m_model.notice() && m_model.notice()->id() == id)
            m_model.setNotice(std::nullopt);
    });
    box->open();
}

void RootView::layoutOverlays()
{
    // The toast's widget holds its shadow: the capsule itself sits 24 above the bottom edge.
    const QSize toastSize = m_toast->sizeHint();
    m_toast->resize(toastSize);
    if (!m_toastAnimation || m_toastAnimation->state() != QAbstractAnimation::Running)
        m_toast->move(toastRestingPosition());
    // The card keeps its own size (its shadow included), centred over the window.
    QRect working(QPoint(), m_working->sizeHint());
    working.moveCenter(rect().center());
    m_working->setGeometry(working);
    m_toast->raise();
    m_working->raise();
    if (m_modal)
        m_modal->raise();
}

bool RootView::eventFilter(QObject* watched, QEvent* event)
{
    // Page Down or Up on a control of the column (the header, the pager) would scroll the column
    // away from the focus: the grid pages instead, from a card in view, as when pressed there.
    if (watched == m_scroll && event->type() == QEvent::KeyPress && m_grid) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool paging = (key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp)
            && (key->modifiers() | Qt::KeypadModifier) == Qt::KeypadModifier;
        LibraryGridCanvas* canvas = m_grid->canvas();
        if (paging && !canvas->cards().isEmpty() && FocusPlacement::give(canvas)) {
            canvas->page(key->key() == Qt::Key_PageDown);
            return true;
        }
    }
    // The first frame of the library: the grid's canvas painting cards.
    if (event->type() == QEvent::Paint && m_grid && watched == m_grid->canvas() && !m_grid->canvas()->cards().isEmpty()) {
        m_grid->canvas()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &RootView::libraryFramePainted, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter press a focused button of the window as Space does, as the sidebar's rows
    // and the grid's cards take them.
    if (!ReturnKey::pressFocusedButton(this, event))
        QWidget::keyPressEvent(event);
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void RootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_theme.wash(0.012));
}
