#pragma once

#include "cancellation_token.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class Spinner;

// A cover fetched from a web address (catalog results): the placeholder with progress while it
// loads, the image filling the frame once loaded, the plain placeholder when it cannot be shown.
// The fetch runs off the main thread and is cancelled when the view goes.
class RemoteCoverImage : public QWidget {
    Q_OBJECT

public:
    enum class Phase { empty, loading, loaded, failed };

    explicit RemoteCoverImage(const QUrl& url = {}, QWidget* parent = nullptr);
    ~RemoteCoverImage() override;

    void setUrl(const QUrl& url);
    QUrl url() const { return m_url; }
    Phase phase() const { return m_phase; }
    QImage image() const { return m_image; }
    // Downloads still running, of every view.
    static int activeDownloads();

signals:
    void phaseChanged(RemoteCoverImage::Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setPhase(Phase phase);
    void placeSpinner();

    QUrl m_url;
    Phase m_phase = Phase::empty;
    QImage m_image;
    CancellationToken m_token;
    QPointer<QFutureWatcher<QImage>> m_watcher;
    Spinner* m_spinner;
};
