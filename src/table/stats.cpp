#include "table/stats.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "table/arena.hpp"
#include "table/cell_reader.hpp"
#include "table/cut_text.hpp"
#include "table/number.hpp"
#include "table/short_text.hpp"
#include "table/stats_cache.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brindlex {

namespace detail {
std::size_t stats_copy_budget = std::size_t{64} << 20;
void (*stats_after_read)() = nullptr;
}

namespace {

constexpr std::size_t kSample = 5;
// Distinct values are counted per bucket of the hash's top bits; the readers add to one
// bucket at a time, each bucket under its own lock.
constexpr unsigned kBucketBits = 10;
constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
    std::uint64_t x = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 31);
#endif
}

// A fast multiply-mix hash of texts (any quality issue only costs speed: equality is
// decided on the bytes). A text of up to eight bytes gets a hash that no other text of its
// length has: its bytes as one number, through a mixer that loses nothing. Two such texts
// of one length are then equal exactly when their hashes are, and the sets decide them
// without reading either text (most cells of number and date columns are that short, and
// reading the text a set keeps is a cache miss for nearly every row).
constexpr std::size_t kHashIsText = 8;
std::uint64_t hash_text(std::string_view s) noexcept {
    if (s.size() <= kHashIsText) {
        std::uint64_t k = order_key(s) ^ (s.size() * 0x9E3779B97F4A7C15ull);
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        return k ^ (k >> 33);
    }
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t seed = k0 ^ n;
    while (n > 16) {
        seed = mix(load64(p) ^ k1, load64(p + 8) ^ seed);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else if (n > 0) {
        a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
            (std::uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    return mix(k2 ^ s.size(), mix(a ^ k1, b ^ seed));
}

// A distinct text as the sets keep it, in 16 bytes: its hash, and where its bytes are.
// `at` packs the text's length (top 16 bits) with its address (low 47 bits); a text of
// kLong bytes or more, or one whose address does not fit, is kept as its row instead, and
// read again when compared. A short text is copied once, when first seen, while the
// copies stay within a budget; past it, a text in the file is kept as its place there and
// one that had to be unescaped as its row. Equality is always decided on the bytes.
struct Ref {
    std::uint64_t hash;
    std::uint64_t at;  // 0: an empty slot of a set
};
constexpr unsigned kLenShift = 48;
constexpr std::uint64_t kLong = 0xFFFF;                        // length field: `at` is a row
constexpr std::uint64_t kWindowCopy = std::uint64_t{1} << 47;  // bytes in a reader's window copies
constexpr std::uint64_t kAddrMask = (std::uint64_t{1} << 47) - 1;

inline Ref row_ref(std::uint64_t hash, std::size_t row) noexcept {
    return {hash, (kLong << kLenShift) | (static_cast<std::uint64_t>(row) & kAddrMask)};
}
inline Ref bytes_ref(std::uint64_t hash, std::string_view t, std::size_t row, std::uint64_t flags = 0) noexcept {
    const auto addr = reinterpret_cast<std::uintptr_t>(t.data());
    if (t.size() >= kLong || addr > kAddrMask) return row_ref(hash, row);
    return {hash, (static_cast<std::uint64_t>(t.size()) << kLenShift) | flags | addr};
}

// Texts up to this length are copied while all copies stay within the budget.
constexpr std::size_t kCopyMax = std::size_t{1} << 12;

struct TextSource {
    const TableSnapshot& snap;
    std::size_t col;
    std::string_view text(const Ref& v, std::string& scratch) const {
        const std::uint64_t len = v.at >> kLenShift;
        if (len == kLong) return snap.cell(static_cast<std::size_t>(v.at & kAddrMask), col, scratch).text;
        return std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(v.at & kAddrMask)),
                                static_cast<std::size_t>(len));
    }
    bool same(const Ref& a, const Ref& b, std::string& s1, std::string& s2) const {
        if (a.hash != b.hash) return false;
        const std::uint64_t la = a.at >> kLenShift, lb = b.at >> kLenShift;
        if (la != lb && la != kLong && lb != kLong) return false;
        if (la == lb && la <= kHashIsText) return true;  // the hash is the text
        const std::string_view ta = text(a, s1), tb = text(b, s2);
        return ta.size() == tb.size() && same_bytes(ta.data(), tb.data(), ta.size());
    }
};

// Memory for the sets' tables (and the copies of texts): power-of-two sizes carved from
// the engine's big blocks (cheap to touch, reused from the last command). A freed table is
// kept by size for the next request of that size, or split for a smaller one. Everything
// goes back when the command ends.
class TableHeap {
public:
    TableHeap() = default;
    TableHeap(const TableHeap&) = delete;
    TableHeap& operator=(const TableHeap&) = delete;
    ~TableHeap() {
        for (const Block& b : blocks_) big_free(b.at, b.granted);
    }
    // A table of 2^k bytes, k >= kMinShift.
    void* get(unsigned k) {
        std::lock_guard lk(mu_);
        auto& list = free_[k];
        if (!list.empty()) {
            void* p = list.back();
            list.pop_back();
            return p;
        }
        if (k > kMaxCarved) return take_block(std::size_t{1} << k);
        // A freed larger table is split: the front serves, the halves left over wait in
        // their own sizes (the tables a set outgrew are reused, e.g. for copies of texts).
        for (unsigned j = k + 1; j <= kMaxCarved; ++j) {
            if (free_[j].empty()) continue;
            char* p = static_cast<char*>(free_[j].back());
            free_[j].pop_back();
            for (unsigned h = j; h-- > k;) free_[h].push_back(p + (std::size_t{1} << h));
            return p;
        }
        const std::size_t bytes = std::size_t{1} << k;
        if (left_ < bytes) {
            bump_ = static_cast<char*>(take_block(kCarveBlock));
            left_ = kCarveBlock;
        }
        void* p = bump_;
        bump_ += bytes;
        left_ -= bytes;
        return p;
    }
    void put(void* p, unsigned k) {
        std::lock_guard lk(mu_);
        free_[k].push_back(p);
    }
    static constexpr unsigned kMinShift = 8;

private:
    static constexpr unsigned kMaxCarved = 18;  // tables of up to 256 KiB share blocks
    static constexpr std::size_t kCarveBlock = std::size_t{2} << 20;
    struct Block {
        void* at;
        std::size_t granted;
    };
    void* take_block(std::size_t bytes) {
        std::size_t granted = 0;
        void* p = big_alloc(bytes, &granted);
        try {
            blocks_.push_back({p, granted});
        } catch (...) {
            big_free(p, granted);
            throw;
        }
        return p;
    }
    std::mutex mu_;
    std::vector<Block> blocks_;
    std::vector<void*> free_[64];
    char* bump_ = nullptr;
    std::size_t left_ = 0;
};

// One bucket's distinct texts: an open-addressing table of Refs, grown by doubling at
// three quarters full, so it costs what it holds (a column of one repeated value costs
// one slot, not one per row). Shared by every reader; they take turns by the lock.
struct BucketSet {
    std::mutex mu;
    Ref* slots = nullptr;
    unsigned shift = 0;  // 2^shift slots
    std::size_t size = 0;

    std::size_t capacity() const noexcept { return slots ? std::size_t{1} << shift : 0; }
    // Adds `v` unless an equal text is in; returns whether it was added.
    bool insert(const Ref& v, const TextSource& src, TableHeap& heap, std::string& s1, std::string& s2) {
        if ((size + 1) * 4 > capacity() * 3) grow(heap);
        const std::size_t mask = capacity() - 1;
        for (std::size_t i = static_cast<std::size_t>(v.hash) & mask;; i = (i + 1) & mask) {
            Ref& s = slots[i];
            if (s.at == 0) {
                s = v;
                ++size;
                return true;
            }
            if (src.same(s, v, s1, s2)) return false;
        }
    }
    void prefetch(std::uint64_t hash) const noexcept {
        if (slots) __builtin_prefetch(slots + (static_cast<std::size_t>(hash) & (capacity() - 1)));
    }
    // The slot that holds `v` (after insert returned true), to point it at a copy.
    Ref& slot_of(const Ref& v) noexcept {
        const std::size_t mask = capacity() - 1;
        std::size_t i = static_cast<std::size_t>(v.hash) & mask;
        while (slots[i].at != v.at) i = (i + 1) & mask;
        return slots[i];
    }
    void release(TableHeap& heap) {
        if (slots) heap.put(slots, shift + 4);
        slots = nullptr;
    }

private:
    void grow(TableHeap& heap) {
        const unsigned next = slots ? shift + 1 : TableHeap::kMinShift - 4;
        Ref* bigger = static_cast<Ref*>(heap.get(next + 4));
        const std::size_t n = std::size_t{1} << next;
        std::memset(static_cast<void*>(bigger), 0, n * sizeof(Ref));
        const std::size_t mask = n - 1;
        for (std::size_t k = 0, old = capacity(); k < old; ++k) {
            if (slots[k].at == 0) continue;
            std::size_t i = static_cast<std::size_t>(slots[k].hash) & mask;
            while (bigger[i].at) i = (i + 1) & mask;
            bigger[i] = slots[k];
        }
        if (slots) heap.put(slots, shift + 4);
        slots = bigger;
        shift = next;
    }
};

inline std::size_t bucket_of(std::uint64_t hash) noexcept {
    return static_cast<std::size_t>(hash >> (64 - kBucketBits));
}

// The distinct texts of the whole column, in buckets by the hash's top bits.
struct Distinct {
    explicit Distinct(const TextSource& s) : src(s), buckets(kBuckets) {}
    ~Distinct() {
        for (BucketSet& b : buckets) b.release(heap);
    }
    const TextSource& src;
    TableHeap heap;
    std::vector<BucketSet> buckets;
    std::atomic<std::size_t> copied{0};  // bytes handed out for copies of texts
    std::size_t copy_budget = 0;

    std::uint64_t count() const noexcept {
        std::uint64_t n = 0;
        for (const BucketSet& b : buckets) n += b.size;
        return n;
    }
};

// The smallest or largest text of a piece (byte order), kept by reference: a view into
// the map, a copy of an unescaped text, or the row of a long one (compared with every
// text of the piece, so read again only past this length).
constexpr std::size_t kExtremeCopyMax = std::size_t{1} << 16;
struct Extreme {
    enum Kind { None, View, Copy, Row } kind = None;
    std::string_view view;
    std::string copy;
    std::size_t row = 0;
    bool set() const noexcept { return kind != None; }
    void take(std::string_view t, bool in_map, std::size_t r) {
        if (in_map) {
            kind = View;
            view = t;
        } else if (t.size() <= kExtremeCopyMax) {
            kind = Copy;
            copy.assign(t);
        } else {
            kind = Row;
            row = r;
        }
    }
    std::string_view text(const TextSource& src, std::string& scratch) const {
        if (kind == Row) return src.snap.cell(row, src.col, scratch).text;
        return kind == Copy ? std::string_view(copy) : view;
    }
};

// What one contiguous piece of rows contributes, in file order.
struct Piece {
    std::uint64_t nulls = 0;
    std::size_t numbers = 0;  // written to the shared list from the piece's first row on
    std::vector<std::string> sample;
    Extreme min, max;
};

// Texts are collected in a window and, every so many, sorted by bucket and added to each
// bucket's set one bucket at a time, so that each set is worked on while it is in cache
// (adding every text at once would probe all over the sets for every row).
constexpr std::size_t kWindow = std::size_t{1} << 17;
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;  // copies held by a window

class Window {
public:
    // `rows`: how many texts the reader may add at most (a window needs no more room).
    Window(Distinct& d, std::size_t first_bucket, std::size_t rows)
        : d_(d),
          cap_(std::max<std::size_t>(1, std::min(kWindow, rows))),
          work_(2 * cap_),
          first_(first_bucket % kBuckets) {}
    bool full() const noexcept { return n_ == cap_ || copied_ >= kWindowBytes; }
    // Whether a text in the file was added lately: its later copies need not be added again
    // (what is in the window is in its set by the next flush). A small table by hash, one
    // text a slot, which makes a column of few values cost a probe a row.
    bool seen_lately(std::uint64_t hash, std::string_view t) const noexcept {
        const Ref& r = recent_[static_cast<std::size_t>(hash) & (kRecent - 1)];
        if (r.hash != hash || r.at == 0 || (r.at >> kLenShift) != t.size()) return false;
        if (t.size() <= kHashIsText) return true;  // the hash is the text
        const auto* bytes = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r.at & kAddrMask));
        return same_bytes(bytes, t.data(), t.size());
    }
    void add(const Ref& v) {
        work_[n_++] = v;
        // Only texts in the file kept by their bytes are remembered: those bytes stay put.
        if (!(v.at & kWindowCopy) && (v.at >> kLenShift) != kLong)
            recent_[static_cast<std::size_t>(v.hash) & (kRecent - 1)] = v;
    }
    // A copy of an unescaped text of row r that lives until the next flush. The row is
    // kept just before the text, for when the copy cannot be kept for good.
    std::string_view hold(std::string_view t, std::size_t r) {
        if (held_.empty()) held_ = BigArray<char>(kWindowBytes + kCopyMax + 8);  // only columns that need it
        char* at = held_.data() + copied_;
        const std::uint64_t row = r;
        std::memcpy(at, &row, 8);
        std::memcpy(at + 8, t.data(), t.size());
        copied_ += t.size() + 8;
        return std::string_view(at + 8, t.size());
    }
    bool copies_full() const noexcept { return copies_full_; }
    void flush() {
        if (n_ == 0) return;
        // Counting sort of the window by bucket into the back half.
        std::size_t start[kBuckets + 1] = {};
        for (std::size_t i = 0; i < n_; ++i) ++start[bucket_of(work_[i].hash) + 1];
        for (std::size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
        std::size_t at[kBuckets];
        std::memcpy(at, start, sizeof at);
        Ref* const sorted = work_.data() + cap_;
        for (std::size_t i = 0; i < n_; ++i) sorted[at[bucket_of(work_[i].hash)]++] = work_[i];
        // Buckets another reader holds are left for a second round rather than waited for.
        std::size_t later[kBuckets];
        std::size_t n_later = 0;
        for (std::size_t k = 0; k < kBuckets; ++k) {
            const std::size_t b = (first_ + k) % kBuckets;
            if (start[b] == start[b + 1]) continue;
            std::unique_lock lk(d_.buckets[b].mu, std::try_to_lock);
            if (!lk.owns_lock()) {
                later[n_later++] = b;
                continue;
            }
            add_bucket(b, sorted + start[b], sorted + start[b + 1]);
        }
        for (std::size_t k = 0; k < n_later; ++k) {
            const std::size_t b = later[k];
            std::lock_guard lk(d_.buckets[b].mu);
            add_bucket(b, sorted + start[b], sorted + start[b + 1]);
        }
        n_ = 0;
        copied_ = 0;
    }

private:
    void add_bucket(std::size_t b, const Ref* v, const Ref* end) {
        BucketSet& set = d_.buckets[b];
        // The slot each text goes to is a miss in a large set: asked for a few texts ahead.
        constexpr std::ptrdiff_t kAhead = 8;
        for (; v < end; ++v) {
            if (end - v > kAhead) set.prefetch(v[kAhead].hash);
            if (!set.insert(*v, d_.src, d_.heap, s1_, s2_) || (v->at >> kLenShift) == kLong) continue;
            // A new text. It is copied next to the others: comparing with a copy reads
            // memory in cache, comparing with the file reads a page anywhere in it.
            const bool windowed = v->at & kWindowCopy;
            // A short text in the file is never read again (its hash decides): no copy.
            if (!windowed && (copies_full_ || (v->at >> kLenShift) <= kHashIsText)) continue;
            Ref& slot = set.slot_of(*v);
            const std::string_view t = d_.src.text(slot, s1_);
            if (char* kept = keep(t.size())) {
                std::memcpy(kept, t.data(), t.size());
                slot = bytes_ref(v->hash, std::string_view(kept, t.size()), 0);
            } else if (windowed) {  // its copy goes with the window: read it from its row
                std::uint64_t row;
                std::memcpy(&row, t.data() - 8, 8);
                slot = row_ref(v->hash, static_cast<std::size_t>(row));
            }
        }
    }
    // Room for a kept copy of n (<= kCopyMax) bytes, or null once the budget is spent.
    char* keep(std::size_t n) {
        if (n > keep_left_) {
            if (copies_full_) return nullptr;
            if (d_.copied.fetch_add(kKeepChunk) + kKeepChunk > d_.copy_budget) {
                copies_full_ = true;
                return nullptr;
            }
            keep_at_ = static_cast<char*>(d_.heap.get(kKeepShift));
            keep_left_ = kKeepChunk;
        }
        char* p = keep_at_;
        keep_at_ += n;
        keep_left_ -= n;
        return p;
    }
    static constexpr unsigned kKeepShift = 14;  // small enough to reuse tables a set outgrew
    static constexpr std::size_t kKeepChunk = std::size_t{1} << kKeepShift;
    static_assert(kCopyMax <= kKeepChunk);

    Distinct& d_;
    std::size_t cap_;
    BigArray<Ref> work_;  // the window, then its copy sorted by bucket
    std::size_t n_ = 0;
    std::size_t first_;
    static constexpr std::size_t kRecent = 4096;
    std::vector<Ref> recent_ = std::vector<Ref>(kRecent, Ref{0, 0});
    BigArray<char> held_;  // the window's copies of unescaped texts
    std::size_t copied_ = 0;
    char* keep_at_ = nullptr;
    std::size_t keep_left_ = 0;
    bool copies_full_ = false;
    std::string s1_, s2_;
};

