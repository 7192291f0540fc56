/*
 * Shows one cover thumbnail in a widget. setCover looks the resolved key up in the cache, and on a
 * miss marks a load as pending; the load starts at once if the widget is visible, else on its next
 * show. load checks the cache again, then starts a decode whose QFutureWatcher is kept in
 * m_watcher. The finished handler applies its result only while that watcher is still the current
 * one. Painting is left to CoverPainting::paintCover with the widget's style and theme, and a
 * theme change only repaints.
 */
#include "cover_image.h"

#include "artwork_image_cache.h"

#include <QPainter>

CoverImage::CoverImage(QWidget* parent)
    : QWidget(parent)
{
}

CoverImage::CoverImage(const QByteArray& data, const QString& cacheKey, const CoverStyle& style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    setCover(data, cacheKey);
}

CoverImage::~CoverImage() = default;

void CoverImage::setCover(const QByteArray& data, const QString& cacheKey)
{
    // Taken before the fields change, so the comparison below sets the old key against the new
    // one.
    const QString previousKey = resolvedCacheKey();
    m_data = data;
    m_cacheKey = cacheKey;
    // The same key keeps its thumbnail (or its running decode).
    if (previousKey == resolvedCacheKey() && (!m_image.isNull() || m_watcher))
        return;
    // A decode for an earlier key may finish later; its result only goes to the cache.
    if (m_watcher) {
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_image = m_data.isEmpty() ? QImage() : cache().image(resolvedCacheKey());
    // Empty data never loads: the placeholder paints.
    m_loadPending = !m_data.isEmpty() && m_image.isNull();
    // A hidden widget leaves the decode to showEvent, so covers that are never shown start no
    // work.
    if (m_loadPending && isVisible())
        load();
    update();
}

void CoverImage::setStyle(const CoverStyle& style)
{
    m_style = style;
    update();
}

void CoverImage::setCache(ArtworkImageCache* cache)
{
    m_cache = cache;
    // Reapplies the current cover through the new cache; with an unchanged key and an image or
    // decode already present, setCover keeps them.
    setCover(m_data, m_cacheKey);
}

QString CoverImage::resolvedCacheKey() const
{
    return resolvedCoverKey(m_cacheKey, m_data);
}

bool CoverImage::showsSpine() const
{
    return !m_image.isNull() && CoverPainting::showsSpine(m_style.spineMode, m_image.size());
}

bool CoverImage::isDecoding() const
{
    return m_watcher != nullptr;
}

void CoverImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CoverPainting::paintCover(painter, QRectF(rect()), m_image, m_style, Theme::of(this));
}

void CoverImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A decode already running is not started a second time.
    if (m_loadPending && !m_watcher)
        load();
}

bool CoverImage::event(QEvent* event)
{
    if (event->type() == ThemeChangeEvent::eventType())
        update();
    return QWidget::event(event);
}

ArtworkImageCache& CoverImage::cache() const
{
    return m_cache ? *m_cache : ArtworkImageCache::shared();
}

void CoverImage::load()
{
    m_loadPending = false;
    // Checked again: a decode elsewhere may have filled the cache meanwhile.
    if (const QImage cached = cache().image(resolvedCacheKey()); !cached.isNull()) {
        m_image = cached;
        update();
        return;
    }
    auto* watcher = new QFutureWatcher<QImage>(this);
    m_watcher = watcher;
    // The watcher is captured so the handler can compare it with m_watcher. deleteLater runs
    // first, so a watcher that is no longer current is still freed.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_watcher != watcher)
            return;
        m_watcher = nullptr;
        // A null result, from a failed decode, keeps the placeholder and is still emitted.
        m_image = watcher->result();
        update();
        emit imageLoaded(m_image);
    });
    // The future is set after the connection, so its finished signal cannot be missed.
    watcher->setFuture(cache().decodeAsync(m_data, resolvedCacheKey()));
}
