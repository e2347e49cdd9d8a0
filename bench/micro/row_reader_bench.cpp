// The row reader over rows of the benchmark table: plain rows (no quote anywhere) and
// rows with quoted fields (delimiters, doubled quotes and line breaks inside quotes).
// Reported per row and per byte; every page, sort key, search and statistic pays this.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/csv_gen.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"

namespace {

struct RowSet {
    std::string csv;
    std::vector<brindlex::RowSpan> plain, quoted;
};

const RowSet& rows() {
    static const RowSet set = [] {
        RowSet s;
        s.csv = brindlex::bench::generate_csv(100000);
        const auto* data = reinterpret_cast<const unsigned char*>(s.csv.data());
        brindlex::IndexOptions opt;
        opt.threads = 1;
        auto idx = brindlex::index_rows(data, s.csv.size(), 0, s.csv.find('\n') + 1, ',', opt);
        for (std::size_t r = 0; r < idx.rows.size(); ++r) {
            auto span = brindlex::row_span(idx.rows, s.csv.size(), r);
            const std::string_view text(s.csv.data() + span.start, span.end - span.start);
            (text.find('"') == std::string_view::npos ? s.plain : s.quoted).push_back(span);
        }
        return s;
    }();
    return set;
}

void read_rows(benchmark::State& state, const std::vector<brindlex::RowSpan>& spans) {
    const auto* data = reinterpret_cast<const unsigned char*>(rows().csv.data());
    std::uint64_t bytes = 0;
    for (const auto& sp : spans) bytes += sp.end - sp.start;
    brindlex::Record rec;
    for (auto _ : state) {
        for (const auto& sp : spans) {
            brindlex::read_row_into(data, sp, ',', 7, rec);
            benchmark::DoNotOptimize(rec.field(6).data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * spans.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadRowPlain(benchmark::State& state) { read_rows(state, rows().plain); }
void BM_ReadRowQuoted(benchmark::State& state) { read_rows(state, rows().quoted); }
BENCHMARK(BM_ReadRowPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRowQuoted)->Unit(benchmark::kMillisecond);

// The owned-texts form that copies every cell: the cost a caller pays for not reusing a Record.
void BM_ReadRowOwned(benchmark::State& state) {
    const auto* data = reinterpret_cast<const unsigned char*>(rows().csv.data());
    const auto& spans = rows().plain;
    for (auto _ : state) {
        for (const auto& sp : spans) benchmark::DoNotOptimize(brindlex::read_row(data, sp, ',', 7));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * spans.size()));
}
BENCHMARK(BM_ReadRowOwned)->Unit(benchmark::kMillisecond);

}  // namespace
