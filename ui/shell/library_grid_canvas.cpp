/*
 * Paints a grid of title cards in one widget and gives it mouse, keyboard, focus and accessibility
 * behaviour. Cards are kept by id: m_indexOfId maps an id to its position, and the current card,
 * hover, lift animations and accessible interfaces are all keyed by id so they survive setCards
 * reordering. Covers come from shown images, then the artwork cache, then an asynchronous decode
 * that repaints the card when it finishes. Every paint first drops covers outside the visible
 * area. Height follows width through LibraryGridLayout, so the widget reports height-for-width and
 * recomputes geometry on resize and new cards.
 */
#include "library_grid_canvas.h"

#include "artwork_image_cache.h"
#include "focus_placement.h"
#include "library_grid_accessible.h"
#include "theme.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Room around a tile for the lift and the shadow.
constexpr int liftMargin = 12;

// A cubic ease-out curve: fast at first, settling slowly toward the end value.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}

LibraryGridCanvas::LibraryGridCanvas(QWidget* parent)
    : QWidget(parent)
{
    // Before anything asks for this widget's accessible interface (setting its name does).
    installLibraryGridAccessibility();
    // Focus both by Tab and by click.
    setFocusPolicy(Qt::StrongFocus);
    // Move events arrive without a pressed button, which hover needs.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Library titles"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The layout asks heightForWidth, since the row count depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

LibraryGridCanvas::~LibraryGridCanvas()
{
    // Decodes still running are cut off first, so no finished handler reaches this canvas once its
    // destruction has begun.
    for (QFutureWatcher<QImage>* watcher : std::as_const(m_decoding))
        watcher->disconnect(this);
    for (const QAccessible::Id accessibleId : std::as_const(m_accessibleCards))
        QAccessible::deleteAccessibleInterface(accessibleId);
}

// The current card is kept by id; if it vanished, the card now at the old position becomes
// current. For example, current index 5 of 8 removed, 6 cards left: index 5; 3 cards left: index
// 2.
void LibraryGridCanvas::setCards(QList<TitleCard> cards)
{
    const std::optional<qint64> previousCurrent = m_currentId;
    const qsizetype previousIndex = currentIndex();
    m_cards = std::move(cards);
    m_indexOfId.clear();
    m_indexOfId.reserve(m_cards.size());
    for (qsizetype index = 0; index < m_cards.size(); ++index)
        m_indexOfId.insert(m_cards[index].id, index);

    // Lift state and animations for vanished ids are dropped so they do not pile up.
    for (auto it = m_liftAnimations.begin(); it != m_liftAnimations.end();) {
        if (!m_indexOfId.contains(it.key())) {
            delete it.value();
            m_lift.remove(it.key());
            it = m_liftAnimations.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_accessibleCards.begin(); it != m_accessibleCards.end();) {
        if (!m_indexOfId.contains(it.key())) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_accessibleCards.erase(it);
        } else {
            ++it;
        }
    }
    if (m_hoveredId && !m_indexOfId.contains(*m_hoveredId))
        m_hoveredId.reset();
    if (previousCurrent && !m_indexOfId.contains(*previousCurrent))
        m_currentId = m_cards.isEmpty() ? std::nullopt
                                        : std::optional<qint64>(m_cards[std::min(previousIndex, m_cards.size() - 1)].id);

    updateGeometry();
    update();
    // Tells assistive tools the children changed, since card interfaces were deleted or moved.
    QAccessibleEvent reset(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reset);
}

void LibraryGridCanvas::setCache(ArtworkImageCache* cache)
{
    m_cache = cache;
    // Prepared images and failures belong to the old cache, so both are forgotten and painting
    // asks the new one.
    m_shown.clear();
    m_failed.clear();
    update();
}

ArtworkImageCache& LibraryGridCanvas::cache() const
{
    return m_cache ? *m_cache : ArtworkImageCache::shared();
}

qsizetype LibraryGridCanvas::currentIndex() const
{
    // -1 when there is no current card or its id is no longer in the grid.
    return m_currentId ? m_indexOfId.value(*m_currentId, -1) : -1;
}

void LibraryGridCanvas::setCurrentIndex(qsizetype index)
{
    if (index < 0 || index >= m_cards.size())
        return;
    moveCurrent(index);
}

qreal LibraryGridCanvas::lift(qint64 id) const
{
    return m_lift.value(id, 0);
}

QImage LibraryGridCanvas::shownImage(qsizetype index) const
{
    if (index < 0 || index >= m_cards.size())
        return {};
    return m_shown.value(m_cards[index].resolvedCacheKey()).image;
}

int LibraryGridCanvas::heightForWidth(int width) const
{
    // An empty grid takes no height at all.
    if (m_cards.isEmpty())
        return 0;
    return LibraryGridLayout(width - padding.left() - padding.right(), m_cards.size()).height() + padding.top()
        + padding.bottom();
}

QSize LibraryGridCanvas::sizeHint() const
{
    // Never narrower than one card plus padding.
    const int width = std::max(this->width(), LibraryGridLayout::cardWidth + padding.left() + padding.right());
    return QSize(width, heightForWidth(width));
}

QSize LibraryGridCanvas::minimumSizeHint() const
{
    if (m_cards.isEmpty())
        return QSize(0, 0);
    return QSize(LibraryGridLayout::cardWidth + padding.left() + padding.right(),
        LibraryGridLayout::cardHeight + padding.top() + padding.bottom());
}

QVariant LibraryGridCanvas::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qsizetype index = currentIndex();
    // The current card's lifted rect is reported as the cursor rectangle, so platform input tools
    // locate the current card.
    if (query == Qt::ImCursorRectangle && index >= 0)
        return liftedRect(index);
    return QWidget::inputMethodQuery(query);
}

