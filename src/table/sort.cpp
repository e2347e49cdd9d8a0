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
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "table/cell_reader.hpp"
#include "table/number.hpp"

namespace brindlex {

namespace {

constexpr std::size_t kModeRows = 100;
constexpr std::size_t kGrain = 2048;

// One row's numeric key. 16 bytes, so a sort of ten million rows moves 160 MB.
struct NumEntry {
    double key;
    std::uint32_t row;
};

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

inline RowSpan span_of(const RowOffsets& offsets, std::uint64_t data_end, std::size_t r) noexcept {
    return RowSpan{offsets[r], r + 1 < offsets.size() ? offsets[r + 1] : data_end};
}

// The cell of row r; rows whose bytes vanished (the file shrank under the map) read as
// empty cells, as they do on the page.
inline CellText cell_of(const TableSnapshot& snap, std::size_t r, std::size_t col, std::string& scratch) {
    const RowSpan span = span_of(*snap.row_offsets, snap.file_size_bytes, r);
    CellText c = read_cell(snap.mapping->data(), span, snap.delimiter, col, scratch);
    if (!snap.mapping->intact_through(span.end)) return {};
    return c;
}

inline double numeric_key(std::string_view cell) noexcept {
    auto v = parse_number(cell);
    if (!v || std::isnan(*v)) return -std::numeric_limits<double>::infinity();
    return *v;
}

template <class Entry>
std::shared_ptr<const DisplayOrder> order_of(const Entry* entries, std::size_t n) {
    auto order = std::make_shared<DisplayOrder>(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) (*order)[i] = entries[i].row;
                      });
    return order;
}

std::shared_ptr<const DisplayOrder> numeric_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    const std::size_t n = snap.row_offsets->size();
    // Left uninitialised (every slot is written once by the extraction): zeroing 16 bytes
    // per row first would be a single-threaded pass over the whole list.
    std::unique_ptr<NumEntry[]> entries(new NumEntry[n]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::string scratch;
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            CellText c = cell_of(snap, i, col, scratch);
            entries[i] = NumEntry{numeric_key(c.text), static_cast<std::uint32_t>(i)};
        }
    });
    if (ascending)
        tbb::parallel_sort(entries.get(), entries.get() + n,
                           [](const NumEntry& a, const NumEntry& b) { return a.key < b.key; });
    else
        tbb::parallel_sort(entries.get(), entries.get() + n,
                           [](const NumEntry& a, const NumEntry& b) { return b.key < a.key; });
    return order_of(entries.get(), n);
}

std::shared_ptr<const DisplayOrder> text_order(const TableSnapshot& snap, std::size_t col, bool ascending) {
    const std::size_t n = snap.row_offsets->size();
    std::unique_ptr<TextEntry[]> entries(new TextEntry[n]);  // every slot is written once below
    // Cells that had to be unescaped live here until the sort ends; the rest are views
    // into the mapped file, which the snapshot keeps alive.
    tbb::enumerable_thread_specific<TextArena> arenas;
    LongTexts long_texts;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::string scratch;
        TextArena& arena = arenas.local();
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            CellText c = cell_of(snap, i, col, scratch);
            std::string_view t = c.in_map ? c.text : arena.store(c.text);
            const std::size_t len = t.size();
            if (len >= kLongText) long_texts.add(t.data(), len);
            entries[i] = TextEntry{big_endian8(t.data(), len), len > 8 ? big_endian8(t.data() + 8, len - 8) : 0,
                                   t.data(), len >= kLongText ? kLongText : static_cast<std::uint32_t>(len),
                                   static_cast<std::uint32_t>(i)};
        }
    });
    long_texts.seal();
    const TextLess less{&long_texts};
    if (ascending)
        tbb::parallel_sort(entries.get(), entries.get() + n, less);
    else
        tbb::parallel_sort(entries.get(), entries.get() + n,
                           [less](const TextEntry& a, const TextEntry& b) { return less(b, a); });
    return order_of(entries.get(), n);
}

}  // namespace

bool sort_is_numeric(const TableSnapshot& snap, std::uint64_t col) {
    const std::size_t n = snap.row_offsets->size();
    const std::size_t rows = n < kModeRows ? n : kModeRows;
    std::string scratch;
    bool seen = false;
    for (std::size_t i = 0; i < rows; ++i) {
        CellText c = cell_of(snap, i, static_cast<std::size_t>(col), scratch);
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
    TableSnapshot snap;
    {
        std::shared_lock lk(holder.lock);
        if (!holder.state.loaded()) return;
        snap = take_snapshot(holder.state);
    }
    if (snap.display_order->empty()) return;  // zero rows accept any column index
    if (col_index >= snap.header_count)
        throw CommandError("Column index " + std::to_string(col_index) + " out of range");
    install_order(holder, snap.generation, sort_order(snap, col_index, ascending));
}

}  // namespace brindlex
