/*
 * Feeds each fuzzer input to the property-list decode and re-encode entry point.
 */
#include "record_fuzz_entries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Returning 0 for every input, rejected or not, tells libFuzzer to keep the input in its
    // corpus only on new coverage.
    FuzzEntries::propertyList(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
