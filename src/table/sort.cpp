#include "table/sort.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "table/arena.hpp"
#include "table/cell_reader.hpp"
#include "table/number.hpp"

namespace brindlex {

namespace {

constexpr std::size_t kModeRows = 100;

std::atomic<std::atomic<std::uint64_t>*> g_read_counter{nullptr};

inline void count_read(std::uint64_t bytes) noexcept {
    if (auto* c = g_read_counter.load(std::memory_order_relaxed)) c->fetch_add(bytes, std::memory_order_relaxed);
}
constexpr std::size_t kGrain = 2048;

inline std::uint64_t big_endian8(const char* p, std::size_t n) noexcept {
    unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (n) std::memcpy(b, p, n < 8 ? n : 8);  // an empty cell may have no storage at all
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

inline double numeric_key(std::string_view cell, char decimal) noexcept {
    auto v = parse_number(cell, decimal);
    if (!v || std::isnan(*v)) return -std::numeric_limits<double>::infinity();
    return *v;
}

// An in-place quicksort of distinct entries (8 or 16 bytes) for the pool. The partition is
// branchless (every element is swapped, the boundary moves by the comparison's result), so
// a random order costs no mispredicted branch per element; this runs several times faster
// than a branchy partition on random keys. Halves above kParallelSplit are sorted as
// separate tasks; a recursion deeper than 2 log2 n (a pathological pivot sequence) finishes
// with a heap sort, which bounds the cost at n log n.
//
// Every loop is bounded by indices alone and elements only ever change places, so the
// result is a permutation whatever the comparator answers. Whole texts are compared by
// reading the mapped file, which another program may rewrite during the sort: the
// comparator then contradicts itself, and a sort that relies on a consistent order (an
// unguarded partition or insertion loop, as library sorts use) runs past its range.
constexpr std::size_t kParallelSplit = 1 << 15;
constexpr std::size_t kInsertionSort = 24;

template <class T, class Less>
void insertion_sort(T* a, std::size_t n, Less less) {
    for (std::size_t i = 1; i < n; ++i) {
        const T x = a[i];
        std::size_t j = i;
        for (; j > 0 && less(x, a[j - 1]); --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

template <class T, class Less>
void sift_down(T* a, std::size_t i, std::size_t n, Less less) {
    for (;;) {
        std::size_t c = 2 * i + 1;
        if (c >= n) return;
        if (c + 1 < n && less(a[c], a[c + 1])) ++c;
        if (!less(a[i], a[c])) return;
        std::swap(a[i], a[c]);
        i = c;
    }
}

template <class T, class Less>
void heap_sort(T* a, std::size_t n, Less less) {
    for (std::size_t i = n / 2; i-- > 0;) sift_down(a, i, n, less);
    for (std::size_t end = n; end > 1; --end) {
        std::swap(a[0], a[end - 1]);
        sift_down(a, 0, end - 1, less);
    }
}

// With the pivot in a[0]: moves the entries below it to its left and returns its place.
// A stop request is looked at every kCancelStride entries (a partition of millions of
// entries takes tens of milliseconds).
constexpr std::size_t kCancelStride = std::size_t{1} << 16;

template <class T, class Less>
std::size_t partition_branchless(T* a, std::size_t n, Less less, const CancelToken* stop) {
    const T pivot = a[0];
    std::size_t lt = 1;
    for (std::size_t from = 1; from < n; from += kCancelStride) {
        check_cancel(stop);
        const std::size_t to = std::min(n, from + kCancelStride);
        for (std::size_t i = from; i < to; ++i) {
            // a[lt..i) are all at or above the pivot, so swapping a[i] into a[lt] keeps that
            // true when a[i] is too, and extends the lower part by one when it is below.
            const T x = a[i];
            const bool below = less(x, pivot);
            a[i] = a[lt];
            a[lt] = x;
            lt += below;
        }
    }
    std::swap(a[0], a[lt - 1]);
    return lt - 1;
}

template <class T, class Less>
void quicksort(T* a, std::size_t n, Less less, int depth, const CancelToken* stop) {
    while (n > kInsertionSort) {
        if (depth-- == 0) {
            heap_sort(a, n, less);
            return;
        }
        // Median of three as the pivot, moved to the front.
        T& x = a[1];
        T& y = a[n / 2];
        T& z = a[n - 1];
        if (less(y, x)) std::swap(x, y);
        if (less(z, y)) std::swap(y, z);
        if (less(y, x)) std::swap(x, y);
        std::swap(a[0], y);
        const std::size_t p = partition_branchless(a, n, less, stop);
        T* const upper = a + p + 1;
        const std::size_t n_upper = n - p - 1;
        if (p > kParallelSplit && n_upper > kParallelSplit) {
            tbb::parallel_invoke([=] { quicksort(a, p, less, depth, stop); },
                                 [=] { quicksort(upper, n_upper, less, depth, stop); });
            return;
        }
        // The smaller side by recursion, the larger by the loop: the stack stays log n deep.
        if (p < n_upper) {
            quicksort(a, p, less, depth, stop);
            a = upper;
            n = n_upper;
        } else {
            quicksort(upper, n_upper, less, depth, stop);
            n = p;
        }
    }
    insertion_sort(a, n, less);
}

// `stop`: the sort throws CommandError("Cancelled") soon after it is requested.
template <class T, class Less>
void parallel_quicksort(T* a, std::size_t n, Less less, const CancelToken* stop = nullptr) {
    int depth = 0;
    for (std::size_t k = n; k > 1; k >>= 1) depth += 2;
    quicksort(a, n, less, depth, stop);
}

// An order-preserving map of a double onto unsigned integers (negatives have all bits
// flipped, the rest gain the sign bit): keys compare as their images do. -0.0 must come in
// as +0.0, since the doubles compare equal but their bits do not. The main sort uses the
// top 32 bits; entries equal there are told apart by the bottom 32.
inline std::uint64_t ordered_bits(double key) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts the entries (key's top half << 32 | row) whose top halves are equal by the bottom
// halves of their keys (`low`, by row), ascending or descending. Each task takes the runs
// that begin in its range, following the last one past the range's end, so the runs are
// disjoint between tasks.
void refine_equal_prefixes(std::uint64_t* entries, std::size_t n, const std::uint32_t* low, bool ascending,
                           const CancelToken* stop) {
    auto exact = [low, ascending](std::uint64_t a, std::uint64_t b) {
        const std::uint32_t la = low[static_cast<std::uint32_t>(a)], lb = low[static_cast<std::uint32_t>(b)];
        return ascending ? la < lb : lb < la;
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        check_cancel(stop);
        std::size_t i = r.begin();
        // A run that began before this range belongs to the task that holds its start.
        while (i < r.end() && i > 0 && (entries[i] >> 32) == (entries[i - 1] >> 32)) ++i;
        while (i < r.end()) {
            const std::uint64_t prefix = entries[i] >> 32;
            std::size_t j = i + 1;
            while (j < n && (entries[j] >> 32) == prefix) ++j;
            // Most runs are copies of one value (or the many cells without a number), which
            // are already in order.
            if (j - i > 1 && !std::is_sorted(entries + i, entries + j, exact)) {
                if (j - i > (1 << 16)) tbb::parallel_sort(entries + i, entries + j, exact);
                else std::sort(entries + i, entries + j, exact);
            }
            i = j;
        }
    });
}

std::shared_ptr<const DisplayOrder> numeric_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    const std::size_t n = snap.row_offsets->size();
    // Each row's sort entry (the top half of its key's image above the row number, so the
    // main sort compares and moves plain 8-byte integers) and the bottom half. Both are left
    // uninitialised (every slot is written once by the extraction): zeroing them first
    // would be a single-threaded pass over the whole list.
    BigArray<std::uint32_t> low(n);
    BigArray<std::uint64_t> entries(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        snap.check_cancel();
        std::string scratch;
        snap.for_each_cell(r.begin(), r.end(), col, scratch, [&](std::size_t i, RowSpan, CellText c) {
            double key = numeric_key(c.text, snap.decimal);
            if (key == 0) key = 0.0;  // -0.0 and 0.0 are one key
            const std::uint64_t bits = ordered_bits(key);
            low[i] = static_cast<std::uint32_t>(bits);
            entries[i] = (bits & ~std::uint64_t{0xFFFFFFFF}) | static_cast<std::uint32_t>(i);
        });
    });
    // The top halves order the keys coarsely (the row number below them only breaks ties
    // in some order); the refinement then settles equal top halves by the bottom halves.
    // The entries are distinct (the row numbers differ), so no run of equal entries slows
    // the partition down.
    if (ascending)
        parallel_quicksort(
            entries.data(), n, [](std::uint64_t a, std::uint64_t b) { return a < b; }, snap.cancel);
    else
        parallel_quicksort(
            entries.data(), n, [](std::uint64_t a, std::uint64_t b) { return b < a; }, snap.cancel);
    refine_equal_prefixes(entries.data(), n, low.data(), ascending, snap.cancel);
    snap.check_cancel();
    // The bottom halves are done with: their storage takes the display order.
    BigArray<std::uint32_t> order = std::move(low);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) order[i] = static_cast<std::uint32_t>(entries[i]);
    });
    return std::make_shared<const DisplayOrder>(std::move(order));
}

// ---- text mode ---------------------------------------------------------------------
//
// A most-significant-first radix sort, 8 bytes at a time. Each row's entry holds 8 bytes of
// its text from the current depth (big-endian, zero-padded past the end) and says where
// the text is; the entries are sorted by those bytes. Every run of equal entries whose
// texts go on (the last byte is not padding) then reads the next 8 bytes of each text and
// is sorted again, and so on down. So a text is read once per round in which it still
// ties (in order, a few entries ahead of use), where a comparison sort read two texts at
// random for nearly every comparison once the inline prefix tied (names share long
// prefixes): that, not the sorting, was the cost.
struct TextKey {
    std::uint64_t chunk;  // 8 bytes of the text from the current depth
    std::uint32_t row;
    std::uint32_t at;  // the text's first byte, counted from the start of the row's block (TextSort)
};
static_assert(sizeof(TextKey) == 16);

struct KeyLess {
    bool operator()(const TextKey& a, const TextKey& b) const noexcept {
        return a.chunk != b.chunk ? a.chunk < b.chunk : a.row < b.row;
    }
};

class TextSort {
public:
    TextSort(const TableSnapshot& snap, std::size_t col)
        : snap_(snap), col_(col), data_(snap.mapping->data()), size_(snap.mapping->size()) {}

