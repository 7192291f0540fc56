/*
 * Wraps libplist so the tests can check the project's binary property lists against a second
 * implementation. nodeFor turns a QVariant tree into a libplist node tree held by Node, and encode
 * gives that tree to libplist's binary writer. xmlOf and describeBinary go the other way: they
 * parse binary bytes with libplist and render the result as XML or as canonical text. The two
 * describe overloads render a QVariant and a libplist node in the same text, sorting dictionary
 * keys, so a decoded QVariantMap can be compared string for string with libplist's reading.
 * Buffers that libplist hands back are released with free, and whole trees are released through
 * Node's deleter.
 */
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// libplist as a second opinion on our binary property lists: its own encoder, the one the launch cache
// used before, and its reader, with whose XML form two lists compare by value.
namespace LibplistReference {

// Lets unique_ptr release a whole libplist tree with plist_free. Children are released into their
// parent container, so only the root of a tree is ever held in a Node.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Builds the node recursively. Each child is made as a Node and released only as it is handed to
// its parent. If a later child throws, the parent's Node is destroyed and takes the children
// already attached with it.
inline Node nodeFor(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Both integer kinds are stored as libplist unsigned values by keeping the bit pattern, so
        // -1 becomes 18446744073709551615. The describe overloads print integers the same way on
        // both sides.
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.toLongLong())));
    case QMetaType::Double:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString:
        // The text is handed over as a NUL-terminated UTF-8 C string.
        return Node(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), static_cast<std::uint64_t>(bytes.size())));
    }
    // A QStringList goes through toList, so it yields the same array as a QVariantList of QString
    // values.
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Node array(plist_new_array());
        for (const QVariant& item : value.toList())
            plist_array_append_item(array.get(), nodeFor(item).release());
        return array;
    }
    case QMetaType::QVariantMap: {
        Node dictionary(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dictionary.get(), it.key().toUtf8().constData(), nodeFor(it.value()).release());
        return dictionary;
    }
    // Any other kind, such as a date, a URL or an invalid QVariant, throws std::invalid_argument,
    // so this encoder only accepts the kinds the test roots hold.
    default:
        throw std::invalid_argument("no property-list node for this value");
    }
}

// What libplist's own binary writer makes of the values.
inline QByteArray encode(const QVariantMap& root)
{
    // The whole tree is built before writing. plist_to_bin allocates the output, which is copied
    // into the QByteArray and then freed. If the pointer and length are left unset, the result is
    // an empty array.
    const Node node = nodeFor(root);
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &raw, &length);
    const QByteArray bytes(raw, static_cast<qsizetype>(length));
    std::free(raw);
    return bytes;
}

// libplist's reading of binary bytes as XML, or nothing when it cannot read them.
inline std::string xmlOf(const QByteArray& binary)
{
    // plist_from_bin leaves raw null when it cannot parse the bytes, so an empty string is the
    // failure signal that callers test for.
    plist_t raw = nullptr;
    plist_from_bin(binary.constData(), static_cast<std::uint32_t>(binary.size()), &raw);
    if (!raw)
        return {};
    const Node node(raw);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    // The text is built from the returned length, and the guard keeps a null buffer from reaching
    // the string constructor.
    std::string text(xml ? xml : "", length);
    std::free(xml);
    return text;
}


// A value as text with dictionaries in key order, so that a libplist tree and a decoded QVariant
// compare whatever order their keys came in. Kinds outside the QVariant set (dates, UIDs) read "?".
inline std::string describe(const QVariant& value)
{
    // Each kind gets a prefix, so values of different kinds never print alike. Integers are cast
    // to unsigned 64 bits to match the PLIST_UINT side, so -3 prints "i18446744073709551613".
    // Reals use 17 significant digits so distinct doubles stay distinct; for example, 0.1 prints
    // "r0.10000000000000001".
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
        return "i" + std::to_string(static_cast<std::uint64_t>(value.toLongLong()));
    case QMetaType::Double:
        return "r" + QByteArray::number(value.toDouble(), 'g', 17).toStdString();
    case QMetaType::QString:
        return "s\"" + value.toString().toUtf8().toStdString() + "\"";
    case QMetaType::QByteArray:
        return "d" + value.toByteArray().toHex().toStdString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        std::string text = "[";
        for (const QVariant& item : value.toList())
            text += describe(item) + ",";
        // Every item is followed by a comma, and an empty list prints "[]".
        return text + "]";
    }
    case QMetaType::QVariantMap: {
        // A std::map sorts the keys by UTF-8 bytes. For example, {"b": 1, "a": true} prints
        // "{a=true,b=i1,}" whatever order the keys came in.
        std::map<std::string, std::string> items;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            items[it.key().toUtf8().toStdString()] = describe(it.value());
        std::string text = "{";
        for (const auto& [key, item] : items)
            text += key + "=" + item + ",";
        return text + "}";
    }
    default:
        return "?";
    }
}

// Mirrors the QVariant overload case by case, so equal values give equal text. A node kind it does
// not list prints "?" on both sides.
inline std::string describe(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag ? "true" : "false";
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return "i" + std::to_string(number);
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return "r" + QByteArray::number(number, 'g', 17).toStdString();
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        // The returned pointer points into the node itself, so it is not freed here; Node frees it
        // with the tree.
        const char* text = plist_get_string_ptr(node, &length);
        // Texts become QString as the launch cache's old reader made them, invalid UTF-8 included.
        return "s\"" + QString::fromUtf8(text, static_cast<qsizetype>(length)).toUtf8().toStdString() + "\"";
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return "d" + QByteArray(bytes, static_cast<qsizetype>(length)).toHex().toStdString();
    }
    case PLIST_ARRAY: {
        std::string text = "[";
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
            text += describe(plist_array_get_item(node, i)) + ",";
        return text + "]";
    }
    case PLIST_DICT: {
        std::map<std::string, std::string> items;
        // The iterator is allocated by libplist and freed after the loop. Each key comes back as
        // its own allocation, including on the final call that yields no item, so every key is
        // freed.
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            // The key is read up to its first NUL byte and passed through QString and back,
            // matching the QVariant side's UTF-8 conversion.
            items[QString::fromUtf8(key).toUtf8().toStdString()] = describe(item);
            std::free(key);
        }
        std::free(iterator);
        std::string text = "{";
        for (const auto& [key, item] : items)
            text += key + "=" + item + ",";
        return text + "}";
    }
    default:
        return "?";
    }
}

// libplist's reading of binary bytes, described; nothing unless it reads a dictionary root.
inline std::optional<std::string> describeBinary(const QByteArray& binary)
{
    // Parses the bytes the same way xmlOf does. Node takes ownership before the root type is
    // checked, so a non-dictionary root is freed as well. The damaged-list test reads nullopt as
    // libplist rejecting the bytes.
    plist_t raw = nullptr;
    plist_from_bin(binary.constData(), static_cast<std::uint32_t>(binary.size()), &raw);
    if (!raw)
        return std::nullopt;
    const Node node(raw);
    if (plist_get_node_type(raw) != PLIST_DICT)
        return std::nullopt;
    return describe(raw);
}

}
