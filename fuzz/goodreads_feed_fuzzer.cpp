/*
 * Feeds each fuzzer input to the Goodreads feed entry point as a byte array.
 */
#include "feed_fuzz_entry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The size is narrowed to qsizetype; libFuzzer's inputs stay far below its range.
    FuzzEntries::goodreadsFeed(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
