#pragma once

#include <QString>

// The text form of a floating-point number that the library stores and digests: the shortest
// decimal that reads back as the same number, with ".0" on whole numbers ("4.0", "0.35").
QString shortestNumberText(double value);
