#include "artwork_image_cache.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

// Decoding 500 covers of 300 x 450 JPEG into the cover cache, beside a plain QImageReader that
// decodes the same bytes and keeps nothing.

namespace {

constexpr int coverCount = 500;

const QList<QByteArray>& covers()
{
    static const QList<QByteArray> list = [] {
        QList<QByteArray> result;
        for (int index = 0; index < coverCount; ++index) {
            QImage image(300, 450, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(index * 7 % 360, 160, 200));
            QPainter painter(&image);
            painter.fillRect(QRect(20, 40 + index % 200, 260, 80), Qt::white);
            painter.drawText(QRect(20, 300, 260, 40), Qt::AlignCenter, QStringLiteral("Cover %1").arg(index));
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG", 85);
            result.append(bytes);
        }
        return result;
    }();
    return list;
}

QString keyOf(int index)
{
    return QStringLiteral("book-%1-%2").arg(index).arg(covers().at(index).size());
}

void BM_PlainImageReader(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QByteArray& bytes : covers()) {
            QByteArray copy = bytes;
            QBuffer buffer(&copy);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            QImage image = reader.read();
            benchmark::DoNotOptimize(image);
        }
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_PlainImageReader)->Unit(benchmark::kMillisecond);

// The same, keeping every image as the cache does: fresh memory for each bitmap, the larger
// part of the cost of filling a cache.
void BM_PlainImageReaderKeepingImages(benchmark::State& state)
{
    for (auto _ : state) {
        QList<QImage> kept;
        kept.reserve(coverCount);
        for (const QByteArray& bytes : covers()) {
            QByteArray copy = bytes;
            QBuffer buffer(&copy);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            kept.append(reader.read());
        }
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_PlainImageReaderKeepingImages)->Unit(benchmark::kMillisecond);

// The thumbnail step alone: the reader with orientation and the size cap, nothing stored.
void BM_ThumbnailOnly(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QByteArray& bytes : covers())
            benchmark::DoNotOptimize(ArtworkImageCache::thumbnail(bytes));
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_ThumbnailOnly)->Unit(benchmark::kMillisecond);

// One thread, as a single view would decode them one after another.
void BM_DecodeIntoCache(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<ArtworkImageCache>();
        state.ResumeTiming();
        for (int index = 0; index < coverCount; ++index)
            benchmark::DoNotOptimize(cache->decode(covers().at(index), keyOf(index)));
        state.PauseTiming();
        // 500 of these exceed 180 MiB, so the cost limit keeps only about 349.
        if (cache->count() == 0) {
            state.SkipWithError("nothing was cached");
            break;
        }
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_DecodeIntoCache)->Unit(benchmark::kMillisecond);

// The views' way: every cover handed to the cache's own pool at once.
void BM_DecodeIntoCacheOnThePool(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<ArtworkImageCache>();
        QList<QFuture<QImage>> futures;
        futures.reserve(coverCount);
        state.ResumeTiming();
        for (int index = 0; index < coverCount; ++index)
            futures.append(cache->decodeAsync(covers().at(index), keyOf(index)));
        for (QFuture<QImage>& future : futures)
            future.waitForFinished();
        state.PauseTiming();
        // 500 of these exceed 180 MiB, so the cost limit keeps only about 349.
        if (cache->count() == 0) {
            state.SkipWithError("nothing was cached");
            break;
        }
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_DecodeIntoCacheOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();

// A prewarm pass over all 500, one entry per job.
void BM_PrewarmPass(benchmark::State& state)
{
    QList<ArtworkCacheEntry> entries;
    for (int index = 0; index < coverCount; ++index)
        entries.append({ keyOf(index), covers().at(index) });
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<ArtworkImageCache>();
        state.ResumeTiming();
        cache->prewarmAsync(entries, CancellationToken()).waitForFinished();
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_PrewarmPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Look-ups of cached covers, as every painted frame of the grid makes them.
void BM_CachedLookup(benchmark::State& state)
{
    ArtworkImageCache cache;
    for (int index = 0; index < coverCount; ++index)
        cache.decode(covers().at(index), keyOf(index));
    QStringList keys;
    for (int index = 0; index < coverCount; ++index)
        keys.append(keyOf(index));
    for (auto _ : state) {
        for (const QString& key : keys)
            benchmark::DoNotOptimize(cache.image(key));
    }
    state.SetItemsProcessed(state.iterations() * coverCount);
}
BENCHMARK(BM_CachedLookup)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    covers();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
