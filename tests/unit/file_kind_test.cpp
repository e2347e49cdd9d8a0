// Files that are not delimited text: told by their first bytes (and a ZIP archive by its
// directory), refused by a load with a text that names them, while text that merely
// starts like one of them still loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table/file_kind.hpp"
#include "table/loader.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::load_into;
using brindlex::testing::TempDir;

namespace {

// Appends the low 16 bits of v, low byte first. For example, 0x1234 appends 0x34 then 0x12, and
// any higher bits are dropped.
void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Writes the low half and then the high half, so the four bytes come out little-endian.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A ZIP archive of stored (uncompressed) entries, with its central directory.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out, dir;
    for (const auto& [name, body] : entries) {
        // The offset of this entry's local header, which the central directory entry records at
        // its end.
        const auto at = static_cast<std::uint32_t>(out.size());
        out += "PK\x03\x04";
        // Local header fields after the signature: version needed 20, then flags, method 0
        // (stored), time and date. The three 32-bit fields that follow are the CRC field, then the
        // compressed and uncompressed sizes, which are equal because the data is stored.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, static_cast<std::uint32_t>(body.size())), put32(out, static_cast<std::uint32_t>(body.size()));
        put16(out, static_cast<std::uint32_t>(name.size())), put16(out, 0);
        out += name + body;
        dir += "PK\x01\x02";
        // The central entry repeats the local header's fields, with version made by and version
        // needed both 20. The lengths of the extra field and comment, the disk number and the
        // internal attributes are all zero.
        put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, 0), put32(dir, static_cast<std::uint32_t>(body.size())), put32(dir, static_cast<std::uint32_t>(body.size()));
        put16(dir, static_cast<std::uint32_t>(name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, 0), put32(dir, at);
        dir += name;
    }
    // The central directory starts right after the last entry's data, and the end record stores
    // this offset.
    const auto dir_at = static_cast<std::uint32_t>(out.size());
    out += dir;
    // End of central directory record: two disk numbers of 0, the entry count twice, the
    // directory's size, its offset and an empty comment length.
    out += "PK\x05\x06";
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size())), put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(dir.size())), put32(out, dir_at), put16(out, 0);
    return out;
}

// Takes ints so the cases can write byte values such as 0x8B, and narrows each one to a char.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Adapts a test string to identify_file's pointer and length. Here nullopt means "none of the
// known kinds".
std::optional<FileKind> kind_of(const std::string& s) {
    return identify_file(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace

TEST(FileKind, FirstBytesAndArchiveContents) {
    // Padding appended after each magic number.
    const std::string binary_tail(64, '\x01');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<FileKind> kind;
    };
    const Case cases[] = {
        {"gzip", bytes({0x1F, 0x8B, 0x08, 0x00}) + binary_tail, FileKind::Gzip},
        {"zstd", bytes({0x28, 0xB5, 0x2F, 0xFD}) + binary_tail, FileKind::Zstd},
        {"bzip2", "BZh9" + bytes({0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) + binary_tail, FileKind::Bzip2},
        {"empty bzip2", "BZh9" + bytes({0x17, 0x72, 0x45, 0x38, 0x50, 0x90}) + "\0\0\0\0", FileKind::Bzip2},
        {"xz", bytes({0xFD, '7', 'z', 'X', 'Z', 0x00}) + binary_tail, FileKind::Xz},
        {"zip", zip_of({{"notes.txt", "hello"}}), FileKind::Zip},
        {"empty zip", "PK\x05\x06" + std::string(18, '\0'), FileKind::Zip},
        {"xlsx", zip_of({{"[Content_Types].xml", "<x/>"}, {"_rels/.rels", "<x/>"}, {"xl/workbook.xml", "<w/>"}}),
         FileKind::Xlsx},
        {"xlsb", zip_of({{"xl/workbook.bin", "b"}}), FileKind::Xlsx},
        {"ods", zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}),
         FileKind::Ods},
        {"odt is an archive", zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"}}), FileKind::Zip},
        {"zip cut short", zip_of({{"xl/workbook.xml", "<w/>"}}).substr(0, 40), FileKind::Zip},
        {"zip with a directory past its end",
         [] {
             std::string z = zip_of({{"xl/workbook.xml", "<w/>"}});
             // For one entry named xl/workbook.xml, the archive is 132 bytes and its directory
             // starts at 49 (0x31). The byte six from the end is the low byte of that offset.
             // Setting it to 0x7F makes the offset 127, which points inside the end record, yet
             // the file must still be told as a Zip.
             z[z.size() - 6] = '\x7F';  // the directory's offset, high byte
             return z;
         }(),
         FileKind::Zip},
        {"xls", bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) + binary_tail, FileKind::OfficeBinary},
        {"parquet", "PAR1" + binary_tail + "PAR1", FileKind::Parquet},
        {"sqlite", std::string("SQLite format 3\0", 16) + binary_tail, FileKind::Sqlite},
        {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", FileKind::Pdf},
        // Text that only starts like one of them.
        {"csv", "a,b\n1,2\n", std::nullopt},
        {"BZh1 header", "BZh1,name\n1,x\n", std::nullopt},
        {"PAR1 header", "PAR1,b\n1,2\n", std::nullopt},
        {"%PDF- header", "%PDF-x,b\n1,2\n", std::nullopt},
        {"utf-16le", bytes({0xFF, 0xFE, 'a', 0, ',', 0, 'b', 0}), std::nullopt},
        {"short gzip magic", bytes({0x1F}), std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The case name goes into the failure message, so a failure shows which input was misjudged.
    for (const auto& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << c.name;
}

TEST(FileKind, LoadFailsNamingTheFileAndKeepsTheTable) {
    TempDir dir;
    TableHolder h;
    // A table is loaded first so that each refused load can be checked to leave it in place.
    load_into(h, dir.write("kept.csv", "a,b\n1,2\n"));
    struct Case {
        const char* file;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        // Its bytes above 7F once read as a header "not UTF-8; try opening it as Windows-1252".
        {"data.csv.gz", bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE9, 'a', 0xE9, 'b', '\n'}),
         "Not a delimited text file: it is gzip-compressed; decompress it first"},
        {"data.csv.zst", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x00}), "Not a delimited text file: it is Zstandard-compressed; decompress it first"},
        {"book.xlsx", zip_of({{"xl/workbook.xml", "<w/>"}}),
         "Not a delimited text file: it is a spreadsheet workbook (Excel); save it as CSV from the spreadsheet first"},
        {"t.parquet", "PAR1" + std::string(16, '\x02') + "PAR1", "Not a delimited text file: it is a Parquet file"},
        {"t.db", std::string("SQLite format 3\0", 16) + std::string(84, '\x01'),
         "Not a delimited text file: it is an SQLite database"},
    };
    for (const auto& c : cases) {
        std::string failure;
        try {
            // Even with an encoding forced, the answer must be the file-kind text.
            install_table(h, build_table(dir.write(c.file, c.bytes), nullptr,
                                         LoadOptions{.encoding = Encoding::Windows1252}));
        } catch (const CommandError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.text) << c.file;
        // Also with the defaults.
        try {
            // The file is built again with default options and not installed. If this build does
            // not throw, failure is cleared, so the comparison below fails.
            build_table(dir.path() / c.file, nullptr);
            failure.clear();
        } catch (const CommandError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.text) << c.file;
        // The headers are still a and b, so no refused file replaced the table.
        EXPECT_EQ(h.state.headers, (std::vector<std::string>{"a", "b"})) << c.file;
    }
}
