// What a file is when it is not delimited text, told from its first bytes (and, for a ZIP
// archive, from the names in its directory): compressed streams, archives, spreadsheet
// workbooks, Parquet, SQLite and PDF. A load refuses such a file with a text that names
// it; a reader of compressed files can ask the same question to choose its decoder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brindlex {

enum class FileKind : std::uint8_t {
    Gzip,
    Zstd,
    Bzip2,
    Xz,
    Zip,           // an archive that holds no spreadsheet workbook we know
    Xlsx,          // a ZIP archive holding an Excel workbook (xl/workbook.xml or .bin)
    Ods,           // a ZIP archive holding an OpenDocument spreadsheet
    OfficeBinary,  // the older Office container (.xls, .doc)
    Parquet,
    Sqlite,
    Pdf,
};

// The kind of the file whose bytes are [data, data + size), or nothing when its start
// looks like none of them (text, or a format not listed). Reads the first bytes and, for a
// ZIP archive, at most its last 64 KiB and its central directory; never past `size`.
std::optional<FileKind> identify_file(const unsigned char* data, std::uint64_t size) noexcept;

// True for the compressed streams (gzip, zstd, bzip2, xz).
bool is_compressed(FileKind k) noexcept;

// The failure text of a load of such a file, e.g. "Not a delimited text file: it is
// gzip-compressed; decompress it first".
std::string not_text_failure(FileKind k);

}  // namespace brindlex
