#include "table/lowercase.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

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

bool ascii_only(std::string_view text) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    return all_ascii(b, b + text.size());
}

// The case mapper over one text that fits its 32-bit lengths.
void icu_lower(std::string_view text, std::string& out) {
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

// ---- Pieces ----------------------------------------------------------------------------
//
// The only mapping of the root locale that looks at other characters is Final_Sigma: a
// capital sigma lower-cases to the final form when a cased letter precedes it and none
// follows it, case-ignorable characters (marks, apostrophes, ...) skipped on both sides.
// So what a piece needs to know of the text beyond an edge is only the first character
// that is not case-ignorable there, and only whether it is cased. That is handed to the
// case mapper as one ASCII guard character ('a' cased, '0' not), which lower-cases to
// itself as one byte and is taken off again.

constexpr char kNoGuard = 0;

char guard_for(UChar32 c) noexcept { return u_hasBinaryProperty(c, UCHAR_CASED) ? 'a' : '0'; }

bool case_ignorable(UChar32 c) noexcept { return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) != 0; }

// The guard for the text at or after `from`, looking no further than `to`: found (true)
// or every character there is case-ignorable (false).
bool guard_after(std::string_view t, std::size_t from, std::size_t to, char& guard) {
    // Offsets relative to `from` keep the indices within 32 bits (a piece is shorter).
    const auto* base = reinterpret_cast<const uint8_t*>(t.data()) + from;
    int32_t i = 0;
    const auto end = static_cast<int32_t>(to - from);
    while (i < end) {
        UChar32 c;
        U8_NEXT(base, i, end, c);
        if (c < 0 || !case_ignorable(c)) {
            guard = c < 0 ? '0' : guard_for(c);
            return true;
        }
    }
    return false;
}

// The guard for the text before `to`, looking no further back than `from`.
bool guard_before(std::string_view t, std::size_t from, std::size_t to, char& guard) {
    const auto start = static_cast<int32_t>(0);
    const auto* base = reinterpret_cast<const uint8_t*>(t.data()) + from;
    auto i = static_cast<int32_t>(to - from);
    while (i > start) {
        UChar32 c;
        U8_PREV(base, start, i, c);
        if (c < 0 || !case_ignorable(c)) {
            guard = c < 0 ? '0' : guard_for(c);
            return true;
        }
    }
    return false;
}

}  // namespace

bool for_each_lowered_piece(std::string_view text, std::size_t piece_bytes,
                            const std::function<bool(std::string_view)>& fn) {
    if (piece_bytes == 0) piece_bytes = 1;
    // At most half of what the case mapper can take (its lengths are 32-bit, and output
    // may be half as long again as input).
    piece_bytes = std::min<std::size_t>(piece_bytes, std::size_t{INT32_MAX / 3} - 8);
    // The cuts: about piece_bytes apart, moved forward to a character's first byte.
    std::vector<std::size_t> cuts{0};
    while (text.size() - cuts.back() > piece_bytes) {
        std::size_t p = cuts.back() + piece_bytes;
        while (p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) ++p;
        if (p >= text.size()) break;
        cuts.push_back(p);
    }
    cuts.push_back(text.size());
    const std::size_t pieces = cuts.size() - 1;
    // Guards across each inner cut k (between piece k-1 and piece k). A run of
    // case-ignorable characters longer than a piece is looked through once: the search
    // stops at the next cut and takes that cut's answer.
    std::vector<char> after(cuts.size(), kNoGuard), before(cuts.size(), kNoGuard);
    for (std::size_t k = pieces; k-- > 1;)
        if (!guard_after(text, cuts[k], cuts[k + 1], after[k])) after[k] = after[k + 1];
    for (std::size_t k = 1; k < pieces; ++k)
        if (!guard_before(text, cuts[k - 1], cuts[k], before[k])) before[k] = before[k - 1];

    std::string in, out;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::string_view piece = text.substr(cuts[k], cuts[k + 1] - cuts[k]);
        if (ascii_only(piece)) {
            out.resize(piece.size());
            for (std::size_t i = 0; i < piece.size(); ++i) out[i] = ascii_lower(piece[i]);
            if (!fn(out)) return false;
            continue;
        }
        const char lead = k > 0 ? before[k] : kNoGuard;
        const char tail = k + 1 < pieces ? after[k + 1] : kNoGuard;
        in.clear();
        if (lead) in.push_back(lead);
        in.append(piece);
        if (tail) in.push_back(tail);
        icu_lower(in, out);
        std::string_view lowered(out);
        if (lead) lowered.remove_prefix(1);
        if (tail) lowered.remove_suffix(1);
        if (!fn(lowered)) return false;
    }
    return true;
}

void lower_utf8(std::string_view text, std::string& out) {
    if (ascii_only(text)) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
        return;
    }
    if (text.size() <= kLowerPieceBytes) {
        icu_lower(text, out);
        return;
    }
    out.clear();
    for_each_lowered_piece(text, kLowerPieceBytes, [&](std::string_view part) {
        out.append(part);
        return true;
    });
}

}  // namespace brindlex
