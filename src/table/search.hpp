// Cell search: the display positions of every row in which some cell contains the
// query, compared after full Unicode default lower-casing of both.
//
// How it stays fast: a raw-byte scan over the file in row order proposes candidate rows
// and the exact per-cell test decides each one. The scan may propose too much but never
// misses a row (see search.cpp for why each proposal rule is safe); matched rows are then
// turned into display positions through the snapshot's display order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/snapshot.hpp"

namespace brindlex {

// Ascending display positions. Empty query, no table or no rows: empty.
std::vector<std::uint64_t> search_csv(const TableHolder& holder, const std::string& query);

struct SearchOptions {
    // False: every row goes to the exact test (the reference the prefilter is held to).
    bool prefilter = true;
};

// The scan over a snapshot taken by the caller.
std::vector<std::uint64_t> search_snapshot(const TableSnapshot& snap, const std::string& query,
                                           const SearchOptions& options = {});

// The exact per-cell test: true when `lowered_query` (already lower-cased) occurs in the
// lower-cased `cell`. `buffer` is scratch space.
bool cell_contains(std::string_view cell, std::string_view lowered_query, bool query_ascii, std::string& buffer);

}  // namespace brindlex
