#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <functional>

// Writes a binary property list ("bplist00") with a dictionary at the root in time and memory linear
// in its size: a first walk over the values counts the objects and their bytes, a second writes each
// object once, in order. Dictionary keys are stored once and shared.
namespace BinaryPlistWriter {

// Takes the written bytes in order, piece by piece; may throw to stop the writing.
using Output = std::function<void(const char* data, qsizetype size)>;

// The value types and failures are PropertyList::encode's.
QByteArray write(const QVariantMap& root);

// The same bytes as write(), handed to output as they are made: small objects through a buffer of
// 256 KiB, larger data values straight from the values, so nothing of the file's size is held.
void write(const QVariantMap& root, const Output& output);

}
