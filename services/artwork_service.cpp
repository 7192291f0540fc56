/*
 * Fetches cover images over the network and draws the placeholder cover. artworkData sends one
 * request with an Accept list and a body cap, then rejects statuses outside 2xx and bodies that
 * are empty, too large or undecodable by QImage. generatedPlaceholder paints a 600 x 900 image
 * with a diagonal gradient, a stroked book outline and the title as wrapped by layOutTitle, then
 * encodes it as PNG. The geometry is written in y-up drawing units and flipped into QPainter's
 * y-down pixels. placeholderTitleLines runs the same layout with the same font, so the lines it
 * reports are the lines drawn.
 */
#include "artwork_service.h"

#include "network_client.h"
#include "service_error.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <numbers>

namespace {

const QString unusableImageMessage = QStringLiteral("The artwork source did not return a usable image.");
// Preferred formats come first; anything else is still accepted at a lower weight, since QImage
// decides usability afterwards.
const QByteArray acceptedImageTypes = QByteArrayLiteral("image/avif,image/webp,image/png,image/jpeg,*/*;q=0.5");

const QColor gradientStart = QColor::fromRgbF(0.89f, 0.93f, 0.97f, 1.0f);
const QColor gradientEnd = QColor::fromRgbF(0.96f, 0.89f, 0.91f, 1.0f);
const QColor outlineColour = QColor::fromRgbF(0.18f, 0.15f, 0.15f, 0.58f);
const QColor titleColour = QColor::fromRgbF(0.18f, 0.15f, 0.15f, 0.88f);

// In y-up units this runs from the top left to the bottom right, so gradientStart lands at the top
// left corner and gradientEnd at the bottom right.
constexpr double gradientAngleDegrees = -62.0;
constexpr double outlineWidth = 12.0;
// The outline's reference rectangle and the title area, in drawing units with y growing upwards.
const QRectF outlineReference(146, 470, 308, 180);
const QRectF titleArea(70, 236, 460, 160);

QFont titleFont()
{
    QFont font(QGuiApplication::font().family());
    font.setPixelSize(34);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Turns a point of the drawing units into QPainter's y-down pixels.
QPointF flipped(double x, double y)
{
    // With a height of 900, drawing y 470 becomes pixel row 430.
    return { x, ArtworkService::placeholderHeight - y };
}

// Runs along the angle through the canvas centre and reaches exactly as far as the corners, so
// the two end colours sit in opposite corners.
QLinearGradient backgroundGradient()
{
    const double radians = gradientAngleDegrees * std::numbers::pi / 180.0;
    const double dx = std::cos(radians);
    const double dy = std::sin(radians);
    const double width = ArtworkService::placeholderWidth;
    const double height = ArtworkService::placeholderHeight;
    // Projects half the canvas onto the direction: for 600 x 900 at -62 degrees, 300 x 0.469 + 450
    // x 0.883 gives about 141 + 397 = 538.
    const double halfLength = std::abs(width / 2 * dx) + std::abs(height / 2 * dy);
    const double cx = width / 2;
    const double cy = height / 2;
    QLinearGradient gradient(
        flipped(cx - halfLength * dx, cy - halfLength * dy), flipped(cx + halfLength * dx, cy + halfLength * dy));
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    return gradient;
}

QPainterPath bookOutline()
{
    // With left 146, right 454, middle 300, bottom 470 and top 650, the path runs from (300, 470)
    // out to the lower corners at y 512 and up the sides to y 650. Two curves then dip to the
    // spine at (300, 610), and the path ends back at its start.
    const QRectF& r = outlineReference;
    const double minX = r.left();
    const double midX = r.center().x();
    const double maxX = r.right();
    const double minY = r.top();
    const double maxY = r.bottom();
    QPainterPath path(flipped(midX, minY));
    path.lineTo(flipped(minX + 14, minY + 42));
    path.lineTo(flipped(minX + 14, maxY));
    path.cubicTo(flipped(minX + 118, maxY + 4), flipped(midX - 56, maxY - 16), flipped(midX, maxY - 40));
    path.cubicTo(flipped(midX + 56, maxY - 16), flipped(maxX - 118, maxY + 4), flipped(maxX - 14, maxY));
    path.lineTo(flipped(maxX - 14, minY + 42));
    path.lineTo(flipped(midX, minY));
    return path;
}

struct TitleLine final {
    QString text;
    double top;
    double height;
};

// Wraps the title to the width of titleArea and keeps only lines whose bottom stays within its
// height, each with its offset from the area's top edge; newlines become line separators so the
// layout breaks there.
QList<TitleLine> layOutTitle(const QString& title, const QFont& font)
{
    QString text = title;
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);

    QList<TitleLine> lines;
    qsizetype shownUpTo = 0;
    double top = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(titleArea.width());
        // Layout stops at the first line that would overflow; the text after it is handled by the
        // ellipsis step below.
        if (top + line.height() > titleArea.height())
            break;
        lines.append({ text.mid(line.textStart(), line.textLength()), top, line.height() });
        // Index just past the text of the last line that fits.
        shownUpTo = line.textStart() + line.textLength();
        top += line.height();
    }
    layout.endLayout();

