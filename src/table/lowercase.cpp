#include "table/lowercase.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/ucasemap.h>

#include "table/byte_search.hpp"

namespace brindlex {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// One case map per thread; "" names the root locale (no Turkish or Lithuanian rules).
UCaseMap* thread_case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case map: ") + u_errorName(status));
        return m;
    }();
    return map.get();
}

}  // namespace

void lower_utf8(std::string_view text, std::string& out) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    if (all_ascii(b, b + text.size())) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
        return;
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) throw std::length_error("text too long to lower-case");
    UCaseMap* map = thread_case_map();
    // Lower-casing grows UTF-8 text by at most half (two bytes becoming three), so one
    // retry with the exact size is the most ever needed.
    out.resize(text.size() + text.size() / 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU lower-case: ") + u_errorName(status));
        out.resize(static_cast<std::size_t>(n));
        return;
    }
    throw std::runtime_error("ICU lower-case: buffer size mismatch");
}

}  // namespace brindlex
