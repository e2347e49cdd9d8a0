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
#include "table/number.hpp"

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

// The non-empty cells of one hash bucket, copied while they are hot in the cache: each
// record is its hash, its length and its bytes. Counting distinct values then reads
// these blobs in order instead of jumping around the mapped file.
struct BucketBlob {
    std::string bytes;
    std::size_t records = 0;

    void add(std::uint64_t hash, std::string_view text) {
        const std::uint64_t len = text.size();
        char head[16];
        std::memcpy(head, &hash, 8);
        std::memcpy(head + 8, &len, 8);
        bytes.append(head, 16);
        bytes.append(text.data(), text.size());
        ++records;
    }
};

// What one contiguous piece of rows contributes, in file order.
struct Piece {
    std::uint64_t nulls = 0;
    std::vector<double> numbers;
    std::vector<std::string> sample;
    std::string_view min, max;  // non-empty texts, byte order
    bool has_text = false;
    std::vector<BucketBlob> buckets;  // non-empty cells by hash bucket
    TextArena arena;                  // cells that had to be unescaped
};

void read_piece(const TableSnapshot& snap, std::size_t col, std::size_t r0, std::size_t r1, Piece& out) {
    out.buckets.resize(kBuckets);
    out.numbers.reserve(r1 - r0);  // untouched room costs no memory; growing would copy and touch it twice
    std::string scratch;
    for (std::size_t r = r0; r < r1; ++r) {
        const CellText c = snap.cell(r, col, scratch);
        if (c.text.empty()) {
            ++out.nulls;
            continue;
        }
        std::string_view t = c.in_map ? c.text : out.arena.store(c.text);
        if (out.sample.size() < kSample) out.sample.emplace_back(t);
        if (!out.has_text) {
            out.min = out.max = t;
            out.has_text = true;
        } else if (t < out.min) {
            out.min = t;
        } else if (out.max < t) {
            out.max = t;
        }
        if (auto v = parse_number(t)) out.numbers.push_back(*v);
        const std::uint64_t h = hash_text(t);
        out.buckets[h >> (64 - kBucketBits)].add(h, t);
    }
}

// Number of distinct texts in one bucket over all pieces: open addressing on the hash,
// equality on the bytes.
std::uint64_t distinct_in_bucket(const std::vector<Piece>& pieces, std::size_t bucket) {
    std::size_t total = 0;
    for (const Piece& p : pieces) total += p.buckets[bucket].records;
    if (total == 0) return 0;
    std::size_t cap = 16;
    while (cap < total * 2) cap <<= 1;
    struct Slot {
        std::uint64_t hash;
        const char* record;  // null: free
    };
    BigArray<Slot> table(cap);  // from the engine's blocks: the last bucket's table, already in place
    std::fill(table.begin(), table.end(), Slot{0, nullptr});
    const std::size_t mask = cap - 1;
    std::uint64_t distinct = 0;
    auto text_of = [](const char* rec) {
        std::uint64_t len;
        std::memcpy(&len, rec + 8, 8);
        return std::string_view(rec + 16, static_cast<std::size_t>(len));
    };
    for (const Piece& p : pieces) {
        const std::string& bytes = p.buckets[bucket].bytes;
        for (std::size_t at = 0; at < bytes.size();) {
            const char* rec = bytes.data() + at;
            std::uint64_t hash;
            std::memcpy(&hash, rec, 8);
            const std::string_view text = text_of(rec);
            at += 16 + text.size();
            std::size_t i = static_cast<std::size_t>(hash) & mask;
            for (;;) {
                Slot& slot = table[i];
                if (!slot.record) {
                    slot = Slot{hash, rec};
                    ++distinct;
                    break;
                }
                if (slot.hash == hash && text_of(slot.record) == text) break;
                i = (i + 1) & mask;
            }
        }
    }
    return distinct;
}

// Numbers in ascending order with NaN after everything: a strict weak order.
inline bool nan_last_less(double a, double b) noexcept { return !std::isnan(a) && (std::isnan(b) || a < b); }

}  // namespace

