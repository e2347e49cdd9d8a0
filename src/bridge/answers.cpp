#include "bridge/answers.hpp"

#include <charconv>

#include "bridge/json_text.hpp"
#include "table/page.hpp"

namespace brindlex {

std::string page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size) {
    std::string out = "[";
    bool first_row = true;
    std::string cut;
    for_each_bounded_page_row(holder, page, page_size, kCellTextLimit, [&](const BoundedRow& row) {
        if (!first_row) out.push_back(',');
        first_row = false;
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
    });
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

std::string positions_json(const std::vector<std::uint64_t>& positions) {
    std::string out;
    out.reserve(positions.size() * 9 + 2);
    out.push_back('[');
    char buf[24];
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i) out.push_back(',');
        auto r = std::to_chars(buf, buf + sizeof buf, positions[i]);
        out.append(buf, r.ptr);
    }
    out.push_back(']');
    return out;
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
    out += "}";
    return out;
}

std::string csv_meta_json(const CsvMeta& m) {
    std::string out = "{\"headers\":" + json_string_array(m.headers) + ",\"total_rows\":";
    append_json_uint(out, m.total_rows);
    out += ",\"file_size_bytes\":";
    append_json_uint(out, m.file_size_bytes);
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
    static const char* kinds[] = {"submenu", "item", "separator", "quit"};
    out += "{\"kind\":\"";
    out += kinds[static_cast<int>(e.kind)];
    out += "\"";
    if (e.kind == K::Separator) {
        out += "}";
        return;
    }
    out += ",\"text\":";
    append_json_string(out, e.text);
    if (!e.id.empty()) {
        out += ",\"id\":";
        append_json_string(out, e.id);
    }
    if (!e.accelerator.empty()) {
        out += ",\"accelerator\":";
        append_json_string(out, e.accelerator);
    }
    out += e.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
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

}  // namespace brindlex
