#pragma once

#include <QString>

#include <optional>

// Makes text that outside services hand over with HTML in it presentable. Ordered plain text
// replacements, not an HTML parser.
namespace HTMLText {

// Replaces the few entities those sources use ("&amp;" first, so "&amp;lt;" becomes "<").
QString decode(const QString& text);

// An HTML fragment as plain text with paragraph breaks. With a maximum length, text longer than
// that many user-perceived characters keeps that many and gains "...".
QString plainText(const QString& text, std::optional<qint64> maximumLength = std::nullopt);

}
