#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <optional>

// The text trimmed of white space and line ends, or nothing when that leaves it empty.
inline std::optional<QString> nonEmptyValue(QStringView text)
{
    QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toString();
}

inline std::optional<QString> nonEmptyValue(const QString& text)
{
    return nonEmptyValue(QStringView(text));
}

inline std::optional<QString> nonEmptyValue(const std::optional<QString>& text)
{
    return text ? nonEmptyValue(QStringView(*text)) : std::nullopt;
}

// The number of characters a reader sees (grapheme clusters): "é" written as e and an accent, or
// an emoji, counts as one.
inline qsizetype userCharacterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
