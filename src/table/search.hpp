// Cell search: the display positions of every row in which some cell contains the
// query, compared after full Unicode default lower-casing of both.
//
// How it stays fast: a raw-byte scan over the file in row order proposes candidate rows
// and the exact per-cell test decides each one. The scan may propose too much but never
// misses a row (see search.cpp for why each proposal rule is safe); matched rows are then
// turned into display positions through the snapshot's display order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "table/snapshot.hpp"

namespace brindlex {

// The display positions of the matching rows, ascending, kept in the parts the scan
// found them in (no list is copied to join them).
class SearchHits {
public:
    std::size_t size() const noexcept { return total_; }
    bool empty() const noexcept { return total_ == 0; }
    // The largest position (there must be one).
    std::uint64_t back() const noexcept { return parts_.back().at[parts_.back().n - 1]; }
    // Calls fn(position) for every position, ascending.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const Part& part : parts_)
            for (std::size_t i = 0; i < part.n; ++i) fn(static_cast<std::uint64_t>(part.at[i]));
    }
    std::vector<std::uint64_t> to_vector() const;

    // Appends a part whose positions all follow the previous parts'.
    void append_part(std::vector<std::uint32_t> part) {
        if (part.empty()) return;
        auto kept = std::make_shared<const std::vector<std::uint32_t>>(std::move(part));
        const std::uint32_t* at = kept->data();
        const std::size_t n = kept->size();
        append_part(std::move(kept), at, n);
    }
    // The same for the n positions at `at`, which `owner` keeps.
    void append_part(std::shared_ptr<const void> owner, const std::uint32_t* at, std::size_t n) {
        if (n == 0) return;
        if (owners_.empty() || owners_.back() != owner) owners_.push_back(std::move(owner));
        parts_.push_back(Part{at, n});
        total_ += n;
    }

private:
    struct Part {
        const std::uint32_t* at;
        std::size_t n;
    };
    std::vector<Part> parts_;
    std::vector<std::shared_ptr<const void>> owners_;  // the storage the parts lie in
    std::size_t total_ = 0;
};

// Ascending display positions. Empty query, no table or no rows: empty. Once `cancel` is
// requested the scan stops within milliseconds with CommandError("Cancelled").
SearchHits search_csv(const TableHolder& holder, const std::string& query, const CancelToken* cancel = nullptr);

struct SearchOptions {
    // False: every row goes to the exact test (the reference the prefilter is held to).
    bool prefilter = true;
};

// The matching rows of the snapshot's table as row numbers, ascending (whatever the
// display order). Stops on snap.cancel.
SearchHits matching_rows(const TableSnapshot& snap, const std::string& query, const SearchOptions& options = {});

// The scan over a snapshot taken by the caller: display positions. Stops on snap.cancel.
SearchHits search_snapshot(const TableSnapshot& snap, const std::string& query, const SearchOptions& options = {});

// The exact per-cell test: true when `lowered_query` (already lower-cased) occurs in the
// lower-cased `cell`. `buffer` is scratch space.
bool cell_contains(std::string_view cell, std::string_view lowered_query, bool query_ascii, std::string& buffer);

}  // namespace brindlex
