/*
 * A single-line label. line() flattens the text's shown part to one line. shownText elides that
 * line to the contents width in the set mode, and paintEvent draws it. refreshHints keeps the
 * accessible name and tool tip in step as the text, width, font or elide mode change; the tool tip
 * is set only while the text is cut.
 */
#include "elided_label.h"

#include "layout_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refreshHints();
}

void ElidedLabel::setText(const QString& text)
{
    // The same text skips the hint refresh and relayout.
    if (text == m_text)
        return;
    m_text = text;
    refreshHints();
    updateGeometry();
    update();
}

QString ElidedLabel::line() const
{
    // One line: line breaks in outside text become spaces.
    QString line = LayoutText::shownPart(m_text);
    line.replace(u'\n', u' ');
    return line;
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(line(), m_mode, contentsRect().width());
}

bool ElidedLabel::isElided() const
{
    // Text longer than LayoutText::shownLength counts as cut even when its line fits the width.
    return m_text.size() > LayoutText::shownLength || shownText() != line();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    refreshHints();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ElidedLabel::setTextColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The preferred width is the whole line unelided; the fixed vertical policy pins the height to
    // one line.
    return QSize(metrics.horizontalAdvance(line()), metrics.height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The minimum is the ellipsis alone, so a layout can shrink the label down to it.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // drawText takes the string as plain text, never as markup.
    painter.drawText(contentsRect(), int(m_alignment) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can start or end the elision, which sets or clears the tool tip.
    refreshHints();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refreshHints();
        // A new font changes sizeHint, so the layout is asked to query it again.
        updateGeometry();
    }
}

void ElidedLabel::refreshHints()
{
    const QString shown = LayoutText::shownPart(m_text);
    setAccessibleName(shown);
    // A tool tip that looks like markup is shown as rich text: the text goes in escaped.
    setToolTip(isElided() ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : QString());
}
