#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>

// Very small or large magnitudes, and those beyond exact integers, use an exponent.
QString shortestNumberText(double value)
{
    const double magnitude = std::fabs(value);
    const bool fixed = std::isfinite(value) && (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53));
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        fixed ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (fixed && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}
