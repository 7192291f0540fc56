#pragma once

#include <QByteArray>

// Entry points of the record fuzz targets, also replayed by the test suite over their corpora.
// Each reads outside bytes the way the program does and returns whatever they hold; an input
// the program rejects is an ordinary outcome, anything else escapes.
namespace FuzzEntries {

// Decodes the bytes as a property list and, when they decode, encodes the values again.
void propertyList(const QByteArray& bytes);

// Reads the bytes as "Launch Appearance.plist" and as "Launch Library.plist".
void launchCache(const QByteArray& bytes);

}
