#include "sheet_parts.h"

#include "detail_style.h"
#include "detail_symbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace SheetParts {

void prepareSheet(QWidget* sheet)
{
    sheet->setFixedSize(sheetWidth, sheetHeight);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, DetailStyle::paletteOf(sheet).wash(0.012));
    palette.setColor(QPalette::WindowText, DetailStyle::ink());
    palette.setColor(QPalette::Text, DetailStyle::ink());
    sheet->setPalette(palette);
}

QLabel* makeText(const QString& text, qreal size, QFont::Weight weight, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    DetailStyle::setFont(label, size, weight);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary ? DetailStyle::secondary() : DetailStyle::ink());
    label->setPalette(palette);
    return label;
}

QPushButton* makeProminentButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    const QColor tint = DetailStyle::paletteOf(parent).buttonTint();
    const QColor pressed = tint.darker(115);
    button->setStyleSheet(
        u"QPushButton { background: %1; color: white; border: 1px solid %1; border-radius: 6px; padding: 5px 14px; }"
        "QPushButton:pressed { background: %2; }"
        "QPushButton:disabled { background: %3; border-color: %3; color: rgba(255,255,255,0.8); }"
        "QPushButton:focus { border: 2px solid %4; }"_s
            .arg(tint.name(), pressed.name(), tint.lighter(160).name(), DetailStyle::ink().name()));
    DetailStyle::setFont(button, 13, QFont::DemiBold);
    return button;
}

QPushButton* makeBorderedButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    DetailStyle::setFont(button, 13);
    return button;
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DetailSymbols::draw(painter, name, QRectF(3, 8, 26, 16), color, 2.5);
    painter.end();
    return QIcon(pixmap);
}

std::optional<QUrl> webAddress(const std::optional<QUrl>& url)
{
    if (!url || !url->isValid() || url->host().isEmpty())
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    return url;
}

}

SheetArtwork::SheetArtwork(const std::optional<QByteArray>& data, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(190, 286);
    setAccessibleName(accessibleName);
    if (data && !data->isEmpty())
        m_image = QImage::fromData(*data);
}

void SheetArtwork::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const DetailStyle::Palette palette = DetailStyle::paletteOf(this);
    QRectF box = QRectF(rect()).adjusted(4, 0, -4, -10);
    if (!m_image.isNull()) {
        const QSizeF fitted = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        box = QRectF(box.left() + (box.width() - fitted.width()) / 2, box.top(), fitted.width(), fitted.height());
    }
    for (int step = 5; step >= 1; --step) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 9));
        painter.drawRoundedRect(box.translated(0, 5).adjusted(-step, -step, step, step), 6 + step, 6 + step);
    }
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    if (m_image.isNull()) {
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, palette.wash(0.09));
        gradient.setColorAt(1, palette.wash(0.30));
        painter.fillPath(clip, gradient);
    } else {
        painter.setClipPath(clip);
        painter.drawImage(box, m_image);
    }
}
