// Load dialects: explicit delimiters and encodings, what a load suggests, header failures
// that name the encoding to try, and every reader (page, cell, search, sort, statistics)
// decoding a table the same way.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>

#include "table/dialect.hpp"
#include "table/loader.hpp"
#include "table/page.hpp"
#include "table/row_index.hpp"
#include "table/search.hpp"
#include "table/snapshot.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "table/utf16_index.hpp"
#include "table/utf8.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::load_into;
using brindlex::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;
using Headers = std::vector<std::string>;

namespace {

// UTF-8 text as UTF-16 code units in either byte order (the tests write only well-formed text).
std::string utf16(std::string_view utf8, bool big_endian, bool bom = false) {
    std::u32string cps;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        cps.push_back(cp);
        i += len;
    }
    std::string out;
    auto unit = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) unit(0xFEFF);
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
    return out;
}

LoadOptions with(unsigned char delimiter, std::optional<Encoding> encoding = std::nullopt) {
    LoadOptions o;
    o.delimiter = delimiter;
    o.encoding = encoding;
    return o;
}

std::string failure_of(const std::string& path, const LoadOptions& opt = {}) {
    try {
        build_table(path, nullptr, opt);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

// Every cell the snapshot's column reader gives, next to the page's rows.
Rows cells_of(const TableHolder& h) {
    const TableSnapshot snap = *snapshot_of(h);
    Rows out;
    std::string scratch;
    for (std::size_t r = 0; r < snap.rows(); ++r) {
        auto& row = out.emplace_back();
        for (std::size_t c = 0; c < snap.column_count; ++c) row.emplace_back(snap.cell(r, c, scratch).text);
    }
    return out;
}

constexpr unsigned char kNone = 0;
const std::optional<Encoding> kNoEncoding;

}  // namespace

// One fixture per row: what the file holds, how it is opened, and what the table reads and
// suggests. Every fixture's cells read the same through the page and the column reader.
TEST(Dialect, FixturesReadAndSuggest) {
    const std::string w1252 = "Nom;Prix;Note\nCaf\xE9;5 \x80;\x93ok\x94\n\xC9t\xE9;\"1;2\";na\xEFve\n";
    const std::string tricky = "id,text\n1,\"x \xE2\x88\x8A y\"\n2,\"a,\"\"b\"\"\nc\"\n3,\xF0\x9F\x98\x80\n";
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        LoadOptions options;
        Headers headers;
        Rows rows;  // empty: not checked
        unsigned char suggested_delimiter;
        std::optional<Encoding> suggested_encoding;
    };
    const Case cases[] = {
        {"semicolon, default", "s.csv", "name;city\nAnn;Paris\nBob;x, y\n", {}, {"name;city"}, {}, ';', kNoEncoding},
        {"semicolon, chosen",
         "s.csv",
         "name;city\nAnn;Paris\nBob;\"x; y\"\n",
         with(';'),
         {"name", "city"},
         {{"Ann", "Paris"}, {"Bob", "x; y"}},
         kNone,
         kNoEncoding},
        {"pipe under .txt", "p.txt", "a|b|c\n1|2|3\n", {}, {"a|b|c"}, {}, '|', kNoEncoding},
        {"pipe, chosen", "p.txt", "a|b|c\n1|2|3\n", with('|'), {"a", "b", "c"}, {{"1", "2", "3"}}, kNone, kNoEncoding},
        {"tab under .csv", "t.csv", "a\tb\n1\t2\n", {}, {"a\tb"}, {}, '\t', kNoEncoding},
        {"tab under .txt, chosen", "t.txt", "a\tb\n1\t2\n", with('\t'), {"a", "b"}, {{"1", "2"}}, kNone, kNoEncoding},
        {"comma under .tsv", "c.tsv", "a,b,c\n1,2,3\n", {}, {"a,b,c"}, {}, ',', kNoEncoding},
        {"comma with quoted semicolons",
         "q.csv",
         "a,b\n\"x;y;z\",1\n\"p;q;r\",2\n",
         {},
         {"a", "b"},
         {{"x;y;z", "1"}, {"p;q;r", "2"}},
         kNone,
         kNoEncoding},
        {"one column, no other delimiter", "one.csv", "name\nAnn\nBob\n", {}, {"name"}, {}, kNone, kNoEncoding},
        {"ragged semicolons are no evidence", "r.csv", "a;b\n1;2;3\n4\n", {}, {"a;b"}, {}, kNone, kNoEncoding},
        {"windows-1252, default", "w.csv", w1252, {}, {"Nom;Prix;Note"}, {}, ';', Encoding::Windows1252},
        {"windows-1252, chosen",
         "w.csv",
         w1252,
         with(';', Encoding::Windows1252),
         {"Nom", "Prix", "Note"},
         {{"Café", "5 €", "\xE2\x80\x9Cok\xE2\x80\x9D"}, {"Été", "1;2", "naïve"}},
         kNone,
         kNoEncoding},
        {"latin-1, chosen",
         "l.csv",
         "name,city\nJos\xE9,M\xFCnchen\n\x80,\xFF\n",
         with(kNone, Encoding::Latin1),
         {"name", "city"},
         {{"José", "München"}, {"\xC2\x80", "ÿ"}},
         kNone,
         kNoEncoding},
        {"latin-1 header",
         "lh.csv",
         "Gr\xF6\xDF"
         "e,b\n1,2\n",
         with(kNone, Encoding::Latin1),
         {"Größe", "b"},
         {{"1", "2"}},
         kNone,
         kNoEncoding},
        {"bytes unassigned in windows-1252 suggest latin-1",
         "u.csv",
         "a,b\n\x81x,y\n",
         {},
         {"a", "b"},
         {{"", ""}},
         kNone,
         Encoding::Latin1},
        {"valid UTF-8 read as windows-1252 suggests UTF-8",
         "u8.csv",
         "a,b\nCaf\xC3\xA9,1\n",
         with(kNone, Encoding::Windows1252),
         {"a", "b"},
         {{"CafÃ©", "1"}},
         kNone,
         Encoding::Utf8},
        {"valid UTF-8 suggests nothing",
         "ok.csv",
         "a,b\nCaf\xC3\xA9,\xE6\x9D\xB1\n",
         {},
         {"a", "b"},
         {{"Café", "東"}},
         kNone,
         kNoEncoding},
        {"utf-16le with BOM",
         "le.csv",
         utf16(tricky, false, true),
         with(kNone, Encoding::Utf16LE),
         {"id", "text"},
         {{"1", "x ∊ y"}, {"2", "a,\"b\"\nc"}, {"3", "😀"}},
         kNone,
         kNoEncoding},
        {"utf-16be with BOM",
         "be.csv",
         utf16(tricky, true, true),
         with(kNone, Encoding::Utf16BE),
         {"id", "text"},
         {{"1", "x ∊ y"}, {"2", "a,\"b\"\nc"}, {"3", "😀"}},
         kNone,
         kNoEncoding},
        {"utf-16le without BOM",
         "le2.csv",
         utf16("a;b\r\n1;\xC3\xA9\r\n", false),
         with(';', Encoding::Utf16LE),
         {"a", "b"},
         {{"1", "é"}},
         kNone,
         kNoEncoding},
        {"utf-16be without BOM",
         "be2.txt",
         utf16("a\tb\n1\t\xC3\xA9\n", true),
         with('\t', Encoding::Utf16BE),
         {"a", "b"},
         {{"1", "é"}},
         kNone,
         kNoEncoding},
        {"utf-16le without BOM, read as UTF-8",
         "le3.csv",
         utf16("abc,def\n1,2\n3,4\n", false),
         {},
         {},
         {},
         kNone,
         Encoding::Utf16LE},
        {"utf-16be BOM read as utf-16le",
         "swap.csv",
         utf16("a,b\n1,2\n", true, true),
         with(kNone, Encoding::Utf16LE),
         {},
         {},
         kNone,
         Encoding::Utf16BE},
        {"utf-16 row with an unpaired surrogate reads empty",
         "sur.csv",
         utf16("a,b\n1,2\n", false) + std::string("x\0,\0\x00\xD8\n\0", 8) + utf16("3,4\n", false) + "\x01",
         with(kNone, Encoding::Utf16LE),
         {"a", "b"},
         {{"1", "2"}, {"", ""}, {"3", "4"}},
         kNone,
         kNoEncoding},
        // A spreadsheet's "Unicode Text": UTF-16LE, tab-separated, named .txt. The delimiter is
        // judged on the text decoded as the suggested encoding, so one reopen sets both: read
        // as bytes, U+090A (0A 09) would add a line end and a tab.
        {"unicode text without its mark, read as UTF-8",
         "export0.txt",
         utf16("Name\tPrice\r\n\xE0\xA4\x8A\t1\r\nTea\t2\r\n", false),
         {},
         {},
         {},
         '\t',
         Encoding::Utf16LE},
        {"unicode text without its mark, default",
         "export2.txt",
         utf16("Name\tPrice\r\nTea\t1\r\nCoffee\t2\r\n", false),
         {},
         {},
         {},
         '\t',
         Encoding::Utf16LE},
        {"unicode text, both chosen",
         "export.txt",
         utf16("Name\tPrice\r\nCaf\xC3\xA9\t3,50\r\nTea\t\"1\t2\"\r\n", false, true),
         with('\t', Encoding::Utf16LE),
         {"Name", "Price"},
         {{"Café", "3,50"}, {"Tea", "1\t2"}},
         kNone,
         kNoEncoding},
        {"windows-1252 file with a UTF-16 BOM",
         "bom.csv",
         utf16("a,b\n1,2\n", false, true),
         with(kNone, Encoding::Windows1252),
         {},
         {},
         kNone,
         Encoding::Utf16LE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TableHolder h;
        const CsvMeta meta = install_table(h, build_table(dir.write(c.file, c.bytes), nullptr, c.options));
        if (!c.headers.empty()) {
            EXPECT_EQ(meta.headers, c.headers);
        }
        if (!c.rows.empty()) {
            EXPECT_EQ(get_page(h, 0, 80), c.rows);
        }
        EXPECT_EQ(cells_of(h), get_page(h, 0, 80));
        EXPECT_EQ(meta.report.suggested_delimiter, c.suggested_delimiter);
        EXPECT_EQ(meta.report.suggested_encoding, c.suggested_encoding);
        EXPECT_EQ(meta.report.delimiter_given, c.options.delimiter != 0);
        EXPECT_EQ(meta.report.encoding_given, c.options.encoding.has_value());
        EXPECT_EQ(meta.dialect.encoding, c.options.encoding.value_or(Encoding::Utf8));
    }
}

TEST(Dialect, HeaderFailuresNameTheEncodingToTry) {
    struct Case {
        const char* name;
        std::string bytes;
        LoadOptions options;
        std::string failure;
    };
    const std::string plain = "Failed to read CSV headers";
    const std::string hint = plain + ": the file is not UTF-8; try opening it as ";
    const Case cases[] = {
        {"a lone byte is no evidence", "a,\xFF\n1,2\n", {}, plain},
        {"ill-formed UTF-8 next to ASCII", "\xC3\x28,b\n", {}, plain},
        {"a byte unassigned in windows-1252", "Pr\x81nom,b\n", {}, plain},
        {"accented words",
         "Pr\xE9nom;Gr\xF6\xDF"
         "e\n1;2\n",
         {},
         hint + "Windows-1252"},
        {"utf-16le BOM", utf16("a,b\n1,2\n", false, true), {}, hint + "UTF-16LE"},
        {"utf-16be BOM", utf16("a,b\n1,2\n", true, true), {}, hint + "UTF-16BE"},
        {"utf-16le without BOM", utf16("Pr\xC3\xA9nom,b\n1,2\n", false), {}, hint + "UTF-16LE"},
        {"utf-16 header with an unpaired surrogate", std::string("a\0\x00\xDC,\0b\0\n\0", 10),
         with(kNone, Encoding::Utf16LE), plain},
        {"the same header read as windows-1252",
         "Pr\xE9nom;Gr\xF6\xDF"
         "e\n1;2\n",
         with(';', Encoding::Windows1252), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(failure_of(dir.write("h.csv", c.bytes), c.options), c.failure);
    }
}

// Search, sort and statistics read the decoded texts: a Windows-1252 table answers as the
// same table in UTF-8 does, and so does a UTF-16 one.
TEST(Dialect, SearchSortAndStatsDecode) {
    const std::string utf8 =
        "name;amount\n\xC3\x89mile;10\nzo\xC3\xAB;2\nAnna;\xE2\x82\xAC"
        "5\nCAF\xC3\x89;3\n\"caf\xC3\xA9;\"\"x\"\"\";1\n";
    std::string w1252;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            w1252 += static_cast<char>(c);
        } else if (c == 0xE2) {  // € only
            w1252 += '\x80';
            i += 2;
        } else {
            w1252 += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    struct Variant {
        const char* name;
        std::string bytes;
        std::optional<Encoding> encoding;
    };
    const Variant variants[] = {{"utf-8", utf8, std::nullopt},
                                {"windows-1252", w1252, Encoding::Windows1252},
                                {"utf-16le", utf16(utf8, false, true), Encoding::Utf16LE}};
    TempDir dir;
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        TableHolder reference;
        load_into(reference, dir.write("u.csv", utf8), with(';'));
        TableHolder h;
        load_into(h, dir.write(std::string(v.name) + ".csv", v.bytes), with(';', v.encoding));
        EXPECT_EQ(get_page(h, 0, 80), get_page(reference, 0, 80));
        EXPECT_EQ(search_csv(h, "café").to_vector(), (std::vector<std::uint64_t>{3, 4}));
        EXPECT_EQ(search_csv(h, "É").to_vector(), (std::vector<std::uint64_t>{0, 3, 4}));
        EXPECT_EQ(search_csv(h, "€").to_vector(), (std::vector<std::uint64_t>{2}));
        const TableSnapshot snap = *snapshot_of(h);
        for (bool prefilter : {true, false})
            EXPECT_EQ(search_snapshot(snap, "\"x", SearchOptions{prefilter}).to_vector(),
                      (std::vector<std::uint64_t>{4}));
        sort_column(h, 0, true);
        sort_column(reference, 0, true);
        EXPECT_EQ(get_page(h, 0, 80), get_page(reference, 0, 80));
        EXPECT_EQ(get_page(h, 0, 1), (Rows{{"Anna", "€5"}}));
        const ColumnStats s = get_column_stats(h, 1);
        const ColumnStats want = get_column_stats(reference, 1);
        EXPECT_EQ(s.col_type, want.col_type);
        EXPECT_EQ(s.min, want.min);
        EXPECT_EQ(s.max, want.max);
        EXPECT_EQ(s.unique_count, want.unique_count);
        EXPECT_EQ(s.null_count, want.null_count);
    }
}

// The only byte that is not UTF-8 sits in row 5,000,000: the indexer's own pass finds it,
// and a sequence cut by a chunk edge is never taken for one.
TEST(Dialect, DeepNonUtf8ByteIsFoundWhileIndexing) {
    TempDir dir;
    constexpr std::size_t kRows = 5'000'001;
    std::string bytes = "v\n";
    bytes.reserve(kRows * 2 + 8);
    for (std::size_t r = 0; r < kRows; ++r) bytes += r == 4'999'999 ? "\xE9\n" : "x\n";
    const std::string path = dir.write("deep.csv", bytes);
    {
        LoadOptions opt;
        opt.threads = 2;  // two chunks: the byte is in the second
        TableHolder h;
        const CsvMeta meta = install_table(h, build_table(path, nullptr, opt));
        EXPECT_EQ(meta.total_rows, kRows);
        EXPECT_EQ(meta.report.suggested_encoding, Encoding::Windows1252);
        EXPECT_EQ(get_page(h, 4'999'999, 1), (Rows{{""}}));
    }

    // Two-byte characters on every chunk edge, valid throughout: nothing to suggest.
    std::string valid = "v\n";
    for (int r = 0; r < 3000; ++r) valid += (r % 7 ? "\xC3\xA9\xE6\x9D\xB1" : "\xF0\x9F\x98\x80") + std::string("\n");
    for (std::uint64_t chunk : {1, 2, 3, 5, 64, 4099}) {
        SCOPED_TRACE(chunk);
        LoadOptions opt;
        opt.chunk_bytes = chunk;
        opt.threads = 2;
        TableHolder h;
        EXPECT_FALSE(install_table(h, build_table(dir.write("valid.csv", valid), nullptr, opt))
                         .report.suggested_encoding.has_value());
    }
}

// The scan kernels' look at bytes above 7F: every such byte from the first row on lies in
// a range the indexer reports, whatever the kernel and the chunking.
TEST(Dialect, IndexerReportsEveryRangeWithHighBytes) {
    std::mt19937 rng(7);
    std::string d;
    for (int i = 0; i < 300000; ++i) {
        const unsigned v = rng() % 1000;
        d += v < 2 ? static_cast<char>(0x80 + rng() % 128) : v < 50 ? '\n' : v < 60 ? '"' : v < 80 ? ',' : 'a';
    }
    const auto* data = reinterpret_cast<const unsigned char*>(d.data());
    ScanKernel runnable[kMaxScanKernels];
    const int count = runnable_scan_kernels(runnable);
    for (ScanKernel kernel : std::vector<ScanKernel>(runnable, runnable + count)) {
        for (std::uint64_t chunk : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{65537}}) {
            std::mutex mu;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
            IndexOptions opt;
            opt.kernel = kernel;
            opt.chunk_bytes = chunk;
            opt.threads = 3;
            opt.on_non_ascii = [&](std::uint64_t a, std::uint64_t b, bool) {
                std::lock_guard lk(mu);
                ranges.emplace_back(a, b);
            };
            index_rows(data, d.size(), 0, 5, ',', opt);
            for (std::uint64_t i = 5; i < d.size(); ++i) {
                if (data[i] < 0x80) continue;
                bool covered = false;
                for (auto [a, b] : ranges) covered |= a <= i && i < b;
                ASSERT_TRUE(covered) << "byte " << i << " chunk " << chunk;
            }
        }
    }
}

