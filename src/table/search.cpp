#include "table/search.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "table/arena.hpp"
#include "table/byte_search.hpp"
#include "table/cell_reader.hpp"
#include "table/cpu_features.hpp"
#include "table/lowercase.hpp"
#include "table/row_reader.hpp"
#include "table/utf8.hpp"
#include "table/utf8_simd.hpp"

#ifdef BRINDLEX_SSE2
#include <immintrin.h>
#endif

namespace brindlex {

namespace {

// ---------------------------------------------------------------------------------------
// The prefilter. It looks at raw bytes and proposes rows; the exact test decides them.
// Why each rule never misses a matching row, given a lower-cased query q:
//  - ASCII characters lower-case to ASCII, and the only non-ASCII characters whose lower
//    case holds an ASCII character are U+212A KELVIN SIGN (k) and U+0130 (i + U+0307).
//    So in a matching cell every ASCII character of q other than k and i comes from that
//    same letter in either case, and a run of such characters in q appears in the cell's
//    text as a run of the same length.
//  - The cell's text is the raw bytes less the enclosing quotes, with doubled quotes
//    taken as one. A run without '"' therefore appears in the raw bytes unchanged, except
//    where a closing quote is followed by more text ("ab"cd reads abcd): then one '"'
//    sits between two characters of the run. The anchor scan also proposes every quote
//    byte whose two neighbours are both characters of the run.
//  - A non-ASCII character in q needs a non-ASCII character in the cell.
//  - With neither (q made only of k, i and '"'): a row with k or i needs that letter in
//    either case or a non-ASCII byte; a row with only '"' needs a '"' byte.
// ---------------------------------------------------------------------------------------

enum class ProbeKind { Anchor, NonAscii, LetterOrNonAscii, Quote, Everything };

// Rough frequency of bytes in delimited text, most frequent first; the pair of anchor
// bytes the vector scan looks for is taken from the rarest ones.
constexpr std::string_view kFrequent = "0123456789,. etaoinsrhldcumfpgwybv-:/\"_\t\r\nkxjqz";

int byte_rank(unsigned char b) noexcept {
    auto pos = kFrequent.find(static_cast<char>(b));
    return pos == std::string_view::npos ? -1 : static_cast<int>(kFrequent.size() - pos);
}

inline bool is_lower_letter(unsigned char b) noexcept { return b >= 'a' && b <= 'z'; }
inline unsigned char fold_byte(unsigned char b) noexcept {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b | 0x20) : b;
}

struct Probe {
    ProbeKind kind = ProbeKind::Everything;
    std::string anchor;                 // lower-case ASCII, no k, i or '"'
    std::size_t anchor_pos = 0;         // where the anchor begins in the query
    std::size_t i1 = 0, i2 = 0;         // the pair's positions in the anchor
    std::array<bool, 256> in_anchor{};  // folded byte is a character of the anchor
    // The same set (both cases of its letters) as two 16-byte nibble tables for the AVX2
    // scan: byte b is in it when follow_lo[b & 15] & follow_hi[b >> 4] is not zero. Every
    // character of an anchor is ASCII, so the high nibbles 0-7 get a bit each and the test
    // is exact.
    alignas(16) std::array<unsigned char, 16> follow_lo{};
    alignas(16) std::array<unsigned char, 16> follow_hi{};
    unsigned char letter = 0;  // LetterOrNonAscii

