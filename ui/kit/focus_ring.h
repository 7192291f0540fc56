#pragma once

#include <QColor>

class QWidget;

// The colour of focus rings: a ring stands out from the background beside it by a contrast of at
// least 3:1 (relative luminance and contrast ratio as the web's accessibility guidelines define them).
namespace FocusRing {

// Relative luminance of a colour's sRGB components (its alpha aside): 0 black, 1 white.
double relativeLuminance(const QColor& color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor& one, const QColor& other);
// `preferred` laid over `background` when that stands out from it by 3:1; else the preferred
// colour moved towards ink (on a light background) or white (on a dark one) just far enough.
QColor color(const QColor& preferred, const QColor& background);

// The ring of a control that draws none of its own (a push button, a tab segment, a link): while
// the control has the focus, a 2 px ring in its window's readable accent, made to stand out from
// the window's background, drawn 2 px clear of its edges. The control keeps its size and place,
// and the ring takes no clicks. cornerRadius is the control's own.
void attach(QWidget* control, qreal cornerRadius);
// The same ring drawn just inside the edges of a page that holds the focus itself (a scrolling
// page with no control in view), over what the page shows; a scroll area's scroll bars stay
// outside it. The ring is for the keyboard: focus that a click gave the page shows none.
void attachInside(QWidget* page);
// Shows the ring of a page attached inside while it holds the focus, also when a click gave it
// (keys have moved the page since).
void showInside(QWidget* page);

}
