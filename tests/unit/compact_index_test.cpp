// The compact row index against a plain list of offsets, and the block allocator under it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "table/arena.hpp"
#include "table/csv_state.hpp"
#include "table/row_index.hpp"

using namespace brindlex;

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Ascending offsets with the given gaps drawn at random: mostly short rows, `long_per_mille`
// long ones (up to 100 kB, so that some groups of rows span 64 KiB), and (when `huge`) a
// few rows of 4 GiB or more.
std::vector<std::uint64_t> random_offsets(std::mt19937_64& rng, std::size_t n, bool huge,
                                          unsigned long_per_mille = 26) {
    std::vector<std::uint64_t> v;
    std::uint64_t at = 1000 + rng() % 1000;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back(at);
        const unsigned kind = static_cast<unsigned>(rng() % 1000);
        if (huge && kind == 0) at += 4 * kGiB + rng() % (3 * kGiB);  // one row longer than 4 GiB
        else if (huge && kind < 4) at += kGiB + rng() % kGiB;
        else if (kind < 4 + long_per_mille) at += 1 + rng() % 100000;
        else at += 1 + rng() % 200;
    }
    return v;
}

// The offsets cut into runs over several segments the way the indexer may leave them:
// chunks of any length, a chunk's first rows replaced by a few re-scanned ones.
RowIndex index_in_pieces(std::mt19937_64& rng, const std::vector<std::uint64_t>& v) {
    std::vector<RowIndex::Run> runs;
    std::size_t i = 0;
    while (i < v.size()) {
        const std::size_t left = v.size() - i;
        const std::size_t len = std::min<std::size_t>(left, rng() % 3 == 0 ? 1 + rng() % 5 : 1 + rng() % 20000);
        // A segment may hold rows before and after the part the index keeps.
        const std::size_t lead = rng() % 2 ? rng() % 5000 : 0;
        auto seg = std::make_shared<OffsetSegment>();
        std::vector<std::uint64_t> rows;
        const std::uint64_t base = i > 0 ? v[i - 1] : 0;
        for (std::size_t k = 0; k < lead; ++k) rows.push_back(base + k * (v[i] - base) / (lead + 1));
        rows.insert(rows.end(), v.begin() + static_cast<std::ptrdiff_t>(i),
                    v.begin() + static_cast<std::ptrdiff_t>(i + len));
        std::size_t pos = 0;
        while (pos < rows.size()) {  // appended in uneven batches, as the scanner does
            const std::size_t b = std::min<std::size_t>(rows.size() - pos, 1 + rng() % 7000);
            seg->append(rows.data() + pos, b);
            pos += b;
        }
        seg->seal();
        runs.push_back(RowIndex::Run{std::move(seg), lead, lead + len});
        i += len;
    }
    return RowIndex::from_runs(std::move(runs));
}

}  // namespace

