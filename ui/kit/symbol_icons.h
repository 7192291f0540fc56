#pragma once

#include <QColor>
#include <QIcon>
#include <QStringList>

class QPainter;
class QRectF;

// The program's own drawings for the platform symbol names the screens use ("books.vertical",
// "headphones", "eye.slash", ...), as SVG tinted with one colour.
namespace SymbolIcons {

bool contains(const QString& name);
QStringList names();

// The symbol drawn into rect (kept square, centred) in color; a name without a drawing paints
// nothing. weight scales the stroke: QFont::Light thinner, QFont::Bold heavier.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color,
    int weight = 400);

// An icon in color for normal and active states, at 0.35 opacity when disabled.
QIcon icon(const QString& name, const QColor& color);

// The symbol at size x size logical pixels for the given device pixel ratio.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0,
    int weight = 400);

}
