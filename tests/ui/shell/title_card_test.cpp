/*
 * Tests for library title cards: the card's cache key, accessible name and hide/restore menu built
 * by TitleCard::of, and the cover rectangle computed by TitleCardPainting::coverRect. The pixel
 * tests paint onto white canvases with TitleCardPainter. A cover goes through prepare before
 * paint, and coverRect is then reused to find where it landed so single pixels can be sampled.
 */
#include "title_card.h"

#include "library_grid_layout.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(TitleCardTest, CardsOfBooksAndAudiobooksCarryTheirKeysMenusAndSpineRules)
{
    Book book;
    book.id = 42;
    book.title = "Orchard";
    book.coverData = QByteArray(1234, 'x');
    book.isHidden = false;
    const TitleCard shown = TitleCard::of(book);
    // The key joins a kind prefix, the id and the cover's byte count, here 1234 bytes.
    EXPECT_EQ(shown.resolvedCacheKey(), "book-42-1234");
    EXPECT_EQ(shown.accessibleName(), "View details for Orchard");
    EXPECT_TRUE(shown.hasMenu());
    EXPECT_EQ(shown.menuText(), "Hide from Library");
    EXPECT_EQ(shown.menuSymbol(), "eye.slash");
    EXPECT_EQ(shown.coverStyle().spineMode, CoverSpineMode::always);
    EXPECT_EQ(shown.coverStyle().cornerRadius, 6);
    EXPECT_TRUE(shown.coverStyle().clearsLoadedBackground);

    book.isHidden = true;
    // Emptying the cover drops the key's last part to 0, so a new cover with a new size gives a
    // new key.
    book.coverData.reset();
    const TitleCard hidden = TitleCard::of(book);
    EXPECT_EQ(hidden.resolvedCacheKey(), "book-42-0");
    EXPECT_EQ(hidden.menuText(), "Restore to Library");
    EXPECT_EQ(hidden.menuSymbol(), "eye");

    Audiobook audiobook;
    audiobook.id = 7;
    audiobook.title = "Heard";
    audiobook.coverData = QByteArray(10, 'y');
    const TitleCard audio = TitleCard::of(audiobook);
    EXPECT_EQ(audio.resolvedCacheKey(), "audio-7-10");
    // Audiobook cards offer no hide or restore menu, unlike book cards.
    EXPECT_FALSE(audio.hasMenu());
    EXPECT_EQ(audio.coverStyle().spineMode, CoverSpineMode::portraitOnly);
}

