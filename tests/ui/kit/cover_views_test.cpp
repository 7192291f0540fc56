/*
 * Tests the cover widgets and their geometry: CoverPainting's spine and image rectangles,
 * CoverImage showing an image from an ArtworkImageCache or decoding bytes itself, DetailArtwork
 * sizing and top-aligning its cover, and RemoteCoverImage fetching from a fake HTTP server. Each
 * view test makes its own cache and passes it in with setCache. The cache is keyed by
 * resolvedCoverKey of an id and the bytes, so decoding into it beforehand decides whether the very
 * first frame already shows the cover. Pixel checks compare grabbed frames with the fixture's red
 * through nearColor, and some frames are saved to the test output folder for a person to look at.
 */
#include "artwork_image_cache.h"
#include "artwork_service.h"
#include "cover_image.h"
#include "detail_artwork.h"
#include "remote_cover_image.h"
#include "spinner.h"

#include "cover_fixtures.h"
#include "event_waits.h"
#include "fake_http_server.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The default colour of jpegCover; JPEG compression shifts it a little, so pixel checks against it
// allow a tolerance of 8.
const QColor coverRed(200, 60, 40);

// A style with the spine always drawn, whatever the image's shape; only the content mode varies
// between tests.
CoverStyle bookCardStyle(CoverContentMode mode = CoverContentMode::fit)
{
    return CoverStyle { mode, 0, false, CoverSpineMode::always };
}

}

TEST(CoverGeometry, SpineWidthTable)
{
    // The expected widths are 7.5% of the width, kept between 6 and 11. For example, 142 gives
    // 10.65, 60 gives 4.5 raised to 6, and 190 gives 14.25 lowered to 11; 80 and 146.67 fall right
    // on the bounds.
    const std::pair<qreal, qreal> cases[] = { { 142, 10.65 }, { 60, 6 }, { 40, 6 }, { 80, 6 }, { 146.67, 11 }, { 190, 11 } };
    for (const auto& [width, spine] : cases) {
        // Labels any failure with the width, so a broken row in the table can be told apart.
        SCOPED_TRACE(width);
        EXPECT_NEAR(CoverPainting::spineWidth(width), spine, 1e-9);
    }
}

TEST(CoverGeometry, WhenTheSpineShows)
{
    struct Case {
        QSizeF image;
        CoverSpineMode mode;
        bool shows;
    };
    // Under portraitOnly the spine shows only when width over height is below 0.86 (85.9/100
    // shows, 86/100 and squares do not). Under always, squares show it too. Under none it never
    // shows, and a zero height never shows it in any mode.
    const Case cases[] = {
        { { 300, 450 }, CoverSpineMode::always, true },
        { { 300, 450 }, CoverSpineMode::portraitOnly, true },
        { { 500, 500 }, CoverSpineMode::portraitOnly, false },
        { { 500, 500 }, CoverSpineMode::always, true },
        { { 86, 100 }, CoverSpineMode::portraitOnly, false },
        { { 85.9, 100 }, CoverSpineMode::portraitOnly, true },
        { { 300, 450 }, CoverSpineMode::none, false },
        { { 300, 0 }, CoverSpineMode::always, false },
    };
    for (const Case& c : cases) {
        // The mode is printed as its number, since the enum has no text form here.
        SCOPED_TRACE(QStringLiteral("%1x%2 mode %3").arg(c.image.width()).arg(c.image.height()).arg(int(c.mode)).toStdString());
        EXPECT_EQ(CoverPainting::showsSpine(c.mode, c.image), c.shows);
    }
}

