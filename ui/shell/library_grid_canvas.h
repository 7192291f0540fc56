#pragma once

#include "library_grid_layout.h"
#include "title_card.h"

#include <QAccessible>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QSet>
#include <QWidget>

#include <optional>

class ArtworkImageCache;
class QVariantAnimation;

// The cards of the library grid, painted by one widget: only the cards in view are drawn and
// only their covers decoded (off the main thread), so thousands of titles scroll smoothly. Each
// card is still a control of its own: the keyboard moves a current card (arrows, Home, End, Page
// Up, Page Down) and activates it (Return, Space); clicks anywhere in a tile activate it; the
// context menu comes from the mouse, the Menu key or Shift+F10; each card has an accessible child
// named after its title; the card under the pointer lifts by 2.5 % over 0.15 s. Only the keyboard
// scrolls the current card into view: the pointer and the program leave the column where it is.
class LibraryGridCanvas final : public QWidget {
    Q_OBJECT

public:
    explicit LibraryGridCanvas(QWidget* parent = nullptr);
    ~LibraryGridCanvas() override;

    // New cards. Hover state, the current card and decoded covers stay with the row ids that
    // are still there.
    void setCards(QList<TitleCard> cards);
    const QList<TitleCard>& cards() const { return m_cards; }

    // Another cache than the shared one (tests, benchmarks).
    void setCache(ArtworkImageCache* cache);

    // Room inside the widget around the cards, for the lift, the shadow and the focus ring; the
    // grid's own padding (10 above, 8 below) is part of it.
    static constexpr QMargins padding { 10, 10, 10, 8 };

    LibraryGridLayout gridLayout() const
    {
        return LibraryGridLayout(width() - padding.left() - padding.right(), m_cards.size());
    }
    // In widget coordinates.
    QRect cardRect(qsizetype index) const { return gridLayout().cardRect(index).translated(origin()); }
    qsizetype indexAt(QPoint point) const { return gridLayout().indexAt(point - origin()); }
    // The cards that meet a rectangle in widget coordinates: first and one past the last.
    std::pair<qsizetype, qsizetype> indexesIn(const QRect& rect) const
    {
        return gridLayout().indexesIn(rect.translated(-origin()));
    }

    // The card the keyboard acts on; -1 before there is one.
    qsizetype currentIndex() const;
    void setCurrentIndex(qsizetype index);

    // Hover progress of a card, 0 (resting) to 1 (lifted by 2.5 %).
    qreal lift(qint64 id) const;
    // The thumbnail the card shows, null while its placeholder shows.
    QImage shownImage(qsizetype index) const;
    // Cover decodes under way.
    int pendingDecodes() const { return int(m_decoding.size()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The current card's rectangle as the cursor rectangle: a scroll area that brings the focused
    // widget into view brings that card, not the whole grid.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // The card that focus handed over by the program lands on: the current card while at least
    // partly in view, else the first card wholly in view; -1 when no card is in view.
    qsizetype cardForHandedFocus() const;
    // Gives this grid the focus on a card, leaving the column where it is.
    void focusCard(qsizetype index);
    // Moves the current card by the rows that fit in the view, down or up, as Page Down and Page
    // Up do, and scrolls it into view.
    void page(bool down);

    // Activates the card as a click would.
    void activate(qsizetype index);
    // Asks for the card's context menu at a global position (none: the card's centre, as the
    // keyboard asks for it).
    void requestMenu(qsizetype index, std::optional<QPoint> globalPosition = std::nullopt);

    // The accessible child of a card (a button named "View details for <title>"); made on first
    // use and kept while the card's row id is in the grid.
    QAccessibleInterface* accessibleCard(qsizetype index);
    int indexOfCard(qint64 id) const { return int(m_indexOfId.value(id, -1)); }

signals:
    void activated(qsizetype index);
    // Only for cards that have a menu; fromKeyboard when no pointer position was given.
    void menuRequested(qsizetype index, QPoint globalPosition, bool fromKeyboard);
    void currentChanged(qsizetype index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static QPoint origin() { return QPoint(padding.left(), padding.top()); }
    ArtworkImageCache& cache() const;
    // The cover for a card: kept, cached, or a decode is started and a null cover returned.
    TitleCardPainter::Cover coverFor(const TitleCard& card);
    void startDecode(const TitleCard& card);
    // Drops what is kept for cards out of view, so a card coming back asks the cache again.
    void forgetOutside(const QRect& area);
    QRect visibleArea() const;
    void setHovered(qint64 id);
    void animateLift(qint64 id, qreal target);
    void updateCard(qint64 id);
    // Makes a card current; with the focus here, scrolls it into view unless the pointer chose it.
    void moveCurrent(qsizetype index, bool scrollIntoView = true);
    void ensureCurrentVisible();
    // The keys that move the current card, activate it or open its menu.
    static bool actsOnCards(const QKeyEvent* event);
    QRect liftedRect(qsizetype index) const;

    QList<TitleCard> m_cards;
    QHash<qint64, qsizetype> m_indexOfId;
    ArtworkImageCache* m_cache = nullptr;
    // Thumbnails shown, by resolved key, for the cards in view.
    QHash<QString, TitleCardPainter::Cover> m_shown;
    TitleCardPainter m_painter;
    // Keys that did not decode; tried again once their card has left the view and comes back.
    QSet<QString> m_failed;
    QHash<QString, QFutureWatcher<QImage>*> m_decoding;
    std::optional<qint64> m_currentId;
    std::optional<qint64> m_hoveredId;
    QHash<qint64, qreal> m_lift;
    QHash<qint64, QVariantAnimation*> m_liftAnimations;
    qsizetype m_pressedIndex = -1;
    // Set while focusCard gives the focus: the card it chose stays current.
    bool m_keepsCurrentOnFocus = false;
    QHash<qint64, QAccessible::Id> m_accessibleCards;
};