    std::shared_ptr<const DisplayOrder> run(bool ascending) {
        const std::size_t n = snap_.row_offsets->size();
        BigArray<TextKey> keys(n);  // every slot is written once below
        extract(keys.data(), n);
        parallel_quicksort(keys.data(), n, KeyLess{}, snap_.cancel);
        // A text holding a NUL byte makes the padding ambiguous: ties are then settled on
        // the whole texts (rare: such cells are not text anyone types).
        settle(keys.data(), n, 0, has_nul_.load());
        snap_.check_cancel();
        return order_from(std::move(keys), n, ascending);
    }

private:
    // `at` with this bit: the rest is the text's place in aside_ (a cell of a row that is
    // not valid UTF-8, or one too far from its block's start).
    static constexpr std::uint32_t kAside = 1u << 31;
    // `at` with this bit: the rest points at a quoted field's raw bytes, after its opening
    // quote, which are decoded as they are read (the cell needed unescaping).
    static constexpr std::uint32_t kRaw = 1u << 30;
    static constexpr std::uint32_t kWhere = kRaw - 1;
    // `at` of an empty text (a place would name some other text: the field found there).
    static constexpr std::uint32_t kEmpty = kWhere;
    struct Aside {
        std::uint32_t row;
        bool raw;               // `text` is a quoted field's raw bytes, decoded when read
        std::string_view text;  // in the map, or in an arena
    };
    static constexpr std::size_t kParallel = 1 << 16;  // runs this long are worked on in parallel

