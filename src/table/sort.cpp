#include "table/sort.hpp"

#include <algorithm>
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
constexpr std::size_t kGrain = 2048;

// One row's text key: the first 16 bytes big-endian (zero-padded) decide most comparisons
// without touching the text itself, which lies in the mapped file or in an arena.
struct TextEntry {
    std::uint64_t p0, p1;
    const char* ptr;
    std::uint32_t len;  // kLongText: the length is in the sort's table of long texts
    std::uint32_t row;
};
constexpr std::uint32_t kLongText = UINT32_MAX;

inline std::uint64_t big_endian8(const char* p, std::size_t n) noexcept {
    unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (n) std::memcpy(b, p, n < 8 ? n : 8);  // an empty cell may have no storage at all
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

// Texts of 4 GiB or more (only possible in files larger than that) keep their length here.
class LongTexts {
public:
    void add(const char* p, std::size_t n) {
        std::lock_guard lk(mu_);
        lengths_.emplace_back(p, n);
    }
    void seal() { std::sort(lengths_.begin(), lengths_.end()); }
    std::size_t length_of(const char* p) const noexcept {
        auto it = std::lower_bound(lengths_.begin(), lengths_.end(), std::pair<const char*, std::size_t>(p, 0));
        return it->second;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<const char*, std::size_t>> lengths_;
};

// Byte-wise unsigned order, shorter first on a common prefix. Equal prefixes with both
// texts within 16 bytes mean the shorter is a prefix of the longer (the padding is zero).
struct TextLess {
    const LongTexts* long_texts;
    std::size_t length(const TextEntry& e) const noexcept {
        return e.len == kLongText ? long_texts->length_of(e.ptr) : e.len;
    }
    bool operator()(const TextEntry& a, const TextEntry& b) const noexcept {
        if (a.p0 != b.p0) return a.p0 < b.p0;
        if (a.p1 != b.p1) return a.p1 < b.p1;
        if (a.len <= 16 && b.len <= 16) return a.len < b.len;
        // The first 16 bytes are equal (both texts are longer than 16, or one is and the
        // other's padding matched), so the rest decides.
        const std::size_t la = length(a), lb = length(b);
        if (la <= 16 || lb <= 16) return la < lb;
        return std::string_view(a.ptr + 16, la - 16) < std::string_view(b.ptr + 16, lb - 16);
    }
};

inline double numeric_key(std::string_view cell) noexcept {
    auto v = parse_number(cell);
    if (!v || std::isnan(*v)) return -std::numeric_limits<double>::infinity();
    return *v;
}

template <class Entry>
std::shared_ptr<const DisplayOrder> order_of(const Entry* entries, std::size_t n) {
    BigArray<std::uint32_t> order(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) order[i] = entries[i].row;
    });
    return std::make_shared<const DisplayOrder>(std::move(order));
}

// An in-place quicksort for the pool. The partition is branchless (every element is
// swapped, the boundary moves by the comparison's result), so a random order costs no
// mispredicted branch per element; this runs several times faster than a branchy partition
// on random keys. Halves above kParallelSplit are sorted as separate tasks; a recursion
// deeper than 2 log2 n (a pathological pivot sequence) finishes with a heap sort, which
// bounds the cost at n log n.
//
// Every loop is bounded by indices alone and elements only ever change places, so the
// result is a permutation whatever the comparator answers. Text keys are compared by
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
template <class T, class Less>
std::size_t partition_branchless(T* a, std::size_t n, Less less) {
    const T pivot = a[0];
    std::size_t lt = 1;
    for (std::size_t i = 1; i < n; ++i) {
        // a[lt..i) are all at or above the pivot, so swapping a[i] into a[lt] keeps that
        // true when a[i] is too, and extends the lower part by one when it is below.
        const T x = a[i];
        const bool below = less(x, pivot);
        a[i] = a[lt];
        a[lt] = x;
        lt += below;
    }
    std::swap(a[0], a[lt - 1]);
    return lt - 1;
}

template <class T, class Less>
void quicksort(T* a, std::size_t n, Less less, int depth) {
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
        const std::size_t p = partition_branchless(a, n, less);
        T* const upper = a + p + 1;
        const std::size_t n_upper = n - p - 1;
        if (p > kParallelSplit && n_upper > kParallelSplit) {
            tbb::parallel_invoke([=] { quicksort(a, p, less, depth); },
                                 [=] { quicksort(upper, n_upper, less, depth); });
            return;
        }
        // The smaller side by recursion, the larger by the loop: the stack stays log n deep.
        if (p < n_upper) {
            quicksort(a, p, less, depth);
            a = upper;
            n = n_upper;
        } else {
            quicksort(upper, n_upper, less, depth);
            n = p;
        }
    }
    insertion_sort(a, n, less);
}

