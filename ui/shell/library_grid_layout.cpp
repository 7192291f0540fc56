/*
 * Maps card indexes to tile rectangles and back for a grid of fixed 142 by 218 tiles, so callers
 * can place, hit-test and cull cards by row without walking the card list.
 */
#include "library_grid_layout.h"

#include <algorithm>

int LibraryGridLayout::columnsForWidth(int width)
{
    // The last column needs no gap after it, so one gap is added to the width first: 312 gives
    // (312 + 28) / 170 = 2 columns, and any width under 142 still gives 1.
    return std::max(1, (width + columnSpacing) / (cardWidth + columnSpacing));
}

int LibraryGridLayout::height() const
{
    const qsizetype rowCount = rows();
    // Two rows are 2 × 218 + 18 = 454 high; no trailing gap is counted.
    return rowCount == 0 ? 0 : int(rowCount * cardHeight + (rowCount - 1) * rowSpacing);
}

QRect LibraryGridLayout::cardRect(qsizetype index) const
{
    const int row = int(index / columns);
    const int column = int(index % columns);
    return QRect(column * (cardWidth + columnSpacing), row * (cardHeight + rowSpacing), cardWidth, cardHeight);
}

qsizetype LibraryGridLayout::indexAt(QPoint point) const
{
    if (point.x() < 0 || point.y() < 0)
        return -1;
    const int column = point.x() / (cardWidth + columnSpacing);
    const int row = point.y() / (cardHeight + rowSpacing);
    if (column >= columns || point.x() - column * (cardWidth + columnSpacing) >= cardWidth
        || point.y() - row * (cardHeight + rowSpacing) >= cardHeight)
        return -1;
    const qsizetype index = qsizetype(row) * columns + column;
    return index < count ? index : -1;
}

std::pair<qsizetype, qsizetype> LibraryGridLayout::indexesIn(const QRect& rect) const
{
    if (rect.isEmpty() || count == 0)
        return { 0, 0 };
    const int pitch = cardHeight + rowSpacing;
    const qsizetype firstRow = std::max(0, rect.top()) / pitch;
    // Whole rows are taken, so every card of a row the rectangle meets is included, and a
    // rectangle that meets only the gap under a row counts that row too.
    const qsizetype lastRow = std::max(0, rect.bottom()) / pitch;
    const qsizetype first = std::min(count, firstRow * columns);
    const qsizetype last = std::min(count, (lastRow + 1) * columns);
    return { first, last };
}