    if (shownUpTo < text.size() && !lines.isEmpty()) {
        // The rest of the title goes on the last visible line, cut at its end with an ellipsis;
        // the ellipsis must show even when what remains there would fit.
        TitleLine& last = lines.last();
        // Where the last kept line starts, found from the untrimmed text stored for it.
        const qsizetype lastStart = shownUpTo - last.text.size();
        const QString rest = text.mid(lastStart).simplified();
        const QFontMetricsF metrics(font);
        // elidedText returns the text unchanged when it fits, for instance when the cut lines are
        // short, so the loop below forces the ellipsis by dropping characters until text plus
        // ellipsis fits.
        QString elided = metrics.elidedText(rest, Qt::ElideRight, titleArea.width());
        if (!elided.endsWith(QChar(0x2026))) {
            QString shortened = rest;
            do {
                shortened.chop(1);
                // Once nothing is left, this is the ellipsis alone.
                elided = shortened.trimmed() + QChar(0x2026);
            } while (!shortened.isEmpty() && metrics.horizontalAdvance(elided) > titleArea.width());
        }
        last.text = elided;
    }
    for (TitleLine& line : lines)
        line.text = line.text.trimmed();
    // Blank lines draw nothing; an empty title still lays out one.
    lines.removeIf([](const TitleLine& line) { return line.text.isEmpty(); });
    return lines;
}

}

namespace ArtworkService {

// The status is checked before the body, so an error status with an image body still throws the
// HTTP error.
QByteArray artworkData(const QUrl& url, const CancellationToken& cancellation)
{
    NetworkClient::Request request;
    request.url = url;
    request.setHeader(QByteArrayLiteral("Accept"), acceptedImageTypes);
    request.maximumBodySize = maximumArtworkSize;
    const NetworkClient::Response response = NetworkClient::data(request, downloadTimeout, cancellation);

    if (response.statusCode < 200 || response.statusCode > 299)
        throw ServiceError::http(response.statusCode,
            QStringLiteral("The artwork source returned HTTP %1.").arg(response.statusCode));
    // bodyTooLarge is the client's flag for a cut-off read; the size test also rejects a body over
    // the cap that arrived whole.
    if (response.bodyTooLarge || response.body.isEmpty() || response.body.size() > maximumArtworkSize
        || QImage::fromData(response.body).isNull())
        throw ServiceError::message(unusableImageMessage);
    return response.body;
}

QStringList placeholderTitleLines(const QString& title)
{
    QStringList texts;
    for (const TitleLine& line : layOutTitle(title, titleFont()))
        texts.append(line.text);
    return texts;
}

QByteArray generatedPlaceholder(const QString& title)
{
    // A null image, as when allocation fails, gives the same empty result as a failed encoding.
    QImage image(placeholderWidth, placeholderHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.fillRect(image.rect(), backgroundGradient());

        QPen pen(outlineColour, outlineWidth);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(bookOutline());

        const QFont font = titleFont();
        painter.setFont(font);
        painter.setPen(titleColour);
        // Top left of the title area in pixels: drawing point (70, 396) becomes (70, 504), and
        // each row is offset from there by its layout top.
        const QPointF areaTop = flipped(titleArea.left(), titleArea.bottom());
        for (const TitleLine& line : layOutTitle(title, font)) {
            const QRectF row(areaTop.x(), areaTop.y() + line.top, titleArea.width(), line.height);
            // TextSingleLine keeps drawText from wrapping again; the breaks were already chosen by
            // the layout.
            painter.drawText(row, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, line.text);
        }
    }

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

}