    void extract(TextKey* keys, std::size_t n) {
        tbb::enumerable_thread_specific<std::vector<Aside>> aside;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
            snap_.check_cancel();
            std::string scratch;
            TextArena& arena = arenas_.local();
            auto& mine = aside.local();
            bool nul = false;
            std::size_t longest = 0;
            snap_.for_each_cell(r.begin(), r.end(), col_, scratch, [&](std::size_t i, RowSpan, CellText c) {
                TextKey& e = keys[i];
                e.row = static_cast<std::uint32_t>(i);
                const std::string_view t = c.text;
                const std::uint64_t base = snap_.row_offsets->block_base(i);
                auto from_base = [&](std::string_view v) {
                    return static_cast<std::uint64_t>(v.data() - reinterpret_cast<const char*>(data_)) - base;
                };
                // An unescaped cell is read again from its raw bytes, not copied (a column of
                // quoted texts would otherwise be copied whole); only cells of rows that are
                // not valid UTF-8 are kept in an arena.
                const bool raw = !c.in_map && !c.raw.empty();
                const std::uint64_t where = t.empty()  ? kEmpty
                                            : raw      ? from_base(c.raw)
                                            : c.in_map ? from_base(t)
                                                       : kAside;
                if (t.empty()) {
                    e.at = kEmpty;
                } else if (where >= kWhere) {
                    mine.push_back(Aside{e.row, raw, raw ? c.raw : c.in_map ? t : arena.store(t)});
                    e.at = kAside;
                } else {
                    e.at = static_cast<std::uint32_t>(where) | (raw ? kRaw : 0);
                }
                e.chunk = big_endian8(t.data(), t.size());
                nul |= !t.empty() && std::memchr(t.data(), 0, t.size()) != nullptr;
                longest = std::max(longest, t.size());
            });
            if (nul) has_nul_.store(true);
            std::size_t seen = longest_.load();
            while (seen < longest && !longest_.compare_exchange_weak(seen, longest)) {
                // `seen` now holds the longest another task recorded
            }
        });
        for (auto& v : aside) aside_.insert(aside_.end(), v.begin(), v.end());
        // Entries are still in row order here: each aside text's entry learns its place.
        for (std::size_t k = 0; k < aside_.size(); ++k) keys[aside_[k].row].at = kAside | static_cast<std::uint32_t>(k);
    }

    const Aside& aside_of(const TextKey& e) const noexcept { return aside_[e.at & ~kAside]; }

    // 8 bytes from `depth` of a text kept aside.
    static std::uint64_t aside_chunk(const Aside& a, std::uint64_t depth) noexcept {
        if (!a.raw) return a.text.size() > depth ? big_endian8(a.text.data() + depth, a.text.size() - depth) : 0;
        std::uint64_t v = 0, skip = depth;
        int k = 0;
        decode_field(a.text, [&](char c) {
            if (skip > 0) {
                --skip;
                return true;
            }
            v = (v << 8) | static_cast<unsigned char>(c);
            return ++k < 8;
        });
        return k == 0 ? 0 : v << (8 * (8 - k));
    }

    // Where e's row ends: a text read again from the map never reads past it, even when
    // another program rewrote the bytes meanwhile (or the file shrank and they read as
    // zeros), so a changed file costs no more than its rows' lengths.
    std::uint64_t row_end(const TextKey& e) const noexcept {
        return std::min<std::uint64_t>(size_, snap_.span(e.row).end);
    }

    std::uint64_t text_start(const TextKey& e) const noexcept {
        return snap_.row_offsets->block_base(e.row) + (e.at & kWhere);
    }

    // Calls sink(byte) for the text of the quoted field whose raw bytes start at `from`
    // (just after its opening quote), until it returns false: a doubled quote is one
    // quote, a lone one closes the quotes, and the field ends at a delimiter or line end
    // after that (or at the file's end: an unclosed quote runs to it).
    template <class Sink>
    void decode_raw(std::uint64_t from, std::uint64_t end, Sink&& sink) const {
        bool in_quotes = true;
        for (std::uint64_t p = from; p < end; ++p) {
            const unsigned char c = data_[p];
            if (in_quotes) {
                if (c == '"') {
                    if (p + 1 < end && data_[p + 1] == '"') {
                        ++p;
                    } else {
                        in_quotes = false;
                        continue;
                    }
                }
            } else if (c == snap_.delimiter || c == '\r' || c == '\n') {
                return;
            }
            if (!sink(static_cast<char>(c))) return;
        }
    }

    std::uint64_t raw_chunk(std::uint64_t from, std::uint64_t end, std::uint64_t depth) const noexcept {
        std::uint64_t v = 0, skip = depth;
        int k = 0;
        decode_raw(from, end, [&](char c) {
            if (skip > 0) {
                --skip;
                return true;
            }
            v = (v << 8) | static_cast<unsigned char>(c);
            return ++k < 8;
        });
        return k == 0 ? 0 : v << (8 * (8 - k));
    }
    // A text in the file is ended by a quote when a quote opened it (it is then the
    // inside of a quoted field without doubled quotes: others are read as raw bytes).
    bool quoted(std::uint64_t start) const noexcept { return start > 0 && data_[start - 1] == '"'; }

    bool ends_text(unsigned char c, bool quoted) const noexcept {
        return quoted ? c == '"' : (c == snap_.delimiter || c == '\r' || c == '\n');
    }

    // 8 bytes of e's text from `depth`, which the text reaches. The text's end stops the
    // read, and no round reads past the longest text the extraction saw (settle), so a
    // text that another program's writes made longer costs no more than that: its row's
    // end (a random read into the row index) need not be looked up.
    std::uint64_t chunk_at(const TextKey& e, std::uint64_t depth) const noexcept {
        if (e.at == kEmpty) return 0;
        count_read(8);
        if (e.at & kAside) return aside_chunk(aside_of(e), depth);
        if (e.at & kRaw) return raw_chunk(text_start(e), row_end(e), depth);
        const std::uint64_t start = text_start(e);
        const bool in_quotes = quoted(start);
        const std::uint64_t at = start + depth;
        const std::uint64_t stop = std::min<std::uint64_t>(size_, at + 8);
        std::uint64_t v = 0;
        int k = 0;
        for (std::uint64_t p = at; p < stop; ++p, ++k) {
            const unsigned char c = data_[p];
            if (ends_text(c, in_quotes)) break;
            v = (v << 8) | c;
        }
        return k == 0 ? 0 : v << (8 * (8 - k));  // zero padding past the text's end
    }

    // e's whole text (for the rare runs settled by whole comparisons); `buf` holds it when
    // it has to be decoded.
    std::string_view full_text(const TextKey& e, std::string& buf) const {
        const std::string_view t = full_text_uncounted(e, buf);
        count_read(t.size());
        return t;
    }
    std::string_view full_text_uncounted(const TextKey& e, std::string& buf) const {
        if (e.at == kEmpty) return {};
        if (e.at & kAside) {
            const Aside& a = aside_of(e);
            if (!a.raw) return a.text;
            buf.clear();
            decode_field(a.text, [&](char c) {
                buf.push_back(c);
                return true;
            });
            return buf;
        }
        const std::uint64_t at = text_start(e);
        if (e.at & kRaw) {
            buf.clear();
            decode_raw(at, row_end(e), [&](char c) {
                buf.push_back(c);
                return true;
            });
            return buf;
        }
        const bool in_quotes = quoted(at);
        const std::uint64_t end = row_end(e);
        std::uint64_t p = at;
        while (p < end && !ends_text(data_[p], in_quotes)) ++p;
        return std::string_view(reinterpret_cast<const char*>(data_) + at, static_cast<std::size_t>(p - at));
    }

    void refill(TextKey* a, std::size_t n, std::uint64_t depth) const {
        // The text's address needs no memory access beyond the small block table, so it
        // can be asked for well ahead of use.
        constexpr std::size_t kAhead = 16;
        auto fill = [&](std::size_t from, std::size_t to) {
            snap_.check_cancel();
            for (std::size_t i = from; i < to; ++i) {
                if (i + kAhead < to && !(a[i + kAhead].at & kAside) && a[i + kAhead].at != kEmpty) {
                    const unsigned char* t = data_ + text_start(a[i + kAhead]);
                    __builtin_prefetch(t - 1);  // the byte that tells a quoted text
                    __builtin_prefetch(t + depth + 7);
                }
                a[i].chunk = chunk_at(a[i], depth);
            }
        };
        if (n < kParallel) {
            fill(0, n);
        } else {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                              [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
        }
    }

    // Orders entries that tie on their first `depth` bytes, texts all going on past them.
    // The entries come in row order (sorted by their previous bytes, then by row).
    void refine(TextKey* a, std::size_t n, std::uint64_t depth) const {
        refill(a, n, depth);
        if (all_same_chunk(a, n)) {
            // No split here. Texts that share a long beginning would take one round (and
            // one sort) per 8 bytes of it: instead the bytes all of them share are skipped
            // in a few linear passes, and the sort goes on where they first differ.
            if (!goes_on(a[0].chunk, depth)) return;  // equal texts, in row order
            depth = past_shared_bytes(a, n, depth + 8);
            refill(a, n, depth);
            // Still no split: the texts are equal to their ends (or were rewritten under the
            // sort, which then may give any order).
            if (all_same_chunk(a, n)) return;
        }
        if (n < kParallel) std::sort(a, a + n, KeyLess{});
        else parallel_quicksort(a, n, KeyLess{}, snap_.cancel);
        settle(a, n, depth, false);
    }

    static bool all_same_chunk(const TextKey* a, std::size_t n) noexcept {
        for (std::size_t i = 1; i < n; ++i)
            if (a[i].chunk != a[0].chunk) return false;
        return true;
    }

    // Up to `most` bytes of e's text from `depth` (which the text reaches), fewer where it
    // ends; `buf` holds them when they have to be decoded.
    std::string_view bytes_at(const TextKey& e, std::uint64_t depth, std::size_t most, std::string& buf) const {
        std::string_view out;
        if (e.at == kEmpty) return out;
        auto collect = [&](auto&& decode) {
            buf.clear();
            std::uint64_t skip = depth;
            decode([&](char c) {
                if (skip > 0) {
                    --skip;
                    return true;
                }
                buf.push_back(c);
                return buf.size() < most;
            });
            return std::string_view(buf);
        };
        if (e.at & kAside) {
            const Aside& a = aside_of(e);
            if (!a.raw) out = depth < a.text.size() ? a.text.substr(depth, most) : std::string_view();
            else out = collect([&](auto&& sink) { decode_field(a.text, sink); });
        } else if (e.at & kRaw) {
            out = collect([&](auto&& sink) { decode_raw(text_start(e), row_end(e), sink); });
        } else {
            const std::uint64_t start = text_start(e);
            const bool in_quotes = quoted(start);
            const std::uint64_t at = std::min<std::uint64_t>(size_, start + depth);
            const std::uint64_t stop = std::min<std::uint64_t>(size_, at + most);
            std::uint64_t p = at;
            while (p < stop && !ends_text(data_[p], in_quotes)) ++p;
            out = std::string_view(reinterpret_cast<const char*>(data_) + at, static_cast<std::size_t>(p - at));
        }
        count_read(out.size());
        return out;
    }

    // The depth, from `depth` on, up to which all the texts of a[0, n) are the same (they
    // are the same up to `depth`). Windows of doubling width are compared with the first
    // text's, so the passes read about twice the bytes the texts share, and no more than
    // the first window past them; nothing past the longest text is read.
    std::uint64_t past_shared_bytes(const TextKey* a, std::size_t n, std::uint64_t depth) const {
        const std::uint64_t longest = longest_.load(std::memory_order_relaxed);
        std::size_t width = 64;
        std::string first_buf;
        while (depth < longest) {
            snap_.check_cancel();
            const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(width, longest - depth));
            const std::string first(bytes_at(a[0], depth, most, first_buf));
            // How far every text agrees with the first, within the window.
            std::atomic<std::size_t> shared{first.size()};
            auto agree = [&](std::size_t from, std::size_t to) {
                std::string buf;
                for (std::size_t i = from; i < to; ++i) {
                    const std::size_t limit = shared.load(std::memory_order_relaxed);
                    if (limit == 0) return;
                    const std::string_view t = bytes_at(a[i], depth, limit, buf);
                    std::size_t k = 0;
                    while (k < t.size() && t[k] == first[k]) ++k;
                    std::size_t seen = limit;
                    while (k < seen && !shared.compare_exchange_weak(seen, k)) {
                        // `seen` now holds what another task found
                    }
                }
            };
            if (n < kParallel) {
                agree(1, n);
            } else {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(1, n, 1 << 14),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      snap_.check_cancel();
                                      agree(r.begin(), r.end());
                                  });
            }
            depth += shared.load();
            if (shared.load() < most || most < width) return depth;
            width = std::min<std::size_t>(width * 2, std::size_t{1} << 20);
        }
        return depth;
    }

    // Whether texts whose 8 bytes at `depth` are `chunk` may go on past them: not when the
    // chunk ends in padding, nor past the longest text (the texts of a tie are then equal).
    bool goes_on(std::uint64_t chunk, std::uint64_t depth) const noexcept {
        return (chunk & 0xFF) != 0 && depth + 8 < longest_.load(std::memory_order_relaxed);
    }

    // With `a` sorted by the 8 bytes at `depth`: refines every run of equal bytes whose
    // texts go on (or, with `whole`, every run, by whole texts).
    void settle(TextKey* a, std::size_t n, std::uint64_t depth, bool whole) const {
        auto run = [&](std::size_t i, std::size_t j) {
            if (j - i < 2) return;
            if (whole) settle_whole(a + i, j - i);
            else if (goes_on(a[i].chunk, depth)) refine(a + i, j - i, depth + 8);
        };
        if (n < kParallel) {
            for (std::size_t i = 0; i < n;) {
                std::size_t j = i + 1;
                while (j < n && a[j].chunk == a[i].chunk) ++j;
                run(i, j);  // changes only the entries of [i, j)
                i = j;
            }
            return;
        }
        // In parallel: every run is found first (refining one rewrites its bytes, which a
        // task still looking for run boundaries must not see), then each is refined.
        tbb::enumerable_thread_specific<std::vector<std::pair<std::size_t, std::size_t>>> found;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              snap_.check_cancel();
                              auto& mine = found.local();
                              std::size_t i = r.begin();
                              // A run that began before this range belongs to the range that holds its start.
                              while (i < r.end() && i > 0 && a[i].chunk == a[i - 1].chunk) ++i;
                              while (i < r.end()) {
                                  std::size_t j = i + 1;
                                  while (j < n && a[j].chunk == a[i].chunk) ++j;
                                  if (j - i >= 2 && (whole || goes_on(a[i].chunk, depth))) mine.emplace_back(i, j);
                                  i = j;
                              }
                          });
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (auto& v : found) runs.insert(runs.end(), v.begin(), v.end());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 16),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k < r.end(); ++k) {
                                  snap_.check_cancel();
                                  run(runs[k].first, runs[k].second);
                              }
                          });
    }

    void settle_whole(TextKey* a, std::size_t n) const {
        std::string first_buf, buf;
        const std::string_view first = full_text(a[0], first_buf);
        bool same = true;
        for (std::size_t i = 1; same && i < n; ++i) same = full_text(a[i], buf) == first;
        if (same) return;  // equal texts: any order
        auto less = [this](const TextKey& x, const TextKey& y) {
            thread_local std::string bx, by;
            return full_text(x, bx) < full_text(y, by);
        };
        // Whole texts are read from the map at each comparison: only the guarded sort
        // may take a comparator that another program's writes can make inconsistent.
        parallel_quicksort(a, n, less, snap_.cancel);
    }

    // The rows in sorted order (reversed for descending), written over the front of the
    // entries' own block, which then shrinks to them.
    static std::shared_ptr<const DisplayOrder> order_from(BigArray<TextKey> keys, std::size_t n, bool ascending) {
        auto* bytes = reinterpret_cast<unsigned char*>(keys.data());
        for (std::size_t i = 0; i < n; ++i)  // row i lies past where it is written, so in order is safe
            std::memcpy(bytes + 4 * i, bytes + sizeof(TextKey) * i + offsetof(TextKey, row), 4);
        BigArray<std::uint32_t> order = std::move(keys).reuse_as<std::uint32_t>(n);
        if (!ascending) std::reverse(order.begin(), order.end());
        return std::make_shared<const DisplayOrder>(std::move(order));
    }

    const TableSnapshot& snap_;
    std::size_t col_;
    const unsigned char* data_;
    std::uint64_t size_;
    std::atomic<bool> has_nul_{false};
    std::atomic<std::size_t> longest_{0};  // the longest text, in bytes, as extracted
    // Texts that are not bytes of the file as they stand (unescaped cells, cells of rows
    // that are not valid UTF-8, cells far into a long row); copies live in the arenas
    // until the sort ends.
    std::vector<Aside> aside_;
    tbb::enumerable_thread_specific<TextArena> arenas_;
};

