/*
 * Checks the grid arithmetic on its own. It works out how many 142-point cards with 28-point gaps
 * fit a width, where cards sit in 218-point rows with 18-point gaps, and that hit tests miss gaps
 * and empty slots. It also checks the half-open range of card indexes that a visible rectangle
 * needs drawn.
 */
#include "library_grid_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryGridLayoutTest, ColumnsForAWidth)
{
    // n cards need 142 n + 28 (n - 1) points.
    const struct {
        int width;
        int columns;
    } cases[] { { 0, 1 }, { 141, 1 }, { 142, 1 }, { 311, 1 }, { 312, 2 }, { 481, 2 }, { 482, 3 }, { 991, 5 }, { 992, 6 },
        { 1162, 7 }, { 1161, 6 } };
    // Each pair sits on either side of a step: 311 and 312 for two columns, 1161 and 1162 for
    // seven. A zero width still gives one column.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(LibraryGridLayout::columnsForWidth(c.width), c.columns);
    }
}

TEST(LibraryGridLayoutTest, PlacesCardsRowByRowAndFindsThemAgain)
{
    const LibraryGridLayout layout(482, 7);
    ASSERT_EQ(layout.columns, 3);
    EXPECT_EQ(layout.rows(), 3);
    EXPECT_EQ(layout.height(), 3 * 218 + 2 * 18);
    EXPECT_EQ(layout.cardRect(0), QRect(0, 0, 142, 218));
    // Card 4 is in row 1, column 1: x is 142 + 28 = 170 and y is 218 + 18 = 236.
    EXPECT_EQ(layout.cardRect(4), QRect(170, 236, 142, 218));
    EXPECT_EQ(layout.cardRect(6), QRect(0, 472, 142, 218));

    EXPECT_EQ(layout.indexAt(QPoint(171, 237)), 4);
    // The point 311, 453 is card 4's last pixel (170 + 141, 236 + 217), and it still counts as a
    // hit.
    EXPECT_EQ(layout.indexAt(QPoint(311, 453)), 4);
    EXPECT_EQ(layout.indexAt(QPoint(150, 10)), -1) << "column gap";
    EXPECT_EQ(layout.indexAt(QPoint(10, 225)), -1) << "row gap";
    EXPECT_EQ(layout.indexAt(QPoint(180, 480)), -1) << "past the last card";
    EXPECT_EQ(layout.indexAt(QPoint(500, 10)), -1) << "right of the last column";

    EXPECT_EQ(LibraryGridLayout(482, 0).height(), 0);
}

TEST(LibraryGridLayoutTest, VisibleRowsBoundTheCardsToDraw)
{
    const LibraryGridLayout layout(482, 2000);
    // Rows step 236 points, so row 10 spans 2360 to 2577 and row 13 starts at 3068; both meet the
    // window from 2400 to 3200.
    EXPECT_EQ(layout.indexesIn(QRect(0, 0, 482, 100)), std::make_pair(qsizetype(0), qsizetype(3)));
    // Rows 10 to 13 meet a 800-point window starting at 2400.
    EXPECT_EQ(layout.indexesIn(QRect(0, 2400, 482, 800)), std::make_pair(qsizetype(30), qsizetype(42)));
    EXPECT_EQ(layout.indexesIn(QRect(0, 1000000, 482, 100)), std::make_pair(qsizetype(2000), qsizetype(2000)));
    EXPECT_EQ(layout.indexesIn(QRect()), std::make_pair(qsizetype(0), qsizetype(0)));
}

}
