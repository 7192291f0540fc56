#pragma once

#include <QString>
#include <QtGlobal>

// The text form of a floating-point number that the library stores and digests: the shortest
// decimal that reads back as the same number, with ".0" on whole numbers ("4.0", "0.35").
QString shortestNumberText(double value);

// a + b, held at the nearest end of the 64-bit range instead of overflowing.
qint64 saturatingSum(qint64 a, qint64 b);