// Files read in another encoding: the radix sort reads texts as the file's bytes, which
// only UTF-8 orders the way the decoded texts compare. Each text is decoded once (kept in
// the map where it stands there as it reads), then sorted by comparison.
std::shared_ptr<const DisplayOrder> decoded_text_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    const std::size_t n = snap.rows();
    struct Entry {
        const char* text;
        std::size_t len;
        std::uint32_t row;
    };
    BigArray<Entry> entries(n);
    tbb::enumerable_thread_specific<TextArena> arenas;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        snap.check_cancel();
        std::string scratch;
        TextArena& arena = arenas.local();
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const CellText c = snap.cell(i, col, scratch);
            const std::string_view t = c.in_map ? c.text : arena.store(c.text);
            entries[i] = Entry{t.data(), t.size(), static_cast<std::uint32_t>(i)};
        }
    });
    // Texts left in the map may change under the sort: the guarded sort takes any answers.
    parallel_quicksort(
        entries.data(), n,
        [](const Entry& a, const Entry& b) {
            const int c = std::string_view(a.text, a.len).compare(std::string_view(b.text, b.len));
            return c < 0 || (c == 0 && a.row < b.row);
        },
        snap.cancel);
    BigArray<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[ascending ? i : n - 1 - i] = entries[i].row;
    return std::make_shared<const DisplayOrder>(std::move(order));
}