    bool anchor_at(const unsigned char* x) const noexcept {
        for (std::size_t j = 0; j < anchor.size(); ++j)
            if (fold_byte(x[j]) != static_cast<unsigned char>(anchor[j])) return false;
        return true;
    }
};

Probe make_probe(std::string_view q) {
    Probe pr;
    std::size_t best_at = 0, best_len = 0;
    bool non_ascii = false, has_k = false, has_i = false;
    for (std::size_t i = 0; i < q.size();) {
        auto safe = [](unsigned char b) { return b < 0x80 && b != 'k' && b != 'i' && b != '"'; };
        unsigned char b = static_cast<unsigned char>(q[i]);
        non_ascii |= b >= 0x80;
        has_k |= b == 'k';
        has_i |= b == 'i';
        if (!safe(b)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < q.size() && safe(static_cast<unsigned char>(q[j]))) ++j;
        if (j - i > best_len) best_at = i, best_len = j - i;
        i = j;
    }
    // A long anchor is cut to its first 32 bytes: checking a proposal then costs a bounded
    // number of comparisons however long the query is.
    best_len = std::min<std::size_t>(best_len, 32);
    if (best_len >= 2 || (best_len == 1 && !non_ascii)) {
        pr.kind = ProbeKind::Anchor;
        pr.anchor = std::string(q.substr(best_at, best_len));
        pr.anchor_pos = best_at;
        for (unsigned char c : pr.anchor) pr.in_anchor[c] = true;
        for (unsigned b = 0; b < 0x80; ++b) {
            if (!pr.in_anchor[fold_byte(static_cast<unsigned char>(b))]) continue;
            pr.follow_lo[b & 15] |= static_cast<unsigned char>(1u << (b >> 4));
            pr.follow_hi[b >> 4] = static_cast<unsigned char>(1u << (b >> 4));
        }
        // The two rarest positions (the same one twice for a single byte).
        std::size_t r1 = 0;
        for (std::size_t j = 1; j < best_len; ++j)
            if (byte_rank(static_cast<unsigned char>(pr.anchor[j])) <
                byte_rank(static_cast<unsigned char>(pr.anchor[r1])))
                r1 = j;
        std::size_t r2 = r1;
        for (std::size_t j = 0; j < best_len; ++j) {
            if (j == r1) continue;
            if (r2 == r1 || byte_rank(static_cast<unsigned char>(pr.anchor[j])) <
                                byte_rank(static_cast<unsigned char>(pr.anchor[r2])))
                r2 = j;
        }
        pr.i1 = std::min(r1, r2);
        pr.i2 = std::max(r1, r2);
    } else if (non_ascii) {
        pr.kind = ProbeKind::NonAscii;
    } else if (has_k || has_i) {
        pr.kind = ProbeKind::LetterOrNonAscii;
        pr.letter = has_k ? 'k' : 'i';
    } else {
        pr.kind = ProbeKind::Quote;
    }
    return pr;
}

#ifdef BRINDLEX_SSE2
// The anchor's pair of bytes 32 positions at a time (AVX2; called only where the processor
// has it). From `p` on, the first 32-byte window holding a pair, or (with `quotes`) a quote
// whose next byte is a character of the anchor, is returned with those positions as bits;
// once fewer than i2 + 33 bytes are left, the masks are zero and the return value is where
// the caller's narrower loop goes on.
__attribute__((target("avx2"))) const unsigned char* anchor_window_avx2(const Probe& pr, bool quotes,
                                                                        const unsigned char* p,
                                                                        const unsigned char* end, std::uint32_t& pair,
                                                                        std::uint32_t& quote_bits) {
    const auto a1 = static_cast<unsigned char>(pr.anchor[pr.i1]);
    const auto a2 = static_cast<unsigned char>(pr.anchor[pr.i2]);
    const __m256i f1 = _mm256_set1_epi8(is_lower_letter(a1) ? 0x20 : 0);
    const __m256i f2 = _mm256_set1_epi8(is_lower_letter(a2) ? 0x20 : 0);
    const __m256i c1 = _mm256_set1_epi8(static_cast<char>(a1));
    const __m256i c2 = _mm256_set1_epi8(static_cast<char>(a2));
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i lo_tab =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pr.follow_lo.data())));
    const __m256i hi_tab =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pr.follow_hi.data())));
    const std::size_t need = pr.i2 + 33;  // the furthest bytes read: p + i2 + 31 and p + 32
    while (static_cast<std::size_t>(end - p) >= need) {
        const __m256i v1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pr.i1)), f1);
        const __m256i v2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pr.i2)), f2);
        const auto pm = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v1, c1), _mm256_cmpeq_epi8(v2, c2))));
        std::uint32_t qm = 0;
        if (quotes) {
            // Most quotes open or close a cell next to a delimiter or a space; only one that
            // is followed by a character of the anchor may stand inside it.
            const __m256i q = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), quote);
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i lo = _mm256_shuffle_epi8(lo_tab, _mm256_and_si256(next, nibble));
            const __m256i hi = _mm256_shuffle_epi8(hi_tab, _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble));
            const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
            qm = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(outside, q)));
        }
        if (pm | qm) {
            pair = pm;
            quote_bits = qm;
            return p;
        }
        p += 32;
    }
    pair = quote_bits = 0;
    return p;
}
#endif