// Order keys of a text's bytes 0-7 and 8-15 (order_key): unequal keys order the texts.
struct Key16 {
    std::uint64_t hi = 0, lo = 0;
    bool operator<(const Key16& o) const noexcept { return hi < o.hi || (hi == o.hi && lo < o.lo); }
    bool operator==(const Key16& o) const noexcept { return hi == o.hi && lo == o.lo; }
};

void read_piece(const TableSnapshot& snap, std::size_t col, std::size_t r0, std::size_t r1, double* numbers,
                Distinct& distinct, std::size_t piece_index, Piece& out) {
    const TextSource& src = distinct.src;
    std::string scratch, s1;
    Window window(distinct, piece_index * 97, r1 - r0);
    // The first 16 bytes of the piece's extremes as keys: most texts are placed by them,
    // without reading the extreme's text (anywhere in the file) again.
    Key16 min_key, max_key;
    std::size_t seen = 0;
    snap.for_each_cell_in_view(r0, r1, col, scratch, [&](std::size_t r, RowSpan, const CellText& c) {
        if ((++seen & 1023) == 0) snap.check_cancel();
        if (c.text.empty()) {
            ++out.nulls;
            return;
        }
        const std::string_view t = c.text;
        if (out.sample.size() < kSample) out.sample.push_back(answered_text(t));
        const Key16 key{order_key(t), t.size() > 8 ? order_key(t.substr(8)) : 0};
        if (!out.min.set()) {
            out.min.take(t, c.in_map, r);
            out.max.take(t, c.in_map, r);
            min_key = max_key = key;
        } else if (key < min_key || (key == min_key && t < out.min.text(src, s1))) {
            out.min.take(t, c.in_map, r);
            min_key = key;
        } else if (max_key < key || (key == max_key && out.max.text(src, s1) < t)) {
            out.max.take(t, c.in_map, r);
            max_key = key;
        }
        if (auto n = parse_number(t, snap.decimal)) numbers[r0 + out.numbers++] = *n;
        const std::uint64_t h = hash_text(t);
        if (window.seen_lately(h, t)) return;
        Ref v;
        if (c.in_map) v = bytes_ref(h, t, r);
        else if (t.size() <= kCopyMax && !window.copies_full()) v = bytes_ref(h, window.hold(t, r), r, kWindowCopy);
        else v = row_ref(h, r);
        window.add(v);
        if (window.full()) window.flush();
    });
    window.flush();
}