void LibraryGridCanvas::activate(qsizetype index)
{
    if (index < 0 || index >= m_cards.size())
        return;
    emit activated(index);
}

void LibraryGridCanvas::requestMenu(qsizetype index, std::optional<QPoint> globalPosition)
{
    // Ignored for an index out of range and for a card without a menu.
    if (index < 0 || index >= m_cards.size() || !m_cards[index].hasMenu())
        return;
    const QRect rect = cardRect(index);
    // Without a position the menu opens at the card's centre and the last argument marks it as
    // keyboard-opened.
    emit menuRequested(index, globalPosition.value_or(mapToGlobal(rect.center())), !globalPosition.has_value());
}

TitleCardPainter::Cover LibraryGridCanvas::coverFor(const TitleCard& card)
{
    // Lookup order: prepared images, known failures, the cache, then a decode; until the decode
    // finishes the card is drawn without a cover.
    if (card.coverData.isEmpty())
        return {};
    const QString key = card.resolvedCacheKey();
    if (const auto shown = m_shown.constFind(key); shown != m_shown.cend())
        return *shown;
    if (m_failed.contains(key))
        return {};
    const QImage cached = cache().image(key);
    if (!cached.isNull())
        return *m_shown.insert(key, TitleCardPainter::prepare(cached, devicePixelRatioF()));
    startDecode(card);
    return {};
}

void LibraryGridCanvas::startDecode(const TitleCard& card)
{
    const QString key = card.resolvedCacheKey();
    // One decode per key at a time, however many paints ask for it.
    if (m_decoding.contains(key))
        return;
    auto* watcher = new QFutureWatcher<QImage>(this);
    m_decoding.insert(key, watcher);
    const qint64 id = card.id;
    // The handler holds the key and card id, not an index, since setCards may reorder or drop
    // cards before it runs.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, id] {
        m_decoding.remove(key);
        watcher->deleteLater();
        const QImage image = watcher->result();
        const qsizetype index = m_indexOfId.value(id, -1);
        // Kept only while that card still shows this cover.
        if (index < 0 || m_cards[index].resolvedCacheKey() != key)
            return;
        if (image.isNull())
            m_failed.insert(key);
        else
            m_shown.insert(key, TitleCardPainter::prepare(image, devicePixelRatioF()));
        updateCard(id);
    });
    watcher->setFuture(cache().decodeAsync(card.coverData, key));
}