// First position in [p, end) that the probe proposes, or end. `begin` is where the
// scanned region starts (no byte before it is read).
const unsigned char* next_candidate(const Probe& pr, const unsigned char* begin, const unsigned char* p,
                                    const unsigned char* end) {
    switch (pr.kind) {
        case ProbeKind::Everything: return p;
        case ProbeKind::Quote: return find_byte(p, end, '"');
        case ProbeKind::NonAscii: {
#ifdef BRINDLEX_SSE2
            while (end - p >= 16) {
                unsigned mask =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
                if (mask) return p + ctz32(mask);
                p += 16;
            }
#endif
            for (; p < end; ++p)
                if (*p >= 0x80) return p;
            return end;
        }
        case ProbeKind::LetterOrNonAscii: {
#ifdef BRINDLEX_SSE2
            const __m128i lo = _mm_set1_epi8(0x20), want = _mm_set1_epi8(static_cast<char>(pr.letter));
            while (end - p >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, lo), want)) |
                                                      _mm_movemask_epi8(v));
                if (mask) return p + ctz32(mask);
                p += 16;
            }
#endif
            for (; p < end; ++p)
                if (*p >= 0x80 || (*p | 0x20) == pr.letter) return p;
            return end;
        }
        case ProbeKind::Anchor: break;
    }

    const std::size_t m = pr.anchor.size();
    auto broken_at = [&](const unsigned char* x) {
        return x > begin && x + 1 < end && pr.in_anchor[fold_byte(x[-1])] && pr.in_anchor[fold_byte(x[1])];
    };
    auto hit_at = [&](const unsigned char* x) {
        if (static_cast<std::size_t>(end - x) >= m && pr.anchor_at(x)) return true;
        return m >= 2 && *x == '"' && broken_at(x);
    };
#ifdef BRINDLEX_SSE2
    if (cpu_has_avx2()) {
        for (;;) {
            std::uint32_t pair = 0, quotes = 0;
            p = anchor_window_avx2(pr, m >= 2, p, end, pair, quotes);
            if (!(pair | quotes)) break;
            for (std::uint32_t bits = pair | quotes; bits; bits &= bits - 1) {
                const unsigned b = static_cast<unsigned>(ctz32(bits));
                const unsigned char* x = p + b;
                if (((pair >> b) & 1u) && static_cast<std::size_t>(end - x) >= m && pr.anchor_at(x)) return x;
                if (((quotes >> b) & 1u) && broken_at(x)) return x;
            }
            p += 32;
        }
    }
    const unsigned char a1 = static_cast<unsigned char>(pr.anchor[pr.i1]);
    const unsigned char a2 = static_cast<unsigned char>(pr.anchor[pr.i2]);
    const __m128i f1 = _mm_set1_epi8(is_lower_letter(a1) ? 0x20 : 0);
    const __m128i f2 = _mm_set1_epi8(is_lower_letter(a2) ? 0x20 : 0);
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(a1));
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(a2));
    const __m128i quote = _mm_set1_epi8('"');
    const bool check_quotes = m >= 2;
    while (static_cast<std::size_t>(end - p) >= pr.i2 + 16) {
        __m128i v1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pr.i1)), f1);
        __m128i v2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pr.i2)), f2);
        unsigned pair =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v1, c1), _mm_cmpeq_epi8(v2, c2))));
        unsigned quotes = check_quotes ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quote)))
                                       : 0u;
        unsigned bits = pair | quotes;
        while (bits) {
            unsigned b = static_cast<unsigned>(ctz32(bits));
            const unsigned char* x = p + b;
            if (((pair >> b) & 1u) && static_cast<std::size_t>(end - x) >= m && pr.anchor_at(x)) return x;
            if (((quotes >> b) & 1u) && broken_at(x)) return x;
            bits &= bits - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (hit_at(p)) return p;
    return end;
}

