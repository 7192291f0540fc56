#include "property_list.h"

#include <QStringList>
#include <QUrl>

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

PropertyListError unwritable()
{
    return PropertyListError(QStringLiteral("The data couldn’t be written because it isn’t in the correct format."));
}

PropertyListError unreadable()
{
    return PropertyListError(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
}

// libplist keeps text as C strings, so a NUL inside would silently cut it short.
QByteArray cString(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0'))
        throw unwritable();
    return utf8;
}

Node nodeFor(const QVariant& value);

Node arrayNode(const QVariantList& items)
{
    Node array(plist_new_array());
    for (const QVariant& item : items)
        plist_array_append_item(array.get(), nodeFor(item).release());
    return array;
}

Node dictionaryNode(const QVariantMap& map)
{
    Node dictionary(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        Node item = nodeFor(it.value());
        plist_dict_set_item(dictionary.get(), cString(it.key()).constData(), item.release());
    }
    return dictionary;
}

Node nodeFor(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong:
        // libplist stores integers unsigned; the 64-bit pattern of a negative value is what the format's
        // own signed eight-byte integer holds, and decode() reinterprets it the same way.
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.toLongLong())));
    case QMetaType::Double:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString:
        return Node(plist_new_string(cString(value.toString()).constData()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), static_cast<std::uint64_t>(bytes.size())));
    }
    case QMetaType::QStringList: {
        Node array(plist_new_array());
        for (const QString& text : value.toStringList())
            plist_array_append_item(array.get(), plist_new_string(cString(text).constData()));
        return array;
    }
    case QMetaType::QVariantList:
        return arrayNode(value.toList());
    case QMetaType::QVariantMap:
        return dictionaryNode(value.toMap());
    default:
        throw unwritable();
    }
}

QVariant valueOf(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return QVariant(flag != 0);
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        return QVariant(static_cast<qint64>(bits));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return QVariant(number);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, static_cast<qsizetype>(length)));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes, static_cast<qsizetype>(length)));
    }
    case PLIST_ARRAY: {
        QVariantList items;
        items.reserve(plist_array_get_size(node));
        plist_array_iter raw = nullptr;
        plist_array_new_iter(node, &raw);
        std::unique_ptr<void, MallocDeleter> iterator(raw);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, raw, &item);
            if (!item)
                break;
            items.append(valueOf(item));
        }
        return QVariant(std::move(items));
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        std::unique_ptr<void, MallocDeleter> iterator(raw);
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, raw, &rawKey, &item);
            std::unique_ptr<char, MallocDeleter> key(rawKey);
            if (!item)
                break;
            map.insert(QString::fromUtf8(key.get()), valueOf(item));
        }
        return QVariant(std::move(map));
    }
    default:
        return QVariant();
    }
}

// A view of the object table of a binary property list, read the way libplist reads it: big-endian
// fields, of which a field wider than eight bytes keeps its last eight. Every read is bounds-checked
// and gives nothing when it falls outside the bytes.
class BinaryObjects final {
public:
    explicit BinaryObjects(const QByteArray& bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.constData()))
        , m_size(static_cast<std::uint64_t>(bytes.size()))
    {
        constexpr std::uint64_t trailerSize = 32;
        if (m_size < trailerSize)
            return;
        const std::uint64_t trailer = m_size - trailerSize;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_count = unsignedAt(trailer + 8, 8).value_or(0);
        m_root = unsignedAt(trailer + 16, 8).value_or(0);
        m_table = unsignedAt(trailer + 24, 8).value_or(0);
        if (m_table > m_size)
            m_count = 0;
    }

    std::uint64_t count() const { return m_count; }
    std::uint64_t root() const { return m_root; }
    std::uint8_t refSize() const { return m_refSize; }

    std::optional<std::uint64_t> unsignedAt(std::uint64_t at, std::uint64_t width) const
    {
        if (width == 0 || at > m_size || width > m_size - at)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint64_t i = at + (width > 8 ? width - 8 : 0); i < at + width; ++i)
            value = (value << 8) | m_data[i];
        return value;
    }

    std::optional<unsigned char> byteAt(std::uint64_t at) const
    {
        if (at >= m_size)
            return std::nullopt;
        return m_data[at];
    }

    struct Object {
        unsigned char kind; // the marker's high nibble
        std::uint64_t length; // bytes, characters or references
        std::uint64_t start; // where the contents begin
    };

    std::optional<Object> object(std::uint64_t index) const
    {
        if (index >= m_count || m_offsetSize == 0 || index > m_size / m_offsetSize)
            return std::nullopt;
        const std::optional<std::uint64_t> offset = unsignedAt(m_table + index * m_offsetSize, m_offsetSize);
        const std::optional<unsigned char> marker = offset ? byteAt(*offset) : std::nullopt;
        if (!marker)
            return std::nullopt;
        Object found { static_cast<unsigned char>(*marker >> 4), static_cast<std::uint64_t>(*marker & 0x0F),
            *offset + 1 };
        constexpr unsigned char sized[] = { 0x4, 0x5, 0x6, 0xA, 0xC, 0xD };
        if (found.length == 0x0F && std::find(std::begin(sized), std::end(sized), found.kind) != std::end(sized)) {
            // The length follows as an integer object of 2^n bytes.
            const std::optional<unsigned char> lengthMarker = byteAt(found.start);
            if (!lengthMarker || (*lengthMarker >> 4) != 0x1)
                return std::nullopt;
            const std::uint64_t width = std::uint64_t(1) << (*lengthMarker & 0x0F);
            const std::optional<std::uint64_t> length = unsignedAt(found.start + 1, width);
            if (!length)
                return std::nullopt;
            found.length = *length;
            found.start += 1 + width;
        }
        // Nothing longer than the bytes themselves can be read; this also keeps the sums below small.
        if (found.length > m_size)
            return std::nullopt;
        return found;
    }

