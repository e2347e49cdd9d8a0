// The indexer against the floor it can be compared with: a plain memchr count of the
// line ends over the same bytes. Both report bytes per second; the ratio is the figure
// to watch, since the machine's own speed cancels out of it.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "e2e/csv_gen.hpp"
#include "table/row_index.hpp"
#include "table/scan_kernel.hpp"
#include "table/utf8_simd.hpp"

namespace {

using brindlex::bench::generate_csv;

// About 30 MB of the benchmark table: larger than the caches, small enough to build fast.
const std::string& mixed_corpus() {
    static const std::string s = generate_csv(300000);
    return s;
}

// Every field quoted, with doubled quotes, delimiters and line breaks inside the quotes:
// the indexer's slow path on every byte.
const std::string& quoted_corpus() {
    static const std::string s = [] {
        brindlex::bench::Rng rng{7};
        std::string out = "\"a\",\"b\",\"c\"\n";
        while (out.size() < (30u << 20)) {
            for (int f = 0; f < 3; ++f) {
                if (f) out.push_back(',');
                out.push_back('"');
                const std::uint32_t words = 2 + rng.below(6);
                for (std::uint32_t w = 0; w < words; ++w) {
                    if (w) out += rng.below(8) == 0 ? ",\n" : " ";
                    out += brindlex::bench::kWords[rng.below(brindlex::bench::kWords.size())];
                    if (rng.below(6) == 0) out += "\"\"x\"\"";
                }
                out.push_back('"');
            }
            out.push_back('\n');
        }
        return out;
    }();
    return s;
}

// About 20 bytes a row (several rows in every 64-byte block): the indexer's work per row,
// not per byte, shows here.
const std::string& narrow_corpus() {
    static const std::string s = [] {
        brindlex::bench::Rng rng{11};
        std::string out = "id,num,tag\n";
        for (std::uint64_t i = 1; out.size() < (30u << 20); ++i) {
            out += std::to_string(i);
            out += ',';
            out += std::to_string(rng.below(1000000));
            out += ',';
            out += brindlex::bench::kWords[rng.below(brindlex::bench::kWords.size())];
            out += '\n';
        }
        return out;
    }();
    return s;
}

std::uint64_t data_start(const std::string& s) { return s.find('\n') + 1; }

void BM_MemchrNewlines(benchmark::State& state) {
    const std::string& s = mixed_corpus();
    for (auto _ : state) {
        const char* p = s.data();
        const char* end = p + s.size();
        std::size_t n = 0;
        while (const void* q = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++n;
            p = static_cast<const char*>(q) + 1;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_MemchrNewlines)->Unit(benchmark::kMillisecond);

void index_bench(benchmark::State& state, const std::string& s, brindlex::ScanKernel kernel = nullptr) {
    brindlex::IndexOptions opt;
    opt.threads = static_cast<unsigned>(state.range(0));
    opt.kernel = kernel;
    const auto* data = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t rows = 0;
    for (auto _ : state) {
        auto r = brindlex::index_rows(data, s.size(), 0, data_start(s), ',', opt);
        rows = r.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_IndexRows(benchmark::State& state) { index_bench(state, mixed_corpus()); }
void BM_IndexRowsAllQuoted(benchmark::State& state) { index_bench(state, quoted_corpus()); }

void thread_args(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1);
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    if (all > 1) b->Arg(all);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_IndexRows)->Apply(thread_args);
BENCHMARK(BM_IndexRowsAllQuoted)->Apply(thread_args);

// Each kernel this processor runs, on one thread: 0 the plain one, then AVX2, AVX2 with its
// UTF-8 check, AVX-512, AVX-512 with its check (the kernels without a check take up the one
// with it after their first stretch that is not all ASCII); over the benchmark table (rows: 0) or narrow rows (1).
void BM_IndexRowsKernel(benchmark::State& state) {
    brindlex::ScanKernel k[brindlex::kMaxScanKernels];
    const int n = brindlex::runnable_scan_kernels(k);
    const auto which = static_cast<int>(state.range(1));
    if (which >= n) {
        state.SkipWithError("this processor does not run that kernel");
        return;
    }
    index_bench(state, state.range(2) ? narrow_corpus() : mixed_corpus(), k[which]);
}
BENCHMARK(BM_IndexRowsKernel)
    ->ArgNames({"threads", "kernel", "rows"})
    ->ArgsProduct({{1}, {0, 1, 2, 3, 4}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The encoding survey's check over the whole benchmark table (most of its 64-byte blocks
// hold a character above 7F).
void BM_Utf8ValidateMixed(benchmark::State& state) {
    const std::string& s = mixed_corpus();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            brindlex::valid_utf8_mixed(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf8ValidateMixed)->Unit(benchmark::kMillisecond);

}  // namespace
