// Sort, search and statistics over a million-row benchmark table held in memory: the
// column reader alone (the key extraction of every sort and the column read of every
// statistic), the whole sort by a numeric and by a text column, the search for a rare and
// for a frequent word (with and without the prefilter), and the statistics of a numeric
// and of a text column. BM_LineCount (one memchr pass over the same bytes) is the
// reference to quote ratios against, since the machine is shared and noisy.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_table.hpp"
#include "table/cell_reader.hpp"
#include "table/number.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

namespace {

constexpr std::uint64_t kRows = 1000000;
constexpr std::size_t kNumericColumn = 1;  // amount
constexpr std::size_t kTextColumn = 3;     // name

const brindlex::TableSnapshot& table() {
    static const brindlex::CsvState state = brindlex::bench::generated_table(kRows);
    static const brindlex::TableSnapshot snap = brindlex::take_snapshot(state);
    return snap;
}

void per_row(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * table().rows()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table().file_size_bytes));
}

void BM_LineCount(benchmark::State& state) {
    const auto& t = table();
    const unsigned char* p = t.mapping->data();
    const unsigned char* end = p + t.mapping->size();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (const unsigned char* q = p; (q = static_cast<const unsigned char*>(std::memchr(q, '\n', end - q)));) {
            ++lines;
            ++q;
        }
        benchmark::DoNotOptimize(lines);
    }
    per_row(state);
}
BENCHMARK(BM_LineCount)->Unit(benchmark::kMillisecond);

// One thread reading one column of every row: the per-row cost of key extraction.
void read_column(benchmark::State& state, std::size_t col, bool parse) {
    const auto& t = table();
    const auto& offsets = *t.row_offsets;
    std::string scratch;
    for (auto _ : state) {
        double sum = 0;
        std::size_t bytes = 0;
        for (std::size_t r = 0; r < offsets.size(); ++r) {
            const brindlex::RowSpan span = offsets.span(r, t.file_size_bytes);
            auto c = brindlex::read_cell(t.mapping->data(), span, t.delimiter, col, scratch);
            if (parse) {
                if (auto v = brindlex::parse_number(c.text)) sum += *v;
            } else {
                bytes += c.text.size();
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    per_row(state);
}
void BM_ReadCellNumeric(benchmark::State& s) { read_column(s, kNumericColumn, true); }
void BM_ReadCellText(benchmark::State& s) { read_column(s, kTextColumn, false); }
BENCHMARK(BM_ReadCellNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCellText)->Unit(benchmark::kMillisecond);

void BM_SortNumeric(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(brindlex::sort_order(table(), kNumericColumn, true));
    per_row(state);
}
void BM_SortText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(brindlex::sort_order(table(), kTextColumn, true));
    per_row(state);
}
BENCHMARK(BM_SortNumeric)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SortText)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void search(benchmark::State& state, const char* query, bool prefilter) {
    std::size_t found = 0;
    for (auto _ : state) found = brindlex::search_snapshot(table(), query, brindlex::SearchOptions{prefilter}).size();
    state.counters["matches"] = static_cast<double>(found);
    per_row(state);
}
void BM_SearchRare(benchmark::State& s) { search(s, "kwyjibo", true); }
void BM_SearchFrequent(benchmark::State& s) { search(s, "quokka", true); }
void BM_SearchRareNoPrefilter(benchmark::State& s) { search(s, "kwyjibo", false); }
void BM_SearchGreek(benchmark::State& s) { search(s, "\xCE\xA0\xCE\x91\xCE\xA0\xCE\x91", true); }  // ΠΑΠΑ
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SearchFrequent)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SearchRareNoPrefilter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SearchGreek)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_StatsNumeric(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(brindlex::column_stats(table(), kNumericColumn));
    per_row(state);
}
void BM_StatsText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(brindlex::column_stats(table(), kTextColumn));
    per_row(state);
}
BENCHMARK(BM_StatsNumeric)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StatsText)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
