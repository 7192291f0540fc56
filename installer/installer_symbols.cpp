/*
 * Paints the installer's status symbols into transparent pixmaps for a given device pixel ratio,
 * and provides a small spinner widget. Every shape is laid out in fractions of the logical size,
 * so any size scales alike. The spinner's timer advances a step counter that paintEvent turns into
 * a fading ring of twelve spokes.
 */
#include "installer_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace InstallerSymbols {
namespace {

// The pixmap has size × ratio pixels, but with the ratio set painters draw in logical units: size
// 32 at ratio 2 gives 64×64 pixels addressed as 32×32.
QPixmap canvas(int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap checkmarkCircle(int size, const QColor& tint, qreal ratio)
{
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The circle is inset by 4% on each side so the antialiased edge stays inside the pixmap.
    painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    QPen pen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(s * 0.30, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.66);
    tick.lineTo(s * 0.71, s * 0.36);
    painter.drawPath(tick);
    return pixmap;
}

QPixmap exclamationTriangle(int size, const QColor& tint, qreal ratio)
{
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.08);
    triangle.lineTo(s * 0.96, s * 0.88);
    triangle.lineTo(s * 0.04, s * 0.88);
    triangle.closeSubpath();
    // The thick round-joined pen on the filled triangle rounds its corners; the 0.04 and 0.96
    // insets leave room for half the pen width.
    painter.setPen(QPen(tint, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(tint);
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(s * 0.455, s * 0.33, s * 0.09, s * 0.30), s * 0.045, s * 0.045);
    painter.drawEllipse(QRectF(s * 0.45, s * 0.69, s * 0.10, s * 0.10));
    return pixmap;
}

QPixmap folder(int size, const QColor& tint, qreal ratio)
{
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    QPainterPath tab;
    tab.addRoundedRect(QRectF(s * 0.06, s * 0.16, s * 0.40, s * 0.20), s * 0.06, s * 0.06);
    painter.drawPath(tab);
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.26, s * 0.88, s * 0.60), s * 0.08, s * 0.08);
    return pixmap;
}

} // namespace InstallerSymbols

InstallerSpinner::InstallerSpinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // Twelve steps of 80 ms give about one turn per second.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
    setFixedSize(16, 16);
    // Stays hidden until startAnimation, and stopAnimation hides it again.
    hide();
}

void InstallerSpinner::startAnimation()
{
    m_timer->start();
    show();
}

void InstallerSpinner::stopAnimation()
{
    m_timer->stop();
    hide();
}

bool InstallerSpinner::isAnimating() const
{
    return m_timer->isActive();
}

void InstallerSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor color = palette().color(QPalette::WindowText);
        // The spoke just behind m_step gets full alpha and the one at m_step the faintest: with
        // m_step 3, spoke 2 gives (12+2−3)%12 = 11, alpha 1.0, and spoke 3 gives 0, alpha 0.15.
        color.setAlphaF(0.15 + 0.85 * ((12 + i - m_step) % 12) / 11.0);
        painter.setPen(QPen(color, radius * 0.2, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}
