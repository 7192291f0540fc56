#pragma once

#include <QString>

class QLineEdit;
class QMimeData;

// The text a text field takes from a paste or a drop: files as their paths, else plain text.
namespace DroppedText {

// Local files as their paths, one a line; else the source's plain text. A null string when the
// source offers neither.
QString offered(const QMimeData* source);

// Makes a drop of files on field insert their paths, as a multi-line field does, rather than
// the addresses their sources offer as text. Other drops stay the field's own.
void takePaths(QLineEdit& field);

}