// Numbers in ascending order with NaN after everything: a strict weak order.
inline bool nan_last_less(double a, double b) noexcept { return !std::isnan(a) && (std::isnan(b) || a < b); }

}  // namespace

double round4(double v) noexcept { return std::round(v * 10000.0) / 10000.0; }

ColumnStats column_stats(const TableSnapshot& snap, std::uint64_t col_index) {
    const std::size_t n = static_cast<std::size_t>(snap.rows());
    if (col_index >= snap.column_count) throw std::out_of_range("statistics column outside the table");
    const std::size_t col = static_cast<std::size_t>(col_index);
    const TextSource src{snap, col};

    // 1. Read the column in parallel, piece by piece. Each piece writes its numbers into
    // the shared list from its first row on; untouched parts of the list (rows without a
    // number) are never given memory by the system.
    const std::vector<std::size_t> bounds = split_rows(*snap.row_offsets, snap.file_size_bytes, 16u << 20, 256);
    std::vector<Piece> pieces(bounds.size() - 1);
    BigArray<double> numbers(n);  // the engine's blocks: reused from the last command, cheap to touch
    std::optional<Distinct> distinct(std::in_place, src);
    // Copies speed up comparisons; their room grows with the table, so that a small table
    // of long distinct texts does not copy them all.
    distinct->copy_budget = std::min(detail::stats_copy_budget, (std::size_t{8} << 20) + 4 * n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& br) {
                          for (std::size_t i = br.begin(); i < br.end(); ++i)
                              read_piece(snap, col, bounds[i], bounds[i + 1], numbers.data(), *distinct, i, pieces[i]);
                      });
    if (detail::stats_after_read) detail::stats_after_read();

    ColumnStats st;
    st.count = snap.view_rows();
    st.filtered = snap.filter != nullptr;
    st.table_rows = n;
    // 2.-4. Counts, sample, text extremes and the numbers, joined in file order.
    std::size_t m = 0;
    const Piece* min_piece = nullptr;
    const Piece* max_piece = nullptr;
    std::string s1, s2;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        st.null_count += p.nulls;
        for (const auto& s : p.sample)
            if (st.sample_values.size() < kSample) st.sample_values.push_back(s);
        std::memmove(numbers.data() + m, numbers.data() + bounds[i], p.numbers * sizeof(double));
        m += p.numbers;
        if (p.min.set()) {
            if (!min_piece || p.min.text(src, s1) < min_piece->min.text(src, s2)) min_piece = &p;
            if (!max_piece || max_piece->max.text(src, s1) < p.max.text(src, s2)) max_piece = &p;
        }
    }
    st.unique_count = distinct->count();
    if (st.null_count > 0) ++st.unique_count;  // the empty text is one value
    distinct.reset();                          // its tables go back for the numbers' work below to reuse
    std::optional<std::string> tmin, tmax;
    if (min_piece) tmin = answered_text(min_piece->min.text(src, s1));
    if (max_piece) tmax = answered_text(max_piece->max.text(src, s1));
    pieces.clear();
    pieces.shrink_to_fit();

    // 5. Type: strictly more than 80% of the non-empty cells read as numbers.
    const std::uint64_t non_empty = st.count - st.null_count == 0 ? 1 : st.count - st.null_count;
    const bool numeric = static_cast<double>(m) / static_cast<double>(non_empty) > 0.8;
    if (!numeric) {
        st.col_type = "String";
        st.min = std::move(tmin);
        st.max = std::move(tmax);
        return st;
    }

    // 6. Numeric statistics over the values in file order.
    snap.check_cancel();
    st.col_type = "Numeric";
    double* const first = numbers.data();
    double* const last = first + m;
    double sum = -0.0;
    for (const double* v = first; v < last; ++v) sum += *v;
    const double mean = sum / static_cast<double>(m);
    double spread = 0.0;
    for (const double* v = first; v < last; ++v) spread += (*v - mean) * (*v - mean);
    const double std_dev = std::sqrt(spread / static_cast<double>(m));

    // Min, max and median are the ends and the middle of the sorted copy; selection gives
    // the same elements without sorting all of it.
    const double lo = *std::min_element(first, last, nan_last_less);
    const double hi = *std::max_element(first, last, nan_last_less);
    const std::size_t k = m / 2;
    snap.check_cancel();
    std::nth_element(first, first + k, last, nan_last_less);
    double median = first[k];
    if (m % 2 == 0) {
        const double below = *std::max_element(first, first + k, nan_last_less);
        median = (below + median) * 0.5;
    }
    st.min = number_text(lo);
    st.max = number_text(hi);
    if (snap.decimal == ',')  // written with the table's own decimal mark
        for (std::string* t : {&*st.min, &*st.max}) std::replace(t->begin(), t->end(), '.', ',');
    st.mean = round4(mean);
    st.median = round4(median);
    st.std_dev = round4(std_dev);
    return st;
}

