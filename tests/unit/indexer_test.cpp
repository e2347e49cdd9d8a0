// The indexer against the reference reader: every chunking, every thread count, the
// same row offsets as one sequential pass.
#include <gtest/gtest.h>

#include <random>

#include "reference_reader.hpp"
#include "table/row_index.hpp"

using namespace brindlex;

namespace {

// Runs the reference reader over the whole input and returns the start offset of every record
// after the header, which is what the indexer should produce; `first` is set, through the
// reference, to where the first data row begins.
std::vector<std::uint64_t> expected_rows(const std::string& s, char delim, std::uint64_t& first) {
    // A UTF-8 byte order mark (EF BB BF) at offset 0 moves the reader's starting offset to 3, so
    // the header begins after the mark.
    std::uint64_t base = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    auto recs = brindlex::testing::reference_read(s, delim, base);
    std::vector<std::uint64_t> rows;
    if (recs.empty()) {
        // With no records at all, the first data row is placed at the end of the input and no rows
        // are returned.
        first = s.size();
        return rows;
    }
    // With only a header record, `first` is the input's end.
    first = recs.size() > 1 ? recs[1].start : s.size();
    // The header's end is where the reader would begin the next record.
    for (std::size_t i = 1; i < recs.size(); ++i) rows.push_back(recs[i].start);
    return rows;
}

// Runs the indexer with the given thread count, chunk size and kernel and flattens its rows into a
// plain vector for comparison; the BOM rule matches the one in expected_rows.
std::vector<std::uint64_t> index(const std::string& s, char delim, std::uint64_t first, unsigned threads,
                                 std::uint64_t chunk, ScanKernel kernel = nullptr) {
    IndexOptions opt;
    opt.kernel = kernel;
    opt.threads = threads;
    opt.chunk_bytes = chunk;
    std::uint64_t base = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    return index_rows(reinterpret_cast<const unsigned char*>(s.data()), s.size(), base, first,
                      static_cast<unsigned char>(delim), opt)
        .rows.to_vector();
}

std::vector<ScanKernel> kernels() {
    // runnable_scan_kernels fills the array and returns how many entries are usable; only those
    // entries are copied out.
    ScanKernel k[kMaxScanKernels];
    return std::vector<ScanKernel>(k, k + runnable_scan_kernels(k));
}

std::string random_csv(std::mt19937& rng, int pieces) {
    // Pieces mix delimiters, lone and doubled quotes, CR, LF, CRLF, tabs, a valid two-byte UTF-8
    // letter and an invalid FF byte, so random joins produce unbalanced quotes and every line-end
    // form.
    static const std::vector<std::string> alphabet = {
        "a",  "bc",   "1",    ",",  ",",        ",",    "\"", "\"",       "\"\"", "\",\"", "\r",     "\n",
        "\n", "\r\n", "\n\n", "\t", "\xC3\xA9", "\xFF", " ",  "\"x\ny\"", ",\"",  "\",",   "\"\"\"",
    };
    // On average one input in seven starts with the byte order mark.
    std::string s = (rng() % 7 == 0) ? "\xEF\xBB\xBF" : "";
    for (int i = 0; i < pieces; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

}  // namespace

TEST(Indexer, MatchesReferenceForEveryChunking) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string s = random_csv(rng, 1 + static_cast<int>(rng() % 60));
        // Every fourth iteration uses a tab as delimiter, which makes the commas in the pieces
        // plain text.
        const char delim = iter % 4 == 0 ? '\t' : ',';
        std::uint64_t base = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
        auto recs = brindlex::testing::reference_read(s, delim, base);
        if (recs.size() < 2) continue;  // no data rows: nothing to index
        // The reference starts the first data row where the header's record ended.
        const std::uint64_t first = recs[1].start;
        std::vector<std::uint64_t> expected;
        for (std::size_t i = 1; i < recs.size(); ++i) expected.push_back(recs[i].start);
        // Every runnable kernel, chunk sizes {1, 2, 3, 5, 7, 64, 0} and 1, 2 or 4 threads must
        // each give exactly the reference offsets; on failure the input, chunk and thread count
        // are printed.
        for (ScanKernel kernel : kernels())
            for (std::uint64_t chunk : {1ull, 2ull, 3ull, 5ull, 7ull, 64ull, 0ull})
                for (unsigned threads : {1u, 2u, 4u})
                    ASSERT_EQ(index(s, delim, first, threads, chunk, kernel), expected)
                        << ::testing::PrintToString(s) << " chunk=" << chunk << " threads=" << threads;
    }
}

