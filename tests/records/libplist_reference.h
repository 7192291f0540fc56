#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

// libplist as a second opinion on our binary property lists: its own encoder, the one the launch cache
// used before, and its reader, with whose XML form two lists compare by value.
namespace LibplistReference {

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

inline Node nodeFor(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong:
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.toLongLong())));
    case QMetaType::Double:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString:
        return Node(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), static_cast<std::uint64_t>(bytes.size())));
    }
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
    default:
        throw std::invalid_argument("no property-list node for this value");
    }
}

// What libplist's own binary writer makes of the values.
inline QByteArray encode(const QVariantMap& root)
{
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
    plist_t raw = nullptr;
    plist_from_bin(binary.constData(), static_cast<std::uint32_t>(binary.size()), &raw);
    if (!raw)
        return {};
    const Node node(raw);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    std::string text(xml ? xml : "", length);
    std::free(xml);
    return text;
}

}
