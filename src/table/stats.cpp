#include "table/stats.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "table/arena.hpp"
#include "table/cell_reader.hpp"
#include "table/cut_text.hpp"
#include "table/number.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brindlex {

namespace {

constexpr std::size_t kSample = 5;
// Distinct values are counted per bucket of the hash's top bits, the buckets in parallel.
constexpr unsigned kBucketBits = 8;
constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint64_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
    std::uint64_t x = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 31);
#endif
}

// A fast multiply-mix hash of short texts (any quality issue only costs speed: equality
// is always decided on the bytes).
std::uint64_t hash_text(std::string_view s) noexcept {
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

// A text seen: its hash and length, and where its bytes are. Texts in the mapped file are
// never copied; texts that had to be unescaped are copied when short and read again from
// their row when long, so no value of any length is kept twice.
struct ValueRef {
    std::uint64_t hash;
    std::uint64_t len;  // the top bit set: `at` is a row to read again, else the bytes
    std::uintptr_t at;
};
constexpr std::uint64_t kReread = std::uint64_t{1} << 63;

// Unescaped texts up to this length are kept as copies.
constexpr std::size_t kCopyMax = std::size_t{1} << 16;

// The text of a reference (read again into `scratch` for a long unescaped one).
struct TextSource {
    const TableSnapshot& snap;
    std::size_t col;
    std::string_view text(const ValueRef& v, std::string& scratch) const {
        if (!(v.len & kReread)) return std::string_view(reinterpret_cast<const char*>(v.at), v.len);
        return snap.cell(static_cast<std::size_t>(v.at), col, scratch).text;
    }
    bool same(const ValueRef& a, const ValueRef& b, std::string& s1, std::string& s2) const {
        return a.hash == b.hash && (a.len & ~kReread) == (b.len & ~kReread) && text(a, s1) == text(b, s2);
    }
};

// An open-addressing set of distinct texts, sized by what it holds (it doubles at half
// full): a column of one repeated value costs one entry, not one per row.
class DistinctSet {
public:
    void insert(const ValueRef& v, const TextSource& src, std::string& s1, std::string& s2) {
        if ((values_.size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(v.hash) & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = slots_[i];
            if (at == 0) {
                values_.push_back(v);
                slots_[i] = static_cast<std::uint32_t>(values_.size());
                return;
            }
            if (src.same(values_[at - 1], v, s1, s2)) return;
        }
    }
    std::size_t size() const noexcept { return values_.size(); }
    // The distinct texts; the set is left empty.
    std::vector<ValueRef> take() {
        std::vector<std::uint32_t>().swap(slots_);
        values_.shrink_to_fit();  // kept until the end: no room left over from doubling
        return std::move(values_);
    }

private:
    void grow() {
        std::vector<std::uint32_t> bigger(std::max<std::size_t>(16, slots_.size() * 2), 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t k = 0; k < values_.size(); ++k) {
            std::size_t i = static_cast<std::size_t>(values_[k].hash) & mask;
            while (bigger[i]) i = (i + 1) & mask;
            bigger[i] = static_cast<std::uint32_t>(k + 1);
        }
        slots_.swap(bigger);
    }
    std::vector<std::uint32_t> slots_;  // index + 1 into values_, 0: free
    std::vector<ValueRef> values_;
};

inline std::size_t bucket_of(std::uint64_t hash) noexcept {
    return static_cast<std::size_t>(hash >> (64 - kBucketBits));
}

// What one contiguous piece of rows contributes, in file order.
struct Piece {
    std::uint64_t nulls = 0;
    std::size_t numbers = 0;  // written to the shared list from the piece's first row on
    std::vector<std::string> sample;
    ValueRef min{}, max{};  // non-empty texts, byte order
    bool has_text = false;
    std::vector<std::vector<ValueRef>> distinct;  // the piece's distinct texts by hash bucket
    TextArena arena;                              // short texts that had to be unescaped
};

// Texts are collected per hash bucket and, every so many, added to each bucket's set one
// bucket at a time, so that each set is small while it is worked on (a set per piece
// would be probed all over for every row).
constexpr std::size_t kPending = std::size_t{1} << 16;

void read_piece(const TableSnapshot& snap, std::size_t col, std::size_t r0, std::size_t r1, double* numbers,
                Piece& out) {
    const TextSource src{snap, col};
    std::string scratch, s1, s2;
    std::vector<DistinctSet> sets(kBuckets);
    std::vector<std::vector<ValueRef>> pending(kBuckets);
    std::size_t pending_count = 0;
    auto flush = [&] {
        for (std::size_t b = 0; b < kBuckets; ++b) {
            for (const ValueRef& v : pending[b]) sets[b].insert(v, src, s1, s2);
            pending[b].clear();
        }
        pending_count = 0;
    };
    for (std::size_t r = r0; r < r1; ++r) {
        if ((r & 1023) == 0) snap.check_cancel();
        const CellText c = snap.cell(r, col, scratch);
        if (c.text.empty()) {
            ++out.nulls;
            continue;
        }
        std::string_view t = c.text;
        ValueRef v{hash_text(t), t.size(), reinterpret_cast<std::uintptr_t>(t.data())};
        if (!c.in_map) {
            if (t.size() <= kCopyMax) {
                t = out.arena.store(t);
                v.at = reinterpret_cast<std::uintptr_t>(t.data());
            } else {
                v.len |= kReread;
                v.at = r;
            }
        }
        if (out.sample.size() < kSample) out.sample.push_back(answered_text(t));
        if (!out.has_text) {
            out.min = out.max = v;
            out.has_text = true;
        } else if (t < src.text(out.min, s1)) {
            out.min = v;
        } else if (src.text(out.max, s1) < t) {
            out.max = v;
        }
        if (auto n = parse_number(t)) numbers[r0 + out.numbers++] = *n;
        pending[bucket_of(v.hash)].push_back(v);
        if (++pending_count == kPending) flush();
    }
    flush();
    out.distinct.resize(kBuckets);
    for (std::size_t b = 0; b < kBuckets; ++b) out.distinct[b] = sets[b].take();
}

// Number of distinct texts in one bucket over all pieces.
std::uint64_t distinct_in_bucket(const std::vector<Piece>& pieces, std::size_t bucket, const TextSource& src) {
    DistinctSet set;
    std::string s1, s2;
    for (const Piece& p : pieces)
        for (const ValueRef& v : p.distinct[bucket]) set.insert(v, src, s1, s2);
    return set.size();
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
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& br) {
                          for (std::size_t i = br.begin(); i < br.end(); ++i)
                              read_piece(snap, col, bounds[i], bounds[i + 1], numbers.data(), pieces[i]);
                      });

    ColumnStats st;
    st.count = n;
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
        if (p.has_text) {
            if (!min_piece || src.text(p.min, s1) < src.text(min_piece->min, s2)) min_piece = &p;
            if (!max_piece || src.text(max_piece->max, s1) < src.text(p.max, s2)) max_piece = &p;
        }
    }
    st.unique_count = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, kBuckets, 1), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& br, std::uint64_t acc) {
            for (std::size_t b = br.begin(); b < br.end(); ++b) {
                snap.check_cancel();
                acc += distinct_in_bucket(pieces, b, src);
            }
            return acc;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    if (st.null_count > 0) ++st.unique_count;  // the empty text is one value
    std::optional<std::string> tmin, tmax;
    if (min_piece) tmin = answered_text(src.text(min_piece->min, s1));
    if (max_piece) tmax = answered_text(src.text(max_piece->max, s1));
    pieces.clear();
    pieces.shrink_to_fit();

    // 5. Type: strictly more than 80% of the non-empty cells read as numbers.
    const std::uint64_t non_empty = n - st.null_count == 0 ? 1 : n - st.null_count;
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
        st = column_stats(*snap, col_index);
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
