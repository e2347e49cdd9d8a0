/*
 * Turns query results into the JSON texts the bridge answers with, each appended piece by piece
 * into one std::string through the json_text helpers. Pages of cells come from
 * for_each_bounded_page_row with kCellTextLimit. A cell whose text is shorter than its total byte
 * count gets cut_marker of that count appended, so the page can tell it was cut. Some keys appear
 * only when their condition holds, such as the filter figures of column stats and the dialect keys
 * of a load, so a plain answer keeps its short shape.
 */
#include "bridge/answers.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/json_text.hpp"
#include "table/arena.hpp"
#include "table/page.hpp"

namespace brindlex {

std::string page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size, PageColumns cols) {
    std::string out = "[";
    bool first_row = true;
    // Reused for every cut cell on the page, so it grows once instead of allocating each time.
    std::string cut;
    for_each_bounded_page_row(holder, page, page_size, kCellTextLimit, [&](const BoundedRow& row) {
        if (!first_row) out.push_back(',');
        first_row = false;
        out.push_back('[');
        for (std::size_t c = 0; c < row.text.size(); ++c) {
            if (c) out.push_back(',');
            // Equal lengths mean the whole cell was kept. Otherwise the kept text is followed by
            // cut_marker of the full length, so a 5000-byte cell shows its kept text plus a marker
            // made from 5000.
            if (row.total_bytes[c] == row.text[c].size()) {
                append_json_string(out, row.text[c]);
            } else {
                cut.assign(row.text[c]);
                cut += cut_marker(row.total_bytes[c]);
                append_json_string(out, cut);
            }
        }
        out.push_back(']');
    }, cols.first, cols.count);
    out.push_back(']');
    return out;
}

std::string cell_slice_json(const CellSlice& slice) {
    std::string out = "{\"text\":";
    append_json_string(out, slice.text);
    out += ",\"offset\":";
    append_json_uint(out, slice.offset);
    out += ",\"next_offset\":";
    append_json_uint(out, slice.next_offset);
    out += ",\"total_bytes\":";
    append_json_uint(out, slice.total_bytes);
    return out + "}";
}

namespace {
// The digits of every position after a comma, written straight into a text sized for
// the longest (so it is allocated once and touched once).
template <class ForEach>
std::string positions_text(std::size_t count, std::uint64_t largest, ForEach&& for_each) {
    // Counts the digits of the largest value: 12345 gives 5.
    std::size_t digits = 1;
    for (std::uint64_t v = largest; v >= 10; v /= 10) ++digits;
    // Each position gets one separator and the digits of the largest, plus the two brackets. So 3
    // positions up to 12345 need at most 3*6+2 = 20 bytes, one more than the 19 of
    // "[12345,12345,12345]", and no positions give "[]".
    const std::size_t room = count * (digits + 1) + 2;
    std::string out;
    // A search that matches millions of rows answers with tens of megabytes, which the heap
    // maps fresh for each answer: in huge pages that is a fault for every 2 MiB instead of
    // one for every 4 KiB.
    out.reserve(room);
    // The advice goes in before resize fills the buffer, so before its pages are first touched;
    // smaller answers skip it.
    if (room >= kBigBlockMin) advise_huge_pages(out.data(), room);
    out.resize(room);
    char* w = out.data();
    *w++ = '[';
    bool first = true;
    for_each([&](std::uint64_t p) {
        if (!first) *w++ = ',';
        first = false;
        // Twenty bytes hold any std::uint64_t in decimal. The room computed above holds only when
        // no value has more digits than largest.
        w = std::to_chars(w, w + 20, p).ptr;
    });
    *w++ = ']';
    // Trims the unused tail left by values shorter than the largest.
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}
}  // namespace

std::string positions_json(const std::vector<std::uint64_t>& positions) {
    // Scans all positions for the largest, since nothing here assumes they are sorted.
    return positions_text(positions.size(),
                          positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end()),
                          [&](auto&& fn) {
                              for (std::uint64_t p : positions) fn(p);
                          });
}

