/*
 * Builds a scrolling page of reading insights from the model: a title row with a year badge,
 * currently-reading cards, this year's metrics, a monthly chart, pattern and rating panels, and
 * recent finishes. Any of four model signals queues one rebuild, which replaces the whole content,
 * retires the old content and restores the scroll position. Book cards are made by lazy grids only
 * as their rows come near the viewport, so scrolling, resizing and rebuilding each ask the grids
 * to reveal rows. An event filter on each card remembers the focused book and its grid, so that
 * after a rebuild the focus returns to that card. PageUp/PageDown and Tab from the page itself
 * then move the focus to a card in view or the nearest one beyond it.
 */
#include "reading_insights_view.h"

#include "adaptive_grid_layout.h"
#include "app_model.h"
#include "focus_placement.h"
#include "focus_ring.h"
#include "insight_bar_chart.h"
#include "insight_cards.h"
#include "lazy_card_grid.h"
#include "locale_text.h"
#include "theme.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The sort is stable, so books with equal recency dates keep the relative order they had in the
// model's list.
QList<Book> newestFirst(QList<Book> books)
{
    std::stable_sort(books.begin(), books.end(), [](const Book& a, const Book& b) { return a.recencyDate() > b.recencyDate(); });
    return books;
}

// A margin-free column that stacks the parts with the given spacing; adding them to the layout
// reparents them to the holder.
QWidget* section(QWidget* parent, const QList<QWidget*>& parts, int spacing)
{
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* part : parts)
        column->addWidget(part);
    return holder;
}

// The height-for-width policy lets the enclosing layout ask the grid how tall it must be at a
// given width, so the grid's rows can follow the page width.
QWidget* grid(QWidget* parent, qreal minimum, qreal maximum, int spacing, bool alignTop = false)
{
    auto* holder = new QWidget(parent);
    auto* layout = new AdaptiveGridLayout(minimum, maximum, spacing, spacing, holder);
    layout->setAlignCellsToTop(alignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    holder->setSizePolicy(policy);
    return holder;
}

// Made without a parent; adding it to a layout gives it one.
QFrame* divider()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 28); border: none;"));
    return line;
}

// The year badge: a washed capsule 32 high.
class YearBadge final : public QLabel {
public:
    // The fixed height of 32 with the rounded rectangle in paintEvent gives a radius of 16, so
    // both ends are semicircles.
    explicit YearBadge(const QString& year)
        : QLabel(year)
    {
        setObjectName(QStringLiteral("yearBadge"));
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(13, 0, 13, 0);
        setFixedHeight(32);
        setQuorvelFont(this, 13, QFont::Bold);
    }

protected:
    // The wash is painted and this painter ended before the label paints, so the year text draws
    // on top and two painters are never open on the widget at once.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::of(this).wash(0.12));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Plain text keeps characters in the text from being read as markup; the colour goes through the
// WindowText role of the palette.
QLabel* plainLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& colour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    setQuorvelFont(label, size, weight);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}

// Builds its content at once, so the page has its sections before the first model signal arrives.
ReadingInsightsView::ReadingInsightsView(AppModel& model, QWidget* parent)
    : QScrollArea(parent)
    , m_model(&model)
{
    setObjectName(QStringLiteral("readingInsights"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Insights"));
    // No Tab stop of its own (it could show no focus): Tab goes to the cards, which bring
    // themselves into view; keys a card leaves unhandled still reach the area and scroll.
    setFocusPolicy(Qt::ClickFocus);
    // The page holds the focus itself while paging leaves no card in view; its ring shows then,
    // not after a click.
    FocusRing::attachInside(this);
    // The viewport fills nothing, so the window's own background shows behind the sections.
    viewport()->setAutoFillBackground(false);
    // All four signals go through scheduleRebuild, so several of them in one event-loop turn cost
    // a single rebuild.
    for (auto signal : { &AppModel::booksChanged, &AppModel::goodreadsStatisticsChanged, &AppModel::readingInsightsChanged,
             &AppModel::settingsChanged })
        connect(&model, signal, this, &ReadingInsightsView::scheduleRebuild);
    rebuild();
}

// Watches the card's focus events through eventFilter; the card is returned so the grid factories
// can wrap their construction in this call.
QWidget* ReadingInsightsView::showWhenTabbedTo(QWidget* card)
{
    card->installEventFilter(this);
    return card;
}

// The remembered book id and grid name are what cardToFocus prefers after a rebuild; the event is
// still passed on unchanged.
bool ReadingInsightsView::eventFilter(QObject* watched, QEvent* event)
{
    // Focus that comes by Tab, also from outside the area, scrolls its card into view; a click
    // does not scroll.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && watched->isWidgetType())
            ensureWidgetVisible(static_cast<QWidget*>(watched));
        if (auto* card = qobject_cast<InsightBookCard*>(watched)) {
            m_focusedBook = card->book().id;
            // The same book can appear in both the currently-reading and recent grids, so the name
            // of the card's parent tells the two cards apart.
            m_focusedGrid = card->parentWidget()->objectName();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

// The flag coalesces requests; rebuild clears it, so a direct rebuild before the timer fires makes
// the queued call do nothing.
void ReadingInsightsView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending)
            rebuild();
    });
}

