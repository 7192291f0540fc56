/*
 * Draws named line symbols from small SVG fragments on a 24-unit grid. The fragment is wrapped
 * into a full SVG whose stroke width follows the weight, rendered to a black mask at the exact
 * pixel size, cached, then recoloured pixel by pixel. SymbolIcons::paint takes the pixel size from
 * the target rect, the device pixel ratio and the painter's horizontal scale, and draws the tinted
 * image in a centred square. icon() wraps the same path in a QIcon engine, so buttons redraw at
 * any size and disabled icons are dimmed; pixmap() renders once at a given size and ratio. An
 * unknown name draws nothing.
 */
#include "symbol_icons.h"

#include <QHash>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

// Drawn on a 24 x 24 grid. "C" stands for the colour; strokes take the stroke width.
const QHash<QString, QString>& drawings()
{
    // Built once, on first use. Each value is a body of SVG elements without the root element. An
    // element with stroke "W" is a line to be cut out of a filled shape beneath it.
    static const QHash<QString, QString> table {
        { QStringLiteral("arrow.right.circle"), QStringLiteral(R"(<circle cx="12" cy="12" r="9.5"/><path d="M7.5 12h9M13 8.5l3.5 3.5-3.5 3.5"/>)") },
        { QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral(R"(<path d="M19.2 9.5A7.6 7.6 0 0 0 5.6 7.6"/><path d="M4.8 14.5a7.6 7.6 0 0 0 13.6 1.9"/><path d="M4.5 4v4.2h4.2"/><path d="M19.5 20v-4.2h-4.2"/>)") },
        { QStringLiteral("book.closed"), QStringLiteral(R"(<path d="M6.5 3h11a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1h-11A2 2 0 0 1 4.5 19V5a2 2 0 0 1 2-2z"/><path d="M8.5 3v18"/>)") },
        { QStringLiteral("book.pages"), QStringLiteral(R"(<path d="M6 3.5h10.5a1.5 1.5 0 0 1 1.5 1.5v14.5H6.5A1.5 1.5 0 0 1 5 18V4.5a1 1 0 0 1 1-1z"/><path d="M5 18a1.5 1.5 0 0 1 1.5-1.5H18"/><path d="M8.5 7.5h6M8.5 10.5h6"/>)") },
        { QStringLiteral("book.pages.fill"), QStringLiteral(R"(<path fill="C" d="M6 3.5h10.5a1.5 1.5 0 0 1 1.5 1.5v14.5H6.5A1.5 1.5 0 0 1 5 18V4.5a1 1 0 0 1 1-1z"/><path stroke="W" d="M8.5 7.5h6M8.5 10.5h6"/>)") },
        { QStringLiteral("books.vertical"), QStringLiteral(R"(<rect x="3" y="4" width="4.5" height="16" rx="1"/><rect x="9" y="4" width="4.5" height="16" rx="1"/><path d="M15.2 5.3l3.6-1 3.2 14.7-3.6 1z"/><path d="M3 8h4.5M9 8h4.5"/>)") },
        { QStringLiteral("calendar"), QStringLiteral(R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 9.5h17M8 3v4M16 3v4"/><path d="M7.5 13h1M11.5 13h1M15.5 13h1M7.5 16.5h1M11.5 16.5h1"/>)") },
        { QStringLiteral("calendar.badge.clock"), QStringLiteral(R"(<path d="M11 20H5.5A1.5 1.5 0 0 1 4 18.5v-12A1.5 1.5 0 0 1 5.5 5h12A1.5 1.5 0 0 1 19 6.5V11"/><path d="M4 9.5h15M8 3v4M15 3v4"/><circle cx="17" cy="17" r="4.5"/><path d="M17 14.8V17l1.5 1"/>)") },
        { QStringLiteral("chart.bar.xaxis"), QStringLiteral(R"(<path d="M3 20.5h18"/><rect x="5" y="11" width="3" height="6.5" rx=".8"/><rect x="10.5" y="5" width="3" height="12.5" rx=".8"/><rect x="16" y="8.5" width="3" height="9" rx=".8"/>)") },
        { QStringLiteral("checkmark"), QStringLiteral(R"(<path d="M5 12.5l4.5 4.5L19 7"/>)") },
        { QStringLiteral("checkmark.circle"), QStringLiteral(R"(<circle cx="12" cy="12" r="9.5"/><path d="M8 12.3l2.8 2.8L16.2 9"/>)") },
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral(R"(<circle fill="C" cx="12" cy="12" r="9.5"/><path stroke="W" d="M8 12.3l2.8 2.8L16.2 9"/>)") },
        { QStringLiteral("chevron.down"), QStringLiteral(R"(<path d="M6 9.5l6 6 6-6"/>)") },
        { QStringLiteral("chevron.left"), QStringLiteral(R"(<path d="M14.5 6l-6 6 6 6"/>)") },
        { QStringLiteral("chevron.right"), QStringLiteral(R"(<path d="M9.5 6l6 6-6 6"/>)") },
        { QStringLiteral("exclamationmark.triangle"), QStringLiteral(R"(<path d="M10.7 4.3a1.5 1.5 0 0 1 2.6 0l8 14.2A1.5 1.5 0 0 1 20 20.8H4a1.5 1.5 0 0 1-1.3-2.3z"/><path d="M12 9.5v4.5M12 17.2v.1"/>)") },
        { QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral(R"(<path fill="C" d="M10.7 4.3a1.5 1.5 0 0 1 2.6 0l8 14.2A1.5 1.5 0 0 1 20 20.8H4a1.5 1.5 0 0 1-1.3-2.3z"/><path stroke="W" d="M12 9.5v4.5M12 17.2v.1"/>)") },
        { QStringLiteral("externaldrive"), QStringLiteral(R"(<rect x="2.5" y="7" width="19" height="10" rx="2.5"/><path d="M2.8 12.5h18.4M16.5 14.8h1.5"/>)") },
        { QStringLiteral("eye"), QStringLiteral(R"(<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)") },
        { QStringLiteral("eye.slash"), QStringLiteral(R"(<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path d="M4 3.5l16 17"/>)") },
        { QStringLiteral("folder.fill"), QStringLiteral(R"(<path fill="C" d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>)") },
        { QStringLiteral("gearshape"), QStringLiteral(R"(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="6.8"/><path d="M12 2.5v2.7M12 18.8v2.7M2.5 12h2.7M18.8 12h2.7M5.3 5.3l1.9 1.9M16.8 16.8l1.9 1.9M5.3 18.7l1.9-1.9M16.8 7.2l1.9-1.9"/>)") },
        { QStringLiteral("headphones"), QStringLiteral(R"(<path d="M4 15.5V12a8 8 0 0 1 16 0v3.5"/><rect x="3" y="14" width="4.5" height="7" rx="1.5"/><rect x="16.5" y="14" width="4.5" height="7" rx="1.5"/>)") },
        { QStringLiteral("magnifyingglass"), QStringLiteral(R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3L21 21"/>)") },
        { QStringLiteral("paintpalette"), QStringLiteral(R"(<path d="M12 3a9 9 0 1 0 0 18c1.4 0 2-1 1.5-2-.6-1.2.2-2.5 1.6-2.5H18a3 3 0 0 0 3-3C21 7.5 17 3 12 3z"/><circle fill="C" cx="7.5" cy="11" r="1.1"/><circle fill="C" cx="10" cy="7" r="1.1"/><circle fill="C" cx="15" cy="7.5" r="1.1"/>)") },
        { QStringLiteral("person.crop.circle"), QStringLiteral(R"(<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="10" r="3.2"/><path d="M6 18.5c1.5-2.2 3.6-3.3 6-3.3s4.5 1.1 6 3.3"/>)") },
        { QStringLiteral("plus"), QStringLiteral(R"(<path d="M12 5v14M5 12h14"/>)") },
        { QStringLiteral("ruler"), QStringLiteral(R"(<rect x="2" y="8" width="20" height="8" rx="1.5"/><path d="M6 8v3M10 8v4.5M14 8v3M18 8v4.5"/>)") },
        { QStringLiteral("sparkles"), QStringLiteral(R"(<path d="M10 3l1.8 5.2L17 10l-5.2 1.8L10 17l-1.8-5.2L3 10l5.2-1.8z"/><path d="M18 14l.9 2.1L21 17l-2.1.9L18 20l-.9-2.1L15 17l2.1-.9z"/>)") },
        { QStringLiteral("square.and.arrow.up"), QStringLiteral(R"(<path d="M8.5 9.5h-2A1.5 1.5 0 0 0 5 11v8.5A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V11a1.5 1.5 0 0 0-1.5-1.5h-2"/><path d="M12 15V3M8.5 6.5L12 3l3.5 3.5"/>)") },
        { QStringLiteral("square.grid.2x2"), QStringLiteral(R"(<rect x="3.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="3.5" y="13.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="13.5" width="7" height="7" rx="1.5"/>)") },
        { QStringLiteral("star"), QStringLiteral(R"(<path d="M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z"/>)") },
        { QStringLiteral("star.fill"), QStringLiteral(R"(<path fill="C" d="M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z"/>)") },
        { QStringLiteral("star.leadinghalf.filled"), QStringLiteral(R"(<path fill="C" d="M12 3L9.3 8.6l-6.1.8 4.5 4.2-1.1 6.1 5.4-2.9z"/><path d="M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z"/>)") },
        { QStringLiteral("xmark"), QStringLiteral(R"(<path d="M6 6l12 12M18 6L6 18"/>)") },
        { QStringLiteral("xmark.circle"), QStringLiteral(R"(<circle cx="12" cy="12" r="9.5"/><path d="M9 9l6 6M15 9l-6 6"/>)") },
        { QStringLiteral("xmark.circle.fill"), QStringLiteral(R"(<circle fill="C" cx="12" cy="12" r="9.5"/><path stroke="W" d="M9 9l6 6M15 9l-6 6"/>)") },
    };
    return table;
}