template <class T, class Less>
void parallel_quicksort(T* a, std::size_t n, Less less) {
    int depth = 0;
    for (std::size_t k = n; k > 1; k >>= 1) depth += 2;
    quicksort(a, n, less, depth);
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
void refine_equal_prefixes(std::uint64_t* entries, std::size_t n, const std::uint32_t* low, bool ascending) {
    auto exact = [low, ascending](std::uint64_t a, std::uint64_t b) {
        const std::uint32_t la = low[static_cast<std::uint32_t>(a)], lb = low[static_cast<std::uint32_t>(b)];
        return ascending ? la < lb : lb < la;
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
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
        std::string scratch;
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            CellText c = snap.cell(i, col, scratch);
            double key = numeric_key(c.text);
            if (key == 0) key = 0.0;  // -0.0 and 0.0 are one key
            const std::uint64_t bits = ordered_bits(key);
            low[i] = static_cast<std::uint32_t>(bits);
            entries[i] = (bits & ~std::uint64_t{0xFFFFFFFF}) | static_cast<std::uint32_t>(i);
        }
    });
    // The top halves order the keys coarsely (the row number below them only breaks ties
    // in some order); the refinement then settles equal top halves by the bottom halves.
    // The entries are distinct (the row numbers differ), so no run of equal entries slows
    // the partition down.
    if (ascending) parallel_quicksort(entries.data(), n, [](std::uint64_t a, std::uint64_t b) { return a < b; });
    else parallel_quicksort(entries.data(), n, [](std::uint64_t a, std::uint64_t b) { return b < a; });
    refine_equal_prefixes(entries.data(), n, low.data(), ascending);
    // The bottom halves are done with: their storage takes the display order.
    BigArray<std::uint32_t> order = std::move(low);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) order[i] = static_cast<std::uint32_t>(entries[i]);
    });
    return std::make_shared<const DisplayOrder>(std::move(order));
}

std::shared_ptr<const DisplayOrder> text_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    const std::size_t n = snap.row_offsets->size();
    BigArray<TextEntry> entries(n);  // every slot is written once below
    // Cells that had to be unescaped live here until the sort ends; the rest are views
    // into the mapped file, which the snapshot keeps alive.
    tbb::enumerable_thread_specific<TextArena> arenas;
    LongTexts long_texts;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::string scratch;
        TextArena& arena = arenas.local();
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            CellText c = snap.cell(i, col, scratch);
            std::string_view t = c.in_map ? c.text : arena.store(c.text);
            const std::size_t len = t.size();
            if (len >= kLongText) long_texts.add(t.data(), len);
            entries[i] = TextEntry{big_endian8(t.data(), len), len > 8 ? big_endian8(t.data() + 8, len - 8) : 0,
                                   t.data(), len >= kLongText ? kLongText : static_cast<std::uint32_t>(len),
                                   static_cast<std::uint32_t>(i)};
        }
    });
    long_texts.seal();
    // Keys longer than the prefix are compared in the map, which may change under the
    // sort: the guarded quicksort stays in range whatever the comparator answers.
    const TextLess less{&long_texts};
    if (ascending) parallel_quicksort(entries.data(), n, less);
    else parallel_quicksort(entries.data(), n, [less](const TextEntry& a, const TextEntry& b) { return less(b, a); });
    return order_of(entries.data(), n);
}

}  // namespace

bool sort_is_numeric(const TableSnapshot& snap, std::uint64_t col) {
    const std::size_t n = snap.row_offsets->size();
    const std::size_t rows = n < kModeRows ? n : kModeRows;
    std::string scratch;
    bool seen = false;
    for (std::size_t i = 0; i < rows; ++i) {
        CellText c = snap.cell(i, static_cast<std::size_t>(col), scratch);
        if (c.text.empty()) continue;
        if (!parse_number(c.text)) return false;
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

bool install_order(TableHolder& holder, std::uint64_t generation, std::shared_ptr<const DisplayOrder> order) {
    {
        std::unique_lock lk(holder.lock);
        CsvState& s = holder.state;
        // A load since the snapshot means the order describes a table that is gone.
        if (s.generation != generation || !s.loaded() || order->size() != s.row_offsets->size()) return false;
        std::swap(s.display_order, order);
    }
    // The previous order (now in `order`) is freed here, outside the lock.
    return true;
}

void sort_column(TableHolder& holder, std::uint64_t col_index, bool ascending) {
    const std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken) return;
    const TableSnapshot& snap = *taken;
    if (snap.display_order->empty()) return;  // zero rows accept any column index
    if (col_index >= snap.header_count)
        throw CommandError("Column index " + std::to_string(col_index) + " out of range");
    install_order(holder, snap.generation, sort_order(snap, col_index, ascending));
}

}  // namespace brindlex
