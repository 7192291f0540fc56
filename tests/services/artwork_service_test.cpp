/*
 * Covers two parts of ArtworkService. The first is artworkData, which fetches one image from a
 * fake server and returns its bytes only when the status is a success, the body decodes as an
 * image, and it is no larger than maximumArtworkSize. The second is the generated placeholder PNG,
 * whose size, gradient corners, translucent book outline and wrapped title are checked pixel by
 * pixel. Errors are captured as ServiceError through errorOf, which yields nothing when the call
 * returns normally.
 */
#include "artwork_service.h"

#include "error_capture.h"
#include "fake_http_server.h"
#include "network_client.h"
#include "service_error.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

const QString artworkPath = QStringLiteral("/covers/cover.jpg");
// Every refused body, whatever the cause, gets this one message.
const QString unusableImage = QStringLiteral("The artwork source did not return a usable image.");

QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray smallPng()
{
    QImage image(8, 12, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return pngOf(image);
}

// A PNG that still decodes, padded after its end so it is exactly size bytes long.
QByteArray paddedPng(qsizetype size)
{
    QByteArray png = smallPng();
    // size must be at least the small PNG's own length, since only zero bytes are appended.
    png.append(QByteArray(size - png.size(), '\0'));
    return png;
}

class ArtworkDownloadTest : public ::testing::Test {
protected:
    // Serves one response at the artwork path and returns the error artworkData throws for it, or
    // nothing if it returned.
    std::optional<ServiceError> downloadError(FakeHttpResponse response)
    {
        server.respond(artworkPath, std::move(response));
        return errorOf<ServiceError>([&] { ArtworkService::artworkData(server.url(artworkPath.toUtf8())); });
    }

    FakeHttpServer server;
};

TEST_F(ArtworkDownloadTest, ReturnsTheImageBytesUnchangedAndAsksForImages)
{
    const QByteArray png = smallPng();
    server.respond(artworkPath, FakeHttpResponse::ok(png, "image/png"));

    EXPECT_EQ(ArtworkService::artworkData(server.url(artworkPath.toUtf8())), png);

    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), QByteArray("image/avif,image/webp,image/png,image/jpeg,*/*;q=0.5"));
    // The user agent must be the shared network client's value.
    EXPECT_EQ(request.header("User-Agent"), NetworkClient::userAgent());
}

TEST_F(ArtworkDownloadTest, AnImageOfExactlyTheLimitIsAccepted)
{
    // A body of exactly maximumArtworkSize bytes passes, so the limit is inclusive; one byte more
    // is refused further down.
    const QByteArray png = paddedPng(ArtworkService::maximumArtworkSize);
    // Checks the premise: trailing zero bytes must not stop the PNG from decoding.
    ASSERT_FALSE(QImage::fromData(png).isNull());
    server.respond(artworkPath, FakeHttpResponse::ok(png, "image/png"));

    EXPECT_EQ(ArtworkService::artworkData(server.url(artworkPath.toUtf8())), png);
}

TEST_F(ArtworkDownloadTest, AStatusOutsideSuccessIsReportedBeforeTheBodyIsJudged)
{
    struct Case {
        int status;
        QByteArray body;
    };
    // 302 counts as outside success too. Each case expects kind http, the code, and a description
    // such as "The artwork source returned HTTP 404."
    const Case cases[] = {
        { 404, {} },
        { 500, "<html><body>Server error</body></html>" },
        { 302, {} },
        // Even a valid image, or an oversized body, does not hide the status.
        { 503, smallPng() },
        { 404, paddedPng(ArtworkService::maximumArtworkSize + 1) },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status);
        const std::optional<ServiceError> error = downloadError(FakeHttpResponse::withStatus(item.status, item.body));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ServiceError::Kind::http);
        EXPECT_EQ(error->statusCode(), item.status);
        EXPECT_EQ(error->description(), QStringLiteral("The artwork source returned HTTP %1.").arg(item.status));
    }
}