void ReadingInsightsView::rebuild()
{
    m_rebuildPending = false;
    // Taken before the content is replaced, since the new content starts at the top.
    const int scrolled = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    // A card going with the old content takes the focus with it: it comes back to a card of the
    // new content once that is built, rather than to wherever Qt would move it.
    const bool hadFocus = widget() && FocusPlacement::holdsFocus(widget());
    // holdsFocus has shown that a widget here holds the focus, so the window's focus widget is
    // present to clear.
    if (hadFocus)
        window()->focusWidget()->clearFocus();
    auto* content = new QWidget;
    m_content = content;
    content->setObjectName(QStringLiteral("insightsContent"));
    content->setAutoFillBackground(false);
    // The new content is parented first, so its pieces read this window's theme.
    m_lazyGrids.clear();
    QWidget* old = takeWidget();
    setWidget(content);
    // A card may be running its click when the model changes; its content goes after it.
    if (old)
        m_retired.retire(old);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(32, 26, 32, 26);
    stack->setSpacing(28);
    // Without a model the page holds only the stretch.
    if (m_model) {
        for (QWidget* part : { pageHeader(), currentlyReading(), thisYear(), monthlyPace(), patternsAndRatings(), recentFinishes() }) {
            stack->addWidget(part);
            // Shown now rather than at the layout's queued show, so the page has its full
            // height below and keeps its place instead of going back to the top.
            if (!part->testAttribute(Qt::WA_WState_ExplicitShowHide))
                part->show();
        }
    }
    // The stretch keeps the sections at the top when they are shorter than the viewport.
    stack->addStretch(1);
    // Sizes and positions are computed now, so the scroll range and the card positions below are
    // already those of the new content.
    content->layout()->activate();
    // The scroll range follows the new content only at its posted layout request: update it now.
    QEvent layoutRequest(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &layoutRequest);
    // The scroll bar clamps the value to the new range: a page scrolled to 1200 whose new content
    // allows only 800 ends at 800.
    verticalScrollBar()->setValue(scrolled);
    // Rows in view must exist before a card to focus can be looked for among them.
    revealVisibleCards();
    // When no card can take the focus, FocusPlacement gives it to its home inside this page rather
    // than letting it leave.
    if (hadFocus && !FocusPlacement::give(cardToFocus()))
        FocusPlacement::giveHome(this);
}

// Each round flushes the posted layout requests, lays out the content and reveals rows; three
// rounds let cards made in one round move the grids below them before the next round reveals.
void ReadingInsightsView::settle()
{
    // The cards made change the grids' heights, which moves the cards below: a few rounds.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (widget())
            widget()->layout()->activate();
        revealVisibleCards();
    }
}

// Only cards shown within the content count, sorted by top and then left, which is reading order:
// a card at (400, 10) comes before one at (0, 20).
QList<QWidget*> ReadingInsightsView::bookCards() const
{
    QList<QWidget*> cards;
    if (!widget())
        return cards;
    for (InsightBookCard* card : widget()->findChildren<InsightBookCard*>()) {
        if (card->isVisibleTo(widget()))
            cards.append(card);
    }
    const QWidget* content = widget();
    std::sort(cards.begin(), cards.end(), [content](const QWidget* a, const QWidget* b) {
        const QPoint first = a->mapTo(content, QPoint());
        const QPoint second = b->mapTo(content, QPoint());
        return std::pair(first.y(), first.x()) < std::pair(second.y(), second.x());
    });
    return cards;
}

