/*
 * Paints a small set of named line-art glyphs into a box with a QPainter, each name choosing its
 * own shapes in the given colour and stroke width. draw is the single entry point; the two helpers
 * build a star outline and stroke a diagonal cross for it. Every call saves and restores the
 * painter, so callers keep their own pen, brush and modes.
 */
#include "detail_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace DetailSymbols {

namespace {

QPolygonF starShape(const QRectF& box)
{
    // The centre sits 4% of the height below the box's centre; the outer radius is half the box's
    // shorter side and the inner one 45% of it.
    const QPointF centre = box.center() + QPointF(0, box.height() * 0.04);
    const qreal outer = std::min(box.width(), box.height()) / 2;
    const qreal inner = outer * 0.45;
    QPolygonF star;
    // Ten points alternate outer and inner radius, 36 degrees apart, starting straight up at -90
    // degrees. For a 20 x 20 box the tips lie 10 from the centre and the notches 4.5.
    for (int i = 0; i < 10; ++i) {
        const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const qreal radius = i % 2 == 0 ? outer : inner;
        star << centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
    }
    return star;
}

void cross(QPainter& painter, const QRectF& box, const QColor& color, qreal width)
{
    // Round caps let the stroke ends reach past the box corners by half the width.
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
}

}

// A name matching no branch draws nothing; only the save and restore run.
void draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, qreal lineWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen outline(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Any name starting with "star" other than the two exact filled forms falls to the
    // outline-only branch.
    if (name.startsWith(u"star"_s)) {
        // The box is inset by the line width on every side so the stroked outline stays inside it.
        const QPolygonF star = starShape(box.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth));
        if (name == u"star.fill"_s) {
            painter.setPen(outline);
            painter.setBrush(color);
            painter.drawPolygon(star);
        } else if (name == u"star.leadinghalf.filled"_s) {
            QPainterPath path;
            path.addPolygon(star);
            path.closeSubpath();
            painter.save();
            // The clip is the left half of the whole box, not of the inset star; the fill is
            // clipped, then the outline is drawn unclipped over the full star.
            painter.setClipRect(QRectF(box.left(), box.top(), box.width() / 2, box.height()));
            painter.fillPath(path, color);
            painter.restore();
            painter.setPen(outline);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(star);
        } else {
            painter.setPen(outline);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(star);
        }
    } else if (name == u"xmark"_s) {
        cross(painter, box, color, lineWidth);
    } else if (name == u"xmark.circle.fill"_s) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(box);
        // The cross is inset 32% of the width on each side, so a 20-wide disc gets a cross about
        // 7.2 wide.
        const qreal inset = box.width() * 0.32;
        // Source composition makes the cross's pixels replace the disc's instead of blending over
        // them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        cross(painter, box.adjusted(inset, inset, -inset, -inset), Qt::white, lineWidth);
    } else if (name == u"exclamationmark.triangle"_s) {
        QPolygonF triangle;
        // Apex at the top centre, base along the bottom edge.
        triangle << QPointF(box.center().x(), box.top()) << box.bottomRight() << box.bottomLeft();
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(triangle);
        const qreal x = box.center().x();
        // The stem runs from 35% to 70% of the height and the dot sits at 85%, all on the centre
        // line.
        painter.drawLine(QPointF(x, box.top() + box.height() * 0.35), QPointF(x, box.top() + box.height() * 0.7));
        painter.drawPoint(QPointF(x, box.top() + box.height() * 0.85));
    } else if (name == u"book.pages"_s) {
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        // The page is the box narrowed by 15% of its width on each side.
        const QRectF page = box.adjusted(box.width() * 0.15, 0, -box.width() * 0.15, 0);
        painter.drawRoundedRect(page, 3, 3);
        for (int line = 1; line <= 3; ++line) {
            // Three text lines at one, two and three fifths of the page height.
            const qreal y = page.top() + page.height() * line / 5;
            painter.drawLine(QPointF(page.left() + page.width() * 0.25, y), QPointF(page.right() - page.width() * 0.15, y));
        }
        // A vertical spine at 12% of the page width.
        painter.drawLine(QPointF(page.left() + page.width() * 0.12, page.top()),
            QPointF(page.left() + page.width() * 0.12, page.bottom()));
    } else if (name == u"headphones"_s) {
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        const QRectF arc = box.adjusted(0, 0, 0, -box.height() * 0.25);
        // Angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the ellipse
        // over the top three quarters of the box.
        painter.drawArc(arc, 0, 180 * 16);
        const qreal w = box.width() * 0.22;
        const qreal h = box.height() * 0.4;
        // The ear cups keep the outline pen and are also filled, each 22% wide and 40% high at the
        // bottom corners.
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(box.left(), box.bottom() - h, w, h), 3, 3);
        painter.drawRoundedRect(QRectF(box.right() - w, box.bottom() - h, w, h), 3, 3);
    } else if (name == u"magnifyingglass"_s) {
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        // The lens diameter is 68% of the box width, used for both axes; the handle runs from 85%
        // along the lens's diagonal to the bottom-right corner.
        const qreal d = box.width() * 0.68;
        painter.drawEllipse(QRectF(box.left(), box.top(), d, d));
        painter.drawLine(QPointF(box.left() + d * 0.85, box.top() + d * 0.85), box.bottomRight());
    } else if (name.startsWith(u"eye"_s)) {
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        QPainterPath eye;
        eye.moveTo(box.left(), box.center().y());
        // Two quadratic curves meet at the left and right edges, their control points 10% beyond
        // the top and bottom.
        eye.quadTo(box.center().x(), box.top() - box.height() * 0.1, box.right(), box.center().y());
        eye.quadTo(box.center().x(), box.bottom() + box.height() * 0.1, box.left(), box.center().y());
        painter.drawPath(eye);
        // The filled pupil has a radius of 20% of the height.
        const qreal r = box.height() * 0.2;
        painter.setBrush(color);
        painter.drawEllipse(box.center(), r, r);
        // Only the exact "eye.slash" adds the diagonal; other "eye" names draw the plain eye.
        if (name == u"eye.slash"_s)
            painter.drawLine(box.topLeft(), box.bottomRight());
    }
    // Restores antialiasing, pen, brush and composition mode from the save above.
    painter.restore();
}

}
