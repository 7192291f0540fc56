/*
 * Decodes cover bytes into bounded thumbnails and keeps them in a mutex-guarded LRU QCache limited
 * by both count and bitmap bytes. decode checks the cache, decodes outside the lock and stores;
 * the async forms run it on the cache's own pool at two priorities. A prewarm pass walks a list of
 * entries as a chain of single-entry jobs sharing one state object, so view decodes queued
 * meanwhile can start first, and it ends by finishing a promise. The process-wide instance is
 * created on first use and never destroyed.
 */
#include "artwork_image_cache.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QPromise>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr int viewPriority = ArtworkImageCache::viewPriority;
constexpr int prewarmPriority = ArtworkImageCache::prewarmPriority;

// State shared by every job of one pass; next is the index of the entry to look at, and the
// promise is finished once when the pass ends.
struct PrewarmPass {
    ArtworkImageCache* cache = nullptr;
    QList<ArtworkCacheEntry> entries;
    CancellationToken token;
    qsizetype next = 0;
    QPromise<void> promise;
};

// Decodes at most one entry, then queues the rest behind whatever waits with a higher priority.
void runPrewarmStep(const std::shared_ptr<PrewarmPass>& pass)
{
    // Cached keys are skipped within the same job; after one real decode the job queues its
    // successor and returns without finishing the promise. With entries [A cached, B, C], job one
    // skips A, decodes B and queues job two, which decodes C and finishes. Cancellation also
    // finishes the promise normally. At most one job per pass is queued or running at a time, so
    // next is never touched by two threads at once.
    while (pass->next < pass->entries.size() && !pass->token.isCancelled()) {
        const ArtworkCacheEntry& entry = pass->entries.at(pass->next++);
        if (pass->cache->contains(entry.key))
            continue;
        pass->cache->prewarmOne(entry);
        if (pass->next < pass->entries.size() && !pass->token.isCancelled()) {
            pass->cache->pool().start([pass] { runPrewarmStep(pass); }, prewarmPriority);
            return;
        }
        break;
    }
    pass->promise.finish();
}

}

ArtworkImageCache& ArtworkImageCache::shared()
{
    // Lives for the whole process.
    static ArtworkImageCache* const instance = new ArtworkImageCache();
    return *instance;
}

ArtworkImageCache::ArtworkImageCache(int countLimit, qint64 costLimit)
    : m_countLimit(countLimit)
    , m_costLimit(costLimit)
{
    // QCache enforces only the byte limit; the count limit is kept by store.
    m_cache.setMaxCost(costLimit);
    m_pool.setObjectName(QStringLiteral("ArtworkImageCache"));
    // Between two and four threads: eight ideal threads give four, one gives two.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
}

ArtworkImageCache::~ArtworkImageCache()
{
    // Queued jobs capture this, so the pool must drain before the members go.
    m_pool.waitForDone();
}

QImage ArtworkImageCache::image(const QString& key) const
{
    // Locked even for reads because QCache::object moves the entry to the front of the LRU order.
    // The returned QImage is an implicitly shared copy.
    QMutexLocker lock(&m_mutex);
    const QImage* image = m_cache.object(key);
    return image ? *image : QImage();
}

bool ArtworkImageCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.contains(key);
}

int ArtworkImageCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_cache.count());
}

qint64 ArtworkImageCache::totalCost() const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.totalCost();
}

void ArtworkImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
}

QImage ArtworkImageCache::decode(const QByteArray& data, const QString& key)
{
    // Decoding happens without the lock, so two callers with the same uncached key may both
    // decode; the later store replaces the earlier entry.
    if (QImage cached = image(key); !cached.isNull())
        return cached;
    QImage decoded = thumbnail(data);
    if (!decoded.isNull())
        store(key, decoded);
    return decoded;
}

QFuture<QImage> ArtworkImageCache::decodeAsync(const QByteArray& data, const QString& key)
{
    // data and key are captured by value and this by pointer, which the destructor's wait keeps
    // valid.
    return QtConcurrent::task([this, data, key] { return decode(data, key); })
        .onThreadPool(m_pool)
        .withPriority(viewPriority)
        .spawn();
}

