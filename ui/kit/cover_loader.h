#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

class ArtworkImageCache;

// Cover look-ups for painted views that draw many covers without a widget each (the grid): the
// cached thumbnail at once, else one decode per key on the cache's pool and a signal when it
// ends. A key that failed is not tried again until reset(), so repainting after a failure
// cannot start a decode loop.
class CoverLoader final : public QObject {
    Q_OBJECT

public:
    explicit CoverLoader(QObject* parent = nullptr);
    ~CoverLoader() override;

    // Another cache than the shared one (tests, benchmarks).
    void setCache(ArtworkImageCache* cache);

    // The thumbnail of the cover under viewKey ("book-<id>"), or a null image while it decodes,
    // when it cannot be decoded, or when data is empty (no decode then).
    QImage image(const QString& viewKey, const QByteArray& data);

    // Forgets failures and drops the signals of decodes still running (their thumbnails still
    // reach the cache): the view was rebuilt.
    void reset();

    int decodesRunning() const { return int(m_running.size()); }
    bool hasFailed(const QString& resolvedKey) const { return m_failed.contains(resolvedKey); }

signals:
    // A decode ended; image is null when the bytes were not an image.
    void coverDecoded(const QString& resolvedKey, const QImage& image);

private:
    ArtworkImageCache& cache() const;

    ArtworkImageCache* m_cache = nullptr;
    QHash<QString, quint64> m_running;
    QSet<QString> m_failed;
    quint64 m_generation = 0;
};
