// Large and hostile inputs: each loads (or fails with its text) and is served without
// crashing or reading outside the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "table/page.hpp"
#include "table/row_index.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::load_into;
using brindlex::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// A file over 4 GiB whose rows start past 2^32. Scanning 4 GiB of hole would only
// measure the disk, so the indexer starts just before the far rows and the table is put
// together from its answer; the reading path is the product's.
TEST(HostileInputs, SparseFileOverFourGiB) {
    TempDir dir;
    const std::string path = (dir.path() / "sparse.csv").string();
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = "h\nfirst\n";
    const std::string tail = "second\n\"third,\nrow\"\n";
    const off_t far = (off_t{1} << 32) + 12345;
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), far), static_cast<ssize_t>(tail.size()));
    const std::uint64_t size = static_cast<std::uint64_t>(far) + tail.size();
    auto map = MappedFile::map_fd(fd, size, nullptr);
    ::close(fd);
    ASSERT_TRUE(map);

    IndexOptions opt;
    opt.threads = 2;
    opt.chunk_bytes = 100;
    auto found = index_rows(map->data(), size, 0, static_cast<std::uint64_t>(far) - 300, ',', opt);
    // The hole's NUL bytes join "second" into one row; the quoted line break stays inside.
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[1], static_cast<std::uint64_t>(far) + 7);

    TableHolder h;
    CsvState t;
    t.headers = {"h"};
    std::vector<std::uint64_t> offsets{2};
    for (std::uint64_t o : found.rows.to_vector()) offsets.push_back(o);
    t.row_offsets = std::make_shared<const RowIndex>(RowIndex::from_offsets(offsets));
    t.display_order = std::make_shared<DisplayOrder>(DisplayOrder{2, 0, 1});
    t.mapping = map;
    t.column_count = 1;
    t.file_size_bytes = size;
    t.delimiter = ',';
    install_table(h, std::move(t));
    EXPECT_EQ(get_page(h, 0, 1), (Rows{{"third,\nrow"}}));
    EXPECT_EQ(get_page(h, 1, 1), (Rows{{"first"}}));
    EXPECT_EQ(get_page(h, 2, 1)[0][0].substr(300), "second");
}

TEST(HostileInputs, HugeFieldsRowsAndHeaders) {
    TempDir dir;
    TableHolder h;
    // One field of 100 MB.
    load_into(h, dir.write("field.csv", "h\n" + std::string(100u << 20, 'x') + "\nafter\n"));
    auto rows = get_page(h, 0, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].size(), 100u << 20);
    EXPECT_EQ(rows[1][0], "after");

    // A row of 100,000 fields under a two-column header is cut to two cells.
    std::string wide;
    for (int i = 0; i < 100000; ++i) wide += std::to_string(i) + ",";
    load_into(h, dir.write("wide_row.csv", "a,b\n" + wide + "\n"));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"0", "1"}}));

    // A header of 100,000 names: every row has 100,000 cells.
    load_into(h, dir.write("wide_header.csv", wide + "\n1,2\n"));
    EXPECT_EQ(h.state.column_count, 100001u);  // the trailing comma gives an empty last name
    rows = get_page(h, 0, 80);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 100001u);
    EXPECT_EQ(rows[0][1], "2");
    EXPECT_EQ(rows[0][99999], "");
}

TEST(HostileInputs, UnclosedQuoteAtTheStartOfALargeFile) {
    TempDir dir;
    TableHolder h;
    std::string body;
    for (int i = 0; i < 500000; ++i) body += "row " + std::to_string(i) + ",x\n";
    load_into(h, dir.write("open.csv", "a,b\n\"" + body));
    ASSERT_EQ(h.state.row_offsets->size(), 1u);
    auto rows = get_page(h, 0, 80);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], body);
    EXPECT_EQ(rows[0][1], "");
}

TEST(HostileInputs, BinaryFilesAndOddLineEnds) {
    TempDir dir;
    TableHolder h;
    std::mt19937 rng(3);
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    // Binary noise under a valid header: loads; rows that are not UTF-8 read as empty.
    load_into(h, dir.write("noise.csv", "a,b\n" + noise));
    for (std::uint64_t p = 0; p * 80 < h.state.row_offsets->size(); ++p)
        for (auto& row : get_page(h, p, 80)) ASSERT_EQ(row.size(), 2u);
    // Binary noise as the header: refused with its text unless it happens to be UTF-8.
    noise[0] = '\xFF';
    std::string path = dir.write("noise_header.csv", noise);
    EXPECT_THROW(build_table(path, nullptr), CommandError);
    // CR-only line ends, a line of only delimiters, NUL bytes.
    static const char cr_only[] = "a,b,c\r1,2,3\r,,\rx\0y,z\r";
    load_into(h, dir.write("cr.csv", std::string(cr_only, sizeof cr_only - 1)));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2", "3"}, {"", "", ""}, {std::string("x\0y", 3), "z", ""}}));
}