void ArtworkImageCache::prewarmOne(const ArtworkCacheEntry& entry)
{
    decode(entry.data, entry.key);
    // Counted even when decode found the key cached or the bytes were not an image.
    ++m_prewarmed;
}

void ArtworkImageCache::prewarm(const QList<ArtworkCacheEntry>& entries, const CancellationToken& token)
{
    // Cancellation is checked before each entry; cached keys are skipped without being counted.
    for (const ArtworkCacheEntry& entry : entries) {
        if (token.isCancelled())
            return;
        if (!contains(entry.key))
            prewarmOne(entry);
    }
}

QFuture<void> ArtworkImageCache::prewarmAsync(QList<ArtworkCacheEntry> entries, CancellationToken token)
{
    auto pass = std::make_shared<PrewarmPass>();
    pass->cache = this;
    pass->entries = std::move(entries);
    pass->token = std::move(token);
    // Starting the promise before returning gives the caller a running future that finishes only
    // when the last job ends.
    pass->promise.start();
    QFuture<void> future = pass->promise.future();
    m_pool.start([pass] { runPrewarmStep(pass); }, prewarmPriority);
    return future;
}

QImage ArtworkImageCache::thumbnail(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    // QBuffer takes a non-const pointer; the copy is implicitly shared and only read.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Applies the orientation stored in the image's metadata.
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    // The size is read from the header; when the format does not report one, the full image is
    // decoded and scaled below instead.
    const QSize size = reader.size();
    if (size.isValid()) {
        const QSize target = thumbnailSize(size);
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    // Catches images the reader decoded larger than asked or whose size was unknown; thumbnailSize
    // keeps the ratio, so ignoring it here does not distort.
    if (std::max(image.width(), image.height()) > maximumPixelSize)
        image = image.scaled(thumbnailSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Every stored thumbnail ends up in one of two 32-bit formats, premultiplied only when it has
    // alpha.
    const QImage::Format format
        = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format)
        image.convertTo(format);
    return image;
}

QSize ArtworkImageCache::thumbnailSize(QSize imageSize)
{
    const int longest = std::max(imageSize.width(), imageSize.height());
    // Images within the limit, and empty or negative sizes, come back unchanged.
    if (longest <= maximumPixelSize || longest <= 0)
        return imageSize;
    const double scale = double(maximumPixelSize) / longest;
    // 1920 x 1080 scales by a third to 640 x 360; 2000 x 1 becomes 640 x 1, since each side is
    // kept at least 1.
    return QSize(std::max(1, qRound(imageSize.width() * scale)), std::max(1, qRound(imageSize.height() * scale)));
}

qint64 ArtworkImageCache::cost(const QImage& image)
{
    // Includes row padding; a 640 x 360 RGB32 image costs 2560 x 360 = 921,600 bytes.
    return qint64(image.bytesPerLine()) * image.height();
}

void ArtworkImageCache::store(const QString& key, const QImage& image)
{
    // Cost is computed before taking the lock.
    const qint64 imageCost = cost(image);
    QMutexLocker lock(&m_mutex);
    // Too large for the cache: the caller keeps its own copy.
    if (imageCost > m_costLimit)
        return;
    // Only a new key at the count limit forces an eviction; replacing an existing key keeps the
    // count.
    if (!m_cache.contains(key) && m_cache.count() >= m_countLimit && m_cache.totalCost() > 0) {
        // QCache limits cost only; dropping the cost limit below the total evicts the least
        // recently used entry.
        m_cache.setMaxCost(m_cache.totalCost() - 1);
        m_cache.setMaxCost(m_costLimit);
    }
    // QCache takes ownership of the new copy and may evict further LRU entries to stay under the
    // byte limit.
    m_cache.insert(key, new QImage(image), imageCost);
}

QString resolvedCoverKey(const QString& viewKey, const QByteArray& data)
{
    // "book-42" with 1024 bytes gives "book-42-1024"; empty data gives "book-42-0".
    return viewKey + u'-' + QString::number(data.size());
}

QString bookCoverKey(qint64 id)
{
    // Id 7 gives "book-7".
    return QStringLiteral("book-") + QString::number(id);
}

QString audiobookCoverKey(qint64 id)
{
    // Id 7 gives "audio-7".
    return QStringLiteral("audio-") + QString::number(id);
}