std::string positions_json(const SearchHits& hits) {
    // Takes back() as the largest, so the hits must be in ascending order.
    return positions_text(hits.size(), hits.empty() ? 0 : hits.back(), [&](auto&& fn) { hits.for_each(fn); });
}

std::string column_stats_json(const ColumnStats& s) {
    std::string out = "{\"col_type\":";
    append_json_string(out, s.col_type);
    out += ",\"count\":";
    append_json_uint(out, s.count);
    out += ",\"unique_count\":";
    append_json_uint(out, s.unique_count);
    out += ",\"null_count\":";
    append_json_uint(out, s.null_count);
    // An absent min or max is written as JSON null.
    auto opt_text = [&](const std::optional<std::string>& t) {
        if (t) append_json_string(out, *t);
        else out += "null";
    };
    out += ",\"min\":";
    opt_text(s.min);
    out += ",\"max\":";
    opt_text(s.max);
    out += ",\"mean\":";
    append_json_double(out, s.mean);
    out += ",\"median\":";
    append_json_double(out, s.median);
    out += ",\"std_dev\":";
    append_json_double(out, s.std_dev);
    out += ",\"sample_values\":";
    out += json_string_array(s.sample_values);
    // Only with a filter on: the rows the figures cover, and the table's.
    if (s.filtered) {
        out += ",\"view_rows\":";
        // view_rows repeats count: with a filter on, count is the number of rows the figures
        // cover.
        append_json_uint(out, s.count);
        out += ",\"total_rows\":";
        append_json_uint(out, s.table_rows);
    }
    out += "}";
    return out;
}

std::string csv_meta_json(const CsvMeta& m) {
    std::string out = "{\"headers\":" + json_string_array(m.headers) + ",\"total_rows\":";
    append_json_uint(out, m.total_rows);
    out += ",\"file_size_bytes\":";
    append_json_uint(out, m.file_size_bytes);
    // The dialect keys follow only when the load named its dialect or noticed something,
    // so the answer to a plain load of a plain file keeps its three keys.
    if (m.report.anything()) {
        // The delimiter is a single byte, written as a one-character string.
        auto delimiter_text = [](unsigned char d) { return std::string(1, static_cast<char>(d)); };
        out += ",\"delimiter\":";
        append_json_string(out, delimiter_text(m.dialect.delimiter));
        out += ",\"encoding\":";
        append_json_string(out, encoding_name(m.dialect.encoding));
        out += ",\"suggested_delimiter\":";
        // A zero byte means no suggestion and is written as null.
        if (m.report.suggested_delimiter) append_json_string(out, delimiter_text(m.report.suggested_delimiter));
        else out += "null";
        out += ",\"suggested_encoding\":";
        if (m.report.suggested_encoding) append_json_string(out, encoding_name(*m.report.suggested_encoding));
        else out += "null";
        // The decimal mark only when the load named it or suggests one.
        if (m.report.decimal_noted()) {
            out += ",\"decimal\":";
            append_json_string(out, std::string(1, m.dialect.decimal));
            out += ",\"suggested_decimal\":";
            if (m.report.suggested_decimal) append_json_string(out, std::string(1, m.report.suggested_decimal));
            else out += "null";
        }
    }
    return out + "}";
}

std::string progress_json(std::uint64_t bytes_read, std::uint64_t bytes_total) {
    std::string p = "{\"bytes_read\":";
    append_json_uint(p, bytes_read);
    p += ",\"bytes_total\":";
    append_json_uint(p, bytes_total);
    return p + "}";
}

std::string recent_files_json(const std::vector<RecentEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += "{\"name\":";
        append_json_string(out, entries[i].name);
        out += ",\"path\":";
        append_json_string(out, entries[i].path);
        out += "}";
    }
    return out + "]";
}

