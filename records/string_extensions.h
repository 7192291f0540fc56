#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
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

// The bytes as UTF-8 text (a leading byte order mark dropped), or nothing when they are not valid UTF-8.
inline std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