TEST_F(ArtworkDownloadTest, RefusesBodiesThatAreNotAUsableImage)
{
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray contentType;
    };
    const Case cases[] = {
        { "empty", {}, "image/png" },
        { "html page", "<!DOCTYPE html><html><head><title>Not found</title></head></html>", "text/html" },
        { "truncated image", smallPng().left(30), "image/png" },
        { "one byte over the limit", paddedPng(ArtworkService::maximumArtworkSize + 1), "image/png" },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::optional<ServiceError> error = downloadError(FakeHttpResponse::ok(item.body, item.contentType));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ServiceError::Kind::message);
        EXPECT_EQ(error->description(), unusableImage);
    }
}

// Pixels in QPainter's orientation: y grows downwards, so the title sits below the outline.
class PlaceholderTest : public ::testing::Test {
protected:
    // Decodes the generated PNG, checks its signature and its size, and converts it to 32-bit ARGB
    // so pixel reads include alpha.
    static QImage placeholder(const QString& title)
    {
        const QByteArray png = ArtworkService::generatedPlaceholder(title);
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        QImage image = QImage::fromData(png, "PNG");
        EXPECT_EQ(image.size(), QSize(ArtworkService::placeholderWidth, ArtworkService::placeholderHeight));
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    // Pixels clearly darker than the pale gradient: stroke or text.
    static int inkedPixels(const QImage& image, const QRect& area)
    {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += qGray(image.pixel(x, y)) < 180 ? 1 : 0;
        return count;
    }

    // Channels match within a tolerance to allow for gradient rounding. Alpha must be fully
    // opaque.
    static void expectColour(QRgb actual, const QColor& expected, int tolerance = 3)
    {
        EXPECT_NEAR(qRed(actual), expected.red(), tolerance);
        EXPECT_NEAR(qGreen(actual), expected.green(), tolerance);
        EXPECT_NEAR(qBlue(actual), expected.blue(), tolerance);
        EXPECT_EQ(qAlpha(actual), 255);
    }

    // The outline's reference rectangle and the title area, turned to y-down pixels.
    const QRect outlineArea { 140, 240, 320, 196 };
    const QRect titleArea { 70, 504, 460, 160 };
};

TEST_F(PlaceholderTest, GradientRunsFromTheTopLeftToTheBottomRightCorner)
{
    const QImage image = placeholder(QStringLiteral("Dune"));
    // The top-left and bottom-right pixels are the gradient's two ends.
    expectColour(image.pixel(0, 0), QColor::fromRgbF(0.89f, 0.93f, 0.97f));
    expectColour(image.pixel(599, 899), QColor::fromRgbF(0.96f, 0.89f, 0.91f));
    // The other two corners lie half-way along the gradient.
    expectColour(image.pixel(599, 0), QColor::fromRgbF(0.925f, 0.91f, 0.94f), 6);
    expectColour(image.pixel(0, 899), QColor::fromRgbF(0.925f, 0.91f, 0.94f), 6);

    // Writes a sample with a long title to the test output folder for a person to look at; nothing
    // asserts on it.
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT "/artwork"));
    QFile out(QStringLiteral(QUORVEL_TEST_OUTPUT "/artwork/placeholder.png"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ArtworkService::generatedPlaceholder(QStringLiteral("The Left Hand of Darkness: A Novel of Gethen")));
}

