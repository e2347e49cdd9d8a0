// Writing the view to a file and the text of a block of cells: bytes as they stand when
// the delimiter stays, correct quoting when it changes, nothing left behind by a failed
// or cancelled write.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "table/export.hpp"
#include "table/filter.hpp"
#include "table/page.hpp"
#include "table/sort.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::TempDir;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Loaded {
    TempDir dir;
    TableHolder holder;
    explicit Loaded(const std::string& bytes, const std::string& name = "in.csv", LoadOptions opt = {}) {
        std::filesystem::create_directories(dir.path() / "src");
        brindlex::testing::load_into(holder, dir.write("src/" + name, bytes), opt);
    }
    std::filesystem::path out(const std::string& name = "out.csv") const { return dir.path() / name; }
};

}  // namespace

// Same delimiter: the header and each row as their bytes stand, in view order, with their
// own line ends; blank lines dropped; a last row without a line end gets the header's.
TEST(ExportView, SameDelimiterWritesRowBytesInViewOrder) {
    struct Case {
        const char* name;
        std::string source;
        int sort_col;  // -1: file order
        bool ascending;
        std::string expected;
    };
    // Tables of more rows than the parallel look at file order takes in one piece, with
    // and without a blank line where the second piece begins.
    std::string many = "k\n", gap = "k\n";
    for (int i = 0; i < 70000; ++i) {
        many += "r" + std::to_string(i) + "\n";
        gap += (i == 65536 ? "\n" : "") + ("r" + std::to_string(i) + "\n");
    }
    const Case cases[] = {
        {"file order is the file", "k,v\nb,\"x, \"\"y\"\"\"\na,2\n", -1, true, "k,v\nb,\"x, \"\"y\"\"\"\na,2\n"},
        {"file order, blank lines", "k\n\nb\n\n\na\n\n", -1, true, "k\nb\na\n"},
        {"file order, CR LF and a blank line", "k\r\na\r\n\r\nb\r\n", -1, true, "k\r\na\r\nb\r\n"},
        {"file order, no final line end", "k,v\r\nb,1\r\na,2", -1, true, "k,v\r\nb,1\r\na,2\r\n"},
        {"file order, many rows", many, -1, true, many},
        {"file order, many rows and a blank line", gap, -1, true, many},
        {"sorted LF", "k,v\nc,1\na,\"two\nlines\"\nb,3\n", 0, true, "k,v\na,\"two\nlines\"\nb,3\nc,1\n"},
        {"sorted CRLF", "k,v\r\nc,1\r\nb,2\r\na,3\r\n", 0, true, "k,v\r\na,3\r\nb,2\r\nc,1\r\n"},
        {"own line ends", "k\r\nc\nb\r\na\n", 0, true, "k\r\na\nb\r\nc\n"},
        {"no final line end", "k,v\r\nb,1\r\na,2", 0, true, "k,v\r\na,2\r\nb,1\r\n"},
        {"blank lines", "k\n\nb\n\n\na\n\n", 0, false, "k\nb\na\n"},
        {"byte-order mark", "\xEF\xBB\xBFk;v\nb;1\na;2\n", 0, true, "\xEF\xBB\xBFk;v\na;2\nb;1\n"},
        {"bytes that are not UTF-8", "k,v\na,1\nb,\xFF\xFE\n", 0, true, "k,v\nb,\xFF\xFE\na,1\n"},
        {"header only", "k,v", -1, true, "k,v\n"},
        {"numeric descending", "n\n9\n10\n-1\n", 0, false, "n\n10\n9\n-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool semicolon = c.source.find(';') != std::string::npos;
        LoadOptions opt;
        if (semicolon) opt.delimiter = ';';
        Loaded t(c.source, "in.csv", opt);
        if (c.sort_col >= 0) sort_column(t.holder, c.sort_col, c.ascending);
        const ExportResult r = export_view(t.holder, t.out().string(), semicolon ? ';' : ',', nullptr, nullptr);
        EXPECT_TRUE(r.copied);
        const std::string got = slurp(t.out());
        // (A failing comparison of the big tables would print a line-by-line difference
        // of 70,000 lines.)
        if (c.expected.size() < 4096) EXPECT_EQ(got, c.expected);
        else EXPECT_TRUE(got == c.expected) << got.size() << " bytes written, " << c.expected.size() << " expected";
        EXPECT_EQ(r.bytes, c.expected.size());
        EXPECT_EQ(entries(t.dir.path()), (std::vector<std::string>{"out.csv", "src"}));
    }
}

// Another delimiter: every field read and written again, quoted exactly where needed.
TEST(ExportView, OtherDelimiterRequotes) {
    struct Case {
        const char* name;
        std::string source;
        std::string file;
        unsigned char to;
        std::string expected;
    };
    const Case cases[] = {
        {"csv to tsv", "a,\"b c\"\n\"1,5\",\"say \"\"hi\"\"\"\n\"x\ty\",\"two\nlines\"\n", "in.csv", '\t',
         "a\tb c\n1,5\t\"say \"\"hi\"\"\"\n\"x\ty\"\t\"two\nlines\"\n"},
        {"tsv to csv", "a\tb\r\n1,5\tq\"\r\nplain\t\r\n", "in.tsv", ',', "a,b\r\n\"1,5\",\"q\"\"\"\r\nplain,\r\n"},
        {"short rows padded", "a,b,c\n1\n", "in.csv", '|', "a|b|c\n1||\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded t(c.source, c.file);
        const ExportResult r = export_view(t.holder, t.out().string(), c.to, nullptr, nullptr);
        EXPECT_FALSE(r.copied);
        EXPECT_EQ(slurp(t.out()), c.expected);
    }
}

TEST(ExportView, RequotedRowsInSortedOrderAndUnreadableRowsCounted) {
    Loaded t("k,v\nb,\xFF\nc,3\na,1\n");
    sort_column(t.holder, 0, false);
    const ExportResult r = export_view(t.holder, t.out("o.tsv").string(), '\t', nullptr, nullptr);
    EXPECT_EQ(slurp(t.out("o.tsv")), "k\tv\nc\t3\na\t1\n\t\n");  // empty keys sort last
    EXPECT_EQ(r.rows, 3u);
    EXPECT_EQ(r.unreadable_rows, 1u);
}

TEST(ExportView, WindowsEncodedSourceIsCopiedAsItStandsOrDecodedWhenRequoted) {
    LoadOptions opt;
    opt.encoding = Encoding::Windows1252;
    Loaded t("name,v\ncaf\xE9,1\n", "in.csv", opt);
    export_view(t.holder, t.out("same.csv").string(), ',', nullptr, nullptr);
    EXPECT_EQ(slurp(t.out("same.csv")), "name,v\ncaf\xE9,1\n");
    export_view(t.holder, t.out("other.tsv").string(), '\t', nullptr, nullptr);
    EXPECT_EQ(slurp(t.out("other.tsv")), "name\tv\ncaf\xC3\xA9\t1\n");
}

// The view is what the page shows: sorted, and only the matching rows under a filter;
// cell blocks count positions in it too.
TEST(ExportView, WritesOnlyTheFilteredRowsInSortedOrder) {
    Loaded t("k,v\nb,keep\nc,drop\na,keep too\nd,drop\n");
    sort_column(t.holder, 0, false);
    filter_rows(t.holder, "keep");
    export_view(t.holder, t.out().string(), ',', nullptr, nullptr);
    EXPECT_EQ(slurp(t.out()), "k,v\nb,keep\na,keep too\n");
    EXPECT_EQ(cells_text(t.holder, 0, 2, 0, 1, nullptr).text, "b\na");
    EXPECT_THROW(cells_text(t.holder, 1, 2, 0, 1, nullptr), CommandError);
}

TEST(ExportView, ProgressEndsWithTheWholeView) {
    std::string src = "n\n";
    for (int i = 0; i < 300000; ++i) src += std::to_string(i) + "\n";  // 2 MB: copied by the kernel
    Loaded t(src);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    export_view(
        t.holder, t.out().string(), ',', [&](std::uint64_t d, std::uint64_t n) { seen.emplace_back(d, n); }, nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, 300000u);
    EXPECT_EQ(seen.back().second, 300000u);
    EXPECT_EQ(slurp(t.out()), src);
}

// A failed or cancelled export leaves nothing in the folder, and an existing target as
// it was.
TEST(ExportView, FailuresLeaveNothingBehind) {
    std::string src = "n,text\n";
    for (int i = 0; i < 50000; ++i) src += std::to_string(i) + ",some text to make the file long enough\n";
    Loaded t(src);
    const std::string old = "the old file\n";
    std::ofstream(t.out()) << old;

    // Cancelled (the token is checked between blocks of rows and before the rename).
    CancelToken cancel;
    cancel.request();
    try {
        export_view(t.holder, t.out().string(), ',', nullptr, &cancel);
        ADD_FAILURE() << "a cancelled export succeeded";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
    }
    EXPECT_EQ(entries(t.dir.path()), (std::vector<std::string>{"out.csv", "src"}));
    EXPECT_EQ(slurp(t.out()), old);

    // A full disk: the file-size limit, with SIGXFSZ ignored as both programs do.
    for (unsigned char delim : {',', '\t'}) {
        const int code = brindlex::testing::exit_code_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {
                64 * 1024, 64 * 1024
            };
            ::setrlimit(RLIMIT_FSIZE, &lim);
            try {
                export_view(t.holder, t.out().string(), delim, nullptr, nullptr);
            } catch (const CommandError& e) {
                return std::string(e.what()).find("Cannot write") == 0 ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(code, 0) << "delimiter " << delim;
        EXPECT_EQ(entries(t.dir.path()), (std::vector<std::string>{"out.csv", "src"}));
        EXPECT_EQ(slurp(t.out()), old);
    }

    // A folder that cannot be written (checked as an ordinary user: root writes anywhere).
    const auto ro = t.dir.path() / "ro";
    std::filesystem::create_directory(ro);
    ::chmod(ro.c_str(), 0555);
    ::chmod(t.dir.path().c_str(), 0755);
    const int code = brindlex::testing::exit_code_in_child([&] {
        if (::geteuid() == 0 && ::setuid(65534) != 0) return 3;
        try {
            export_view(t.holder, (ro / "x.csv").string(), ',', nullptr, nullptr);
        } catch (const CommandError& e) {
            return std::string(e.what()).find("Cannot export to") == 0 ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_empty(ro));

    // No such folder, and a folder as the target.
    EXPECT_THROW(export_view(t.holder, (t.dir.path() / "missing" / "x.csv").string(), ',', nullptr, nullptr),
                 CommandError);
    EXPECT_THROW(export_view(t.holder, ro.string(), ',', nullptr, nullptr), CommandError);
    EXPECT_EQ(entries(t.dir.path()), (std::vector<std::string>{"out.csv", "ro", "src"}));
}

TEST(ExportView, ReplacesTheTargetKeepingItsModeAndFollowsALink) {
    Loaded t("k\nb\na\n");
    std::ofstream(t.out("real.csv")) << "old";
    ::chmod(t.out("real.csv").c_str(), 0640);
    std::filesystem::create_symlink("real.csv", t.out("link.csv"));
    export_view(t.holder, t.out("link.csv").string(), ',', nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::is_symlink(t.out("link.csv")));
    EXPECT_EQ(slurp(t.out("real.csv")), "k\nb\na\n");
    struct stat st {};
    ASSERT_EQ(::stat(t.out("real.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The system takes a path up to its first NUL byte: such a path would overwrite the file
// named by the part before it.
TEST(ExportView, RefusesAPathWithANulByte) {
    Loaded t("k\nb\n");
    std::ofstream(t.out()) << "old";
    try {
        export_view(t.holder, t.out().string() + std::string(1, '\0') + "x", ',', nullptr, nullptr);
        ADD_FAILURE() << "exported";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Cannot export: the path contains a NUL byte");
    }
    EXPECT_EQ(slurp(t.out()), "old");
    EXPECT_EQ(entries(t.dir.path()), (std::vector<std::string>{"out.csv", "src"}));
}

// Targets that are not a plain file: a dangling link is written through (the file it
// names is created, the link stays), a loop of links and anything not a regular file (a
// named pipe, also behind a link) are refused and left as they are; a legal name too long
// for the usual temporary name still works.
TEST(ExportView, LinksPipesAndLongNames) {
    Loaded t("k\nb\na\n");
    const std::string want = "k\nb\na\n";
    std::filesystem::create_symlink("made/new.csv", t.out("dangling.csv"));
    std::filesystem::create_directory(t.out("made"));
    export_view(t.holder, t.out("dangling.csv").string(), ',', nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::is_symlink(t.out("dangling.csv")));
    EXPECT_EQ(slurp(t.out("made/new.csv")), want);

    ASSERT_EQ(::mkfifo(t.out("pipe").c_str(), 0644), 0);
    std::filesystem::create_symlink("pipe", t.out("to-pipe"));
    std::filesystem::create_symlink("loop-b", t.out("loop-a"));
    std::filesystem::create_symlink("loop-a", t.out("loop-b"));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"pipe", ": not a regular file"},
        {"to-pipe", ": not a regular file"},
        {"loop-a", ": Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : refused) {
        const std::string path = t.out(c.name).string();
        try {
            export_view(t.holder, path, ',', nullptr, nullptr);
            ADD_FAILURE() << c.name << " exported";
        } catch (const CommandError& e) {
            EXPECT_EQ(e.what(), "Cannot export to " + path + c.reason);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(t.out("pipe")));
    EXPECT_TRUE(std::filesystem::is_symlink(t.out("to-pipe")));

    for (std::size_t len : {232, 233, 255}) {
        const std::string name = std::string(len - 4, 'n') + ".csv";
        export_view(t.holder, t.out(name).string(), ',', nullptr, nullptr);
        EXPECT_EQ(slurp(t.out(name)), want) << len;
        std::filesystem::remove(t.out(name));
    }
    EXPECT_EQ(entries(t.dir.path()),
              (std::vector<std::string>{"dangling.csv", "loop-a", "loop-b", "made", "pipe", "src", "to-pipe"}));
}

// An export of one long stretch of the file (file order: the kernel copies it whole)
// hears a cancel within a bounded number of bytes, however long the file: the bytes
// written after the request are measured on the temporary file itself.
TEST(ExportView, CancelIsHeardWithinABoundedCopy) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "src");
    {
        // 96 MiB of rows, written a block at a time.
        std::string block;
        for (int i = 0; block.size() < (std::size_t{1} << 20); ++i)
            block += std::to_string(i) + "," + std::string(90, 'x') + "\n";
        std::ofstream out(dir.path() / "src" / "in.csv", std::ios::binary);
        out << "n,text\n";
        for (int k = 0; k < 96; ++k) out << block;
    }
    TableHolder holder;
    brindlex::testing::load_into(holder, (dir.path() / "src" / "in.csv").string());
    CancelToken cancel;
    std::atomic<bool> done{false};
    std::uint64_t at_request = 0, at_end = 0;
    std::thread watcher([&] {
        int fd = -1;
        while (!done) {
            if (fd < 0) {
                for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                    if (e.path().extension() == ".part") fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
                continue;
            }
            struct stat st {};
            ::fstat(fd, &st);
            if (!cancel.requested() && st.st_size >= (4 << 20)) {
                at_request = static_cast<std::uint64_t>(st.st_size);
                cancel.request();
            }
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) at_end = static_cast<std::uint64_t>(st.st_size);
        if (fd >= 0) ::close(fd);
    });
    try {
        export_view(holder, (dir.path() / "out.csv").string(), ',', nullptr, &cancel);
        ADD_FAILURE() << "the export was not cancelled";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
    }
    done = true;
    watcher.join();
    ASSERT_TRUE(cancel.requested());
    EXPECT_LE(at_end - at_request, std::uint64_t{40} << 20) << "requested at " << at_request << ", ended at " << at_end;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"src"}));
}

// An export reads back, with the same reading rules, as exactly the rows it reports: the
// header and every row of the view, cell for cell. Named cases of the faults found, then
// generated tables of quotes, delimiters, line ends and bytes that are not UTF-8, each
// exported with its own delimiter (bytes copied) and another (fields written again).
TEST(ExportView, ReadsBackAsTheRowsOfTheView) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Table {
        std::vector<std::string> headers;
        Rows rows;
    };
    auto table_of = [](const TableHolder& h) {
        Table out;
        out.headers = h.state.headers;
        out.rows = get_page(h, 0, 1u << 20);
        return out;
    };
    // Exports `t`'s view with `delim` and loads the result as the export was written.
    auto round_trip = [&](Loaded& t, unsigned char delim, std::string& why) -> bool {
        const Table before = table_of(t.holder);
        const ExportResult r = export_view(t.holder, t.out().string(), delim, nullptr, nullptr);
        LoadOptions back;
        back.delimiter = delim;
        back.encoding = r.copied ? t.holder.state.encoding : Encoding::Utf8;
        TableHolder again;
        brindlex::testing::load_into(again, t.out().string(), back);
        const Table after = table_of(again);
        if (r.rows != before.rows.size()) why = "reported " + std::to_string(r.rows) + " rows";
        else if (after.headers != before.headers) why = "the header differs";
        else if (after.rows.size() != r.rows) why = "reads back as " + std::to_string(after.rows.size()) + " rows";
        else if (after.rows != before.rows) why = "a cell differs";
        else return true;
        why += " (copied " + std::to_string(r.copied) + ")";
        return false;
    };
    struct Case {
        const char* name;
        std::string source;
        int sort_col;  // -1: file order
        LoadOptions opt;
    };
    LoadOptions utf16;
    utf16.encoding = Encoding::Utf16LE;
    auto le = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const Case cases[] = {
        {"last record's quote never closed, sorted first", "k,v\nb,1\na,\"open\nstill,open", 0, {}},
        {"last record's quote never closed, file order", "k,v\nb,1\na,\"open\r\n\r\n", -1, {}},
        {"header's quote never closed", "k,\"v\nb,1\n", -1, {}},
        {"one column, an empty cell", "k\n\"\"\nb\n", 0, {}},
        {"one empty column name", "\"\"\nb\n", -1, {}},
        {"a name that begins with U+FEFF", "\"\xEF\xBB\xBFk\",v\n1,2\n", -1, {}},
        {"UTF-16 with CR LF", le("k,v\r\nb,1\r\na,2\r\n"), 0, utf16},
    };
    for (const Case& c : cases) {
        for (unsigned char delim : {',', ';'}) {
            SCOPED_TRACE(std::string(c.name) + ", delimiter " + static_cast<char>(delim));
            Loaded t(c.source, "in.csv", c.opt);
            if (c.sort_col >= 0) sort_column(t.holder, c.sort_col, true);
            std::string why;
            EXPECT_TRUE(round_trip(t, delim, why)) << why;
        }
    }
    // The header's own line end, also when the file is UTF-16 and the fields are written again.
    {
        Loaded t(le("k,v\r\nb,1\r\n"), "in.csv", utf16);
        export_view(t.holder, t.out().string(), ',', nullptr, nullptr);
        EXPECT_EQ(slurp(t.out()), "k,v\r\nb,1\r\n");
    }

    const char* pieces[] = {"a", "b", ",", ",", ";", "\"", "\"", "\r", "\n", "\n", " ", "\xC3\xA9", "\xFF", "\t"};
    std::mt19937 rng(29);
    int tried = 0, failed = 0;
    for (int i = 0; i < 240 && failed < 5; ++i) {
        std::string source;
        const int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) source += pieces[rng() % std::size(pieces)];
        LoadOptions opt;
        opt.delimiter = rng() % 2 ? ',' : ';';
        if (rng() % 4 == 0) opt.encoding = Encoding::Windows1252;
        std::optional<Loaded> t;
        try {
            t.emplace(source, "in.csv", opt);
        } catch (const CommandError&) {
            continue;  // no header to read
        }
        if (t->holder.state.column_count == 0) continue;
        const unsigned mode = rng() % 3;
        if (mode == 1) sort_column(t->holder, 0, rng() % 2);
        if (mode == 2) filter_rows(t->holder, "a");
        for (unsigned char delim : {opt.delimiter, static_cast<unsigned char>(opt.delimiter == ',' ? '\t' : ',')}) {
            ++tried;
            std::string why;
            if (!round_trip(*t, delim, why)) {
                ++failed;
                ADD_FAILURE() << why << " for " << ::testing::PrintToString(source) << ", mode " << mode
                              << ", delimiter " << static_cast<int>(delim);
            }
        }
    }
    EXPECT_GT(tried, 200);
}

TEST(ExportView, NoTableIsAnError) {
    TableHolder empty;
    TempDir dir;
    EXPECT_THROW(export_view(empty, (dir.path() / "x.csv").string(), ',', nullptr, nullptr), CommandError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- The text of a block of cells ---------------------------------------------------

TEST(CellsText, LargeBlockMatchesTheCellsInViewOrder) {
    // 20,000 rows of 12 columns; the block is 20,000 x 10 = 200,000 cells.
    std::string src = "c0";
    for (int c = 1; c < 12; ++c) src += ",c" + std::to_string(c);
    src += "\n";
    for (int r = 0; r < 20000; ++r) {
        src += std::to_string(19999 - r);
        for (int c = 1; c < 12; ++c) src += ",r" + std::to_string(r) + "c" + std::to_string(c);
        src += "\n";
    }
    Loaded t(src);
    sort_column(t.holder, 0, true);  // reverses the file
    const CellsText got = cells_text(t.holder, 0, 20000, 1, 10, nullptr);
    EXPECT_EQ(got.cells, 200000u);
    std::string want;
    for (int p = 0; p < 20000; ++p) {
        const int r = 19999 - p;
        if (p) want += "\n";
        for (int c = 1; c <= 10; ++c) {
            if (c > 1) want += "\t";
            want += "r" + std::to_string(r) + "c" + std::to_string(c);
        }
    }
    EXPECT_EQ(got.text, want);
}

TEST(CellsText, QuotesCellsThatNeedItExceptASingleCell) {
    Loaded t("a,b\n\"x\ty\",\"say \"\"hi\"\"\"\n\"two\nlines\",plain\n");
    EXPECT_EQ(cells_text(t.holder, 0, 2, 0, 2, nullptr).text, "\"x\ty\"\t\"say \"\"hi\"\"\"\n\"two\nlines\"\tplain");
    EXPECT_EQ(cells_text(t.holder, 0, 1, 1, 1, nullptr).text, "say \"hi\"");
    EXPECT_EQ(cells_text(t.holder, 1, 1, 0, 1, nullptr).text, "two\nlines");
}

TEST(CellsText, RefusesBlocksOutsideTheTableOrTooLarge) {
    Loaded t("a,b\n1,2\n3,4\n");
    struct Case {
        std::uint64_t row, rows, col, cols;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, 1, "Nothing to copy: the selection is empty"},
        {0, 1, 0, 0, "Nothing to copy: the selection is empty"},
        {2, 1, 0, 1, "Row 2 out of range"},
        {1, 2, 0, 1, "Row 2 out of range"},
        {0, 1, 2, 1, "Column index 2 out of range"},
        {0, 1, 1, UINT64_MAX, "Column index 2 out of range"},
        {UINT64_MAX, 2, 0, 1, "Row 18446744073709551615 out of range"},
    };
    for (const Case& c : cases) {
        try {
            cells_text(t.holder, c.row, c.rows, c.col, c.cols, nullptr);
            ADD_FAILURE() << c.text;
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    TableHolder empty;
    EXPECT_THROW(cells_text(empty, 0, 1, 0, 1, nullptr), CommandError);
}
