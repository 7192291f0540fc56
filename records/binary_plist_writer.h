#pragma once

#include <QByteArray>
#include <QVariantMap>

// Writes a binary property list ("bplist00") with a dictionary at the root in time and memory linear
// in its size: a first walk over the values counts the objects and their bytes, a second writes each
// object once into a buffer of exactly that size. Dictionary keys are stored once and shared.
namespace BinaryPlistWriter {

// The value types and failures are PropertyList::encode's.
QByteArray write(const QVariantMap& root);

}
