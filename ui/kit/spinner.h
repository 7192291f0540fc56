#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// A painted indeterminate progress indicator: twelve rotating spokes. Regular size is 32 px,
// small 16 px. It turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT

public:
    enum class Size { small, regular };

    explicit Spinner(Size size = Size::regular, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The spokes' colour; default ink.
    void setColor(const QColor& color);
    // Draws the spinner at phase (0...1 of a turn) into rect; also used by painted views.
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color, qreal phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Size m_size;
    QColor m_color;
    QTimer m_timer;
    QElapsedTimer m_clock;
};