QRect LibraryGridCanvas::visibleArea() const
{
    return visibleRegion().boundingRect();
}

void LibraryGridCanvas::forgetOutside(const QRect& area)
{
    if (m_shown.isEmpty() && m_failed.isEmpty())
        return;
    // The kept band reaches liftMargin above and below, the reach of a lifted tile; indexesIn
    // gives a half-open range.
    const auto [first, last] = indexesIn(area.adjusted(0, -liftMargin, 0, liftMargin));
    QSet<QString> inView;
    for (qsizetype index = first; index < last; ++index)
        inView.insert(m_cards[index].resolvedCacheKey());
    for (auto it = m_shown.begin(); it != m_shown.end();)
        it = inView.contains(it.key()) ? std::next(it) : m_shown.erase(it);
    for (auto it = m_failed.begin(); it != m_failed.end();)
        it = inView.contains(*it) ? std::next(it) : m_failed.erase(it);
}

void LibraryGridCanvas::paintEvent(QPaintEvent* event)
{
    // Widened by liftMargin since a neighbouring tile's lift and shadow can reach into the dirty
    // area.
    const QRect area = event->rect().adjusted(-liftMargin, -liftMargin, liftMargin, liftMargin);
    const auto [first, last] = indexesIn(area);
    // What scrolled out of view is dropped before drawing, so the view keeps a screenful at most.
    forgetOutside(visibleArea().united(event->rect()));

    QPainter painter(this);
    const Theme theme = Theme::of(this);
    // The current card is drawn as focused only while the grid has focus.
    const qsizetype current = hasFocus() ? currentIndex() : -1;
    for (qsizetype index = first; index < last; ++index) {
        const TitleCard& card = m_cards[index];
        const QRect tile = cardRect(index);
        // A tile whose lifted area misses the dirty rect is skipped.
        if (!tile.adjusted(-liftMargin, -liftMargin, liftMargin, liftMargin).intersects(event->rect()))
            continue;
        m_painter.paint(painter, tile, coverFor(card), card, theme, m_lift.value(card.id, 0), index == current);
    }
}

void LibraryGridCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Column count depends on width, so the height hint is recomputed.
    updateGeometry();
}

void LibraryGridCanvas::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms a card; any other button clears it.
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    // A card is pressed where it shows, even in part: scrolling now would put another card under
    // the release.
    if (m_pressedIndex >= 0)
        moveCurrent(m_pressedIndex, false);
    QWidget::mousePressEvent(event);
}

void LibraryGridCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // The pressed card is cleared before any return, so a later release never reuses it.
    const qsizetype pressed = std::exchange(m_pressedIndex, -1);
    // Activates only when the release lands on the same card that was pressed.
    if (event->button() == Qt::LeftButton && pressed >= 0 && indexAt(event->position().toPoint()) == pressed) {
        activate(pressed);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LibraryGridCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const qsizetype index = indexAt(event->position().toPoint());
    // -1 stands for no card.
    setHovered(index >= 0 ? m_cards[index].id : -1);
    QWidget::mouseMoveEvent(event);
}

