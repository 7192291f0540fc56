#pragma once

#include <QString>
#include <QStringView>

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