ColumnStats get_column_stats(const TableHolder& holder, std::uint64_t col_index, const CancelToken* cancel) {
    ColumnStats st;
    {
        std::optional<TableSnapshot> snap = snapshot_of(holder);
        if (!snap || snap->display_order->empty()) throw CommandError("No file loaded");
        snap->cancel = cancel;
        if (col_index >= snap->header_count)
            throw CommandError("Column index " + std::to_string(col_index) + " out of range");
        // Asked again for a column of the same, unchanged table: the answer kept last time.
        snap->check_cancel();
        const FileStamp stamp = file_stamp(*snap);
        if (auto kept = cached_column_stats(*snap, col_index, stamp)) return std::move(*kept);
        // The texts answered (extremes, samples) and the distinct count read the map more
        // than once, the extremes last of all: bytes the file lost meanwhile read as zeros
        // there, although their rows were whole when first read. When the file lost bytes
        // while the column was read, it is read again: rows lost by then read as empty, as
        // everywhere else. A file that keeps shrinking fails the command instead.
        const MappedFile& m = *snap->mapping;
        for (int attempt = 0;; ++attempt) {
            (void)m.current_length();
            const std::uint64_t intact_before = m.damaged_from();
            st = column_stats(*snap, col_index);
            (void)m.current_length();
            if (m.damaged_from() >= intact_before) break;
            if (attempt == 2) throw CommandError("The file changed on disk while it was read");
        }
        keep_column_stats(*snap, col_index, stamp, st);
    }
#if defined(__GLIBC__)
    // The pieces' lists were spread over the pool threads' heaps, which keep freed memory
    // for reuse; give it back to the system now rather than hold it until the next run.
    malloc_trim(0);
#endif
    return st;
}

std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // e.g. -1.25e+03
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t j = i; j < e_at; ++j)
        if (sci[j] != '.') digits.push_back(sci[j]);
    int exp10 = 0;
    std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    // The digits are d.ddd x 10^exp10: the point goes after exp10 + 1 digits.
    const long point = static_cast<long>(exp10) + 1;
    const long k = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= k) {
        out += digits;
        out.append(static_cast<std::size_t>(point - k), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

}  // namespace brindlex