void LibraryGridCanvas::leaveEvent(QEvent* event)
{
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void LibraryGridCanvas::keyPressEvent(QKeyEvent* event)
{
    if (m_cards.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const qsizetype count = m_cards.size();
    // Columns come from the current width, so arrow steps match the painted rows.
    const qsizetype columns = gridLayout().columns;
    // A click between the cards gives the focus without a current card: the first key that acts
    // on the cards shows the first card instead.
    if (currentIndex() < 0 && actsOnCards(event)) {
        moveCurrent(0);
        return;
    }
    // The earlier check makes currentIndex() non-negative for card keys; the clamp covers the
    // other keys.
    const qsizetype current = std::max<qsizetype>(currentIndex(), 0);
    // The Menu key is taken here too, so the card's menu opens also when no context menu event
    // follows the key (the window system sends one only for a key nobody accepted).
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)
        || (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)) {
        requestMenu(current);
        return;
    }
    // Any modifier other than the keypad flag leaves the key to the base class, so shortcuts with
    // Ctrl or Alt still work.
    if ((event->modifiers() | Qt::KeypadModifier) != Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        moveCurrent(std::max<qsizetype>(current - 1, 0));
        return;
    case Qt::Key_Right:
        moveCurrent(std::min(current + 1, count - 1));
        return;
    case Qt::Key_Up:
        if (current >= columns)
            moveCurrent(current - columns);
        return;
    case Qt::Key_Down:
        // Onto the last card when the row below is shorter.
        if (current / columns < (count - 1) / columns)
            moveCurrent(std::min(current + columns, count - 1));
        return;
    case Qt::Key_Home:
        moveCurrent(0);
        return;
    case Qt::Key_End:
        moveCurrent(count - 1);
        return;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
        page(event->key() == Qt::Key_PageDown);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // moveCurrent again so a keyboard press also scrolls the card into view before it acts.
        moveCurrent(current);
        activate(current);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LibraryGridCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click on empty space opens nothing.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const qsizetype index = indexAt(event->pos());
        if (index >= 0) {
            // The menu opens over the card it acts on: the column stays.
            moveCurrent(index, false);
            requestMenu(index, event->globalPos());
        }
        return;
    }
    // Keyboard-made event: the current card's menu; requestMenu ignores -1.
    requestMenu(currentIndex());
}

void LibraryGridCanvas::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_cards.isEmpty())
        return;
    // A click makes the pressed card current itself, without scrolling. Focus brought by the
    // keyboard starts on a card and shows it. Any other focus (handed over by the program, the
    // window activated again, a menu closed) leaves the column still and lands on a card in view.
    const Qt::FocusReason reason = event->reason();
    // Left empty on purpose; mousePressEvent has already made the pressed card current.
    if (reason == Qt::MouseFocusReason) {
    } else if (FocusPlacement::scrollsIntoView(reason)) {
        if (currentIndex() < 0)
            m_currentId = m_cards.first().id;
        ensureCurrentVisible();
    } else if (!m_keepsCurrentOnFocus) {
        const qsizetype index = cardForHandedFocus();
        if (index >= 0)
            m_currentId = m_cards[index].id;
        else if (currentIndex() < 0)
            m_currentId = m_cards.first().id;
    }
    if (m_currentId)
        updateCard(*m_currentId);
    QAccessibleEvent focus(this, QAccessible::Focus);
    // The child is -1 when no card is current.
    focus.setChild(int(currentIndex()));
    QAccessible::updateAccessibility(&focus);
}

qsizetype LibraryGridCanvas::cardForHandedFocus() const
{
    return FocusPlacement::cardToFocus(
        this, currentIndex(), m_cards.size(), [this](qsizetype card) { return cardRect(card); });
}

void LibraryGridCanvas::focusCard(qsizetype index)
{
    if (index < 0 || index >= m_cards.size())
        return;
    if (hasFocus()) {
        moveCurrent(index, false);
        return;
    }
    m_currentId = m_cards[index].id;
    // Set only around give(), so focusInEvent keeps the card chosen here.
    m_keepsCurrentOnFocus = true;
    FocusPlacement::give(this);
    m_keepsCurrentOnFocus = false;
}