// A fit cover in a wider frame is letterboxed; the spine follows the image's left edge.
TEST(CoverGeometry, SpineFollowsTheLetterboxedImage)
{
    // A 300x450 image fitted into 300x200 is scaled to a height of 200 and a width of 133.33, so
    // it starts at (300 - 133.33) / 2 = 83.33.
    const QRectF fitted = CoverPainting::imageRect({ 300, 200 }, { 300, 450 }, CoverContentMode::fit);
    EXPECT_NEAR(fitted.left(), (300 - 200.0 * 300 / 450) / 2, 1e-9);
    EXPECT_EQ(fitted.top(), 0);
    // The spine is measured on the fitted image, not the frame: 0.075 * 133.33 = 10 wide, and it
    // runs the frame's full height of 200.
    const QRectF spine = CoverPainting::spineRect({ 300, 200 }, { 300, 450 }, CoverContentMode::fit);
    EXPECT_EQ(spine.left(), fitted.left());
    EXPECT_NEAR(spine.width(), 0.075 * fitted.width(), 1e-9);
    EXPECT_EQ(spine.height(), 200);
    // Fill and degenerate images use the whole frame.
    EXPECT_EQ(CoverPainting::spineRect({ 300, 200 }, { 300, 450 }, CoverContentMode::fill), QRectF(0, 0, 11, 200));
    // In fill mode the spine follows the frame's width of 300, whose 22.5 is capped at 11 as in
    // the table. An image with zero width cannot be scaled, so it takes the whole frame.
    EXPECT_EQ(CoverPainting::imageRect({ 300, 200 }, { 0, 450 }, CoverContentMode::fit), QRectF(0, 0, 300, 200));
}

TEST(CoverImageView, CachedCoverShowsInTheFirstFrame)
{
    ArtworkImageCache cache;
    const QByteArray bytes = jpegCover({ 300, 450 });
    // Decoded under the same key the view resolves from the id and bytes, so setCover finds it at
    // once.
    cache.decode(bytes, resolvedCoverKey(QStringLiteral("book-5"), bytes));

    CoverImage view;
    view.setCache(&cache);
    view.setStyle(bookCardStyle(CoverContentMode::fill));
    view.setCover(bytes, QStringLiteral("book-5"));
    view.resize(120, 180);
    // Found in the cache, so no decode is started.
    EXPECT_FALSE(view.isDecoding());
    EXPECT_EQ(view.image().size(), QSize(300, 450));
    EXPECT_TRUE(view.showsSpine());
    // Grabbed before any event is handled: already the cover, not the placeholder.
    const QImage frame = view.grab().toImage();
    // (80, 120) lies below the dark band across the top tenth and right of the spine, about 9 wide
    // at 120, so it shows the plain cover.
    EXPECT_TRUE(nearColor(frame.pixelColor(80, 120), coverRed, 8));
}

TEST(CoverImageView, NoDataShowsThePlaceholderAndStartsNothing)
{
    ArtworkImageCache cache;
    CoverImage view;
    view.setCache(&cache);
    view.setCover(QByteArray(), QStringLiteral("audio-8"));
    view.resize(100, 100);
    view.show();
    // With no bytes, the test expects the key to end in -0.
    EXPECT_EQ(view.resolvedCacheKey(), QStringLiteral("audio-8-0"));
    EXPECT_FALSE(view.isDecoding());
    EXPECT_TRUE(view.image().isNull());
    EXPECT_FALSE(view.showsSpine());
    // The placeholder's gradient starts at the wash 0.09.
    const QImage frame = view.grab().toImage();
    // The top-left pixel, where the placeholder's gradient begins.
    EXPECT_TRUE(nearColor(frame.pixelColor(1, 1), Theme().wash(0.09), 4));
}

TEST(CoverImageView, DecodesOffTheMainThreadThenShows)
{
    ArtworkImageCache cache;
    const QByteArray bytes = jpegCover({ 300, 450 });
    CoverImage view(bytes, QStringLiteral("book-9"), bookCardStyle());
    view.setCache(&cache);
    view.resize(100, 150);
    QSignalSpy loaded(&view, &CoverImage::imageLoaded);
    view.show();
    // Nothing in the cache, so showing the view starts a decode; imageLoaded ends it.
    EXPECT_TRUE(view.isDecoding());
    ASSERT_TRUE(eventually([&] { return loaded.count() == 1; }));
    EXPECT_EQ(view.image().size(), QSize(300, 450));
    EXPECT_TRUE(cache.contains(resolvedCoverKey(QStringLiteral("book-9"), bytes)));
}