TEST(CompactIndex, AnswersLikeAPlainListInEveryLayout) {
    std::mt19937_64 rng(13);
    for (int iter = 0; iter < 24; ++iter) {
        const bool huge = iter % 3 == 0;
        const std::size_t n = iter < 4 ? static_cast<std::size_t>(iter) : 1 + rng() % 60000;
        const std::vector<std::uint64_t> v = random_offsets(rng, n, huge,
                                                            (iter / 2) % 3 == 0   ? 26
                                                            : (iter / 2) % 3 == 1 ? 0
                                                                                  : 1);
        const RowIndex idx = iter % 2 ? RowIndex::from_offsets(v) : index_in_pieces(rng, v);
        ASSERT_EQ(idx.size(), v.size());
        ASSERT_EQ(idx.to_vector(), v) << "iter " << iter;
        const std::uint64_t end = v.empty() ? 7 : v.back() + 1 + rng() % 10;
        for (std::size_t r = 0; r < v.size(); ++r) {
            const RowSpan s = idx.span(r, end);
            ASSERT_EQ(s.start, v[r]);
            ASSERT_EQ(s.end, r + 1 < v.size() ? v[r + 1] : end);
        }
        std::size_t walked = 0;
        idx.for_each_span(0, v.size(), end, [&](std::size_t r, RowSpan s) {
            EXPECT_EQ(r, walked++);
            EXPECT_EQ(s.start, v[r]);
        });
        EXPECT_EQ(walked, v.size());
        // Searches: at, just before and just after offsets, and between them.
        for (int q = 0; q < 2000 && !v.empty(); ++q) {
            const std::size_t r = rng() % v.size();
            const std::uint64_t at = v[r] + (rng() % 3) - 1 + (rng() % 4 == 0 ? rng() % 300 : 0);
            const std::size_t lo = rng() % (r + 1);
            const std::size_t hi = r + 1 + rng() % (v.size() - r);
            const auto want_lb =
                static_cast<std::size_t>(std::lower_bound(v.begin() + static_cast<std::ptrdiff_t>(lo),
                                                          v.begin() + static_cast<std::ptrdiff_t>(hi), at) -
                                         v.begin());
            ASSERT_EQ(idx.lower_bound(at, lo, hi), want_lb);
            if (v[lo] <= at) {
                const auto want =
                    static_cast<std::size_t>(std::upper_bound(v.begin() + static_cast<std::ptrdiff_t>(lo),
                                                              v.begin() + static_cast<std::ptrdiff_t>(hi), at) -
                                             v.begin()) -
                    1;
                ASSERT_EQ(idx.last_at_or_before(at, lo, hi), want);
            }
        }
    }
}

// A row longer than 4 GiB inside one block of 4096 rows, and the block that spans it.
TEST(CompactIndex, RowsLongerThanFourGiB) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = 0; i < 5000; ++i) v.push_back(10 + i * 3);
    v.push_back(v.back() + 5 * kGiB + 1);  // row 4999 is over 5 GiB long
    for (std::uint64_t i = 0; i < 100; ++i) v.push_back(v.back() + 2);
    v.push_back(v.back() + 4 * kGiB);  // exactly 4 GiB
    v.push_back(v.back() + 4 * kGiB - 1);
    const RowIndex idx = RowIndex::from_offsets(v);
    EXPECT_EQ(idx.to_vector(), v);
    const RowSpan s = idx.span(4999, 0);
    EXPECT_EQ(s.end - s.start, 5 * kGiB + 1);
    EXPECT_EQ(idx.last_at_or_before(v[5000] - 1, 4000, v.size()), 4999u);
    EXPECT_EQ(idx.lower_bound(v[4999] + 1, 0, v.size()), 5000u);
}

