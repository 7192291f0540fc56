#pragma once

#include "quorvel_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <limits>
#include <optional>

// A JSON answer without the shape its reader expects: not JSON, a required member missing or
// null, or a member of another type. The texts are the ones shown for an unreadable answer.
class JsonDecodingError final : public QuorvelErrorType<JsonDecodingError> {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

    explicit JsonDecodingError(Kind kind);

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Reads the members of one JSON object with strict types. Members nobody asks for are ignored;
// an optional member that is missing or null is absent, and any other value of the wrong type
// throws JsonDecodingError, which makes the whole answer unreadable.
class JsonReader final {
public:
    explicit JsonReader(QJsonObject object);

    // The object at the root of the bytes; throws unless they are JSON with an object there.
    static JsonReader parse(const QByteArray& bytes);

    // A required array whose every element is an object.
    QList<JsonReader> objects(QLatin1String key) const;

    QString text(QLatin1String key) const;
    std::optional<QString> textIfPresent(QLatin1String key) const;
    std::optional<QStringList> textListIfPresent(QLatin1String key) const;
    // Text that must hold an absolute or relative address.
    std::optional<QUrl> urlIfPresent(QLatin1String key) const;

    // A whole number within the range of Integer.
    template <class Integer> std::optional<Integer> integerIfPresent(QLatin1String key) const
    {
        const std::optional<qint64> value = wholeNumberIfPresent(key);
        if (value && (*value < std::numeric_limits<Integer>::min() || *value > std::numeric_limits<Integer>::max()))
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted);
        return value ? std::optional<Integer>(static_cast<Integer>(*value)) : std::nullopt;
    }

private:
    std::optional<QJsonValue> present(QLatin1String key) const;
    std::optional<qint64> wholeNumberIfPresent(QLatin1String key) const;

    QJsonObject m_object;
};