// Undecodable bytes leave no entry and the placeholder, and the next view tries again.
TEST(CoverImageView, UndecodableBytesAreTriedAgain)
{
    ArtworkImageCache cache;
    const QByteArray bytes("definitely not a picture");
    // The second round uses the same cache: since the failed decode stored nothing, a fresh view
    // must decode again rather than treat the key as known.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CoverImage view(bytes, QStringLiteral("book-4"), bookCardStyle());
        view.setCache(&cache);
        view.resize(60, 90);
        QSignalSpy loaded(&view, &CoverImage::imageLoaded);
        view.show();
        ASSERT_TRUE(view.isDecoding());
        ASSERT_TRUE(eventually([&] { return loaded.count() == 1; }));
        EXPECT_TRUE(view.image().isNull());
        EXPECT_FALSE(view.isDecoding());
        EXPECT_EQ(cache.count(), 0);
    }
}

// A view given another cover while decoding never shows the earlier one.
TEST(CoverImageView, ChangingTheKeyDropsTheEarlierDecode)
{
    ArtworkImageCache cache;
    // A single thread runs the two decodes one after the other, so the first one's result arrives
    // after the view has moved to the second key.
    cache.pool().setMaxThreadCount(1);
    const QByteArray first = jpegCover({ 600, 900 }, Qt::blue);
    const QByteArray second = jpegCover({ 300, 300 }, Qt::green);
    CoverImage view(first, QStringLiteral("audio-1"), bookCardStyle());
    view.setCache(&cache);
    view.resize(100, 100);
    QSignalSpy loaded(&view, &CoverImage::imageLoaded);
    view.show();
    view.setCover(second, QStringLiteral("audio-2"));
    ASSERT_TRUE(eventually([&] { return loaded.count() >= 1; }));
    // Lets any late imageLoaded from the dropped decode arrive before it is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(view.image().size(), QSize(300, 300));
    // The dropped decode still filled the cache.
    EXPECT_TRUE(eventually([&] { return cache.contains(resolvedCoverKey(QStringLiteral("audio-1"), first)); }));
}

// Grab sample: a portrait cover letterboxed in a wide frame gets its spine on the image's edge,
// not on the frame's.
TEST(CoverImageView, LetterboxedSpineOnTheImagesLeftEdge)
{
    ArtworkImageCache cache;
    const QByteArray bytes = jpegCover({ 300, 450 });
    cache.decode(bytes, resolvedCoverKey(QStringLiteral("book-2"), bytes));
    CoverImage view;
    view.setCache(&cache);
    view.setStyle(bookCardStyle(CoverContentMode::fit));
    view.setCover(bytes, QStringLiteral("book-2"));
    view.resize(300, 200);
    const QImage frame = view.grab().toImage();
    frame.save(testOutputPath(QStringLiteral("cover-letterboxed-spine.png")));

    // The fitted image starts at 83.33, so the first column fully inside it is 84.
    const int imageLeft = qCeil((300 - 200.0 * 300 / 450) / 2); // 84
    // Below the dark band, which covers the top 20 rows of the 200-high frame.
    const int y = 120;
    // Backdrop beside the image, shaded spine on its left edge, plain cover further in.
    EXPECT_TRUE(nearColor(frame.pixelColor(5, y), Theme().wash(0.09), 3));
    // Columns 5 and 81 both lie in the letterbox backdrop left of the image; 124 is past the
    // spine, which is about 10 wide.
    EXPECT_TRUE(nearColor(frame.pixelColor(imageLeft - 3, y), Theme().wash(0.09), 3));
    const QColor plain = frame.pixelColor(imageLeft + 40, y);
    EXPECT_TRUE(nearColor(plain, coverRed, 8));
    // Column 85 is inside the spine, which must be clearly darker than the plain cover.
    EXPECT_LT(frame.pixelColor(imageLeft + 1, y).lightness(), plain.lightness() - 15);
}

