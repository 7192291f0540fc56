/*
 * Lays out a fixed number of cards in equal columns and creates each card only when reveal finds
 * its row inside a given rectangle. Each slot is a QPointer, so a card that was never made, or was
 * deleted elsewhere, reads as null. Each row's height comes from the tallest made card in it, or
 * from the estimate when none is made. place then sets each made card's geometry from the same row
 * heights. After reveal makes cards, it calls updateGeometry so the enclosing layout asks
 * heightForWidth again.
 */
#include "lazy_card_grid.h"

#include "adaptive_grid_layout.h"

#include <algorithm>
#include <cmath>

LazyCardGrid::LazyCardGrid(int count, qreal minimumColumn, qreal maximumColumn, int spacing, int estimatedRowHeight, Factory make,
    QWidget* parent)
    : QWidget(parent)
    , m_minimum(minimumColumn)
    , m_maximum(maximumColumn)
    , m_spacing(spacing)
    , m_estimate(estimatedRowHeight)
    , m_make(std::move(make))
{
    // Every slot starts null, and count() is this list's size, so the number of cards is fixed for
    // the grid's life.
    m_cards.resize(count);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // With height for width, the parent layout asks heightForWidth at the real width, because the
    // row count changes with the column count.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int LazyCardGrid::madeCount() const
{
    return int(std::count_if(m_cards.begin(), m_cards.end(), [](const QPointer<QWidget>& card) { return !card.isNull(); }));
}

int LazyCardGrid::columns(int width) const
{
    return AdaptiveGridLayout::columnCount(width, m_minimum, m_spacing);
}

qreal LazyCardGrid::cellWidth(int width) const
{
    return AdaptiveGridLayout::columnWidth(width, columns(width), m_spacing, m_maximum);
}

int LazyCardGrid::rowHeight(int row, int width) const
{
    const int perRow = columns(width);
    int height = 0;
    bool made = false;
    // Row r spans indices r*perRow up to the lesser of (r+1)*perRow and count; with 10 cards in 3
    // columns, row 3 holds only index 9.
    for (int index = row * perRow; index < std::min<int>((row + 1) * perRow, count()); ++index) {
        if (QWidget* card = m_cards[index]) {
            made = true;
            // The int conversion truncates the cell width, the same width place gives each card
            // through floor.
            const int cardHeight = card->hasHeightForWidth() ? card->heightForWidth(int(cellWidth(width))) : card->sizeHint().height();
            height = std::max({ height, cardHeight, card->minimumHeight() });
        }
    }
    // A row with at least one made card takes that card's height even while its other cards are
    // unmade.
    return made ? height : m_estimate;
}

int LazyCardGrid::heightForWidth(int width) const
{
    const int perRow = columns(width);
    // Rounds up: 10 cards in 3 columns give (10 + 2) / 3 = 4 rows, and 0 cards give 0 rows and a
    // height of 0.
    const int rows = (count() + perRow - 1) / perRow;
    int height = 0;
    for (int row = 0; row < rows; ++row)
        height += rowHeight(row, width) + (row > 0 ? m_spacing : 0);
    return height;
}

QSize LazyCardGrid::sizeHint() const
{
    // The preferred width is one minimum column, rounded up.
    const int width = int(std::ceil(m_minimum));
    return { width, heightForWidth(width) };
}

void LazyCardGrid::reveal(const QRect& rect)
{
    const int perRow = columns(width());
    const int rows = (count() + perRow - 1) / perRow;
    bool changed = false;
    int y = 0;
    // Stops once a row's top passes rect.bottom(), so rows below the rectangle are neither
    // measured further nor made.
    for (int row = 0; row < rows && y <= rect.bottom(); ++row) {
        const int height = rowHeight(row, width());
        // A row meets the rectangle when its bottom reaches rect.top(); a row whose bottom equals
        // the top still counts.
        if (y + height >= rect.top()) {
            for (int index = row * perRow; index < std::min(count(), (row + 1) * perRow); ++index) {
                if (m_cards[index])
                    continue;
                QWidget* card = m_make(index, this);
                m_cards[index] = card;
                card->show();
                changed = true;
            }
        }
        // The height is read again after making the row's cards, so y advances by the real height
        // and not the earlier estimate, matching the positions place gives later rows.
        y += rowHeight(row, width()) + m_spacing;
    }
    if (changed) {
        updateGeometry();
        place();
    }
}

void LazyCardGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Column count and cell width depend on the width, so every resize repositions all made cards.
    place();
}

void LazyCardGrid::place()
{
    const int perRow = columns(width());
    const qreal cell = cellWidth(width());
    int y = 0;
    for (int row = 0; row * perRow < count(); ++row) {
        const int height = rowHeight(row, width());
        for (int index = row * perRow; index < std::min(count(), (row + 1) * perRow); ++index) {
            if (QWidget* card = m_cards[index]) {
                // Worked example: with a cell of 150.5 and spacing 8, column 2 starts at 2 × 158.5
                // = 317. Flooring the width keeps a card inside its cell.
                const qreal x = (index - row * perRow) * (cell + m_spacing);
                card->setGeometry(int(std::round(x)), y, int(std::floor(cell)), height);
            }
        }
        // Unmade rows still leave a gap of the estimated height, so cards revealed later land
        // where the total height already counted them.
        y += height + m_spacing;
    }
}