std::shared_ptr<const DisplayOrder> text_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    if (snap.encoding != Encoding::Utf8) return decoded_text_order(snap, col, ascending);
    return TextSort(snap, col).run(ascending);
}

}  // namespace

void count_text_sort_reads(std::atomic<std::uint64_t>* counter) noexcept { g_read_counter.store(counter); }

bool sort_is_numeric(const TableSnapshot& snap, std::uint64_t col) {
    const std::size_t n = snap.row_offsets->size();
    const std::size_t rows = n < kModeRows ? n : kModeRows;
    std::string scratch;
    bool seen = false;
    for (std::size_t i = 0; i < rows; ++i) {
        CellText c = snap.cell(i, static_cast<std::size_t>(col), scratch);
        if (c.text.empty()) continue;
        if (!parse_number(c.text, snap.decimal)) return false;
        seen = true;
    }
    return seen;
}

std::shared_ptr<const DisplayOrder> sort_order(const TableSnapshot& snap, std::uint64_t col, bool ascending) {
    if (snap.rows() == 0) return std::make_shared<const DisplayOrder>();
    if (col >= snap.column_count) throw std::out_of_range("sort column outside the table");
    if (sort_is_numeric(snap, col)) return numeric_order(snap, static_cast<std::size_t>(col), ascending);
    return text_order(snap, static_cast<std::size_t>(col), ascending);
}