// True when `text`, with ASCII capitals taken as small letters, holds `needle` (whose
// letters are small). Short texts take a plain loop; longer ones are folded into `buf` and
// searched with memmem, whose worst case stays linear.
bool folded_contains(std::string_view text, std::string_view needle, std::string& buf) {
    const std::size_t m = needle.size();
    if (m > text.size()) return false;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() <= 64) {
        const auto first = static_cast<unsigned char>(needle[0]);
        for (std::size_t i = 0; i + m <= text.size(); ++i) {
            if (fold_byte(t[i]) != first) continue;
            std::size_t j = 1;
            while (j < m && fold_byte(t[i + j]) == static_cast<unsigned char>(needle[j])) ++j;
            if (j == m) return true;
        }
        return false;
    }
    buf.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) buf[i] = static_cast<char>(fold_byte(t[i]));
    return ::memmem(buf.data(), buf.size(), needle.data(), m) != nullptr;
}

// True when the text holds U+212A KELVIN SIGN or U+0130, the only characters outside
// ASCII whose lower case holds an ASCII letter.
bool may_lower_to_ascii(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == 0xC4 && p[i + 1] == 0xB0) return true;
        if (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA) return true;
    }
    return false;
}

struct Scan {
    const TableSnapshot& snap;
    std::string_view query;  // lower-cased
    bool query_ascii;
    // With an anchor, a cell can only match when its own text holds the anchor (the
    // same reasoning as the raw scan, without the quoting): others skip the lower-casing.
    std::string_view anchor;
    std::size_t anchor_at;  // where the anchor begins in the query
    // True when the query is ASCII without the delimiter, a quote or a line end: then its
    // letters found in a row's raw bytes (capitals as small letters) lie inside one field
    // and are part of that field's text, so they make a match wherever that field is read.
    bool raw_match_decides;

    // The fast way to a match for a row proposed at raw position x (of the anchor): the
    // whole query there, in a field the row reader keeps (one of the first column_count),
    // in a row that is valid UTF-8 (else the row reads as empty cells).
    bool raw_match_at(const unsigned char* row, const unsigned char* end, const unsigned char* x) const {
        if (!raw_match_decides || static_cast<std::size_t>(x - row) < anchor_at) return false;
        const unsigned char* m = x - anchor_at;
        if (static_cast<std::size_t>(end - m) < query.size()) return false;
        for (std::size_t j = 0; j < query.size(); ++j)
            if (fold_byte(m[j]) != static_cast<unsigned char>(query[j])) return false;
        // Which field holds m: the fields are walked as the row reader reads them.
        const unsigned char* p = row;
        while (p < end && (*p == '\r' || *p == '\n')) ++p;  // line ends before the record
        if (m < p) return false;
        for (std::size_t field = 0; field < snap.column_count; ++field) {
            const unsigned char* field_end;
            if (p < end && *p == '"') {
                bool doubled = false;
                const unsigned char* q = detail::find_closing_quote(p + 1, end, doubled);
                field_end = q == end ? end : detail::find_field_end(q + 1, end, snap.delimiter);
            } else {
                field_end = detail::find_field_end(p, end, snap.delimiter);
            }
            if (m < field_end) return valid_utf8_fast(row, static_cast<std::size_t>(end - row));
            if (field_end == end || *field_end != snap.delimiter) return false;  // the record ended
            p = field_end + 1;
        }
        return false;
    }

    bool cell_matches(std::string_view cell, std::string& buf) const {
        if (!query_ascii && !anchor.empty() && !folded_contains(cell, anchor, buf)) return false;
        return cell_contains(cell, query, query_ascii, buf);
    }

