// A profile of every column of the view from one parallel pass over the file: inferred
// type, empties, unreadable rows, distinct values, extremes, the most frequent values and a
// small histogram from a sample. Memory is bounded by one budget shared by all columns.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/cancel.hpp"
#include "table/snapshot.hpp"
#include "table/value_table.hpp"

namespace brindlex {

struct ColumnProfile {
    std::uint64_t col_index = 0;
    std::string name;
    std::string type;  // "integer", "decimal", "date", "text", "empty"
    std::uint64_t empty = 0;
    std::uint64_t non_utf8 = 0;
    std::uint64_t distinct = 0;
    bool distinct_exact = true;
    std::uint64_t distinct_error = 0;
    std::optional<std::string> min, max;
    std::vector<CountedValue> top;
    bool has_histogram = false;
    bool log_scale = false;
    bool integer_bins = false;
    std::vector<double> edges;
    std::vector<std::uint64_t> counts;
    std::uint64_t sample_rows = 0;
};

struct TableProfile {
    std::uint64_t rows = 0;
    bool filtered = false;
    std::vector<ColumnProfile> columns;
};

inline constexpr std::size_t kProfileTop = 5;
inline constexpr std::size_t kProfileBins = 16;
inline constexpr std::size_t kProfileSample = 4096;
inline constexpr std::size_t kProfileTextLimit = 256;

using ProfileProgressFn = std::function<void(std::uint64_t rows_done, std::uint64_t rows_total)>;

// Throws CommandError("No file loaded") and CommandError("Cancelled").
TableProfile get_profile(const TableHolder& holder, const ProfileProgressFn& progress = {},
                         const CancelToken* cancel = nullptr);
TableProfile profile_table(const TableSnapshot& snap, const std::vector<std::string>& headers,
                           const ProfileProgressFn& progress = {});

// A text as the profile answers it: whole up to kProfileTextLimit bytes, else cut at a
// character boundary and marked.
std::string profile_text(std::string_view text);

namespace detail {
// Bytes of value tables all columns of a profile may take together (tests make it tiny).
extern std::int64_t profile_budget;
}  // namespace detail

}  // namespace brindlex
