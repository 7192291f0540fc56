#include "record_fuzz_entries.h"

#include "launch_cache.h"
#include "property_list.h"

#include <optional>

namespace {

std::optional<QVariantMap> decoded(const QByteArray& bytes)
{
    try {
        return PropertyList::decode(bytes);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

}

void FuzzEntries::propertyList(const QByteArray& bytes)
{
    const std::optional<QVariantMap> root = decoded(bytes);
    if (!root)
        return;
    try {
        // Node kinds the encoder does not take (dates, say) and texts holding U+0000 are refused.
        PropertyList::encode(*root);
    } catch (const PropertyListError&) {
    }
}

void FuzzEntries::launchCache(const QByteArray& bytes)
{
    // As QuorvelLaunchCache's readers take a file's contents: what does not decode is no cache.
    const std::optional<QVariantMap> container = decoded(bytes);
    if (!container)
        return;
    try {
        QuorvelLaunchPreferences::decoded(*container);
    } catch (const PropertyListError&) {
    }
    try {
        QuorvelLibrarySnapshot::decoded(*container);
    } catch (const PropertyListError&) {
    }
}
