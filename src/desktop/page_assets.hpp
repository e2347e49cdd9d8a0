// The page files compiled into the executable: Brotli-compressed at build time, looked up
// by their path from the page root ("/index.html", "/fonts/<file>") and decompressed when
// served. Nothing is read from disk.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

struct PageAsset {
    const char* key;            // path from the page root, with a leading "/"
    const unsigned char* data;  // Brotli stream
    std::size_t size;           // compressed size
    std::size_t raw_size;       // size once decompressed
};

// Defined by the generated source; ends with an entry whose key is null.
extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;

// The decompressed file for `key`, or nothing when no such file exists or its stream is
// damaged.
std::optional<std::string> page_file(std::string_view key);

}  // namespace brindlex
