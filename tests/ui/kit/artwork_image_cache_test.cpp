#include "artwork_image_cache.h"

#include "cover_fixtures.h"
#include "event_waits.h"

#include <QThread>
#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>

TEST(ArtworkCacheKeys, KeysOfViewsAndCovers)
{
    EXPECT_EQ(bookCoverKey(42), QStringLiteral("book-42"));
    EXPECT_EQ(audiobookCoverKey(9'007'199'254'740'993), QStringLiteral("audio-9007199254740993"));
    EXPECT_EQ(resolvedCoverKey(QStringLiteral("book-7"), QByteArray(1234, 'x')), QStringLiteral("book-7-1234"));
    EXPECT_EQ(resolvedCoverKey(QStringLiteral("audio-3"), QByteArray()), QStringLiteral("audio-3-0"));
}

TEST(ArtworkThumbnails, SizeTable)
{
    struct Case {
        QSize image;
        QList<QSize> accepted;
    };
    const Case cases[] = {
        { { 3000, 2000 }, { { 640, 426 }, { 640, 427 } } },
        { { 2000, 3000 }, { { 426, 640 }, { 427, 640 } } },
        { { 400, 600 }, { { 400, 600 } } },
        { { 640, 640 }, { { 640, 640 } } },
        { { 641, 10 }, { { 640, 10 } } },
        { { 5000, 1 }, { { 640, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.image.width()).arg(c.image.height()).toStdString());
        EXPECT_TRUE(c.accepted.contains(ArtworkImageCache::thumbnailSize(c.image)));
        // Decoded from real files, the same sizes come out.
        if (c.image.width() * c.image.height() >= 10'000) {
            EXPECT_TRUE(c.accepted.contains(ArtworkImageCache::thumbnail(jpegCover(c.image)).size()));
        }
    }
}

// The stored orientation is applied: a 300 x 200 picture marked "rotate 90°" shows 200 x 300.
TEST(ArtworkThumbnails, AppliesTheImagesOrientation)
{
    const QImage plain = ArtworkImageCache::thumbnail(jpegWithOrientation({ 300, 200 }, 1));
    EXPECT_EQ(plain.size(), QSize(300, 200));
    const QImage turned = ArtworkImageCache::thumbnail(jpegWithOrientation({ 300, 200 }, 6));
    ASSERT_EQ(turned.size(), QSize(200, 300));
    // The dark band at the stored top ends up on the right.
    EXPECT_LT(turned.pixelColor(195, 150).lightness(), turned.pixelColor(5, 150).lightness() - 40);
    // Large and turned: still at most 640 on the longer side.
    EXPECT_EQ(ArtworkImageCache::thumbnail(jpegWithOrientation({ 1600, 1200 }, 6)).size(), QSize(480, 640));
}

TEST(ArtworkImageCacheTest, DecodeStoresAndReturnsTheCachedImage)
{
    ArtworkImageCache cache;
    const QByteArray bytes = jpegCover({ 300, 450 });
    const QImage first = cache.decode(bytes, QStringLiteral("book-1-%1").arg(bytes.size()));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(300, 450));
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.totalCost(), qint64(first.bytesPerLine()) * first.height());
    // The key decides: other bytes under a cached key give the cached image.
    const QImage again = cache.decode(jpegCover({ 50, 50 }), QStringLiteral("book-1-%1").arg(bytes.size()));
    EXPECT_EQ(again.size(), QSize(300, 450));
}

TEST(ArtworkImageCacheTest, UndecodableBytesStoreNothing)
{
    ArtworkImageCache cache;
    const QByteArray cases[] = { QByteArray(), QByteArray("not an image at all"), jpegCover({ 300, 450 }).left(40) };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_TRUE(cache.decode(bytes, QStringLiteral("book-1-0")).isNull());
        EXPECT_FALSE(cache.contains(QStringLiteral("book-1-0")));
    }
    EXPECT_EQ(cache.count(), 0);
    // Nothing remembered the failure: good bytes under the same key decode.
    EXPECT_FALSE(cache.decode(jpegCover({ 30, 45 }), QStringLiteral("book-1-0")).isNull());
}

// QCache limits cost only; the count limit evicts the least recently used entry.
TEST(ArtworkImageCacheTest, CountLimitEvictsTheLeastRecentlyUsed)
{
    ArtworkImageCache cache(3);
    const QByteArray bytes = jpegCover({ 20, 30 });
    for (const char* key : { "a", "b", "c" })
        cache.decode(bytes, QString::fromLatin1(key));
    EXPECT_FALSE(cache.image(QStringLiteral("a")).isNull()); // a is now the most recent
    cache.decode(bytes, QStringLiteral("d"));
    EXPECT_EQ(cache.count(), 3);
    EXPECT_TRUE(cache.contains(QStringLiteral("a")));
    EXPECT_FALSE(cache.contains(QStringLiteral("b")));
    EXPECT_TRUE(cache.contains(QStringLiteral("d")));
}

