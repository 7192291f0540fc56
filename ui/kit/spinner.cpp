/*
 * Draws a twelve-spoke progress wheel whose rotation comes from elapsed time, not from counting
 * timer ticks. The timer only asks for repaints, and paintEvent reads the clock to choose the
 * leading spoke. The static paint lets other views draw the same wheel at a phase they pick
 * themselves. The timer runs only between show and hide, so a hidden spinner costs no repaints.
 */
#include "spinner.h"

#include "theme.h"

#include <QPainter>
#include <QtMath>

namespace {
constexpr int spokes = 12;
constexpr int turnMilliseconds = 1000;
}

Spinner::Spinner(Size size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(quorvelInk())
{
    // Clicks pass through to whatever lies beneath, so the spinner can sit over other controls.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("In progress"));
    // 1000 / 12 = 83 ms, one repaint per spoke step, so each tick moves the lead about one spoke
    // on.
    m_timer.setInterval(turnMilliseconds / spokes);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

QSize Spinner::sizeHint() const
{
    return m_size == Size::regular ? QSize(32, 32) : QSize(16, 16);
}

void Spinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Spinner::paint(QPainter& painter, const QRectF& rect, const QColor& color, qreal phase)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    // Phase 0.5 gives floor(6) = 6, so spoke 6 leads; the modulo keeps a phase of exactly 1.0 at
    // spoke 0.
    const int lead = int(std::floor(phase * spokes)) % spokes;
    QPen pen(color, std::max(1.5, side * 0.09), Qt::SolidLine, Qt::RoundCap);
    for (int index = 0; index < spokes; ++index) {
        // The leading spoke is darkest; the ones behind fade out.
        const int age = (lead - index + spokes) % spokes;
        QColor shade = color;
        // Alpha falls linearly from the colour's own alpha at age 0 to a quarter of it at age 11
        // (1 - 0.75 * 11 / 11 = 0.25).
        shade.setAlphaF(float(color.alphaF() * (1.0 - 0.75 * age / (spokes - 1))));
        pen.setColor(shade);
        painter.setPen(pen);
        painter.save();
        painter.rotate(index * 360.0 / spokes);
        painter.drawLine(QPointF(0, -side * 0.24), QPointF(0, -side * 0.44));
        painter.restore();
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // 1250 ms elapsed gives 250 / 1000 = 0.25 of a turn, so a late or skipped tick never slows the
    // wheel.
    const qreal phase = double(m_clock.elapsed() % turnMilliseconds) / turnMilliseconds;
    paint(painter, QRectF(rect()), m_color, phase);
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
