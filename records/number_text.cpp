/*
 * Gives the shortest round-trip text of a double and adds two 64-bit integers without overflowing.
 */
#include "number_text.h"

#include <QtNumeric>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

// Very small or large magnitudes, and those beyond exact integers, use an exponent.
QString shortestNumberText(double value)
{
    const double magnitude = std::fabs(value);
    // Below 2^53, every whole number is exact, so 4.0 is written fixed as "4". Zero is fixed too,
    // while 1e-5, infinities and NaN go to scientific form.
    const bool fixed = std::isfinite(value) && (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53));
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        fixed ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    // Only fixed text gets ".0": "4" becomes "4.0", while scientific text stays as it is.
    if (fixed && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

qint64 saturatingSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // An overflow only happens when a and b share a sign, so b's sign picks the end: max + 1 gives
    // max.
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}