// The survey's verdict on UTF-8 as the loader gathers it from the indexer (with the scan
// kernel's own check where it has one) against a plain check of the data: faults of each
// kind at every place around the 64-byte blocks, the pieces' edges and the data's end.
TEST(Dialect, SurveyFindsEveryUtf8FaultWhateverTheKernel) {
    std::mt19937 rng(3);
    const std::vector<std::string> chars = {"a", "a", ",", "\n", "\"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const std::vector<std::string> faults = {std::string("\xC3") + "a",
                                             "\x80",
                                             "\xE2\x82,",
                                             "\xF0\x9F\x98\n",
                                             "\xC0\xAF",
                                             "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xFF",
                                             "\xE2\x82",
                                             "\xC3",
                                             "\xC3" + std::string(70, 'a')};
    ScanKernel runnable[kMaxScanKernels];
    const int kernels = runnable_scan_kernels(runnable);
    // Text with other characters, and plain ASCII, on which a check that errs on the safe
    // side somewhere else in the file cannot hide a missed fault. The largest file is
    // scanned in stretches of 256 KiB, the kernel taking up its own check after the first
    // stretch with a byte above 7F.
    constexpr std::size_t kBig = 600000;
    for (const std::size_t size : {std::size_t{8192}, std::size_t{8192 + 37}, std::size_t{8192 + 1}, kBig}) {
        const std::size_t kinds = size == 8192 + 1 || size == kBig ? 5 : chars.size();
        std::string base = "h1,h2\n";
        while (base.size() < size) base += chars[rng() % kinds];
        while (base.size() > size) base.pop_back();
        while ((static_cast<unsigned char>(base.back()) & 0xC0) == 0x80 ||
               static_cast<unsigned char>(base.back()) >= 0xC0)
            base.back() = 'z';  // whole characters only: the fault is the one put in
        std::vector<std::size_t> places;
        // Block edges and a half block; 1088 and 2170 are where pieces of 1082 bytes begin
        // (a block's start there), 4105 where one of 4099 does.
        // In the largest file, the stretches' edges (from the data's start at 6).
        const std::vector<std::size_t> edges = size == kBig
                                                   ? std::vector<std::size_t>{6 + (256u << 10), 6 + (512u << 10), size}
                                                   : std::vector<std::size_t>{64, 96, 1088, 2170, 4105, size};
        for (std::size_t edge : edges)
            for (std::size_t k = 0; k < 7; ++k)
                if (edge + k >= 4 && edge + k - 4 >= 6) places.push_back(edge + k - 4);
        for (int k = 0; k < kernels; ++k) {
            for (const std::uint64_t chunk : {std::uint64_t{0}, std::uint64_t{1082}, std::uint64_t{4099}}) {
                if (size == kBig && chunk != 0) continue;
                for (const std::string& fault : faults) {
                    for (const std::size_t at : places) {
                        // The fault alone, between whole characters: ASCII just before it, and
                        // the continuation bytes of a character it cut short after it.
                        std::string text = base;
                        text.replace(at - 4, 4, "aaaa");
                        text.replace(at, std::min(fault.size(), text.size() - at), fault);
                        for (std::size_t i = at + fault.size(); i < text.size() && (text[i] & 0xC0) == 0x80; ++i)
                            text[i] = 'a';
                        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
                        const bool valid = valid_utf8(std::string_view(text).substr(6));
                        Utf8Survey survey(true);
                        IndexOptions opt;
                        opt.kernel = runnable[k];
                        opt.chunk_bytes = chunk;
                        opt.threads = 3;
                        opt.on_non_ascii = [&](std::uint64_t a, std::uint64_t b, bool maybe_invalid) {
                            survey.take(data, text.size(), a, b, maybe_invalid);
                        };
                        index_rows(data, text.size(), 0, 6, ',', opt);
                        ASSERT_EQ(survey.saw_invalid(), !valid)
                            << "kernel " << k << " chunk " << chunk << " size " << text.size() << " at " << at
                            << " fault " << ::testing::PrintToString(fault);
                    }
                }
            }
        }
    }
}

