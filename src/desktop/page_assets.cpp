/*
 * Finds an embedded page asset by key and Brotli-decompresses it into a string of its recorded raw
 * size.
 */
#include "desktop/page_assets.hpp"

#include <brotli/decode.h>

namespace brindlex {

std::optional<std::string> page_file(std::string_view key) {
    for (std::size_t i = 0; i < kPageAssetCount; ++i) {
        const PageAsset& a = kPageAssets[i];
        if (key != a.key) continue;
        std::string out(a.raw_size, '\0');
        std::size_t out_size = out.size();
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
        // A decoder failure or a result size different from raw_size gives nothing, as does an
        // unknown key.
        if (BrotliDecoderDecompress(a.size, a.data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
            out_size != a.raw_size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace brindlex
