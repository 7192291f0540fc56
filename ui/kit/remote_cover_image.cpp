/*
 * Shows a cover image fetched from a URL, with a spinner while it loads and a placeholder when
 * there is none. setUrl() cancels any earlier fetch and starts a new one on a pool of its own; the
 * fetch runs off the GUI thread and yields a null image on any failure. A watcher delivers the
 * result back, and setPhase() then shows or hides the spinner, repaints and emits phaseChanged. A
 * late result from a replaced fetch is ignored.
 */
#include "remote_cover_image.h"

#include "artwork_image_cache.h"
#include "artwork_service.h"
#include "cover_painting.h"
#include "spinner.h"
#include "theme.h"

#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Downloads wait on the network; they get their own threads so covers still decode meanwhile.
QThreadPool& downloadPool()
{
    // Built once on first use and never deleted; at most four fetches run at once, and more wait
    // in the pool's queue.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool();
        created->setObjectName(QStringLiteral("RemoteCoverImage"));
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

QImage fetchCover(const QUrl& url, const CancellationToken& token)
{
    try {
        const QByteArray bytes = ArtworkService::artworkData(url, token);
        // A cancelled fetch yields a null image, which the finished handler, if still current,
        // shows as failed.
        if (token.isCancelled())
            return {};
        return ArtworkImageCache::thumbnail(bytes);
    } catch (...) {
        // Any failure shows the plain placeholder; nothing is reported.
        return {};
    }
}

constexpr int badgePadding = 8;

}

RemoteCoverImage::RemoteCoverImage(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(Spinner::Size::small, this))
{
    m_spinner->hide();
    setUrl(url);
}

RemoteCoverImage::~RemoteCoverImage()
{
    m_token.cancel();
}

void RemoteCoverImage::setUrl(const QUrl& url)
{
    m_token.cancel();
    // A fresh token, so the new fetch does not start cancelled; the old one stays cancelled.
    m_token = CancellationToken();
    if (m_watcher) {
        // Cut off so an old fetch that finishes late cannot overwrite the new state.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_url = url;
    m_image = QImage();
    // No fetch for an empty or invalid URL: the placeholder shows without a spinner.
    if (url.isEmpty() || !url.isValid()) {
        setPhase(Phase::empty);
        return;
    }
    auto* watcher = new QFutureWatcher<QImage>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Only the current watcher may set the image; one replaced meanwhile is just deleted.
        if (m_watcher != watcher)
            return;
        m_watcher = nullptr;
        m_image = watcher->result();
        setPhase(m_image.isNull() ? Phase::failed : Phase::loaded);
    });
    const CancellationToken token = m_token;
    watcher->setFuture(QtConcurrent::run(&downloadPool(), [url, token] { return fetchCover(url, token); }));
    setPhase(Phase::loading);
}

int RemoteCoverImage::activeDownloads()
{
    // Counts only busy threads of the download pool, not fetches still queued.
    return downloadPool().activeThreadCount();
}

void RemoteCoverImage::setPhase(Phase phase)
{
    m_phase = phase;
    m_spinner->setVisible(phase == Phase::loading);
    placeSpinner();
    update();
    emit phaseChanged(phase);
}

void RemoteCoverImage::placeSpinner()
{
    const QSize size = m_spinner->sizeHint();
    // Centres the spinner at its size hint; called again on every resize and phase change.
    m_spinner->setGeometry(QRect(QPoint(0, 0), size).translated(rect().center() - QRect(QPoint(0, 0), size).center()));
}

void RemoteCoverImage::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    painter.fillRect(frame, theme.wash(0.09));
    if (m_phase == Phase::loaded) {
        CoverPainting::paintCover(painter, frame, m_image, CoverStyle { CoverContentMode::fill, 0, true, CoverSpineMode::none }, theme);
        return;
    }
    CoverPainting::paintPlaceholder(painter, frame, theme);
    if (m_phase == Phase::loading) {
        // The progress badge: the small spinner on a light circle, 8 px around it.
        const QRectF spinner = QRectF(m_spinner->geometry());
        // For example, a 20 px wide spinner gets a circle of radius 10 + 8 = 18.
        const qreal radius = spinner.width() / 2 + badgePadding;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 170));
        painter.drawEllipse(spinner.center(), radius, radius);
    }
}

void RemoteCoverImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSpinner();
}

bool RemoteCoverImage::event(QEvent* event)
{
    if (event->type() == ThemeChangeEvent::eventType())
        update();
    return QWidget::event(event);
}