TEST(ArtworkImageCacheTest, CostLimitAndOversizedThumbnails)
{
    // Room for two 300 x 450 thumbnails (540,000 bytes each), not three.
    ArtworkImageCache cache(500, 1'200'000);
    const QByteArray bytes = jpegCover({ 300, 450 });
    for (const char* key : { "a", "b", "c" })
        EXPECT_FALSE(cache.decode(bytes, QString::fromLatin1(key)).isNull());
    EXPECT_EQ(cache.count(), 2);
    EXPECT_LE(cache.totalCost(), 1'200'000);

    // A thumbnail costing more than the whole limit is returned but not kept.
    ArtworkImageCache small(500, 100'000);
    const QImage large = small.decode(bytes, QStringLiteral("large"));
    EXPECT_EQ(large.size(), QSize(300, 450));
    EXPECT_EQ(small.count(), 0);
}

TEST(ArtworkImageCacheTest, ConcurrentDecodesKeepTheLimits)
{
    ArtworkImageCache cache(10);
    const QByteArray bytes = jpegCover({ 60, 90 });
    QList<QFuture<QImage>> futures;
    for (int index = 0; index < 60; ++index)
        futures.append(cache.decodeAsync(bytes, QStringLiteral("k%1").arg(index % 25)));
    for (QFuture<QImage>& future : futures)
        EXPECT_EQ(future.result().size(), QSize(60, 90));
    EXPECT_EQ(cache.count(), 10);
}

TEST(ArtworkPrewarm, ListOrderSkippingCachedKeys)
{
    ArtworkImageCache cache;
    const QImage kept = cache.decode(jpegCover({ 10, 10 }), QStringLiteral("audio-1-5"));
    const QList<ArtworkCacheEntry> entries {
        { QStringLiteral("audio-1-5"), jpegCover({ 30, 30 }) },
        { QStringLiteral("book-2-9"), QByteArray("broken") },
        { QStringLiteral("book-3-7"), jpegCover({ 40, 60 }) },
    };
    cache.prewarm(entries, CancellationToken());
    EXPECT_EQ(cache.prewarmedCount(), 2) << "the cached key is skipped, the broken one tried";
    EXPECT_EQ(cache.image(QStringLiteral("audio-1-5")).size(), QSize(10, 10));
    EXPECT_FALSE(cache.contains(QStringLiteral("book-2-9")));
    EXPECT_EQ(cache.image(QStringLiteral("book-3-7")).size(), QSize(40, 60));
}

TEST(ArtworkPrewarm, CancellingBeforeOrMidwayKeepsWhatIsStored)
{
    QList<ArtworkCacheEntry> entries;
    const QByteArray bytes = jpegCover({ 600, 900 });
    // 80 thumbnails of 2.16 MB stay within the cost limit, and leave time to cancel midway.
    for (int index = 0; index < 80; ++index)
        entries.append({ QStringLiteral("book-%1-%2").arg(index).arg(bytes.size()), bytes });

    ArtworkImageCache untouched;
    CancellationToken cancelled;
    cancelled.cancel();
    untouched.prewarm(entries, cancelled);
    untouched.prewarmAsync(entries, cancelled).waitForFinished();
    EXPECT_EQ(untouched.count(), 0);

    // Cancelled once two are stored: the stored ones stay and form a prefix of the list.
    ArtworkImageCache cache;
    CancellationToken token;
    std::atomic<bool> stop { false };
    QFuture<void> watcher = QtConcurrent::run([&] {
        while (!stop && cache.count() < 2)
            QThread::usleep(200);
        token.cancel();
    });
    cache.prewarm(entries, token);
    stop = true;
    watcher.waitForFinished();
    const int stored = cache.count();
    EXPECT_GE(stored, 2);
    EXPECT_LT(stored, entries.size());
    for (int index = 0; index < entries.size(); ++index)
        EXPECT_EQ(cache.contains(entries.at(index).key), index < stored) << index;
}

// A view's decode does not wait behind a prewarm pass, even on a single thread.
TEST(ArtworkPrewarm, ViewDecodesGoFirst)
{
    ArtworkImageCache cache;
    cache.pool().setMaxThreadCount(1);
    QList<ArtworkCacheEntry> entries;
    const QByteArray bytes = jpegCover({ 600, 900 });
    for (int index = 0; index < 30; ++index)
        entries.append({ QStringLiteral("book-%1").arg(index), bytes });
    QFuture<void> pass = cache.prewarmAsync(entries, CancellationToken());
    QFuture<QImage> view = cache.decodeAsync(jpegCover({ 30, 45 }), QStringLiteral("audio-1"));
    view.waitForFinished();
    EXPECT_LE(cache.count(), 4);
    pass.waitForFinished();
    EXPECT_EQ(cache.count(), 31);
    EXPECT_EQ(cache.prewarmedCount(), 30);
}