TEST(DetailArtworkView, FrameAndTopAlignedCover)
{
    ArtworkImageCache cache;
    const QByteArray landscape = jpegCover({ 400, 300 });
    cache.decode(landscape, resolvedCoverKey(QStringLiteral("audio-3"), landscape));
    DetailArtwork artwork(QByteArray(), QStringLiteral("audio-3"), QStringLiteral("Cover of Dune"),
        CoverSpineMode::portraitOnly);
    artwork.setCache(&cache);
    // The frame is fixed at 190x286 (minimum equal to maximum), whatever cover it holds.
    EXPECT_EQ(artwork.size(), QSize(190, 286));
    EXPECT_EQ(artwork.minimumSize(), artwork.maximumSize());
    EXPECT_EQ(artwork.accessibleName(), QStringLiteral("Cover of Dune"));
    // Without a cover: the placeholder fills the frame.
    EXPECT_EQ(artwork.cover()->geometry(), QRect(0, 0, 190, 286));

    artwork.setCover(landscape, QStringLiteral("audio-3"));
    // A 400x300 cover fitted to a width of 190 is 142.5 high, rounded to 143, and sits at the top
    // instead of being centred.
    EXPECT_EQ(artwork.cover()->geometry(), QRect(0, 0, 190, 143));
    // The frame uses portraitOnly, so a landscape cover gets no spine.
    EXPECT_FALSE(artwork.cover()->showsSpine());
    const CoverStyle& style = artwork.cover()->style();
    EXPECT_EQ(style.contentMode, CoverContentMode::fit);
    EXPECT_EQ(style.cornerRadius, 6);
    EXPECT_TRUE(style.clearsLoadedBackground);

    // A cover decoded later moves to the top as well.
    const QByteArray tall = jpegCover({ 100, 300 });
    QSignalSpy loaded(artwork.cover(), &CoverImage::imageLoaded);
    artwork.setCover(tall, QStringLiteral("audio-4"));
    artwork.show();
    ASSERT_TRUE(eventually([&] { return loaded.count() == 1; }));
    // A 100x300 cover fits to the height: 286 * 100 / 300 = 95.33 wide, rounded to 95, and centred
    // at (190 - 95) / 2 = 47.5, giving 47.
    EXPECT_EQ(artwork.cover()->geometry(), QRect(47, 0, 95, 286));
}

// Grab sample: the soft shadow shows below the frame, in the sheet around it.
TEST(DetailArtworkView, ShadowReachesBeyondTheFrame)
{
    ArtworkImageCache cache;
    // 300x452 scaled to a height of 286 is 189.8 wide, which fills the 190-wide frame.
    const QByteArray portrait = jpegCover({ 300, 452 });
    cache.decode(portrait, resolvedCoverKey(QStringLiteral("book-8"), portrait));
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(palette);
    sheet.resize(260, 340);
    auto* artwork = new DetailArtwork(QByteArray(), QStringLiteral("book-8"), QStringLiteral("Cover"), CoverSpineMode::always, &sheet);
    artwork->setCache(&cache);
    artwork->setCover(portrait, QStringLiteral("book-8"));
    artwork->move(35, 20);
    sheet.show();
    const QImage shot = sheet.grab().toImage();
    shot.save(testOutputPath(QStringLiteral("detail-artwork.png")));
    EXPECT_EQ(artwork->cover()->geometry(), QRect(0, 0, 190, 286));
    EXPECT_TRUE(artwork->cover()->showsSpine());
    // The middle of the cover, in the sheet's coordinates, offset by the frame's position (35,
    // 20).
    EXPECT_TRUE(nearColor(shot.pixelColor(35 + 95, 20 + 150), coverRed, 8));
    // Three pixels below the frame's bottom edge: the shadow darkens the white sheet there, though
    // not strongly.
    const QColor below = shot.pixelColor(35 + 95, 20 + 286 + 3);
    EXPECT_LT(below.lightness(), 250);
    EXPECT_GT(below.lightness(), 180);
    // A corner far from the frame stays exactly white, so the shadow does not spread across the
    // whole sheet.
    EXPECT_TRUE(nearColor(shot.pixelColor(5, 5), Qt::white, 0));
}

