#pragma once

#include <QString>

class QLabel;

// Places that show a few lines of a text at most (clamped labels, cells, card titles, sheet
// headers, tool tips, accessible names) lay out its start alone, so that no length of stored text
// makes a screen slow. The stored text itself is never cut.
namespace LayoutText {

// Far more characters than any such place shows.
inline constexpr qsizetype shownLength = 1000;

// The first length characters of text, never half of a surrogate pair.
QString shownPart(const QString& text, qsizetype length = shownLength);

// Shows outside text on a one-line label: its shown part, on a label that never widens its
// container (a longer line is cut at the label's edge).
void setLine(QLabel* label, const QString& text);

}