bool install_order(TableHolder& holder, std::uint64_t generation, std::shared_ptr<const DisplayOrder> order,
                   const CancelToken* cancel) {
    // With a filter on, the new order's filtered form goes in with it, built outside the
    // lock from the filter current then; a new filter meanwhile means building it again.
    for (;;) {
        std::shared_ptr<const RowSet> filter;
        {
            std::shared_lock lk(holder.lock);
            const CsvState& s = holder.state;
            // A load since the snapshot means the order describes a table that is gone.
            if (s.generation != generation || !s.loaded() || order->size() != s.row_offsets->size()) return false;
            filter = s.filter;
        }
        std::shared_ptr<const DisplayOrder> filtered = filter ? restrict_order(*order, *filter, cancel) : nullptr;
        check_cancel(cancel);
        {
            std::unique_lock lk(holder.lock);
            CsvState& s = holder.state;
            if (s.generation != generation || !s.loaded() || order->size() != s.row_offsets->size()) return false;
            if (s.filter != filter) continue;
            std::swap(s.display_order, order);
            std::swap(s.filtered_order, filtered);
        }
        // The previous lists (now in `order` and `filtered`) are freed here, outside the lock.
        return true;
    }
}

void sort_column(TableHolder& holder, std::uint64_t col_index, bool ascending, const CancelToken* cancel) {
    std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken) return;
    taken->cancel = cancel;
    const TableSnapshot& snap = *taken;
    if (snap.display_order->empty()) return;  // zero rows accept any column index
    if (col_index >= snap.header_count)
        throw CommandError("Column index " + std::to_string(col_index) + " out of range");
    std::shared_ptr<const DisplayOrder> order = sort_order(snap, col_index, ascending);
    // install_order looks at the request last, just before the order goes in.
    install_order(holder, snap.generation, std::move(order), cancel);
}

void restore_file_order(TableHolder& holder, const CancelToken* cancel) {
    std::uint64_t generation = 0;
    std::size_t rows = 0;
    {
        std::shared_lock lk(holder.lock);
        const CsvState& s = holder.state;
        if (!s.loaded() || s.display_order->is_identity()) return;
        generation = s.generation;
        rows = s.row_offsets->size();
    }
    // File order costs no memory; only a filter's view of it takes one pass.
    install_order(holder, generation, identity_order(rows), cancel);
}

}  // namespace brindlex