void LibraryGridCanvas::page(bool down)
{
    if (m_cards.isEmpty())
        return;
    // By the rows that fit in the view, as list views page.
    constexpr int pitch = LibraryGridLayout::cardHeight + LibraryGridLayout::rowSpacing;
    // The +rowSpacing counts the gap after the last full row: a view of height
    // 3·cardHeight+2·rowSpacing gives (3·pitch)/pitch = 3 rows; at least one row even in a tiny
    // view.
    const qsizetype rows = std::max(1, (FocusPlacement::pageHeight(this) + LibraryGridLayout::rowSpacing) / pitch);
    const qsizetype step = rows * gridLayout().columns;
    const qsizetype current = std::max<qsizetype>(currentIndex(), 0);
    moveCurrent(down ? std::min(current + step, m_cards.size() - 1) : std::max<qsizetype>(current - step, 0));
}

void LibraryGridCanvas::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_currentId)
        updateCard(*m_currentId);
}

void LibraryGridCanvas::setHovered(qint64 id)
{
    // Negative ids mean no hover.
    const std::optional<qint64> hovered = id >= 0 ? std::optional<qint64>(id) : std::nullopt;
    if (hovered == m_hoveredId)
        return;
    if (m_hoveredId)
        animateLift(*m_hoveredId, 0);
    m_hoveredId = hovered;
    if (m_hoveredId)
        animateLift(*m_hoveredId, 1);
}

void LibraryGridCanvas::animateLift(qint64 id, qreal target)
{
    // One animation per card id, reused, so hovering in and out quickly retargets it instead of
    // stacking animations.
    QVariantAnimation*& animation = m_liftAnimations[id];
    if (!animation) {
        animation = new QVariantAnimation(this);
        animation->setEasingCurve(easeOut());
        connect(animation, &QVariantAnimation::valueChanged, this, [this, id](const QVariant& value) {
            m_lift.insert(id, value.toReal());
            updateCard(id);
        });
    }
    animation->stop();
    // Starts from the current lift, so leaving at 0.4 animates 0.4 to 0 without a jump.
    animation->setStartValue(m_lift.value(id, 0));
    animation->setEndValue(target);
    animation->setDuration(TitleCardPainting::hoverDurationMs);
    animation->start();
}

QRect LibraryGridCanvas::liftedRect(qsizetype index) const
{
    return cardRect(index).adjusted(-liftMargin, -liftMargin, liftMargin, liftMargin);
}

void LibraryGridCanvas::updateCard(qint64 id)
{
    const qsizetype index = m_indexOfId.value(id, -1);
    // No repaint for an id no longer in the grid.
    if (index >= 0)
        update(liftedRect(index));
}

// Precondition: index is in range; callers check it. Both old and new cards repaint, and
// accessibility focus moves only while the grid has focus.
void LibraryGridCanvas::moveCurrent(qsizetype index, bool scrollIntoView)
{
    const std::optional<qint64> previous = m_currentId;
    m_currentId = m_cards[index].id;
    if (previous)
        updateCard(*previous);
    updateCard(*m_currentId);
    if (hasFocus()) {
        if (scrollIntoView)
            ensureCurrentVisible();
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(int(index));
        QAccessible::updateAccessibility(&focus);
    }
    // Emitted only when the current id actually changes.
    if (previous != m_currentId)
        emit currentChanged(index);
}

// Must match the keys keyPressEvent acts on, since it decides whether a first key merely selects
// the first card.
bool LibraryGridCanvas::actsOnCards(const QKeyEvent* event)
{
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)
        || (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier))
        return true;
    if ((event->modifiers() | Qt::KeypadModifier) != Qt::KeypadModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

void LibraryGridCanvas::ensureCurrentVisible()
{
    const qsizetype index = currentIndex();
    if (index < 0)
        return;
    // The nearest scroll area that holds this widget scrolls the card into view.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* scrollArea = qobject_cast<QScrollArea*>(ancestor);
        if (!scrollArea || !scrollArea->widget())
            continue;
        const QRect rect = liftedRect(index);
        const QPoint centre = mapTo(scrollArea->widget(), rect.center());
        // Margins of half the lifted rect's size around its centre keep the whole lifted card,
        // shadow included, in view.
        scrollArea->ensureVisible(centre.x(), centre.y(), rect.width() / 2, rect.height() / 2);
        return;
    }
}