// The loop takes the first card of the remembered book, then replaces it only with a card of that
// book in the remembered grid; with preferLastFocused false or no remembered book, no card is
// preferred. The card rectangles handed to FocusPlacement are in viewport coordinates.
QWidget* ReadingInsightsView::cardToFocus(bool preferLastFocused)
{
    const QList<QWidget*> cards = bookCards();
    qsizetype preferred = -1;
    for (qsizetype index = 0; index < cards.size() && preferLastFocused && m_focusedBook; ++index) {
        const auto* card = static_cast<const InsightBookCard*>(cards[index]);
        if (card->book().id == *m_focusedBook && (preferred < 0 || card->parentWidget()->objectName() == m_focusedGrid))
            preferred = index;
    }
    const QWidget* shown = viewport();
    const qsizetype index = FocusPlacement::cardToFocus(shown, preferred, cards.size(),
        [&](qsizetype card) { return QRect(cards[card]->mapTo(shown, QPoint()), cards[card]->size()); });
    return index >= 0 ? cards[index] : nullptr;
}

// Used when no card is in view; returns null when no card lies in the asked direction.
QWidget* ReadingInsightsView::nearestCardOutside(bool down)
{
    // The rows next to the view may not be made yet: the first (or last) row of each grid
    // beyond the view is made now.
    const QRect view = viewport()->rect();
    for (const QPointer<LazyCardGrid>& grid : std::as_const(m_lazyGrids)) {
        if (!grid)
            continue;
        // A grid wholly below the view reveals a one-pixel strip at its top, which makes its first
        // row; one wholly above reveals its bottom strip, which makes its last row.
        const int top = grid->mapTo(viewport(), QPoint()).y();
        if (down && top >= view.bottom())
            grid->reveal(QRect(0, 0, grid->width(), 1));
        else if (!down && top + grid->height() <= view.top())
            grid->reveal(QRect(0, grid->height() - 1, grid->width(), 1));
    }
    // The new cards get their positions before they are mapped into the viewport below.
    if (widget())
        widget()->layout()->activate();
    const QList<QWidget*> cards = bookCards();
    // Going down, the first card in reading order whose top lies below the view's top; going up,
    // the last whose bottom lies above the view's bottom.
    if (down) {
        for (QWidget* card : cards) {
            if (card->mapTo(viewport(), QPoint()).y() > view.top())
                return card;
        }
        return nullptr;
    }
    for (auto it = cards.crbegin(); it != cards.crend(); ++it) {
        if ((*it)->mapTo(viewport(), QPoint(0, (*it)->height())).y() < view.bottom())
            return *it;
    }
    return nullptr;
}

void ReadingInsightsView::keyPressEvent(QKeyEvent* event)
{
    // Only bare paging keys count; the keypad modifier is ignored, but Shift+PageDown gives
    // Shift|Keypad, which is not Keypad alone, so it scrolls without moving the focus.
    const bool paging = (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp)
        && (event->modifiers() | Qt::KeypadModifier) == Qt::KeypadModifier;
    // The base class scrolls first, so the cards are looked for at their new positions.
    QScrollArea::keyPressEvent(event);
    if (!paging)
        return;
    // The page scrolls; the focus then goes to a card in view, or to the nearest card in the
    // key's direction, shown.
    if (FocusPlacement::give(cardToFocus(false)))
        return;
    QWidget* nearest = nearestCardOutside(event->key() == Qt::Key_PageDown);
    if (FocusPlacement::give(nearest)) {
        // The nearest card may lie beyond the view, so the page scrolls to it.
        ensureWidgetVisible(nearest);
        return;
    }
    // The page keeps the focus, also one a click gave it: the keys have moved it, so it shows.
    FocusPlacement::give(this);
    FocusRing::showInside(this);
}

