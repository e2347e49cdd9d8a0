// The steps of a load that depend on the dialect: where the data starts, reading the
// header row, and what the load noticed (the suggestions of its answer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/dialect.hpp"

namespace brindlex {

// Where the data starts: past a byte-order mark of the encoding (EF BB BF for UTF-8 and,
// since such a file is surely UTF-8, also for the single-byte encodings; FF FE or FE FF for
// the UTF-16 of that byte order).
std::uint64_t data_start(const unsigned char* data, std::uint64_t size, Encoding e) noexcept;

struct HeaderRow {
    std::vector<std::string> headers;  // empty when the file holds no record
    std::uint64_t end = 0;             // where the first data row's span starts
};

// Reads the header row from `base` on. Throws CommandError "Failed to read CSV headers" when
// it cannot be read; for a UTF-8 header that is not UTF-8 the text goes on to name the
// encoding the file looks like, when it looks like one ("Failed to read CSV headers: the
// file is not UTF-8; try opening it as Windows-1252").
HeaderRow read_header(const unsigned char* data, std::uint64_t size, std::uint64_t base, const Dialect& dialect);

// The suggestions for a table read with `dialect` (report.*_given are left to the caller):
// a delimiter when another splits the start of the file far more consistently (see
// suggest_delimiter), an encoding from a byte-order mark, from UTF-16's zero bytes, or from
// what the indexer's survey of the bytes above 7F found (bytes that are not UTF-8 in a
// UTF-8 read: Windows-1252, or Latin-1 when some of them are unassigned there; only UTF-8
// in a single-byte read: UTF-8).
DialectReport notice_dialect(const unsigned char* data, std::uint64_t size, std::uint64_t base, const Dialect& dialect,
                             const Utf8Survey& survey);

}  // namespace brindlex