TEST_F(PlaceholderTest, BookOutlineIsStrokedInTheUpperHalfWithTranslucentInk)
{
    const QImage image = placeholder(QString());
    // On the spine's left edge, x 160, halfway up the outline; the inside of the book stays bare.
    const QRgb onStroke = image.pixel(160, 340);
    const QRgb inside = image.pixel(200, 340);
    // The stroke is the ink at 58% opacity over the background just inside it, computed per
    // channel as background × 0.42 + ink × 0.58. Red, for example: ink 0.18 × 255 ≈ 46, and a
    // background of 230 gives 96.6 + 26.7 ≈ 123.
    const double alpha = 0.58;
    const QColor ink = QColor::fromRgbF(0.18f, 0.15f, 0.15f);
    const QColor blended(qRound(qRed(inside) * (1 - alpha) + ink.red() * alpha),
        qRound(qGreen(inside) * (1 - alpha) + ink.green() * alpha),
        qRound(qBlue(inside) * (1 - alpha) + ink.blue() * alpha));
    expectColour(onStroke, blended, 4);
    EXPECT_GT(qGray(inside), 220);
    // The outline's lowest point, where both sides meet, is at y 430.
    EXPECT_LT(qGray(image.pixel(300, 428)), 180);
    // More than 1000 inked pixels in the outline rectangle rules out a stray mark.
    EXPECT_GT(inkedPixels(image, outlineArea), 1000);
}

TEST_F(PlaceholderTest, TitleIsDrawnOnlyInsideTheTitleAreaBelowTheOutline)
{
    struct Case {
        const char* name;
        QString title;
        bool inked;
    };
    const Case cases[] = {
        { "empty title", QString(), false },
        { "short title", QStringLiteral("Dune"), true },
        { "long title", QStringLiteral("The Remarkably Long and Winding Chronicle of Every Lighthouse Keeper "
                                       "Who Ever Watched the Northern Sea Through Storm and Calm"),
            true },
    };
    // The bands are: above, y 0 to 238; between, y 437 to 502; and below, y 664 to 899. This
    // leaves a one-pixel margin around the outline and above the title area.
    const QRect above(0, 0, 600, outlineArea.top() - 1);
    const QRect between(0, outlineArea.bottom() + 2, 600, titleArea.top() - outlineArea.bottom() - 3);
    const QRect below(0, titleArea.bottom() + 1, 600, 900 - titleArea.bottom() - 1);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QImage image = placeholder(item.title);
        // An empty title leaves at most 50 inked pixels in the title area. Any real title exceeds
        // that, including the long one, which is cut short, not dropped.
        EXPECT_EQ(inkedPixels(image, titleArea) > 50, item.inked);
        EXPECT_EQ(inkedPixels(image, above), 0);
        EXPECT_EQ(inkedPixels(image, between), 0);
        EXPECT_EQ(inkedPixels(image, below), 0);
        EXPECT_GT(inkedPixels(image, outlineArea), 1000);
    }
}

TEST_F(PlaceholderTest, TitleWrapsAndEndsInAnEllipsisWhenItDoesNotFit)
{
    // A short title comes back as one line, as given; an empty one gives no lines.
    EXPECT_EQ(ArtworkService::placeholderTitleLines(QStringLiteral("Dune")), QStringList { QStringLiteral("Dune") });
    EXPECT_TRUE(ArtworkService::placeholderTitleLines(QString()).isEmpty());

    const QString longTitle = QStringLiteral("The Remarkably Long and Winding Chronicle of Every Lighthouse Keeper "
                                             "Who Ever Watched the Northern Sea Through Storm and Calm");
    const QStringList lines = ArtworkService::placeholderTitleLines(longTitle);
    // The long title takes two to four lines. The last line ends in the ellipsis U+2026, and the
    // closing words are cut.
    ASSERT_GE(lines.size(), 2);
    EXPECT_LE(lines.size(), 4);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("The Remarkably")));
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_FALSE(lines.join(u' ').contains(QStringLiteral("Calm")));

    // A title of two short lines fits whole, without an ellipsis.
    const QStringList twoLines = ArtworkService::placeholderTitleLines(
        QStringLiteral("A Wizard of Earthsea and the Tombs of Atuan"));
    // Joining with spaces recovers the exact title, so wrapping breaks only at spaces and drops
    // nothing when the title fits.
    EXPECT_EQ(twoLines.join(u' '), QStringLiteral("A Wizard of Earthsea and the Tombs of Atuan"));
}

}