double strokeWidth(int weight)
{
    // 400 (regular) draws 1.7 units on the 24-unit grid.
    return std::clamp(1.7 * std::pow(weight / 400.0, 0.6), 0.8, 3.0);
}

QByteArray svgFor(const QString& name, int weight)
{
    // An unknown name gives an empty body, so the SVG renders nothing.
    QString body = drawings().value(name);
    // The opaque colour is painted with the colour's opacity afterwards; W is a knocked-out line.
    body.replace(QStringLiteral("\"C\""), QStringLiteral("\"#000000\""));
    body.replace(QStringLiteral("stroke=\"W\""), QStringLiteral("stroke=\"#ffffff\""));
    // The root gives every element no fill and a black round-capped stroke, so a plain fragment is
    // an outline. The width is printed with two decimals, e.g. 1.70.
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000000" stroke-width="%1" stroke-linecap="round" stroke-linejoin="round">%2</svg>)")
        .arg(strokeWidth(weight), 0, 'f', 2)
        .arg(body)
        .toUtf8();
}

// The symbol as a black-on-clear mask at a pixel size, tinted by the caller.
QImage mask(const QString& name, int pixels, int weight)
{
    // One cache for all threads. The render happens inside the lock, so two callers never render
    // the same key at once.
    static QMutex mutex;
    static QHash<QString, QImage> masks;
    QMutexLocker lock(&mutex);
    // One entry per name, pixel size and weight, e.g. "plus/32/400".
    const QString key = name + u'/' + QString::number(pixels) + u'/' + QString::number(weight);
    if (const auto it = masks.constFind(key); it != masks.constEnd())
        return *it;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgFor(name, weight));
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    // Past 512 entries the whole cache is dropped at once, not one entry at a time.
    if (masks.size() > 512)
        masks.clear();
    masks.insert(key, image);
    return image;
}

