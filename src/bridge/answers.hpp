// Every answer and event payload the bridge sends, written as JSON text: records with
// their keys in declaration order, lists as arrays, and the big ones (pages, match lists)
// written straight from the engine's visitors without a document tree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/ports.hpp"
#include "table/csv_state.hpp"
#include "table/export.hpp"
#include "table/cut_text.hpp"
#include "table/filter.hpp"
#include "table/loader.hpp"
#include "table/search.hpp"
#include "table/page.hpp"
#include "table/stats.hpp"

namespace brindlex {

// One remembered file, as the recent-file commands answer it and the store keeps it.
struct RecentEntry {
    std::string name;
    std::string path;
    bool operator==(const RecentEntry&) const = default;
};

// get_page: an array of rows, each an array of exactly column_count strings. A cell longer
// than kCellTextLimit bytes is cut at a character boundary and followed by
// cut_marker(its whole length); get_cell_text reads the whole of it.
// get_page's optional column window: the columns [first, first + count), cut at the
// column count (the default: every column).
struct PageColumns {
    std::uint64_t first = 0;
    std::uint64_t count = UINT64_MAX;
};
std::string page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                      PageColumns cols = {});
// get_cell_text: {"text":…,"offset":…,"next_offset":…,"total_bytes":…}.
std::string cell_slice_json(const CellSlice& slice);
// search_csv: the positions as an array of integers.
std::string positions_json(const std::vector<std::uint64_t>& positions);
std::string positions_json(const SearchHits& hits);
// get_column_stats: the ColumnStats record.
std::string column_stats_json(const ColumnStats& stats);
// load_csv: the CsvMeta record.
std::string csv_meta_json(const CsvMeta& meta);
// The load-progress payload.
std::string progress_json(std::uint64_t bytes_read, std::uint64_t bytes_total);
// get_recent_files: {"name":…,"path":…} objects without spaces, in list order.
std::string recent_files_json(const std::vector<RecentEntry>& entries);
// The headless host's `menu` event payload.
std::string menu_json(const MenuModel& menu);

// export_view: {"rows":…,"bytes":…,"copied":…,"unreadable_rows":…}.
std::string export_result_json(const ExportResult& r);
// The export-progress payload: {"rows_done":…,"rows_total":…}.
std::string export_progress_json(std::uint64_t rows_done, std::uint64_t rows_total);
// get_cells_text: {"text":…,"cells":…}.
std::string cells_text_json(const CellsText& t);
// get_page with rowNumbers: {"rows":[…as page_json…],"row_numbers":[the file's row number
// of each row, 0-based]}.
std::string numbered_page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                               PageColumns cols = {});
// filter_rows, clear_filter: {"visible_rows":…,"total_rows":…,"filtered":…}.
std::string view_counts_json(const ViewCounts& counts);

}  // namespace brindlex
