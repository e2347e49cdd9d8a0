/*
 * Implements RowSet, a bitset over the rows of a table, and restrict_order, which narrows a
 * display order to the rows of a set. RowSet's count is cached and changes only when recount()
 * runs after the bits are written. Its next_in and next_out share one word-skipping search, which
 * inverts the words to look for rows that are not in the set. restrict_order runs in two parallel
 * passes: each block of positions counts its kept rows, a prefix sum turns the counts into
 * offsets, and then each block writes its own part of the output.
 */
#include "table/view.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace brindlex {

// There is always one word more than rows / 64, e.g. 128 rows take 3 words. The fill starts every
// bit clear.
RowSet::RowSet(std::size_t table_rows) : bits_(table_rows / 64 + 1), rows_(table_rows) {
    std::fill(bits_.begin(), bits_.end(), 0);
}

void RowSet::recount() noexcept {
    std::size_t c = 0;
    for (std::uint64_t w : bits_) c += static_cast<std::size_t>(std::popcount(w));
    count_ = c;
}

namespace {
// The first set bit at or after `from` in `words` (inverted with `flip`), below `to`.
std::size_t next_bit(const std::uint64_t* words, std::size_t from, std::size_t to, std::uint64_t flip) noexcept {
    while (from < to) {
        // The XOR with `flip` turns a search for clear bits into one for set bits, and the shift
        // drops the bits below `from`. For example, from = 70 reads word 1 shifted right by 6.
        const std::uint64_t w = (words[from >> 6] ^ flip) >> (from & 63);
        // The bit found can lie past `to` within the same word, so the result is clipped.
        if (w) return std::min(to, from + static_cast<std::size_t>(std::countr_zero(w)));
        // Moves to the start of the next word, e.g. 70 becomes 128.
        from = (from | 63) + 1;
    }
    return to;
}
}  // namespace

std::size_t RowSet::next_in(std::size_t from, std::size_t to) const noexcept {
    // Clipping to rows_ keeps the padding bits of the last word out of the result; without it
    // next_out would report them as rows.
    return next_bit(bits_.data(), from, std::min(to, rows_), 0);
}

std::size_t RowSet::next_out(std::size_t from, std::size_t to) const noexcept {
    return next_bit(bits_.data(), from, std::min(to, rows_), ~std::uint64_t{0});
}

std::shared_ptr<const DisplayOrder> restrict_order(const DisplayOrder& order, const RowSet& set,
                                                   const CancelToken* cancel) {
    const std::size_t n = order.size();
    // Returns at once, spawning no tasks, when nothing can be kept.
    if (set.count() == 0 || n == 0) return std::make_shared<const DisplayOrder>();
    // Each block counts its kept rows first, so that every block knows where its part of
    // the list begins; then the blocks write their parts.
    constexpr std::size_t kBlock = 1 << 16;
    // For example, n = 150000 gives 3 blocks, the last holding 18928 positions.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<std::size_t> starts(blocks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& br) {
        for (std::size_t b = br.begin(); b < br.end(); ++b) {
            if (cancel) cancel->check();
            std::size_t c = 0;
            const std::size_t hi = std::min(n, (b + 1) * kBlock);
            for (std::size_t p = b * kBlock; p < hi; ++p) c += set.contains(order[p]);
            // Stored one place ahead, so the prefix sum below makes starts[b] the offset where
            // block b begins writing.
            starts[b + 1] = c;
        }
    });
    // Runs sequentially between the two parallel passes. starts[blocks] ends as the total number
    // of kept rows.
    for (std::size_t b = 0; b < blocks; ++b) starts[b + 1] += starts[b];
    BigArray<std::uint32_t> out(starts[blocks]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& br) {
        for (std::size_t b = br.begin(); b < br.end(); ++b) {
            if (cancel) cancel->check();
            // Each block writes only [starts[b], starts[b+1]), so the blocks need no locking and
            // the kept rows stay in display order.
            std::uint32_t* w = out.data() + starts[b];
            const std::size_t hi = std::min(n, (b + 1) * kBlock);
            for (std::size_t p = b * kBlock; p < hi; ++p) {
                const std::uint32_t r = order[p];
                if (set.contains(r)) *w++ = r;
            }
        }
    });
    return std::make_shared<const DisplayOrder>(std::move(out));
}

}  // namespace brindlex