// The mask with black turned into color and white (knocked-out lines) made clear.
QImage tinted(const QString& name, int pixels, const QColor& color, int weight)
{
    // copy() detaches from the cached image, so recolouring never alters the cache.
    QImage image = mask(name, pixels, weight).copy();
    const QRgb opaque = qRgb(color.red(), color.green(), color.blue());
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // White over black knocks the fill out; the darkness is the coverage.
            const int coverage = alpha - qRed(pixel);
            // Coverage is scaled by the colour's alpha (coverage 200 at alpha 128 gives 100), then
            // premultiplied as the image format requires.
            line[x] = coverage <= 0 ? 0
                                    : qPremultiply(qRgba(qRed(opaque), qGreen(opaque), qBlue(opaque),
                                          coverage * color.alpha() / 255));
        }
    }
    return image;
}

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(std::move(color))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        // Disabled icons are drawn at 35% of the painter's present opacity.
        if (mode == QIcon::Disabled)
            painter->setOpacity(painter->opacity() * 0.35);
        SymbolIcons::paint(*painter, rect, m_name, m_color);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Drawn at size in plain pixels, with no device pixel ratio.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Rendered at size × scale device pixels and then tagged with scale, so a 16 px icon at
        // scale 2 has 32 sharp pixels.
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            // The painter ends at the brace, before the ratio is set, so paint sees a ratio of 1
            // and fills every device pixel.
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // The clone keeps the same symbol name and colour.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("quorvel-symbol"); }
    QString iconName() override { return m_name; }

private:
    QString m_name;
    QColor m_color;
};

}

namespace SymbolIcons {

bool contains(const QString& name)
{
    return drawings().contains(name);
}

QStringList names()
{
    // Sorted, because the hash gives its keys in no fixed order.
    QStringList list = drawings().keys();
    list.sort();
    return list;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, int weight)
{
    // An unknown name or an empty rect paints nothing and leaves the painter untouched.
    if (!contains(name) || rect.isEmpty())
        return;
    const qreal side = std::min(rect.width(), rect.height());
    // The largest centred square: a 40 × 20 rect gives a 20 × 20 square, 10 in from the left.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The mask matches device pixels: side 16 at ratio 2 with no transform gives 32. Only the
    // horizontal scale counts, and at least 1 pixel is used.
    const int pixels = std::max(1, qCeil(side * scale * painter.worldTransform().m11()));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The tinted image is drawn into the square; smooth scaling covers a painter whose scale
    // differs from the one the mask was made for.
    painter.drawImage(square, tinted(name, pixels, color, weight));
    painter.restore();
}

QIcon icon(const QString& name, const QColor& color)
{
    return QIcon(new SymbolIconEngine(name, color));
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio, int weight)
{
    // size × ratio device pixels; the pixmap has ratio 1 while painting, so the rect passed on is
    // in device pixels too.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paint(painter, QRectF(0, 0, size * devicePixelRatio, size * devicePixelRatio), name, color, weight);
    }
    // Set only after painting, so the pixmap shows at size logical pixels, sharp on the matching
    // screen.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}