    // `x`: where the scan proposed the row (null: no proposal).
    bool row_matches(std::size_t r, const unsigned char* x, Record& rec, std::string& scratch, std::string& buf) const {
        const RowSpan span = snap.span(r);
        // Bytes that vanished (the file shrank under the map) read as empty cells.
        if (!snap.intact(span)) return false;
        const unsigned char* p = snap.mapping->data() + span.start;
        const unsigned char* end = snap.mapping->data() + span.end;
        // A match is checked again: the file may have shrunk while the row was read.
        if (x && raw_match_at(p, end, x)) return snap.intact(span);
        return row_text_matches(span, p, end, rec, scratch, buf) && snap.intact(span);
    }

    bool row_text_matches(RowSpan span, const unsigned char* p, const unsigned char* end, Record& rec,
                          std::string& scratch, std::string& buf) const {
        const auto cols = static_cast<std::size_t>(snap.column_count);
        if (is_single_byte(snap.encoding)) {
            // An ASCII character is the same byte in the raw and in the decoded cell, and no
            // other character of these encodings lower-cases to ASCII: an ASCII query is
            // looked for in the raw bytes, and a cell is decoded only once the raw bytes
            // hold the query's ASCII anchor.
            thread_local std::string decoded;
            return visit_fields(p, end, snap.delimiter, cols, scratch, [&](std::size_t, std::string_view cell) {
                if (query_ascii) return folded_contains(cell, query, buf);
                if (!anchor.empty() && !folded_contains(cell, anchor, buf)) return false;
                decoded.clear();
                append_single_byte(decoded, reinterpret_cast<const unsigned char*>(cell.data()), cell.size(),
                                   snap.encoding);
                return cell_contains(decoded, query, false, buf);
            });
        }
        if (is_utf16(snap.encoding)) {
            thread_local DecodeBuffers bufs;
            return visit_decoded_fields(snap.mapping->data(), span, snap.dialect(), cols, bufs,
                                        [&](std::size_t, std::string_view cell) { return cell_matches(cell, buf); });
        }
        if (valid_utf8_fast(p, static_cast<std::size_t>(end - p))) {
            // The whole span is valid, so every field is: read the cells in place.
            return visit_fields(p, end, snap.delimiter, cols, scratch,
                                [&](std::size_t, std::string_view cell) { return cell_matches(cell, buf); });
        }
        read_row_into(snap.mapping->data(), span, snap.delimiter, cols, rec);
        for (std::size_t c = 0; c < cols; ++c)
            if (cell_matches(rec.field(c), buf)) return true;
        return false;
    }
};

}  // namespace

bool cell_contains(std::string_view cell, std::string_view lowered_query, bool query_ascii, std::string& buffer) {
    if (cell.empty()) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(cell.data());
    const bool cell_ascii = all_ascii(b, b + cell.size());
    if (query_ascii) {
        // ASCII letters of the cell lower-case one for one, so finding the query among
        // them (capitals taken as small letters) is a match. Failing that, only the two
        // characters whose lower case holds an ASCII letter can still make one.
        if (folded_contains(cell, lowered_query, buffer)) return true;
        if (cell_ascii || !may_lower_to_ascii(cell)) return false;
    } else if (cell_ascii) {
        return false;  // an ASCII cell lower-cases to ASCII
    }
    if (cell.size() <= kLowerPieceBytes) {
        lower_utf8(cell, buffer);
        return ::memmem(buffer.data(), buffer.size(), lowered_query.data(), lowered_query.size()) != nullptr;
    }
    // A long cell is lower-cased in pieces and never held whole: each piece is searched
    // together with the last query-length-less-one bytes of the lower case before it, so a
    // match across a cut is found too.
    buffer.clear();
    const std::size_t keep = lowered_query.size() - 1;
    return !for_each_lowered_piece(cell, kLowerPieceBytes, [&](std::string_view part) {
        buffer.append(part);
        if (::memmem(buffer.data(), buffer.size(), lowered_query.data(), lowered_query.size())) return false;
        if (buffer.size() > keep) buffer.erase(0, buffer.size() - keep);
        return true;
    });
}

