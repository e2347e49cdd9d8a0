// page_json of one viewer page (80 rows) from a table of a million rows held in
// memory, at the table's start and at scattered positions (cold index entries).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_table.hpp"
#include "bridge/answers.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"

namespace {

// One page is 80 rows from a million-row table, so the scattered benchmark has 1000000 / 80 =
// 12500 page positions to draw from.
constexpr std::uint64_t kRows = 1000000;
constexpr std::uint64_t kPageSize = 80;

// The holder is filled once, on the first call: a static's initialiser runs only once, so the
// lambda behind `ready` generates the table a single time and every benchmark shares it.
brindlex::TableHolder& table() {
    static brindlex::TableHolder holder;
    static const bool ready = [] {
        holder.state = brindlex::bench::generated_table(kRows);
        return true;
    }();
    (void)ready;
    return holder;
}

void BM_GetPageFirst(benchmark::State& state) {
    auto& holder = table();
    for (auto _ : state) benchmark::DoNotOptimize(brindlex::page_json(holder, 0, kPageSize));
    // Items are counted as rows, so the rate reported is rows per second rather than pages.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_GetPageFirst)->Unit(benchmark::kMicrosecond);

void BM_GetPageScattered(benchmark::State& state) {
    auto& holder = table();
    brindlex::bench::Rng rng{2024};
    std::vector<std::uint64_t> pages(4096);
    // Positions are drawn up front, all below 12500, so the timed loop measures only page_json and
    // not the generator.
    for (auto& p : pages) p = rng.below(static_cast<std::uint32_t>(kRows / kPageSize));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(brindlex::page_json(holder, pages[i], kPageSize));
        // Cycling through 4096 drawn positions keeps successive iterations on different parts of
        // the index instead of one warm entry.
        i = (i + 1) % pages.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_GetPageScattered)->Unit(benchmark::kMicrosecond);

}  // namespace