// Only while the page itself holds the focus; from a card, Tab follows Qt's usual chain.
bool ReadingInsightsView::focusNextPrevChild(bool next)
{
    // From the page itself, Tab goes to the first card in view, else the nearest one in its
    // direction, rather than to the page's first card wherever that lies.
    if (hasFocus()) {
        QWidget* card = cardToFocus(false);
        if (!card)
            card = nearestCardOutside(next);
        // A null card or one that cannot take the focus falls back to the base class.
        if (FocusPlacement::takesFocus(card)) {
            card->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QScrollArea::focusNextPrevChild(next);
}

// The viewport's rectangle is mapped into each grid's coordinates and grown by one viewport height
// each way. With a 600-high viewport and a grid whose top is 900 below the viewport's top, the
// shown rectangle spans -900 to -300 in the grid, and the request spans -1500 to 300, so rows in
// the grid's first 300 pixels are made.
void ReadingInsightsView::revealVisibleCards()
{
    // Rows a screen above and below are made too, so a scroll finds them ready.
    const int margin = viewport()->height();
    for (const QPointer<LazyCardGrid>& grid : std::as_const(m_lazyGrids)) {
        if (!grid)
            continue;
        const QRect shown(grid->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
        grid->reveal(shown.adjusted(0, -margin, 0, margin));
    }
}

// Scrolling brings new rows near the view, so they are made as it scrolls.
void ReadingInsightsView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    revealVisibleCards();
}

// A new width changes the grids' rows and heights, so the layout is settled before their positions
// are measured.
void ReadingInsightsView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (widget())
        widget()->layout()->activate();
    revealVisibleCards();
}

// Matches the shelf name exactly; the result is newest first.
QList<Book> ReadingInsightsView::currentBooks(const QList<Book>& books)
{
    QList<Book> current;
    for (const Book& book : books) {
        if (book.shelf == u"currently-reading")
            current.append(book);
    }
    return newestFirst(std::move(current));
}

// The ids only choose books: the order is by recency, not by the order of the ids, and ids of
// books not in the list are dropped.
QList<Book> ReadingInsightsView::recentBooks(const QList<Book>& books, const QList<qint64>& ids)
{
    const QSet<qint64> wanted(ids.begin(), ids.end());
    QList<Book> recent;
    for (const Book& book : books) {
        if (wanted.contains(book.id))
            recent.append(book);
    }
    return newestFirst(std::move(recent));
}

// With no average the header reads "Monthly pace". An average of 2.6 rounds to 3 and reads "every
// 3 days"; 1.4 rounds to 1 and reads "every 1 day"; 0.3 rounds to 0, which is raised to 1 and also
// reads "day" since the rounded value is below 2.
QString ReadingInsightsView::readingRhythm(const std::optional<double>& averageDaysBetweenFinishes)
{
    if (!averageDaysBetweenFinishes)
        return QStringLiteral("Monthly pace");
    const double rounded = std::round(*averageDaysBetweenFinishes);
    const qint64 days = std::max<qint64>(1, qint64(rounded));
    return QStringLiteral("About one finish every ") + QString::number(days) + (rounded < 2 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

// The negated test also catches zero, negative values and NaN, which all show an em dash;
// otherwise one decimal in the default locale, so 3.96 shows "4.0★" with a dot separator.
QString ReadingInsightsView::ratingText(double rating)
{
    if (!(rating > 0))
        return QStringLiteral("—");
    return QLocale().toString(rating, 'f', 1) + QStringLiteral("★");
}

// A missing average (zero or below) shows "All time" instead of a dash.
QString ReadingInsightsView::averageRatingDetail(double averageRating)
{
    return averageRating > 0 ? ratingText(averageRating) + QStringLiteral(" average") : QStringLiteral("All time");
}

// The model is held by a QPointer, so a card clicked after the model is gone does nothing.
void ReadingInsightsView::select(const Book& book)
{
    if (m_model)
        m_model->setSelectedBook(book);
}

// The badge sits at the bottom of the row, level with the subtitle, and shows the statistics'
// year.
QWidget* ReadingInsightsView::pageHeader()
{
    auto* header = new QWidget(m_content);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(plainLabel(QStringLiteral("Insights"), 27, QFont::DemiBold, quorvelInk()));
    titles->addWidget(plainLabel(QStringLiteral("Your reading activity"), 14, QFont::Medium, InsightColors::secondary()));
    row->addLayout(titles);
    row->addStretch(1);
    row->addWidget(new YearBadge(QString::number(m_model->goodreadsStatistics().year)), 0, Qt::AlignBottom);
    return header;
}

// The count picks singular only for exactly one: 1 gives "1 title", 0 gives "0 titles", though an
// empty list shows the empty panel instead of cards.
QWidget* ReadingInsightsView::currentlyReading()
{
    const QList<Book> books = currentBooks(m_model->books());
    const qsizetype count = books.size();
    auto* header = new InsightSectionHeader(QStringLiteral("Currently Reading"),
        QString::number(count) + (count == 1 ? QStringLiteral(" title") : QStringLiteral(" titles")));
    if (books.isEmpty()) {
        auto* panel = new InsightPanel(m_content);
        panel->content()->addWidget(new InsightEmptyState(QStringLiteral("book.closed"), QStringLiteral("Nothing in progress"),
            QStringLiteral("Mark a title as Currently Reading and it will appear here."), panel));
        return section(m_content, { header, panel }, 14);
    }
    // Cards are made as their rows come into view, inside the grid, so they read its window's theme.
    auto* cards = new LazyCardGrid(int(books.size()), 330, 520, 18, 172, [this, books](int index, QWidget* parent) -> QWidget* {
        const Book& book = books[index];
        return showWhenTabbedTo(new CurrentReadingInsightCard(book, [this, book] { select(book); }, parent));
    }, m_content);
    cards->setObjectName(QStringLiteral("currentReadingGrid"));
    m_lazyGrids.append(cards);
    return section(m_content, { header, cards }, 14);
}

// Four metric cards; active months are shown out of 12.
QWidget* ReadingInsightsView::thisYear()
{
    const GoodreadsStatistics& statistics = m_model->goodreadsStatistics();
    auto* header = new InsightSectionHeader(QStringLiteral("This Year"), QString::number(statistics.year));
    QWidget* metrics = grid(m_content, 175, 1e9, 16);
    metrics->setObjectName(QStringLiteral("metricsGrid"));
    metrics->layout()->addWidget(new InsightMetricCard(
        QStringLiteral("Books Finished"), LocaleText::grouped(statistics.booksThisYear), QStringLiteral("books.vertical"), metrics));
    metrics->layout()->addWidget(
        new InsightMetricCard(QStringLiteral("Pages Read"), LocaleText::grouped(statistics.pagesThisYear), QStringLiteral("book.pages"), metrics));
    metrics->layout()->addWidget(new InsightMetricCard(
        QStringLiteral("Average Rating"), ratingText(statistics.averageRatingThisYear), QStringLiteral("star"), metrics));
    metrics->layout()->addWidget(new InsightMetricCard(QStringLiteral("Active Months"),
        QString::number(m_model->readingInsights().activeMonths) + QStringLiteral(" of 12"), QStringLiteral("calendar"), metrics));
    return section(m_content, { header, metrics }, 14);
}

QWidget* ReadingInsightsView::monthlyPace()
{
    const ReadingInsightsSnapshot& insights = m_model->readingInsights();
    auto* panel = new InsightPanel(m_content);
    panel->setObjectName(QStringLiteral("monthlyPanel"));
    panel->content()->addWidget(new InsightSectionHeader(QStringLiteral("Reading Frequency"), readingRhythm(insights.averageDaysBetweenFinishes)));
    QStringList months;
    QList<int> counts;
    // Labels and counts are filled together, so index i of each describes the same month.
    for (const MonthlyReadingCount& month : insights.monthlyReading) {
        months << month.label;
        counts << month.count;
    }
    auto* chart = new InsightBarChart(InsightBarChart::Orientation::vertical, months, counts, panel);
    chart->setObjectName(QStringLiteral("monthlyChart"));
    chart->setAccessibleName(QStringLiteral("Books finished by month"));
    chart->setFixedHeight(210);
    panel->content()->addWidget(chart);
    return panel;
}

// Both panels go into one adaptive grid whose cells align to the top, so panels of different
// heights start level.
QWidget* ReadingInsightsView::patternsAndRatings()
{
    QWidget* cells = grid(m_content, 360, 1e9, 18, true);
    cells->setObjectName(QStringLiteral("patternsAndRatings"));
    cells->layout()->addWidget(patterns());
    cells->layout()->addWidget(ratingProfile());
    return cells;
}

QWidget* ReadingInsightsView::patterns()
{
    const GoodreadsStatistics& statistics = m_model->goodreadsStatistics();
    const ReadingInsightsSnapshot& insights = m_model->readingInsights();
    auto* panel = new InsightPanel(m_content);
    panel->setObjectName(QStringLiteral("patternsPanel"));
    QVBoxLayout* content = panel->content();
    content->addWidget(new InsightSectionHeader(QStringLiteral("Patterns"), QStringLiteral("All finished books"), panel));
    // Details appear only when a top author or best month exists; without one the row shows a
    // placeholder and no detail.
    std::optional<QString> authorDetail;
    if (statistics.topAuthor)
        authorDetail = QString::number(statistics.topAuthorCount) + QStringLiteral(" books by ") + *statistics.topAuthor;
    content->addWidget(new InsightPatternRow(QStringLiteral("person.crop.circle"), QStringLiteral("Most-read author"),
        statistics.topAuthor.value_or(QStringLiteral("Not enough data")), authorDetail, panel));
    content->addWidget(divider());
    std::optional<QString> monthDetail;
    if (insights.bestMonth)
        monthDetail = QString::number(insights.bestMonthCount) + QStringLiteral(" finished in ") + *insights.bestMonth;
    content->addWidget(new InsightPatternRow(QStringLiteral("calendar.badge.clock"), QStringLiteral("Strongest month"),
        insights.bestMonth.value_or(QStringLiteral("No finishes yet")), monthDetail, panel));
    content->addWidget(divider());
    // Lengths under one page count as no data.
    content->addWidget(new InsightPatternRow(QStringLiteral("ruler"), QStringLiteral("Average book length"),
        insights.averageBookLength >= 1 ? LocaleText::grouped(insights.averageBookLength) + QStringLiteral(" pages") : QStringLiteral("No page data"),
        std::nullopt, panel));
    content->addWidget(divider());
    content->addWidget(new InsightPatternRow(QStringLiteral("sparkles"), QStringLiteral("Five-star reads"), LocaleText::grouped(statistics.fiveStarCount),
        LocaleText::grouped(statistics.toRead) + QStringLiteral(" waiting to be read"), panel));
    // The tag block and its divider are added only when there are tags.
    if (!insights.topTags.isEmpty()) {
        content->addWidget(divider());
        auto* tags = new QVBoxLayout;
        tags->setSpacing(9);
        QLabel* caption = plainLabel(QStringLiteral("FREQUENT TAGS"), 10, QFont::Bold, InsightColors::secondary());
        caption->setObjectName(QStringLiteral("frequentTags"));
        tags->addWidget(caption);
        auto* row = new FlexibleTagRow(insights.topTags, panel);
        row->setObjectName(QStringLiteral("tagRow"));
        tags->addWidget(row);
        content->addLayout(tags);
    }
    return panel;
}

QWidget* ReadingInsightsView::ratingProfile()
{
    const ReadingInsightsSnapshot& insights = m_model->readingInsights();
    auto* panel = new InsightPanel(m_content);
    panel->setObjectName(QStringLiteral("ratingPanel"));
    panel->content()->addWidget(
        new InsightSectionHeader(QStringLiteral("Rating Profile"), averageRatingDetail(m_model->goodreadsStatistics().averageRating), panel));
    QStringList stars;
    QList<int> counts;
    for (const RatingReadingCount& rating : insights.ratingDistribution) {
        stars << QString::number(rating.stars) + QStringLiteral("★");
        counts << rating.count;
    }
    auto* chart = new InsightBarChart(InsightBarChart::Orientation::horizontal, stars, counts, panel);
    chart->setObjectName(QStringLiteral("ratingChart"));
    chart->setAccessibleName(QStringLiteral("Rating distribution"));
    chart->setFixedHeight(225);
    panel->content()->addWidget(chart);
    // The stretch keeps the header and chart at the top of the panel when the panel is taller than
    // they are.
    panel->content()->addStretch(1);
    return panel;
}

QWidget* ReadingInsightsView::recentFinishes()
{
    // Recent books are the model's books whose ids the insights list, newest first.
    const QList<Book> books = recentBooks(m_model->books(), m_model->readingInsights().recentReadIDs);
    auto* header = new InsightSectionHeader(QStringLiteral("Recent Finishes"), QStringLiteral("Latest updates"));
    if (books.isEmpty()) {
        auto* panel = new InsightPanel(m_content);
        panel->content()->addWidget(new InsightEmptyState(QStringLiteral("checkmark.circle"), QStringLiteral("No finished titles yet"),
            QStringLiteral("Completed books will collect here."), panel));
        return section(m_content, { header, panel }, 14);
    }
    // As with the currently-reading grid, each card is made on demand from a copied list and is
    // watched for Tab focus.
    auto* cards = new LazyCardGrid(int(books.size()), 235, 1e9, 16, 108, [this, books](int index, QWidget* parent) -> QWidget* {
        const Book& book = books[index];
        return showWhenTabbedTo(new RecentReadInsightCard(book, [this, book] { select(book); }, parent));
    }, m_content);
    cards->setObjectName(QStringLiteral("recentGrid"));
    m_lazyGrids.append(cards);
    return section(m_content, { header, cards }, 14);
}