private:
    const unsigned char* m_data;
    std::uint64_t m_size;
    std::uint8_t m_offsetSize = 0;
    std::uint8_t m_refSize = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_root = 0;
    std::uint64_t m_table = 0;
};

bool holdsNul(const BinaryObjects& objects, std::uint64_t index)
{
    const std::optional<BinaryObjects::Object> text = objects.object(index);
    if (!text || (text->kind != 0x5 && text->kind != 0x6))
        return false;
    const std::uint64_t width = text->kind == 0x6 ? 2 : 1; // UTF-16 or single bytes
    for (std::uint64_t i = 0; i < text->length; ++i) {
        const std::optional<std::uint64_t> unit = objects.unsignedAt(text->start + i * width, width);
        if (!unit)
            return false;
        if (*unit == 0)
            return true;
    }
    return false;
}

// libplist hands dictionary keys out as C strings and asserts that none holds U+0000, aborting
// the process. So the keys are checked in the raw bytes first, visiting the objects reachable from
// the root the way the parser did; called only on bytes libplist has already parsed.
bool anyKeyHoldsNul(const QByteArray& bytes)
{
    const BinaryObjects objects(bytes);
    if (objects.count() > std::uint64_t(bytes.size()))
        return false;
    enum : std::uint8_t { queued = 1, checked = 2 };
    std::vector<std::uint8_t> marks(objects.count(), 0);
    std::vector<std::uint64_t> pending;
    const auto visit = [&](std::optional<std::uint64_t> index) {
        if (index && *index < marks.size() && !(marks[*index] & queued)) {
            marks[*index] |= queued;
            pending.push_back(*index);
        }
    };
    visit(objects.root());
    const std::uint64_t refSize = objects.refSize();
    while (!pending.empty()) {
        const std::optional<BinaryObjects::Object> container = objects.object(pending.back());
        pending.pop_back();
        if (!container)
            continue;
        if (container->kind == 0xA || container->kind == 0xC) { // array, set
            for (std::uint64_t i = 0; i < container->length; ++i) {
                const std::optional<std::uint64_t> item = objects.unsignedAt(container->start + i * refSize, refSize);
                if (!item)
                    break;
                visit(item);
            }
        } else if (container->kind == 0xD) { // dictionary: all keys, then all values
            for (std::uint64_t i = 0; i < container->length; ++i) {
                const std::optional<std::uint64_t> key = objects.unsignedAt(container->start + i * refSize, refSize);
                if (!key)
                    break;
                if (*key < marks.size() && !(marks[*key] & checked)) {
                    marks[*key] |= checked;
                    if (holdsNul(objects, *key))
                        return true;
                }
                visit(objects.unsignedAt(container->start + (container->length + i) * refSize, refSize));
            }
        }
    }
    return false;
}

template <class T> QVariant variantOf(const T& value)
{
    return QVariant::fromValue(value);
}

template <> QVariant variantOf<QUrl>(const QUrl& url)
{
    return QVariantMap { { QStringLiteral("relative"), QString::fromUtf8(url.toEncoded()) } };
}

template <class T> std::optional<T> valueAs(const QVariant& value);