// The UTF-16 indexer against the UTF-8 one over random text made of the characters that
// matter (quotes, delimiters, line ends, and characters whose units hold the bytes 22, 0A
// and 0D), in both byte orders: the same rows, cell for cell.
TEST(Dialect, Utf16IndexerMatchesTheUtf8Indexer) {
    const std::vector<std::string> pieces = {"\"",
                                             ",",
                                             "\n",
                                             "\r",
                                             "a",
                                             "\xC3\xA9",
                                             "\xE2\x88\x8A" /* U+220A */,
                                             "\xE0\xA8\x8D" /* U+0A0D */,
                                             "\xF0\x9F\x98\x80",
                                             "\"\""};
    std::mt19937 rng(11);
    for (int round = 0; round < 100; ++round) {
        std::string text = "h1,h2\n";
        const int n = 1 + static_cast<int>(rng() % 120);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        TableHolder want;
        TempDir dir;
        load_into(want, dir.write("u.csv", text));
        for (bool big : {false, true}) {
            TableHolder got;
            load_into(got, dir.write("w.csv", utf16(text, big, round % 2 == 0)),
                      with(kNone, big ? Encoding::Utf16BE : Encoding::Utf16LE));
            ASSERT_EQ(got.state.headers, want.state.headers) << round;
            ASSERT_EQ(got.state.row_offsets->size(), want.state.row_offsets->size()) << round;
            ASSERT_EQ(get_page(got, 0, 1000), get_page(want, 0, 1000)) << round;
            ASSERT_EQ(cells_of(got), get_page(want, 0, 1000)) << round;
        }
    }
}