// A title of 44,000 characters of pairs: the card is named by its start, no pair cut in two.
TEST(TitleCardTest, AHugeTitleNamesTheCardByItsStartWithNoPairCut)
{
    Book book;
    // Each repetition is two UTF-16 units, so the title is 1 + 22,000 × 2 = 44,001 units long.
    book.title = QStringLiteral("a") + QString::fromUtf8("\xF0\x9F\x93\x9A").repeated(22'000);
    ASSERT_GT(book.title.size(), 44'000);
    const QString name = TitleCard::of(book).accessibleName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("View details for a") + QString::fromUtf8("\xF0\x9F\x93\x9A")));
    // The name is shortened well below the title's length but still begins with whole characters.
    EXPECT_LT(name.size(), 2'000);
    // A cut between the two halves of a pair would leave a lone surrogate and fail this check.
    EXPECT_TRUE(QStringView(name).isValidUtf16());
}

TEST(TitleCardTest, CoversSitOnTheTilesBottomEdgeFlushLeft)
{
    const QRectF tile(20, 30, 142, 218);
    const struct {
        QSizeF image;
        QRectF cover;
    } cases[] {
        { QSizeF(450, 300), QRectF(20, 30 + 218 - 142 * 300.0 / 450, 142, 142 * 300.0 / 450) }, // landscape
        { QSizeF(300, 450), QRectF(20, 30 + 218 - 213, 142, 213) },                             // portrait, width-bound
        { QSizeF(100, 400), QRectF(20, 30, 54.5, 218) },                                         // tall, height-bound
        { QSizeF(), tile },                                                                      // placeholder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.width());
        const QRectF cover = TitleCardPainting::coverRect(tile, c.image);
        EXPECT_NEAR(cover.x(), c.cover.x(), 0.01);
        EXPECT_NEAR(cover.y(), c.cover.y(), 0.01);
        EXPECT_NEAR(cover.width(), c.cover.width(), 0.01);
        EXPECT_NEAR(cover.height(), c.cover.height(), 0.01);
    }
}

// A card painted on white: the cover's first columns are darker than its middle where the spine
// shading lies over them.
TEST(TitleCardTest, TheSpineShowsOnBookCoversAndOnPortraitAudiobookCoversOnly)
{
    const struct {
        TitleCard::Kind kind;
        QSize cover;
        bool spine;
    } cases[] {
        { TitleCard::Kind::book, QSize(300, 450), true },
        { TitleCard::Kind::book, QSize(500, 500), true },
        { TitleCard::Kind::audiobook, QSize(300, 450), true },
        { TitleCard::Kind::audiobook, QSize(500, 500), false },
        // Exactly 0.86 wide for each unit of height: no spine, also after scaling to the tile.
        { TitleCard::Kind::audiobook, QSize(430, 500), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.cover.width() << "x" << c.cover.height());
        QImage thumbnail(c.cover, QImage::Format_RGB32);
        thumbnail.fill(QColor(200, 60, 60));
        TitleCard card { .kind = c.kind, .id = 1, .title = "T", .coverData = "x" };
        TitleCardPainter painter;
        const TitleCardPainter::Cover cover = TitleCardPainter::prepare(thumbnail, 1.0);
        // prepare at scale 1.0 must keep the thumbnail's size, or the coverRect used below would
        // not match the painted cover.
        ASSERT_EQ(cover.sourceSize, c.cover);

        QImage canvas(200, 260, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter paint(&canvas);
        const QRectF tile(20, 20, LibraryGridLayout::cardWidth, LibraryGridLayout::cardHeight);
        painter.paint(paint, tile, cover, card, Theme(), 0, false);
        paint.end();

        const QRectF shown = TitleCardPainting::coverRect(tile, QSizeF(c.cover));
        const int y = int(shown.center().y());
        // One pixel in from the cover's left edge, where spine shading would fall.
        const QColor edge = canvas.pixelColor(int(shown.left()) + 1, y);
        const QColor middle = canvas.pixelColor(int(shown.center().x()), y);
        EXPECT_EQ(middle, QColor(200, 60, 60));
        if (c.spine)
            EXPECT_LT(edge.red(), 170) << "darkened by the spine";
        else
            EXPECT_EQ(edge, middle);
    }
}

TEST(TitleCardTest, ACardWithoutACoverFillsItsTileWithThePlaceholderAndLiftsAboutItsCentre)
{
    TitleCard card { .kind = TitleCard::Kind::book, .id = 1, .title = "T", .coverData = {} };
    TitleCardPainter painter;
    // Repaints the same empty card on a fresh canvas for each lift value, so the two results can
    // be compared.
    const auto paintAt = [&](qreal lift) {
        QImage canvas(200, 260, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter paint(&canvas);
        painter.paint(paint, QRectF(29, 21, 142, 218), TitleCardPainter::Cover(), card, Theme(), lift, false);
        return canvas;
    };
    const QImage resting = paintAt(0);
    // The washed placeholder reaches the tile's top-left area and its bottom.
    EXPECT_NE(resting.pixelColor(35, 27), QColor(Qt::white));
    EXPECT_NE(resting.pixelColor(100, 236), QColor(Qt::white));
    // Five points above the tile's top at 21, nothing is painted at rest.
    EXPECT_EQ(resting.pixelColor(100, 16), QColor(Qt::white));

    // Lifted by 2.5 %: about 2.7 points taller at the top, 1.8 wider at the left.
    const QImage lifted = paintAt(1);
    // At rest the top stays at 21, so the point two above it is still white.
    EXPECT_EQ(resting.pixelColor(100, 19), QColor(Qt::white));
    // 2.5 % of 218 is 5.45; half of that, about 2.7, lifts the top to about 18.3 and covers row
    // 19.
    EXPECT_NE(lifted.pixelColor(100, 19), QColor(Qt::white));
    // 2.5 % of 142 is 3.55; half of that moves the left edge from 29 to about 27.2, so column 27
    // changes.
    EXPECT_NE(lifted.pixelColor(27, 120), resting.pixelColor(27, 120));
}

}
