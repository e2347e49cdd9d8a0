// The answers of the column-profile commands (value counts, histograms, the profile, the
// column filters), written as JSON text with their keys in the documented order.
#pragma once
#include <cstdint>
#include <string>

#include "table/column_filter.hpp"
#include "table/histogram.hpp"
#include "table/profile.hpp"
#include "table/value_counts.hpp"

namespace brindlex {

std::string value_counts_json(const ValueCounts& v);
std::string histogram_json(const Histogram& h);
std::string profile_json(const TableProfile& p);
std::string view_filters_json(const ViewFilters& f);
// The profile-progress payload: {"rows_done":…,"rows_total":…}.
std::string profile_progress_json(std::uint64_t rows_done, std::uint64_t rows_total);

}  // namespace brindlex