TEST(Dialect, Utf16RowLimit) {
    TempDir dir;
    LoadOptions opt = with(kNone, Encoding::Utf16LE);
    opt.max_rows = 2;
    EXPECT_EQ(failure_of(dir.write("three.csv", utf16("h\n1\n2\n3\n", false)), opt),
              "File has more than 2 rows, which exceeds the current limit.");
    EXPECT_EQ(failure_of(dir.write("two.csv", utf16("h\n1\n2\n", false)), opt), "");
}

// A UTF-16 file of an odd length: the byte left over is no unit and belongs to no record,
// so a last row without a line end reads whole (for the page, search, statistics and
// export alike), and a header-only or a one-byte file loads. The load answers the file's
// whole length.
TEST(Dialect, Utf16OddByteBelongsToNoRecord) {
    struct Case {
        const char* name;
        std::string bytes;
        Headers headers;
        Rows rows;
    };
    const Case cases[] = {
        {"last row without a line end",
         utf16("a,b\r\nx,y\r\nlast,row", false) + "Z",
         {"a", "b"},
         {{"x", "y"}, {"last", "row"}}},
        {"with a byte-order mark", utf16("a,b\nx,y", false, true) + "Z", {"a", "b"}, {{"x", "y"}}},
        {"big-endian", utf16("a\nz", true) + "\x01", {"a"}, {{"z"}}},
        {"header only", utf16("a,b", false) + "Z", {"a", "b"}, {}},
        {"one byte", "Z", {}, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOptions opt;
        opt.encoding = std::string_view(c.name) == "big-endian" ? Encoding::Utf16BE : Encoding::Utf16LE;
        TableHolder h;
        const CsvMeta meta = install_table(h, build_table(dir.write("t.csv", c.bytes), nullptr, opt));
        EXPECT_EQ(meta.headers, c.headers);
        EXPECT_EQ(meta.file_size_bytes, c.bytes.size());
        EXPECT_EQ(get_page(h, 0, 80), c.rows);
        if (c.rows.size() > 1) {
            EXPECT_EQ(search_csv(h, "row").size(), 1u);
            EXPECT_EQ(get_column_stats(h, 1).max, "y");
        }
    }
}
