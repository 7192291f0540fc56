#pragma once

#include "cancellation_token.h"

#include <QByteArray>
#include <QCache>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>

// One cover to decode ahead of need.
struct ArtworkCacheEntry {
    QString key;
    QByteArray data;
};

// The process-wide memory cache of decoded cover thumbnails, at most 500 images and 180 MiB of
// bitmap bytes (bytes per line x height). Entries may be evicted at any time; nothing relies on
// one staying. Safe to use from any thread. Decoding runs on the cache's own thread pool, where
// the cover views' decodes go ahead of prewarm work.
class ArtworkImageCache final {
public:
    static constexpr int countLimit = 500;
    static constexpr qint64 costLimit = 180LL * 1024 * 1024;
    static constexpr int maximumPixelSize = 640;

    static ArtworkImageCache& shared();

    explicit ArtworkImageCache(int countLimit = ArtworkImageCache::countLimit,
        qint64 costLimit = ArtworkImageCache::costLimit);
    ~ArtworkImageCache();
    ArtworkImageCache(const ArtworkImageCache&) = delete;
    ArtworkImageCache& operator=(const ArtworkImageCache&) = delete;

    // The cached thumbnail under key, or a null image.
    QImage image(const QString& key) const;
    bool contains(const QString& key) const;
    int count() const;
    qint64 totalCost() const;

    // The cached thumbnail, else the decoded thumbnail (stored, unless it alone costs more than the
    // cost limit), else a null image when the bytes are not an image; nothing is stored for a
    // failure. Blocking; never throws.
    QImage decode(const QByteArray& data, const QString& key);

    // Pool priorities: the views' decodes (user-initiated) go ahead of prewarm jobs (utility).
    static constexpr int viewPriority = 1;
    static constexpr int prewarmPriority = 0;

    // decode() on the cache's pool at the views' priority.
    QFuture<QImage> decodeAsync(const QByteArray& data, const QString& key);

    // Decodes and stores the entries in list order, skipping keys already cached, and returns as
    // soon as token is cancelled (checked before each entry). Blocking.
    void prewarm(const QList<ArtworkCacheEntry>& entries, const CancellationToken& token);
    // prewarm() on the cache's pool, one entry per job at the low priority, so a pass never holds
    // more than one thread and the views' decodes start first.
    QFuture<void> prewarmAsync(QList<ArtworkCacheEntry> entries, CancellationToken token);
    // Decodes and stores one prewarm entry, counted in prewarmedCount().
    void prewarmOne(const ArtworkCacheEntry& entry);

    // The thumbnail of image bytes (longest side at most 640 px, orientation applied, decoded
    // from the full image), or a null image. Stores nothing.
    static QImage thumbnail(const QByteArray& data);
    // The size a width x height image is decoded at.
    static QSize thumbnailSize(QSize imageSize);
    // Bytes per line x height.
    static qint64 cost(const QImage& image);

    // Entries that prewarm passes have decoded, or tried to, so far; keys skipped as cached are
    // not counted.
    qint64 prewarmedCount() const { return m_prewarmed.load(); }

    QThreadPool& pool() { return m_pool; }
    // Empties the cache. The program itself never does; tests and benchmarks start clean with it.
    void clear();

private:
    void store(const QString& key, const QImage& image);

    mutable QMutex m_mutex;
    mutable QCache<QString, QImage> m_cache;
    int m_countLimit;
    qint64 m_costLimit;
    std::atomic<qint64> m_prewarmed { 0 };
    QThreadPool m_pool;
};

// The cache key of a cover: "<viewKey>-<bytes>", absent data counting as 0 bytes.
QString resolvedCoverKey(const QString& viewKey, const QByteArray& data);
// View keys of titles: "book-<id>" and "audio-<id>".
QString bookCoverKey(qint64 id);
QString audiobookCoverKey(qint64 id);
