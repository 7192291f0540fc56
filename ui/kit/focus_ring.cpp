#include "focus_ring.h"

#include "theme.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace FocusRing {

namespace {

// A little above 3:1, so the ring's smoothed edges and 8-bit rounding keep it there.
constexpr double wanted = 3.2;

double linear(float component)
{
    return component <= 0.04045f ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}

QColor over(const QColor& top, const QColor& bottom)
{
    const float alpha = top.alphaF();
    const auto mixed = [alpha](float up, float down) { return up * alpha + down * (1.0f - alpha); };
    return QColor::fromRgbF(mixed(top.redF(), bottom.redF()), mixed(top.greenF(), bottom.greenF()),
        mixed(top.blueF(), bottom.blueF()), 1.0f);
}

QColor mix(const QColor& from, const QColor& to, float share)
{
    const auto mixed = [share](float one, float other) { return one + (other - one) * share; };
    return QColor::fromRgbF(mixed(from.redF(), to.redF()), mixed(from.greenF(), to.greenF()),
        mixed(from.blueF(), to.blueF()), 1.0f);
}

}

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& one, const QColor& other)
{
    const double first = relativeLuminance(one);
    const double second = relativeLuminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor color(const QColor& preferred, const QColor& background)
{
    const QColor ground = background.alpha() == 255 ? background.toRgb() : over(background, Qt::white);
    const QColor start = over(preferred, ground);
    if (contrastRatio(start, ground) >= wanted)
        return start;
    // Ink or white, whichever stands out more, always reaches 3:1; the ring moves towards it only
    // as far as it needs.
    const QColor white(Qt::white);
    const QColor end = contrastRatio(quorvelInk(), ground) >= contrastRatio(white, ground) ? quorvelInk() : white;
    for (int step = 1; step < 20; ++step) {
        const QColor tried = mix(start, end, float(step) / 20.0f);
        if (contrastRatio(tried, ground) >= wanted)
            return tried;
    }
    return end;
}

namespace {

constexpr int margin = 4;
constexpr char attachedProperty[] = "quorvelFocusRing";

// Drawn over the control's parent, above the control, while the control has the focus. A focus
// frame, which assistive technology leaves out of the widgets' children; it follows the control
// itself rather than through the style's metrics.
class RingFrame final : public QFocusFrame {
public:
    // A child of the control until it first shows, so it goes with a control that never does.
    RingFrame(QWidget* control, qreal cornerRadius, bool inside = false)
        : QFocusFrame(control)
        , m_control(control)
        , m_radius(cornerRadius)
        , m_inside(inside)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoChildEventsForParent);
        setFocusPolicy(Qt::NoFocus);
        hide();
        control->installEventFilter(this);
        control->setProperty(attachedProperty, true);
        connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    }

    void showForKeys()
    {
        m_shownForFocus = true;
        follow();
    }

    // The window's accent, made to stand out from the window's background.
    QColor ringColor() const
    {
        if (!m_control)
            return Qt::transparent;
        const QWidget* window = m_control->window();
        return color(Theme::of(m_control).readableAccent(), window->palette().color(QPalette::Window));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_control && (watched == m_control || watched->isWidgetType())) {
            if (m_inside && watched == m_control && event->type() == QEvent::FocusIn) {
                // The window or a popup handing the focus back keeps the ring as it was.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                    m_shownForFocus = reason != Qt::MouseFocusReason;
            } else if (m_inside && m_shownForFocus && event->type() == QEvent::MouseButtonPress) {
                // A click on the page that already holds the focus takes its ring away too.
                m_shownForFocus = false;
                follow();
            }
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::ParentChange:
                follow();
                break;
            default:
                break;
            }
        }
        return QFocusFrame::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ringColor(), 2));
        const qreal radius = m_radius > 0 && !m_inside ? m_radius + margin - 1 : 0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }

private:
    void follow()
    {
        QWidget* host = !m_control ? nullptr : m_inside ? m_control.data() : m_control->parentWidget();
        if (!host || !m_control->hasFocus() || !m_control->isVisible() || (m_inside && !m_shownForFocus)) {
            hide();
            return;
        }
        if (m_inside) {
            // A scrolling page's ring goes round what scrolls, its scroll bar left out.
            QRect ring = m_control->rect();
            if (auto* area = qobject_cast<QAbstractScrollArea*>(m_control.data())) {
                area->viewport()->installEventFilter(this);
                ring = area->viewport()->geometry();
            }
            setGeometry(ring);
            raise();
            show();
            update();
            return;
        }
        // Drawn on the nearest ancestor with room for it, which may lie a few levels up (a row of
        // segments is exactly as large as its segments); the levels between are followed too.
        QRect ring = m_control->geometry().adjusted(-margin, -margin, margin, margin);
        while (!host->rect().contains(ring) && !host->isWindow() && host->parentWidget()) {
            host->installEventFilter(this);
            ring.translate(host->pos());
            host = host->parentWidget();
        }
        if (parentWidget() != host)
            setParent(host);
        setGeometry(ring);
        raise();
        show();
        update();
    }

    QPointer<QWidget> m_control;
    qreal m_radius;
    bool m_inside;
    // A page's ring shows for focus the keyboard or the program gave, not a click's.
    bool m_shownForFocus = true;
};

}

void attach(QWidget* control, qreal cornerRadius)
{
    if (control && !control->property(attachedProperty).toBool())
        new RingFrame(control, cornerRadius);
}

void attachInside(QWidget* page)
{
    if (page && !page->property(attachedProperty).toBool())
        new RingFrame(page, 0, true);
}

void showInside(QWidget* page)
{
    if (!page)
        return;
    // A page's own ring stays its child.
    for (QObject* child : page->children()) {
        if (auto* ring = dynamic_cast<RingFrame*>(child))
            ring->showForKeys();
    }
}

}
