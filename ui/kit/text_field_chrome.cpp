/*
 * Draws a themed one-line field. The constructor drops the native frame and base fill, fixes the
 * height and side margins, lifts the length cap and takes dropped paths. paintEvent layers a light
 * accent wash under Qt's own text drawing, then strokes a border on top. The border's width and
 * colour depend on focus, so both focus handlers trigger a repaint.
 */
#include "text_field_chrome.h"

#include "dropped_text.h"
#include "theme.h"

#include <QPainter>
#include <QPainterPath>

#include <limits>

QuorvelTextField::QuorvelTextField(qreal height, QWidget* parent)
    : QLineEdit(parent)
    , m_height(height)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    // Base is made transparent so the rounded wash painted before QLineEdit::paintEvent shows
    // through Qt's text drawing.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setChromeHeight(height);
    holdAnyLength(*this);
    DroppedText::takePaths(*this);
}

void QuorvelTextField::holdAnyLength(QLineEdit& field)
{
    field.setMaxLength(std::numeric_limits<int>::max());
}

void QuorvelTextField::setChromeHeight(qreal height)
{
    m_height = height;
    // For example, a height of 34 gives 9 px on each side and 40 gives 12; vertical margins stay 0
    // because the text is centred vertically.
    const int inset = horizontalInset(height);
    setTextMargins(inset, 0, inset, 0);
    setFixedHeight(qRound(height));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    update();
}

int QuorvelTextField::horizontalInset(qreal height)
{
    return height > 34 ? 12 : 9;
}

void QuorvelTextField::paintEvent(QPaintEvent* event)
{
    const Theme theme = Theme::of(this);
    const bool focused = hasFocus();
    {
        // This painter is scoped so it ends before QLineEdit::paintEvent opens its own painter on
        // the same widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.wash(0.018));
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = focused ? 2.0 : 1.0;
    QPen pen(focused ? theme.readableAccent() : theme.wash(0.24), width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the shape; keep it inside the field.
    const QRectF shape = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawRoundedRect(shape, cornerRadius - width / 2, cornerRadius - width / 2);
}

void QuorvelTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The border reads hasFocus at paint time, so without this repaint it would keep its old look.
    update();
}

void QuorvelTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update();
}
