/*
 * Writes the answers of the column-profile commands as JSON text without building a document tree.
 * Small helpers append a key, or a key and value followed by a comma; close() then drops the last
 * trailing comma before the closing bracket. Every list and object is written with a comma after
 * each element, so an empty list still comes out as [] and an empty object as {}. Each function
 * emits its keys in a fixed order that the code lists one by one.
 */
#include "bridge/profile_answers.hpp"

#include "bridge/json_text.hpp"
#include "table/cut_text.hpp"

namespace brindlex {

namespace {

// `k` is written without escaping, so callers pass only plain literal keys.
void key(std::string& out, const char* k) {
    out += '"';
    out += k;
    out += "\":";
}
// The trailing comma is left for the next field or for close() to remove.
void field(std::string& out, const char* k, std::uint64_t v) {
    key(out, k);
    append_json_uint(out, v);
    out += ',';
}
void field(std::string& out, const char* k, bool v) {
    key(out, k);
    out += v ? "true," : "false,";
}
// "[1,2," becomes "[1,2]"; a lone "[" has no comma to drop and becomes "[]".
void close(std::string& out, char c) {
    if (!out.empty() && out.back() == ',') out.pop_back();
    out += c;
}

// With `cut` set (value counts) each text goes through answered_text first; the profile's top list
// passes its texts unchanged.
void counted_values(std::string& out, const std::vector<CountedValue>& values, bool cut) {
    out += '[';
    for (const CountedValue& v : values) {
        out += "{\"value\":";
        append_json_string(out, cut ? answered_text(v.text) : v.text);
        out += ",\"count\":";
        append_json_uint(out, v.count);
        out += ",\"count_error\":";
        append_json_uint(out, v.error);
        out += "},";
    }
    close(out, ']');
}

// Values with no finite number come out as null through append_json_double.
void doubles(std::string& out, const std::vector<double>& v) {
    out += '[';
    for (double d : v) {
        append_json_double(out, d);
        out += ',';
    }
    close(out, ']');
}

void uints(std::string& out, const std::vector<std::uint64_t>& v) {
    out += '[';
    for (std::uint64_t d : v) {
        append_json_uint(out, d);
        out += ',';
    }
    close(out, ']');
}

void opt_text(std::string& out, const char* k, const std::optional<std::string>& v) {
    key(out, k);
    if (v) append_json_string(out, *v);
    else out += "null";
    out += ',';
}

// Equals writes its value and closes itself; range and date_range share the min, max and
// max_inclusive tail.
void test_json(std::string& out, const ColumnTest& t) {
    switch (t.op) {
        case ColumnTest::Op::Equals:
            out += "{\"op\":\"equals\",\"value\":";
            append_json_string(out, t.value);
            out += '}';
            return;
        case ColumnTest::Op::Range: out += "{\"op\":\"range\",\"min\":"; break;
        case ColumnTest::Op::DateRange: out += "{\"op\":\"date_range\",\"min\":"; break;
    }
    append_json_double(out, t.min);
    out += ",\"max\":";
    append_json_double(out, t.max);
    out += t.max_inclusive ? ",\"max_inclusive\":true}" : ",\"max_inclusive\":false}";
}

}  // namespace

std::string value_counts_json(const ValueCounts& v) {
    std::string out = "{";
    field(out, "col_index", v.col_index);
    field(out, "rows", v.rows);
    field(out, "filtered", v.filtered);
    field(out, "empty", v.empty);
    field(out, "non_utf8", v.non_utf8);
    field(out, "distinct", v.distinct);
    field(out, "distinct_exact", v.distinct_exact);
    field(out, "distinct_error", v.distinct_error);
    field(out, "exact", v.exact);
    // counted_values closes its array without a comma, so one is added before the next field.
    key(out, "values");
    counted_values(out, v.values, true);
    out += ',';
    field(out, "other_count", v.other_count);
    field(out, "other_count_error", v.other_count_error);
    field(out, "other_distinct", v.other_distinct);
    close(out, '}');
    return out;
}

std::string histogram_json(const Histogram& h) {
    std::string out = "{";
    field(out, "col_index", h.col_index);
    field(out, "rows", h.rows);
    field(out, "filtered", h.filtered);
    key(out, "kind");
    append_json_string(out, h.kind);
    out += ',';
    key(out, "scale");
    append_json_string(out, h.scale);
    out += ',';
    field(out, "integer_bins", h.integer_bins);
    field(out, "empty", h.empty);
    field(out, "non_utf8", h.non_utf8);
    field(out, "non_numeric", h.non_numeric);
    field(out, "non_finite", h.non_finite);
    field(out, "counted", h.counted);
    key(out, "min");
    append_json_double(out, h.min);
    out += ',';
    key(out, "max");
    append_json_double(out, h.max);
    out += ',';
    key(out, "edges");
    doubles(out, h.edges);
    out += ',';
    key(out, "counts");
    uints(out, h.counts);
    // The last member is an array written without a trailing comma, so a plain '}' closes the
    // object.
    out += '}';
    return out;
}

std::string profile_json(const TableProfile& p) {
    std::string out = "{";
    field(out, "rows", p.rows);
    field(out, "filtered", p.filtered);
    out += "\"columns\":[";
    for (const ColumnProfile& c : p.columns) {
        out += '{';
        field(out, "col_index", c.col_index);
        key(out, "name");
        append_json_string(out, c.name);
        out += ',';
        key(out, "type");
        append_json_string(out, c.type);
        out += ',';
        field(out, "empty", c.empty);
        field(out, "non_utf8", c.non_utf8);
        field(out, "distinct", c.distinct);
        field(out, "distinct_exact", c.distinct_exact);
        field(out, "distinct_error", c.distinct_error);
        opt_text(out, "min", c.min);
        opt_text(out, "max", c.max);
        key(out, "top");
        counted_values(out, c.top, false);
        out += ",\"histogram\":";
        // Without a histogram only null is written, and none of the bin fields appear.
        if (!c.has_histogram) {
            out += "null";
        } else {
            out += "{\"scale\":";
            out += c.log_scale ? "\"log\"" : "\"linear\"";
            out += c.integer_bins ? ",\"integer_bins\":true" : ",\"integer_bins\":false";
            out += ",\"edges\":";
            doubles(out, c.edges);
            out += ",\"counts\":";
            uints(out, c.counts);
            out += ",\"sample_rows\":";
            append_json_uint(out, c.sample_rows);
            out += '}';
        }
        // Each column object is followed by a comma, which close() removes after the last one;
        // with no columns the list is [].
        out += "},";
    }
    close(out, ']');
    out += '}';
    return out;
}

std::string view_filters_json(const ViewFilters& f) {
    std::string out = "{";
    field(out, "visible_rows", f.counts.visible_rows);
    field(out, "total_rows", f.counts.total_rows);
    field(out, "filtered", f.counts.filtered);
    field(out, "search_filter", f.search_filter);
    out += "\"column_filters\":[";
    for (const ColumnFilter& c : f.column_filters) {
        out += "{\"col_index\":";
        append_json_uint(out, c.col);
        out += ",\"filter\":";
        test_json(out, c.test);
        out += ",\"rows\":";
        // A filter with no row set counts as 0 rows.
        append_json_uint(out, c.rows ? c.rows->count() : 0);
        out += "},";
    }
    close(out, ']');
    out += '}';
    return out;
}

// Written directly because the payload has just two numbers.
std::string profile_progress_json(std::uint64_t rows_done, std::uint64_t rows_total) {
    std::string out = "{\"rows_done\":";
    append_json_uint(out, rows_done);
    out += ",\"rows_total\":";
    append_json_uint(out, rows_total);
    out += '}';
    return out;
}

}  // namespace brindlex