TEST(CompactIndex, CostsAboutTwoBytesARowAndOrderCostsNothingUntilASort) {
    std::vector<std::uint64_t> v(3'000'000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 17 + i * 40;
    const RowIndex idx = RowIndex::from_offsets(v);
    EXPECT_LE(idx.memory_bytes(), v.size() * 9 / 4 + (std::size_t{4} << 20));
    const DisplayOrder order = DisplayOrder::identity(v.size());
    EXPECT_EQ(order.memory_bytes(), 0u);
    EXPECT_EQ(order[123456], 123456u);
    EXPECT_EQ(order, DisplayOrder::identity(v.size()));
}

// The pieces of a parallel scan write into shared pages: each piece's unused end used to
// round up to whole huge pages of its own, a third of the index on a big file.
TEST(CompactIndex, PiecesOfAScanShareTheirPages) {
    std::string text;
    for (int i = 0; i < 4'800'000; ++i) text += "abcdefg\n";
    IndexOptions opt;
    opt.threads = 2;
    opt.chunk_bytes = text.size() / 8 + 1;
    const IndexResult r = index_rows(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0, 0, ',', opt);
    ASSERT_EQ(r.rows.size(), 4'800'000u);
    EXPECT_EQ(r.rows.offset(4'799'999), text.size() - 8);
    const std::size_t groups = r.rows.size() * sizeof(RowIndex::Group) / RowIndex::kGroupRows;
    EXPECT_LE(r.rows.memory_bytes(), groups + (std::size_t{3} << 20));
}

TEST(BigBlocks, AlignedReusedAndBounded) {
    set_big_cache_limit(std::size_t{64} << 20);
    big_cache_release();
    const auto before = big_memory_counters();
    {
        BigArray<std::uint64_t> a(3'000'000);  // 24 MB: a block of its own
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % kHugePage, 0u);
        EXPECT_EQ(a.capacity_bytes() % kHugePage, 0u);
        a[0] = 1;
        a[a.size() - 1] = 2;
        const void* first = a.data();
        a.reset();
        EXPECT_EQ(big_memory_counters().live_bytes, before.live_bytes);
        EXPECT_GE(big_memory_counters().cached_bytes, std::size_t{24} << 20);
        // The next block of that size or less is the freed one, front first.
        BigArray<std::uint32_t> b(1'000'000);
        EXPECT_EQ(static_cast<const void*>(b.data()), first);
        b.shrink(10);  // keeps one huge page
        EXPECT_EQ(b.capacity_bytes(), kHugePage);
        EXPECT_EQ(b.size(), 10u);
        // A block handed over to a smaller element type keeps only what the new length needs.
        BigArray<std::uint64_t> wide(1'000'000);
        const auto live = big_memory_counters().live_bytes;
        BigArray<std::uint32_t> narrow = std::move(wide).reuse_as<std::uint32_t>(600'000);
        EXPECT_EQ(narrow.size(), 600'000u);
        EXPECT_EQ(narrow.capacity_bytes(), 2 * kHugePage);  // 2.4 MB: two huge pages of the four
        EXPECT_EQ(big_memory_counters().live_bytes, live - 2 * kHugePage);
    }
    // Freed memory over the limit goes back to the system.
    set_big_cache_limit(std::size_t{4} << 20);
    EXPECT_LE(big_memory_counters().cached_bytes, std::size_t{4} << 20);
    {
        BigArray<char> small(100);  // from the heap
        EXPECT_EQ(small.capacity_bytes(), 100u);
    }
    // A request no kept block can serve sends the kept blocks back before fresh memory is
    // mapped: idle kept memory never stands beside new memory.
    set_big_cache_limit(std::size_t{64} << 20);
    big_cache_release();
    { BigArray<char> kept(std::size_t{8} << 20); }
    EXPECT_EQ(big_memory_counters().cached_bytes, std::size_t{8} << 20);
    {
        BigArray<char> bigger(std::size_t{32} << 20);
        EXPECT_EQ(big_memory_counters().cached_bytes, 0u);
    }
    set_big_cache_limit(std::size_t{128} << 20);
}

#ifdef __linux__
// A request bigger than every kept block takes the kept blocks' pages along (moved, not
// copied or faulted afresh) in front of what it needs fresh: their bytes are still there,
// where a fresh block would read as zeros.
TEST(BigBlocks, KeptBlocksTooSmallAloneAreGatheredIntoABiggerOne) {
    set_big_cache_limit(std::size_t{64} << 20);
    big_cache_release();
    const std::size_t four = std::size_t{4} << 20, six = std::size_t{6} << 20;
    {
        BigArray<unsigned char> a(four), spacer(kHugePage), b(six);  // the spacer keeps a and b apart
        std::memset(a.data(), 0xA1, four);
        std::memset(b.data(), 0xB2, six);
    }
    // Kept blocks join where they meet: how many there are depends on where the system put
    // them, but none holds the 16 MB asked for below.
    ASSERT_EQ(big_memory_counters().cached_bytes, four + kHugePage + six);
    BigArray<unsigned char> big(std::size_t{16} << 20);
    EXPECT_EQ(big_memory_counters().cached_bytes, 0u);
    std::size_t a_bytes = 0, b_bytes = 0, zeros = 0;
    for (std::size_t i = 0; i < big.size(); ++i) {
        a_bytes += big[i] == 0xA1;
        b_bytes += big[i] == 0xB2;
        zeros += big[i] == 0;
    }
    EXPECT_EQ(a_bytes, four);
    EXPECT_EQ(b_bytes, six);
    EXPECT_EQ(a_bytes + b_bytes + zeros, big.size());
    big[big.size() - 1] = 1;  // the fresh rest is mapped
    big.reset();
    set_big_cache_limit(std::size_t{128} << 20);
}
#endif