namespace {
// The positions one task wrote, and the block that holds them.
struct Found {
    std::shared_ptr<const void> owner;
    const std::uint32_t* at = nullptr;
    std::size_t n = 0;
};

// Where the tasks of a search write what they find: each thread fills big blocks of its
// own, one part (a piece's hits, at most its rows) after another. A search that matches
// millions of rows so takes memory that the engine keeps for the next command, where lists
// grown on the heap went back to the system after every answer and were touched afresh
// (a page fault every 4 KiB) by the next.
class HitStore {
public:
    // `positions`: how many the search may find in all (a small table takes small blocks).
    explicit HitStore(std::size_t positions) : block_(std::min(positions, kBlock)) {}
    // Room for `most` positions in the calling thread's current block.
    std::uint32_t* room(std::size_t most) {
        Thread& t = threads_.local();
        if (!t.block || t.block->size() - t.used < most) {
            t.block = std::make_shared<BigArray<std::uint32_t>>(std::max(most, block_));
            t.used = 0;
        }
        return t.block->data() + t.used;
    }
    // The `n` positions the calling thread just wrote at its last room().
    Found done(std::size_t n) {
        Thread& t = threads_.local();
        Found f{t.block, t.block->data() + t.used, n};
        t.used += n;
        return f;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 19;  // 2 MiB of positions
    struct Thread {
        std::shared_ptr<BigArray<std::uint32_t>> block;
        std::size_t used = 0;
    };
    std::size_t block_;
    tbb::enumerable_thread_specific<Thread> threads_;
};
}  // namespace

SearchHits matching_rows(const TableSnapshot& snap, const std::string& query, const SearchOptions& options) {
    SearchHits hits;
    const std::size_t n = static_cast<std::size_t>(snap.rows());
    if (query.empty() || n == 0 || !snap.mapping) return hits;
    // A query with ill-formed UTF-8 (never from the page, whose JSON text is valid) is
    // taken with U+FFFD in place of each bad sequence, so it cannot match inside a character.
    std::string clean;
    if (!valid_utf8(query)) append_utf8_lossy(clean, query);
    const std::string lowered = lower_utf8(clean.empty() ? query : clean);
    const auto* qb = reinterpret_cast<const unsigned char*>(lowered.data());
    // The prefilter's rules hold for every encoding whose ASCII characters are single ASCII
    // bytes and whose other characters have bytes above 7F: UTF-8 and the single-byte ones.
    const Probe probe = options.prefilter && !is_utf16(snap.encoding) ? make_probe(lowered) : Probe{};
    const bool query_ascii = all_ascii(qb, qb + lowered.size());
    const bool anchored = probe.kind == ProbeKind::Anchor;
    const bool plain_query =
        query_ascii &&
        lowered.find_first_of(std::string{'"', '\r', '\n', static_cast<char>(snap.delimiter)}) == std::string::npos;
    const Scan scan{snap,
                    lowered,
                    query_ascii,
                    anchored ? std::string_view(probe.anchor) : std::string_view(),
                    probe.anchor_pos,
                    anchored && plain_query};

    const RowIndex& offsets = *snap.row_offsets;
    const unsigned char* data = snap.mapping->data();
    // Pieces of about 1 MB (and at least 256 rows) keep the threads evenly loaded.
    const std::vector<std::size_t> bounds =
        split_rows(offsets, snap.file_size_bytes, 1 << 20, std::max<std::size_t>(1, n / 256));
    const std::size_t pieces = bounds.size() - 1;
    HitStore store(n);
    std::vector<Found> rows(pieces);

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& br) {
        thread_local Record rec;
        std::string scratch, buf;
        for (std::size_t piece = br.begin(); piece < br.end(); ++piece) {
            const std::size_t r0 = bounds[piece], r1 = bounds[piece + 1];
            snap.check_cancel();
            std::uint32_t* const out = store.room(r1 - r0);
            std::size_t found = 0;
            if (probe.kind == ProbeKind::Everything) {
                for (std::size_t r = r0; r < r1; ++r) {
                    // Rows read cell by cell can be slow: the stop request is looked at often.
                    if ((r & 1023) == 0) snap.check_cancel();
                    if (scan.row_matches(r, nullptr, rec, scratch, buf)) out[found++] = static_cast<std::uint32_t>(r);
                }
                rows[piece] = store.done(found);
                continue;
            }
            const unsigned char* begin = data + offsets.offset(r0);
            const unsigned char* end = data + (r1 < n ? offsets.offset(r1) : snap.file_size_bytes);
            const unsigned char* p = begin;
            std::size_t r = r0;
            std::size_t tested = 0;
            while (p < end) {
                if ((++tested & 1023) == 0) snap.check_cancel();
                const unsigned char* x = next_candidate(probe, begin, p, end);
                if (x >= end) break;
                // The row holding x: the last row of the piece that starts at or before it.
                const std::uint64_t at = static_cast<std::uint64_t>(x - data);
                r = offsets.last_at_or_before(at, r, r1);
                if (scan.row_matches(r, x, rec, scratch, buf)) out[found++] = static_cast<std::uint32_t>(r);
                ++r;
                if (r >= r1) break;
                p = data + offsets.offset(r);
            }
            rows[piece] = store.done(found);
        }
    });

    for (Found& f : rows) hits.append_part(std::move(f.owner), f.at, f.n);
    return hits;
}