namespace {
void append_entry(std::string& out, const MenuEntry& e) {
    using K = MenuEntry::Kind;
    // Indexed by the kind's numeric value, so this order must match the order of MenuEntry::Kind.
    static const char* kinds[] = {"submenu", "item", "separator", "quit"};
    out += "{\"kind\":\"";
    out += kinds[static_cast<int>(e.kind)];
    out += "\"";
    // A separator carries nothing but its kind.
    if (e.kind == K::Separator) {
        out += "}";
        return;
    }
    out += ",\"text\":";
    append_json_string(out, e.text);
    // Empty ids and accelerators are left out rather than written as empty strings.
    if (!e.id.empty()) {
        out += ",\"id\":";
        append_json_string(out, e.id);
    }
    if (!e.accelerator.empty()) {
        out += ",\"accelerator\":";
        append_json_string(out, e.accelerator);
    }
    out += e.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    // Only submenus list items, each written by this same function, so nesting of any depth comes
    // out as nested arrays.
    if (e.kind == K::Submenu) {
        out += ",\"items\":[";
        for (std::size_t i = 0; i < e.items.size(); ++i) {
            if (i) out += ",";
            append_entry(out, e.items[i]);
        }
        out += "]";
    }
    out += "}";
}
}  // namespace

std::string menu_json(const MenuModel& menu) {
    std::string out = "[";
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (i) out += ",";
        append_entry(out, menu[i]);
    }
    return out + "]";
}

std::string export_result_json(const ExportResult& r) {
    std::string out = "{\"rows\":";
    append_json_uint(out, r.rows);
    out += ",\"bytes\":";
    append_json_uint(out, r.bytes);
    out += r.copied ? ",\"copied\":true" : ",\"copied\":false";
    out += ",\"unreadable_rows\":";
    append_json_uint(out, r.unreadable_rows);
    return out + "}";
}

std::string export_progress_json(std::uint64_t rows_done, std::uint64_t rows_total) {
    std::string p = "{\"rows_done\":";
    append_json_uint(p, rows_done);
    p += ",\"rows_total\":";
    append_json_uint(p, rows_total);
    return p + "}";
}

std::string cells_text_json(const CellsText& t) {
    std::string out;
    // Reserves room for the text, an eighth more for escapes, and the fixed keys, so most answers
    // are written without regrowth.
    out.reserve(t.text.size() + t.text.size() / 8 + 32);
    out += "{\"text\":";
    append_json_string(out, t.text);
    out += ",\"cells\":";
    append_json_uint(out, t.cells);
    return out + "}";
}

std::string numbered_page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                               PageColumns cols) {
    std::string out = "{\"rows\":[";
    // Row numbers collect in their own text and are appended after the rows in the same order, so
    // the i-th number belongs to the i-th row.
    std::string numbers = ",\"row_numbers\":[";
    bool first_row = true;
    std::string cut;
    for_each_bounded_page_row(holder, page, page_size, kCellTextLimit, [&](const BoundedRow& row) {
        if (!first_row) {
            out.push_back(',');
            numbers.push_back(',');
        }
        first_row = false;
        append_json_uint(numbers, row.row);
        out.push_back('[');
        for (std::size_t c = 0; c < row.text.size(); ++c) {
            if (c) out.push_back(',');
            if (row.total_bytes[c] == row.text[c].size()) {
                append_json_string(out, row.text[c]);
            } else {
                cut.assign(row.text[c]);
                cut += cut_marker(row.total_bytes[c]);
                append_json_string(out, cut);
            }
        }
        out.push_back(']');
    }, cols.first, cols.count);
    // An empty page gives {"rows":[],"row_numbers":[]}.
    return out + "]" + numbers + "]}";
}

std::string view_counts_json(const ViewCounts& counts) {
    std::string out = "{\"visible_rows\":";
    append_json_uint(out, counts.visible_rows);
    out += ",\"total_rows\":";
    append_json_uint(out, counts.total_rows);
    // The closing brace is part of each literal.
    out += counts.filtered ? ",\"filtered\":true}" : ",\"filtered\":false}";
    return out;
}

}  // namespace brindlex