template <> std::optional<bool> valueAs<bool>(const QVariant& value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

template <> std::optional<qint64> valueAs<qint64>(const QVariant& value)
{
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)
        return std::nullopt;
    return value.toLongLong();
}

template <> std::optional<int> valueAs<int>(const QVariant& value)
{
    const std::optional<qint64> number = valueAs<qint64>(value);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

template <> std::optional<double> valueAs<double>(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    if (const std::optional<qint64> number = valueAs<qint64>(value))
        return static_cast<double>(*number);
    return std::nullopt;
}

template <> std::optional<QString> valueAs<QString>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

template <> std::optional<QByteArray> valueAs<QByteArray>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

template <> std::optional<QVariantList> valueAs<QVariantList>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

template <> std::optional<QVariantMap> valueAs<QVariantMap>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

template <> std::optional<QStringList> valueAs<QStringList>(const QVariant& value)
{
    const std::optional<QVariantList> items = valueAs<QVariantList>(value);
    if (!items)
        return std::nullopt;
    QStringList texts;
    texts.reserve(items->size());
    for (const QVariant& item : *items) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

template <> std::optional<QUrl> valueAs<QUrl>(const QVariant& value)
{
    const std::optional<QVariantMap> container = valueAs<QVariantMap>(value);
    if (!container)
        return std::nullopt;
    const std::optional<QString> text = valueAs<QString>(container->value(QStringLiteral("relative")));
    if (!text)
        return std::nullopt;
    return QUrl::fromEncoded(text->toUtf8());
}

}

QByteArray PropertyList::encode(const QVariantMap& root)
{
    const Node node = dictionaryNode(root);
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &raw, &length);
    std::unique_ptr<char, MallocDeleter> bytes(raw);
    if (!raw || length == 0)
        throw unwritable();
    return QByteArray(raw, static_cast<qsizetype>(length));
}

QVariantMap PropertyList::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > qsizetype(std::numeric_limits<std::uint32_t>::max()))
        throw unreadable();
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), static_cast<std::uint32_t>(bytes.size()), &raw);
    const Node root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT || anyKeyHoldsNul(bytes))
        throw unreadable();
    return valueOf(raw).toMap();
}

template <class T> void KeyedEncoder::encode(const char* key, const T& value)
{
    m_container.insert(QString::fromLatin1(key), variantOf(value));
}

QVariantMap KeyedDecoder::dictionary(const QVariant& value)
{
    std::optional<QVariantMap> map = valueAs<QVariantMap>(value);
    if (!map)
        throw unreadable();
    return std::move(*map);
}

PropertyListError KeyedDecoder::invalidValue(const char* key)
{
    return PropertyListError(
        QStringLiteral("The data couldn’t be read because the value of “%1” isn’t valid.").arg(QLatin1String(key)));
}

template <class T> T KeyedDecoder::decode(const char* key) const
{
    std::optional<T> value = decodeIfPresent<T>(key);
    if (!value)
        throw PropertyListError(
            QStringLiteral("The data couldn’t be read because the key “%1” is missing.").arg(QLatin1String(key)));
    return std::move(*value);
}

template <class T> std::optional<T> KeyedDecoder::decodeIfPresent(const char* key) const
{
    const auto found = m_container.constFind(QString::fromLatin1(key));
    if (found == m_container.cend())
        return std::nullopt;
    std::optional<T> value = valueAs<T>(*found);
    if (!value)
        throw PropertyListError(
            QStringLiteral("The data couldn’t be read because the value of “%1” isn’t in the correct format.")
                .arg(QLatin1String(key)));
    return value;
}

#define QUORVEL_KEYED_TYPE(T)                                                                                          \
    template void KeyedEncoder::encode<T>(const char*, const T&);                                                      \
    template T KeyedDecoder::decode<T>(const char*) const;                                                             \
    template std::optional<T> KeyedDecoder::decodeIfPresent<T>(const char*) const;

QUORVEL_KEYED_TYPE(bool)
QUORVEL_KEYED_TYPE(int)
QUORVEL_KEYED_TYPE(qint64)
QUORVEL_KEYED_TYPE(double)
QUORVEL_KEYED_TYPE(QString)
QUORVEL_KEYED_TYPE(QByteArray)
QUORVEL_KEYED_TYPE(QStringList)
QUORVEL_KEYED_TYPE(QUrl)
QUORVEL_KEYED_TYPE(QVariantList)
QUORVEL_KEYED_TYPE(QVariantMap)

#undef QUORVEL_KEYED_TYPE