SearchHits search_snapshot(const TableSnapshot& snap, const std::string& query, const SearchOptions& options) {
    SearchHits rows = matching_rows(snap, query, options);
    // Positions in the view: the display order, or its filtered form.
    const TableView view = snap.view();
    const DisplayOrder& order = view.rows();
    // Rows are positions in file order: the pieces' lists are the answer, in order.
    if ((!view.filtered() && order.is_identity()) || rows.empty()) return rows;
    const std::size_t n = order.size();
    SearchHits hits;

    // Matched rows as a bitmap, then the positions whose row is in it, position ranges
    // scanned in parallel and kept in order.
    BigArray<std::uint64_t> bits(static_cast<std::size_t>(snap.rows()) / 64 + 1);
    std::fill(bits.begin(), bits.end(), 0);
    rows.for_each([&](std::uint64_t r) { bits[r >> 6] |= std::uint64_t{1} << (r & 63); });
    rows = SearchHits();
    constexpr std::size_t kPositions = 1 << 16;
    const std::size_t blocks = (n + kPositions - 1) / kPositions;
    HitStore store(n);
    std::vector<Found> found(blocks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& br) {
        for (std::size_t blk = br.begin(); blk < br.end(); ++blk) {
            snap.check_cancel();
            const std::size_t lo = blk * kPositions, hi = std::min(n, lo + kPositions);
            std::uint32_t* const out = store.room(hi - lo);
            std::size_t k = 0;
            for (std::size_t p = lo; p < hi; ++p) {
                std::uint32_t r = order[p];
                if ((bits[r >> 6] >> (r & 63)) & 1u) out[k++] = static_cast<std::uint32_t>(p);
            }
            found[blk] = store.done(k);
        }
    });
    for (Found& f : found) hits.append_part(std::move(f.owner), f.at, f.n);
    return hits;
}

std::vector<std::uint64_t> SearchHits::to_vector() const {
    std::vector<std::uint64_t> out;
    out.reserve(total_);
    for_each([&](std::uint64_t p) { out.push_back(p); });
    return out;
}

SearchHits search_csv(const TableHolder& holder, const std::string& query, const CancelToken* cancel) {
    if (query.empty()) return {};
    std::optional<TableSnapshot> snap = snapshot_of(holder);
    if (!snap || snap->display_order->empty()) return {};
    snap->cancel = cancel;
    return search_snapshot(*snap, query);
}

}  // namespace brindlex
