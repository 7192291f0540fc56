/*
 * Flows items into equal columns, as many as fit at the minimum width, each capped at the maximum.
 * arrange serves both measuring, for heightForWidth, and placing, for setGeometry. Each row is as
 * tall as its tallest item. The layout owns its items and deletes them on destruction.
 */
#include "adaptive_grid_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

AdaptiveGridLayout::AdaptiveGridLayout(qreal minimumColumn, qreal maximumColumn, int columnSpacing, int rowSpacing, QWidget* parent)
    : QLayout(parent)
    , m_minimum(minimumColumn)
    , m_maximum(maximumColumn)
    , m_columnSpacing(columnSpacing)
    , m_rowSpacing(rowSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

int AdaptiveGridLayout::columnCount(qreal width, qreal minimumColumn, int columnSpacing)
{
    // For example, width 500, minimum 150 and spacing 10 give floor(510 / 160) = 3 columns;
    // anything narrower than one column still yields 1.
    return std::max(1, int(std::floor((width + columnSpacing) / (minimumColumn + columnSpacing))));
}

qreal AdaptiveGridLayout::columnWidth(qreal width, int columns, int columnSpacing, qreal maximumColumn)
{
    // Continuing the example, (500 - 20) / 3 = 160, then capped at the maximum; a capped grid
    // leaves spare space on the right.
    return std::min((width - (columns - 1) * columnSpacing) / columns, maximumColumn);
}

void AdaptiveGridLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize AdaptiveGridLayout::sizeHint() const
{
    // The hint asks for just one column's width, with the height that would take.
    const int width = int(std::ceil(m_minimum));
    return { width, heightForWidth(width) };
}

QSize AdaptiveGridLayout::minimumSize() const
{
    // The grid reports no minimum so it can shrink freely; columnCount still keeps one column.
    return { 0, 0 };
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const
{
    const int columns = columnCount(rect.width(), m_minimum, m_columnSpacing);
    const qreal cellWidth = columnWidth(rect.width(), columns, m_columnSpacing, m_maximum);
    if (apply)
        m_columns = columns;
    qreal y = rect.y();
    for (int first = 0; first < m_items.size(); first += columns) {
        const int last = std::min<int>(first + columns, int(m_items.size()));
        int rowHeight = 0;
        for (int index = first; index < last; ++index) {
            QLayoutItem* item = m_items[index];
            const int height = item->hasHeightForWidth() ? item->heightForWidth(int(cellWidth)) : item->sizeHint().height();
            rowHeight = std::max({ rowHeight, height, item->minimumSize().height() });
        }
        if (apply) {
            for (int index = first; index < last; ++index) {
                QLayoutItem* item = m_items[index];
                const qreal x = rect.x() + (index - first) * (cellWidth + m_columnSpacing);
                int height = rowHeight;
                // With top alignment each item keeps its own height at the top of the row instead
                // of stretching to the row height.
                if (m_alignTop) {
                    height = item->hasHeightForWidth() ? item->heightForWidth(int(cellWidth)) : item->sizeHint().height();
                    height = std::max(height, item->minimumSize().height());
                }
                item->setGeometry(QRect(int(std::round(x)), int(std::round(y)), int(std::floor(cellWidth)), height));
            }
        }
        // Spacing is added only between rows, so two rows of 40 with spacing 8 total 88, with no
        // trailing gap.
        y += rowHeight + (last < m_items.size() ? m_rowSpacing : 0);
    }
    return int(std::ceil(y - rect.y()));
}
