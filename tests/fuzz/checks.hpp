// The properties the fuzz targets check, shared with the unit test that replays every
// input that ever failed. Each check aborts with a message when a property breaks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace brindlex::fuzz {

// The indexer (every kernel, any chunking) and the row reader agree with the reference
// reader on arbitrary bytes. The first bytes choose the delimiter and the chunk size.
void check_scanner(const std::uint8_t* data, std::size_t size);

// The other dialects read as their UTF-8 text does: bytes read as Windows-1252 or Latin-1
// give the rows of the same text written in UTF-8, and so do UTF-16 units (of either byte
// order) that are well formed; ill-formed units never crash the UTF-16 indexer or row
// reader. The first byte chooses the encoding and the delimiter.
void check_dialect(const std::uint8_t* data, std::size_t size);

// Argument decoding never crashes, and every answer is either valid JSON or a failure text.
void check_bridge_args(const std::uint8_t* data, std::size_t size);

// The store reader never crashes, and a list it accepts survives a write and a read.
void check_recent_store(const std::uint8_t* data, std::size_t size);

}  // namespace brindlex::fuzz