// Each test gets its own server and a 120x180 cover to serve.
class RemoteCoverTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    QByteArray cover = jpegCover({ 120, 180 });
};

TEST_F(RemoteCoverTest, ProgressWhileHeldThenTheImage)
{
    // A held response keeps the request in flight until release(), so the loading phase can be
    // seen.
    server.respond(QStringLiteral("/cover.jpg"), FakeHttpResponse::held(FakeHttpResponse::ok(cover, "image/jpeg")));
    RemoteCoverImage view(server.url("/cover.jpg"));
    view.resize(60, 90);
    view.show();
    ASSERT_TRUE(server.waitForInFlight(1));
    // Lets the view handle the start of the request before its phase is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.phase(), RemoteCoverImage::Phase::loading);
    auto* spinner = view.findChild<Spinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    view.grab().save(testOutputPath(QStringLiteral("remote-cover-loading.png")));

    server.release();
    ASSERT_TRUE(eventually([&] { return view.phase() != RemoteCoverImage::Phase::loading; }));
    EXPECT_EQ(view.phase(), RemoteCoverImage::Phase::loaded);
    EXPECT_EQ(view.image().size(), QSize(120, 180));
    EXPECT_FALSE(spinner->isVisible());
    // The loaded image fills the frame and never enters the cover cache.
    EXPECT_TRUE(nearColor(view.grab().toImage().pixelColor(30, 60), coverRed, 8));
    // Remote covers bypass the shared cover cache, so it stays empty.
    EXPECT_EQ(ArtworkImageCache::shared().count(), 0);
}

TEST_F(RemoteCoverTest, UnshowableAddressesGiveThePlainPlaceholder)
{
    server.respond(QStringLiteral("/missing.jpg"), FakeHttpResponse::withStatus(404, "gone"));
    server.respond(QStringLiteral("/huge.jpg"),
        FakeHttpResponse::ok(cover + QByteArray(ArtworkService::maximumArtworkSize, '\0'), "image/jpeg"));
    server.respond(QStringLiteral("/text"), FakeHttpResponse::ok("<html>no</html>", "text/html"));
    const std::pair<const char*, QUrl> cases[] = {
        { "404", server.url("/missing.jpg") },
        { "over the cap", server.url("/huge.jpg") },
        { "not an image", server.url("/text") },
        { "file address", QUrl::fromLocalFile(QStringLiteral(QUORVEL_TEST_FIXTURES) + QStringLiteral("/key_with_nul.plist")) },
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        RemoteCoverImage view(url);
        view.resize(60, 90);
        view.show();
        ASSERT_TRUE(eventually([&] { return view.phase() != RemoteCoverImage::Phase::loading; }));
        EXPECT_EQ(view.phase(), RemoteCoverImage::Phase::failed);
        EXPECT_FALSE(view.findChild<Spinner*>()->isVisible());
    }
    // The file address was never fetched through the server, nor read from disk.
    EXPECT_EQ(server.requests().size(), 3);
}

// The fetch is cancelled with the view: a held reply does not keep the download running.
TEST_F(RemoteCoverTest, GoingAwayCancelsTheFetch)
{
    server.respond(QStringLiteral("/slow.jpg"), FakeHttpResponse::held(FakeHttpResponse::ok(cover, "image/jpeg")));
    {
        RemoteCoverImage view(server.url("/slow.jpg"));
        view.show();
        ASSERT_TRUE(server.waitForInFlight(1));
    }
    // The download ends without the reply ever being released.
    EXPECT_TRUE(eventually([] { return RemoteCoverImage::activeDownloads() == 0; }));
    // A view built without an address starts, and stays, in the empty phase.
    RemoteCoverImage none;
    EXPECT_EQ(none.phase(), RemoteCoverImage::Phase::empty);
}
