#pragma once

#include "theme.h"

#include <QImage>
#include <QRectF>

class QPainter;

// When the book-spine shading is drawn over a shown cover.
enum class CoverSpineMode { none, always, portraitOnly };
// How a thumbnail is scaled into its frame: whole image visible, or the frame covered.
enum class CoverContentMode { fit, fill };

// The look of one cover view.
struct CoverStyle {
    CoverContentMode contentMode = CoverContentMode::fit;
    qreal cornerRadius = 0;
    bool clearsLoadedBackground = false;
    CoverSpineMode spineMode = CoverSpineMode::none;
};

// Geometry and painting shared by the cover views and the painted grid.
namespace CoverPainting {

// False without an image or a height; portraitOnly draws for width / height below 0.86.
bool showsSpine(CoverSpineMode mode, QSizeF imageSize);
// Where the image shows in a view of viewSize: the centred fitted rect for fit, else the whole view.
QRectF imageRect(QSizeF viewSize, QSizeF imageSize, CoverContentMode mode);
// min(max(0.075 x width, 6), 11).
qreal spineWidth(qreal imageWidth);
// The strip along the left edge of the shown image.
QRectF spineRect(QSizeF viewSize, QSizeF imageSize, CoverContentMode mode);

// The shading over a spine strip: gradient, highlight line, left corners rounded.
void paintSpine(QPainter& painter, const QRectF& strip, qreal cornerRadius);
// The placeholder artwork (wash gradient with a closed book) filling rect; the progress badge is
// left to the caller.
void paintPlaceholder(QPainter& painter, const QRectF& rect, const Theme& theme);
// The whole cover view into rect: backdrop, the image or the placeholder, and the spine.
void paintCover(QPainter& painter, const QRectF& rect, const QImage& image, const CoverStyle& style,
    const Theme& theme);

}