double round4(double v) noexcept { return std::round(v * 10000.0) / 10000.0; }

ColumnStats column_stats(const TableSnapshot& snap, std::uint64_t col_index) {
    const std::size_t n = static_cast<std::size_t>(snap.rows());
    if (col_index >= snap.column_count) throw std::out_of_range("statistics column outside the table");
    const std::size_t col = static_cast<std::size_t>(col_index);

    // 1. Read the column in parallel, piece by piece.
    const std::vector<std::size_t> bounds = split_rows(*snap.row_offsets, snap.file_size_bytes, 16u << 20, 256);
    std::vector<Piece> pieces(bounds.size() - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& br) {
                          for (std::size_t i = br.begin(); i < br.end(); ++i)
                              read_piece(snap, col, bounds[i], bounds[i + 1], pieces[i]);
                      });

    ColumnStats st;
    st.count = n;
    // 2.-4. Counts, sample, text extremes and the numbers, joined in file order.
    std::size_t m = 0;
    for (const Piece& p : pieces) m += p.numbers.size();
    BigArray<double> numbers(m);
    std::size_t filled = 0;
    std::string_view tmin, tmax;
    bool has_text = false;
    for (const Piece& p : pieces) {
        st.null_count += p.nulls;
        for (const auto& s : p.sample)
            if (st.sample_values.size() < kSample) st.sample_values.push_back(s);
        std::copy(p.numbers.begin(), p.numbers.end(), numbers.begin() + filled);
        filled += p.numbers.size();
        if (p.has_text) {
            if (!has_text || p.min < tmin) tmin = p.min;
            if (!has_text || tmax < p.max) tmax = p.max;
            has_text = true;
        }
    }
    st.unique_count = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, kBuckets, 1), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& br, std::uint64_t acc) {
            for (std::size_t b = br.begin(); b < br.end(); ++b) acc += distinct_in_bucket(pieces, b);
            return acc;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    if (st.null_count > 0) ++st.unique_count;  // the empty text is one value

    // 5. Type: strictly more than 80% of the non-empty cells read as numbers.
    const std::uint64_t non_empty = n - st.null_count == 0 ? 1 : n - st.null_count;
    const bool numeric = static_cast<double>(m) / static_cast<double>(non_empty) > 0.8;
    if (!numeric) {
        st.col_type = "String";
        if (has_text) {
            st.min = std::string(tmin);
            st.max = std::string(tmax);
        }
        return st;
    }

    // 6. Numeric statistics over the values in file order.
    st.col_type = "Numeric";
    double sum = -0.0;
    for (double v : numbers) sum += v;
    const double mean = sum / static_cast<double>(m);
    double spread = 0.0;
    for (double v : numbers) spread += (v - mean) * (v - mean);
    const double std_dev = std::sqrt(spread / static_cast<double>(m));

    // Min, max and median are the ends and the middle of the sorted copy; selection gives
    // the same elements without sorting all of it.
    const double lo = *std::min_element(numbers.begin(), numbers.end(), nan_last_less);
    const double hi = *std::max_element(numbers.begin(), numbers.end(), nan_last_less);
    const std::size_t k = m / 2;
    std::nth_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(k), numbers.end(), nan_last_less);
    double median = numbers[k];
    if (m % 2 == 0) {
        const double below =
            *std::max_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(k), nan_last_less);
        median = (below + median) * 0.5;
    }
    st.min = number_text(lo);
    st.max = number_text(hi);
    st.mean = round4(mean);
    st.median = round4(median);
    st.std_dev = round4(std_dev);
    return st;
}

ColumnStats get_column_stats(const TableHolder& holder, std::uint64_t col_index) {
    const std::optional<TableSnapshot> snap = snapshot_of(holder);
    if (!snap || snap->display_order->empty()) throw CommandError("No file loaded");
    if (col_index >= snap->header_count)
        throw CommandError("Column index " + std::to_string(col_index) + " out of range");
    return column_stats(*snap, col_index);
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
