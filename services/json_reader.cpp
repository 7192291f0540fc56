/*
 * Reads JSON members strictly, mapping every shape problem onto one of four JsonDecodingError
 * kinds whose user text comes from descriptionOf. parse checks the root. The accessors go through
 * present, which treats a missing and a null member alike, and through textOf, which tells a null
 * apart from a value of another type.
 */
#include "json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

using Kind = JsonDecodingError::Kind;

// Both absence kinds share the "missing" text. The two format kinds, and any other value, fall
// through to the "format" text.
QString descriptionOf(Kind kind)
{
    switch (kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        return QStringLiteral("The data couldn’t be read because it is missing.");
    case Kind::dataCorrupted:
    case Kind::typeMismatch:
        break;
    }
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

QString textOf(const QJsonValue& value)
{
    if (value.isNull())
        throw JsonDecodingError(Kind::valueNotFound);
    if (!value.isString())
        throw JsonDecodingError(Kind::typeMismatch);
    return value.toString();
}

}

JsonDecodingError::JsonDecodingError(Kind kind)
    : QuorvelErrorType(descriptionOf(kind))
    , m_kind(kind)
{
}

JsonReader::JsonReader(QJsonObject object)
    : m_object(std::move(object))
{
}

JsonReader JsonReader::parse(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(Kind::dataCorrupted);
    if (!document.isObject())
        throw JsonDecodingError(Kind::typeMismatch);
    return JsonReader(document.object());
}

QList<JsonReader> JsonReader::objects(QLatin1String key) const
{
    const std::optional<QJsonValue> value = present(key);
    // present hides whether the member was null or absent, so contains tells them apart: {"items":
    // null} throws valueNotFound, {} throws keyNotFound.
    if (!value) {
        if (m_object.contains(key))
            throw JsonDecodingError(Kind::valueNotFound);
        throw JsonDecodingError(Kind::keyNotFound);
    }
    if (!value->isArray())
        throw JsonDecodingError(Kind::typeMismatch);
    QList<JsonReader> readers;
    // One null or non-object element rejects the whole array, so no partial list is returned.
    for (const QJsonValue element : value->toArray()) {
        if (element.isNull())
            throw JsonDecodingError(Kind::valueNotFound);
        if (!element.isObject())
            throw JsonDecodingError(Kind::typeMismatch);
        readers.append(JsonReader(element.toObject()));
    }
    return readers;
}

QString JsonReader::text(QLatin1String key) const
{
    if (!m_object.contains(key))
        throw JsonDecodingError(Kind::keyNotFound);
    return textOf(m_object.value(key));
}

std::optional<QString> JsonReader::textIfPresent(QLatin1String key) const
{
    const std::optional<QJsonValue> value = present(key);
    return value ? std::optional<QString>(textOf(*value)) : std::nullopt;
}

std::optional<QStringList> JsonReader::textListIfPresent(QLatin1String key) const
{
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        throw JsonDecodingError(Kind::typeMismatch);
    QStringList texts;
    // A null element throws valueNotFound through textOf, while a null member as a whole is simply
    // absent.
    for (const QJsonValue element : value->toArray())
        texts.append(textOf(element));
    return texts;
}

std::optional<QUrl> JsonReader::urlIfPresent(QLatin1String key) const
{
    const std::optional<QString> value = textIfPresent(key);
    if (!value)
        return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    // A text that is not a valid address counts as corrupted data, not as a type mismatch.
    if (!url.isValid())
        throw JsonDecodingError(Kind::dataCorrupted);
    return url;
}

std::optional<QJsonValue> JsonReader::present(QLatin1String key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

std::optional<qint64> JsonReader::wholeNumberIfPresent(QLatin1String key) const
{
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        throw JsonDecodingError(Kind::typeMismatch);
    // toInteger answers its fallback for a fraction or a number past qint64, so two different
    // fallbacks tell such a number from a true 0 or 1.
    const qint64 first = value->toInteger(0);
    // Example: 2.5 gives 0 and 1 from the two calls and is rejected, while 7 gives 7 both times.
    if (first != value->toInteger(1))
        throw JsonDecodingError(Kind::dataCorrupted);
    return first;
}
