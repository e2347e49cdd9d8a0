#include "table/file_kind.hpp"

#include <cstring>
#include <string_view>

namespace brindlex {

namespace {

bool starts_with(const unsigned char* data, std::uint64_t size, std::string_view magic) noexcept {
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

std::uint32_t le16(const unsigned char* p) noexcept { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const unsigned char* p) noexcept { return le16(p) | (le16(p + 2) << 16); }

bool name_is(const unsigned char* name, std::uint32_t len, std::string_view want) noexcept {
    return len == want.size() && std::memcmp(name, want.data(), len) == 0;
}

// A ZIP archive: an Excel workbook holds xl/workbook.xml (or .bin); an OpenDocument
// spreadsheet stores its media type, uncompressed, as the first entry "mimetype". The
// directory is found from the end-of-directory record in the last 64 KiB; every offset read
// from the file is checked against its size, so a damaged archive is only "a ZIP archive".
FileKind zip_kind(const unsigned char* data, std::uint64_t size) noexcept {
    constexpr std::string_view kOds = "application/vnd.oasis.opendocument.spreadsheet";
    // Local header: name length at 26, extra length at 28, name at 30, then the data.
    if (size >= 30) {
        const std::uint32_t name_len = le16(data + 26), extra_len = le16(data + 28);
        const std::uint64_t body = 30ull + name_len + extra_len;
        if (30ull + name_len <= size && name_is(data + 30, name_len, "mimetype") && le16(data + 8) == 0 &&
            body + kOds.size() <= size && std::memcmp(data + body, kOds.data(), kOds.size()) == 0)
            return FileKind::Ods;
    }
    constexpr std::uint64_t kEndRecord = 22;
    if (size < kEndRecord) return FileKind::Zip;
    const std::uint64_t lowest = size > 65535 + kEndRecord ? size - 65535 - kEndRecord : 0;
    for (std::uint64_t at = size - kEndRecord + 1; at-- > lowest;) {
        const unsigned char* e = data + at;
        if (!(e[0] == 'P' && e[1] == 'K' && e[2] == 5 && e[3] == 6)) continue;
        const std::uint32_t entries = le16(e + 10);
        const std::uint64_t dir_size = le32(e + 12), dir_at = le32(e + 16);
        if (dir_at > at || dir_size > at - dir_at) return FileKind::Zip;
        std::uint64_t p = dir_at;
        for (std::uint32_t i = 0; i < entries && p + 46 <= dir_at + dir_size; ++i) {
            const unsigned char* c = data + p;
            if (!(c[0] == 'P' && c[1] == 'K' && c[2] == 1 && c[3] == 2)) break;
            const std::uint32_t name_len = le16(c + 28);
            if (p + 46 + name_len > dir_at + dir_size) break;
            if (name_is(c + 46, name_len, "xl/workbook.xml") || name_is(c + 46, name_len, "xl/workbook.bin"))
                return FileKind::Xlsx;
            p += 46ull + name_len + le16(c + 30) + le16(c + 32);
        }
        return FileKind::Zip;
    }
    return FileKind::Zip;
}

}  // namespace

std::optional<FileKind> identify_file(const unsigned char* data, std::uint64_t size) noexcept {
    if (size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08) return FileKind::Gzip;
    if (starts_with(data, size, "\x28\xB5\x2F\xFD")) return FileKind::Zstd;
    // "BZh" and a block size 1-9, then the magic of a block (pi) or of the stream's end
    // (sqrt pi): text may well start with "BZh1".
    if (size >= 10 && starts_with(data, size, "BZh") && data[3] >= '1' && data[3] <= '9' &&
        (std::memcmp(data + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
         std::memcmp(data + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
        return FileKind::Bzip2;
    if (starts_with(data, size, std::string_view("\xFD" "7zXZ\x00", 6))) return FileKind::Xz;
    if (starts_with(data, size, "PK\x03\x04")) return zip_kind(data, size);
    if (starts_with(data, size, "PK\x05\x06")) return FileKind::Zip;  // an empty archive
    if (starts_with(data, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return FileKind::OfficeBinary;
    // Parquet starts and ends with its magic.
    if (size >= 12 && starts_with(data, size, "PAR1") && std::memcmp(data + size - 4, "PAR1", 4) == 0)
        return FileKind::Parquet;
    if (starts_with(data, size, std::string_view("SQLite format 3\0", 16))) return FileKind::Sqlite;
    if (size >= 8 && starts_with(data, size, "%PDF-") && data[5] >= '1' && data[5] <= '9' && data[6] == '.')
        return FileKind::Pdf;
    return std::nullopt;
}

bool is_compressed(FileKind k) noexcept {
    return k == FileKind::Gzip || k == FileKind::Zstd || k == FileKind::Bzip2 || k == FileKind::Xz;
}

std::string not_text_failure(FileKind k) {
    const char* what = "";
    switch (k) {
        case FileKind::Gzip: what = "it is gzip-compressed; decompress it first"; break;
        case FileKind::Zstd: what = "it is Zstandard-compressed; decompress it first"; break;
        case FileKind::Bzip2: what = "it is bzip2-compressed; decompress it first"; break;
        case FileKind::Xz: what = "it is xz-compressed; decompress it first"; break;
        case FileKind::Zip: what = "it is a ZIP archive; extract the file from it first"; break;
        case FileKind::Xlsx: what = "it is a spreadsheet workbook (Excel); save it as CSV from the spreadsheet first"; break;
        case FileKind::Ods:
            what = "it is a spreadsheet workbook (OpenDocument); save it as CSV from the spreadsheet first";
            break;
        case FileKind::OfficeBinary:
            what = "it is an Office document in the older binary format (such as an .xls workbook); save it as CSV "
                   "first";
            break;
        case FileKind::Parquet: what = "it is a Parquet file"; break;
        case FileKind::Sqlite: what = "it is an SQLite database"; break;
        case FileKind::Pdf: what = "it is a PDF document"; break;
    }
    return std::string("Not a delimited text file: ") + what;
}

}  // namespace brindlex
