// The distribution of a column's numbers (or ISO-8601 dates) in bins between its smallest
// and largest value, on a linear or a logarithmic scale, with the bin edges answered as
// the exact doubles the bins and the range filters compare with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/cancel.hpp"
#include "table/snapshot.hpp"

namespace brindlex {

enum class HistogramScale { Auto, Linear, Log };

struct Histogram {
    std::uint64_t col_index = 0;
    std::uint64_t rows = 0;
    bool filtered = false;
    std::string kind = "none";  // "number", "date", "none"
    std::string scale = "linear";
    bool integer_bins = false;
    std::uint64_t empty = 0, non_utf8 = 0, non_numeric = 0, non_finite = 0, counted = 0;
    std::optional<double> min, max;
    std::vector<double> edges;
    std::vector<std::uint64_t> counts;
};

inline constexpr std::uint64_t kHistogramDefaultBins = 40;
inline constexpr std::uint64_t kHistogramMaxBins = 200;

// Bins for values in [lo, hi] (finite, lo <= hi): the edges and how they were laid out.
struct BinLayout {
    std::vector<double> edges;
    bool log = false;
    bool integer_bins = false;
};
BinLayout lay_out_bins(double lo, double hi, std::size_t bins, HistogramScale scale, bool all_whole, bool numbers);
// The bin of v (lo <= v <= hi): edges[i] <= v < edges[i+1], the last bin closed.
std::size_t bin_of(const BinLayout& layout, double v) noexcept;

// Counts the bins of one column of the view. Throws CommandError("No file loaded"),
// CommandError("Column index {} out of range"), CommandError("Cancelled").
Histogram get_histogram(const TableHolder& holder, std::uint64_t col, std::uint64_t bins, HistogramScale scale,
                        const CancelToken* cancel = nullptr);
Histogram histogram(const TableSnapshot& snap, std::size_t col, std::size_t bins, HistogramScale scale);

}  // namespace brindlex
