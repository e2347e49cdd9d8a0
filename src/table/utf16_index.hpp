// The indexer for UTF-16 files: the same reading rules as the UTF-8 indexer (row_index.hpp),
// applied to two-byte units, so that a quote, a delimiter or a line end is only ever found
// as a whole unit (in UTF-16 the byte 0x22 can be half of another character, and the
// characters a file is split on are never single bytes). A plain sequential scan: UTF-16
// files are rare and the scan is bounded by memory speed anyway.
#pragma once
#include <cstdint>

#include "table/row_index.hpp"

namespace brindlex {

// Offsets of every record that starts at or after `first` (an offset an even number of
// bytes past `base`, the data start after any byte-order mark), in units of the given byte
// order. A byte left over at the end of the file is no unit and starts nothing. Honours
// opt.max_rows and opt.on_progress; ignores the other options.
IndexResult index_rows_utf16(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t first,
                             unsigned char delimiter, bool big_endian, const IndexOptions& opt);

// Where the first record at or after `base` ends: just past its terminator's first unit, or
// the end of the file when it has none.
std::uint64_t utf16_first_record_end(const unsigned char* data, std::uint64_t size, std::uint64_t base,
                                     unsigned char delimiter, bool big_endian);

}  // namespace brindlex
