#include "artwork_image_cache.h"
#include "cover_loader.h"

#include "cover_fixtures.h"
#include "event_waits.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(CoverLoaderTest, CachedAtOnceMissingDecodedOnce)
{
    ArtworkImageCache cache;
    CoverLoader loader;
    loader.setCache(&cache);
    const QByteArray cached = jpegCover({ 30, 45 });
    cache.decode(cached, resolvedCoverKey(QStringLiteral("book-1"), cached));
    EXPECT_EQ(loader.image(QStringLiteral("book-1"), cached).size(), QSize(30, 45));
    EXPECT_TRUE(loader.image(QStringLiteral("book-3"), QByteArray()).isNull());
    EXPECT_EQ(loader.decodesRunning(), 0);

    QSignalSpy decoded(&loader, &CoverLoader::coverDecoded);
    const QByteArray fresh = jpegCover({ 60, 90 });
    // Every paint asks again; only one decode runs. The second ask may already find the image
    // in the cache, where the decode puts it on its own thread.
    EXPECT_TRUE(loader.image(QStringLiteral("book-2"), fresh).isNull());
    const QImage again = loader.image(QStringLiteral("book-2"), fresh);
    EXPECT_TRUE(again.isNull() || again.size() == QSize(60, 90));
    EXPECT_EQ(loader.decodesRunning(), 1);
    ASSERT_TRUE(eventually([&] { return decoded.count() == 1; }));
    EXPECT_EQ(decoded.at(0).at(0).toString(), resolvedCoverKey(QStringLiteral("book-2"), fresh));
    EXPECT_EQ(loader.image(QStringLiteral("book-2"), fresh).size(), QSize(60, 90));
}

// A failed key waits for the next rebuild instead of decoding on every repaint.
TEST(CoverLoaderTest, FailuresWaitForReset)
{
    ArtworkImageCache cache;
    CoverLoader loader;
    loader.setCache(&cache);
    QSignalSpy decoded(&loader, &CoverLoader::coverDecoded);
    const QByteArray broken("no picture here");
    const QString key = resolvedCoverKey(QStringLiteral("audio-5"), broken);
    loader.image(QStringLiteral("audio-5"), broken);
    ASSERT_TRUE(eventually([&] { return decoded.count() == 1; }));
    EXPECT_TRUE(decoded.at(0).at(1).value<QImage>().isNull());
    EXPECT_TRUE(loader.hasFailed(key));
    loader.image(QStringLiteral("audio-5"), broken);
    EXPECT_EQ(loader.decodesRunning(), 0);
    EXPECT_EQ(cache.count(), 0);

    loader.reset();
    loader.image(QStringLiteral("audio-5"), broken);
    EXPECT_EQ(loader.decodesRunning(), 1);

    // A reset while decoding drops the signal; the thumbnail still reaches the cache.
    const QByteArray fresh = jpegCover({ 40, 40 });
    loader.image(QStringLiteral("audio-6"), fresh);
    loader.reset();
    ASSERT_TRUE(eventually([&] { return cache.contains(resolvedCoverKey(QStringLiteral("audio-6"), fresh)); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(decoded.count(), 1);
}