TEST(Indexer, LargeGeneratedFileParallelEqualsSequential) {
    std::mt19937 rng(7);
    std::string s = "h1,h2,h3\n";
    for (int r = 0; r < 200000; ++r) {
        switch (rng() % 10) {
            case 0: s += "\"multi\nline, \"\"quoted\"\"\",2,3\n"; break;
            case 1: s += "a,\"b\",c\r\n"; break;
            case 2: s += "\n"; break;
            default: s += std::to_string(rng()) + ",x,y\n";
        }
    }
    // "h1,h2,h3\n" is 9 bytes, so the first data row starts at offset 9.
    std::uint64_t first = s.find('\n') + 1;
    // One thread with chunk 0 is the baseline; the runs below use chunk sizes that can end inside
    // multi-line quoted fields and CRLF pairs.
    auto seq = index(s, ',', first, 1, 0);
    EXPECT_EQ(index(s, ',', first, 2, 4096), seq);
    EXPECT_EQ(index(s, ',', first, 4, 777), seq);
    EXPECT_EQ(seq, expected_rows(s, ',', first));
}

TEST(Indexer, UnclosedQuoteAtStartIsOneRow) {
    std::string s = "h\n\"" + std::string(1 << 20, 'x') + "\n,,\n";
    // The header "h\n" ends at offset 2; the quote opened there never closes, so the megabyte of
    // x's and the trailing "\n,,\n" all belong to the one row at offset 2.
    auto rows = index(s, ',', 2, 2, 1000);
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{2}));
}

TEST(Indexer, StopsEarlyOverTheRowLimit) {
    std::string s = "h\n1\n2\n3\n";
    IndexOptions opt;
    // The input has three data rows: a limit of 2 must report over_limit, and a limit of 3 must
    // not, returning all three offsets.
    opt.max_rows = 2;
    auto r = index_rows(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0, 2, ',', opt);
    EXPECT_TRUE(r.over_limit);
    opt.max_rows = 3;
    r = index_rows(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0, 2, ',', opt);
    EXPECT_FALSE(r.over_limit);
    EXPECT_EQ(r.rows.size(), 3u);
}

// Well-formed fields, mostly: long runs of whole blocks whose quotes all open at a field's
// start (the kernels' fast path), with a rare literal quote inside a field.
std::string plain_csv(std::mt19937& rng, int pieces) {
    static const std::vector<std::string> alphabet = {
        "abc", "1.5", "\xC3\xA9t\xC3\xA9", ",", ",", ",", "\n", "\n", "\r\n", "\n\n", "\"q,\"", "\"a\"\"b\"",
        "\"x\ny\"", "\"\"", "\"\"\"\"", "\"\"\"\"\"\"", "\"\r\n\"", "\r", "long field with words",
    };
    std::string s;
    // About one piece in 400 is x"y, a quote in the middle of a field rather than at its start.
    for (int i = 0; i < pieces; ++i) s += rng() % 400 == 0 ? "x\"y" : alphabet[rng() % alphabet.size()];
    return s;
}

// Each kernel against the plain scanner, resumed at arbitrary stops and from arbitrary
// (also wrong) starting states: short calls, and long ones that leave room for whole runs
// of blocks.
TEST(Indexer, KernelsMatchThePlainScanner) {
    std::mt19937 rng(2024);
    for (int iter = 0; iter < 3000; ++iter) {
        const bool plain = iter % 3 != 0;
        const bool long_calls = iter % 2 == 0;
        std::string s = plain ? plain_csv(rng, 50 + static_cast<int>(rng() % 1500))
                              : random_csv(rng, 20 + static_cast<int>(rng() % 200));
        const auto* d = reinterpret_cast<const unsigned char*>(s.data());
        const RowScanner scanner(d, s.size(), 0, ',');
        // The starting state takes a random mode from the three values and both offsets anywhere
        // from 0 to the input's size, so kernels are also checked from states that do not match
        // the text.
        const ScanState start{static_cast<ScanState::Mode>(rng() % 3), rng() % (s.size() + 1), rng() % (s.size() + 1)};
        ScanState ref_state = start;
        std::vector<std::uint64_t> ref;
        // The reference scanner runs once, straight to the end, giving the expected offsets and
        // final state.
        scanner.run_reference(ref_state, s.size(), ref);
        for (ScanKernel kernel : kernels()) {
            ScanState st = start;
            std::vector<std::uint64_t> got;
            while (st.pos < s.size()) {
                // Each stop lies at least one byte past the current position, so every call has
                // room to advance and the loop reaches the end.
                const std::uint64_t stop = st.pos + 1 + rng() % (long_calls ? 3000 : 100);
                scanner.run_with(kernel, st, stop, got, long_calls ? 64 + rng() % 200 : 1 + rng() % 5);
            }
            ASSERT_EQ(got, ref) << ::testing::PrintToString(s);
            // Besides the offsets, the state left after the last resumed call must equal the
            // reference's final state.
            ASSERT_TRUE(same_state(st, ref_state));
        }
    }
}
