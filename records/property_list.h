#pragma once

#include "quorvel_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>

// Binary property lists ("bplist00") with a dictionary at the root: the on-disk form of the launch cache.
// Values travel as QVariant: bool, int and qint64 (written as integers), double, QString, QByteArray (data),
// QVariantList and QStringList (arrays) and QVariantMap (dictionaries).
namespace PropertyList {

// Throws PropertyListError for a value the format cannot hold (another QVariant type, text with a NUL).
QByteArray encode(const QVariantMap& root);

// Integers come back as qint64, arrays as QVariantList; node kinds outside the list above come back as an
// invalid QVariant. Throws PropertyListError unless the bytes are a binary property list with a dictionary root
// in which no dictionary key holds U+0000, of at most 4 GiB.
QVariantMap decode(const QByteArray& bytes);

// decode() of a file's contents, holding the file's bytes and the data values read from it never at once.
// Throws PropertyListError also when the file cannot be read.
QVariantMap decodeFile(const QString& path);

// decode() that copies no data value: each comes back as a view into `bytes` (QByteArray::fromRawData),
// so the bytes must outlive every copy of them. The whole structure and every value's bounds are checked
// before anything is returned.
QVariantMap decodeInPlace(QByteArrayView bytes);

}

class PropertyListError final : public QuorvelErrorType<PropertyListError> {
public:
    using QuorvelErrorType::QuorvelErrorType;

    // What encode() and decode() throw.
    static PropertyListError unwritable();
    static PropertyListError unreadable();
};

// Builds the keyed container of one record. Supported value types: bool, int, qint64, double, QString,
// QByteArray, QStringList, QUrl (as the dictionary {"relative": text}), QVariantMap and QVariantList.
// A text that a string would not give back exactly (one holding U+0000, a lone surrogate or a leading
// byte order mark) is written as the dictionary {"utf16": its UTF-16 units, big-endian, as data}.
class KeyedEncoder final {
public:
    template <class T> void encode(const char* key, const T& value);

    // An absent value leaves the key out; no placeholder is written.
    template <class T> void encodeIfPresent(const char* key, const std::optional<T>& value)
    {
        if (value)
            encode(key, *value);
    }

    const QVariantMap& container() const& { return m_container; }
    QVariantMap container() && { return std::move(m_container); }

private:
    QVariantMap m_container;
};

// Reads one record's keyed container. A required key that is missing, or any present key whose value has
// the wrong type, throws PropertyListError; keys nobody asks for are ignored. Same types as KeyedEncoder;
// a double also accepts an integer, an int only a value within its range, a text also the {"utf16": data} form.
class KeyedDecoder final {
public:
    explicit KeyedDecoder(QVariantMap container)
        : m_container(std::move(container))
    {
    }

    // Reads a nested container (an element of a decoded array, say); throws unless it is a dictionary.
    static QVariantMap dictionary(const QVariant& value);

    // The error for a value of the right type that the record still cannot accept (an unknown stored value).
    static PropertyListError invalidValue(const char* key);

    template <class T> T decode(const char* key) const;

    template <class T> std::optional<T> decodeIfPresent(const char* key) const;

private:
    QVariantMap m_container;
};
