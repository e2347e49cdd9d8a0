// Writing the rows in view to a new file, and the text of a block of cells for the
// clipboard. Both read the table through a snapshot, outside the table lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "table/cancel.hpp"
#include "table/csv_state.hpp"

namespace brindlex {

struct ExportResult {
    std::uint64_t rows = 0;             // data rows written (the header not counted)
    std::uint64_t bytes = 0;            // length of the file written
    bool copied = false;                // rows were written as their bytes stand in the source
    std::uint64_t unreadable_rows = 0;  // rows that could not be read as text, written as empty cells
};

// Called with the rows written so far and the rows to write: at most every 100 ms while
// the export runs, and once at the end with both equal.
using ExportProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the table's rows in display order to `target` (a file-system path), header
// first, separated by `delimiter` (one of , ; tab |). When that is the source's own
// delimiter (and the source is not UTF-16), the header and every row are written as their
// bytes stand in the source, each with its own line end (a last row without one gets the
// header's); otherwise every field is read and written again, quoted where it holds the
// delimiter, a quote or a line end, as UTF-8 with the header's line end.
//
// The file appears whole or not at all: the rows go to a new temporary file in the
// target's folder, which replaces the target by a rename only once everything was written
// and closed. Any failure (the folder cannot be written, the disk or a size limit is
// reached, the source file shrank underneath, cancellation) removes the temporary file and
// throws CommandError with a text for the user; an existing target is then left untouched.
// Throws CommandError("No file loaded") without a table.
ExportResult export_view(const TableHolder& holder, const std::string& target, unsigned char delimiter,
                         const ExportProgressFn& progress, const CancelToken* cancel);

// The largest selection that cells_text() builds, in cells and in bytes of text.
inline constexpr std::uint64_t kCellsTextMaxCells = 5'000'000;
inline constexpr std::uint64_t kCellsTextMaxBytes = 256ull << 20;

struct CellsText {
    std::string text;
    std::uint64_t cells = 0;
};

// The cells of display positions [row, row + rows) and columns [col, col + cols) as
// tab-separated text: cells of a row joined by a tab, rows by a line feed, nothing after
// the last. A cell holding a tab, a line end or a quote is quoted with its quotes doubled;
// a single cell is its exact text, never quoted. Throws CommandError for no table, a
// block that reaches past the table ("Row {} out of range", "Column index {} out of
// range"), an empty block, or one larger than the limits above ("Selection too large to
// copy: ..."). Cells of rows that cannot be read are empty, as on the page.
CellsText cells_text(const TableHolder& holder, std::uint64_t row, std::uint64_t rows, std::uint64_t col,
                     std::uint64_t cols, const CancelToken* cancel);

}  // namespace brindlex
