#pragma once

#include "cover_painting.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>

class ArtworkImageCache;

// A stored cover: the cached thumbnail at once, else a placeholder while the thumbnail is decoded
// off the main thread; decoding failures keep the placeholder.
class CoverImage : public QWidget {
    Q_OBJECT

public:
    explicit CoverImage(QWidget* parent = nullptr);
    CoverImage(const QByteArray& data, const QString& cacheKey, const CoverStyle& style,
        QWidget* parent = nullptr);
    ~CoverImage() override;

    // A new cover; the shown image is the cache's one under the new key, or the placeholder until
    // the decode ends. A decode still running for an earlier key is dropped.
    void setCover(const QByteArray& data, const QString& cacheKey);
    void setStyle(const CoverStyle& style);
    // Another cache than the shared one (tests, benchmarks).
    void setCache(ArtworkImageCache* cache);

    QString cacheKey() const { return m_cacheKey; }
    QString resolvedCacheKey() const;
    const CoverStyle& style() const { return m_style; }
    // The thumbnail shown; null while the placeholder shows.
    QImage image() const { return m_image; }
    bool showsSpine() const;
    bool isDecoding() const;

signals:
    // After a decode ended for the current key; image is null when it failed.
    void imageLoaded(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    ArtworkImageCache& cache() const;
    void load();

    QByteArray m_data;
    QString m_cacheKey;
    CoverStyle m_style;
    QImage m_image;
    ArtworkImageCache* m_cache = nullptr;
    QPointer<QFutureWatcher<QImage>> m_watcher;
    bool m_loadPending = false;
};
