#pragma once

#include <QRect>

#include <utility>

// Geometry of the library grid: fixed-size cards in as many columns as fit, rows top-aligned,
// leading-aligned. Coordinates are relative to the grid's own top-left corner (no padding).
struct LibraryGridLayout final {
    static constexpr int cardWidth = 142;
    static constexpr int cardHeight = 218;
    static constexpr int columnSpacing = 28;
    static constexpr int rowSpacing = 18;

    // Columns that fit the width; at least one.
    static int columnsForWidth(int width);

    explicit LibraryGridLayout(int width, qsizetype count)
        : columns(columnsForWidth(width))
        , count(count)
    {
    }

    int columns;
    qsizetype count;

    qsizetype rows() const { return (count + columns - 1) / columns; }
    int height() const;
    QRect cardRect(qsizetype index) const;
    // The card whose tile holds the point, or -1 (the gaps belong to no card).
    qsizetype indexAt(QPoint point) const;
    // First and one-past-last index of the cards that meet the rectangle.
    std::pair<qsizetype, qsizetype> indexesIn(const QRect& rect) const;
};
