#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// Glyphs drawn in place of the system symbols the sheets name.
namespace DetailSymbols {

// "star", "star.fill", "star.leadinghalf.filled", "xmark", "xmark.circle.fill",
// "exclamationmark.triangle", "book.pages", "headphones", "magnifyingglass", "eye", "eye.slash".
void draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, qreal lineWidth = 1.5);

}
