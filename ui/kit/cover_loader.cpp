/*
 * Serves covers to views that have no widget per cover, by resolved key. image() returns the
 * cached thumbnail, else starts at most one decode per key, recorded in m_running with the current
 * generation, and coverDecoded follows when it ends. A key whose decode failed goes into m_failed
 * and keeps returning null without a retry.
 */
#include "cover_loader.h"

#include "artwork_image_cache.h"

#include <QFutureWatcher>
#include <QPointer>

CoverLoader::CoverLoader(QObject* parent)
    : QObject(parent)
{
}

CoverLoader::~CoverLoader() = default;

void CoverLoader::setCache(ArtworkImageCache* cache)
{
    m_cache = cache;
    reset();
}

ArtworkImageCache& CoverLoader::cache() const
{
    return m_cache ? *m_cache : ArtworkImageCache::shared();
}

QImage CoverLoader::image(const QString& viewKey, const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    const QString key = resolvedCoverKey(viewKey, data);
    if (QImage cached = cache().image(key); !cached.isNull())
        return cached;
    if (m_running.contains(key) || m_failed.contains(key))
        return {};
    // After reset() the generation differs, so the handler neither removes the key, which reset
    // already cleared, nor emits.
    const quint64 generation = m_generation;
    m_running.insert(key, generation);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        m_running.remove(key);
        const QImage image = watcher->result();
        if (image.isNull())
            m_failed.insert(key);
        emit coverDecoded(key, image);
    });
    watcher->setFuture(cache().decodeAsync(data, key));
    return {};
}

void CoverLoader::reset()
{
    ++m_generation;
    m_running.clear();
    m_failed.clear();
}
