// brindlex_gen: writes the benchmark table and, beside it, what every benchmarked
// command must answer for it (row count, match counts, the first keys of both sorts,
// both columns' statistics), so the bench checks each answer instead of trusting it.
//
//   brindlex_gen --rows 1000000 --out bench/data/rows_1m.csv --expect bench/data/rows_1m.expect.json
//   brindlex_gen --shape long --rows 1000000 --out ... --expect ...     (see gen_shapes.cpp)
//
// The data file is written under a temporary name and renamed when complete, and the
// expectations are written last, so an interrupted run never leaves a pair that looks whole.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include "e2e/csv_gen.hpp"
#include "e2e/gen_shapes.hpp"

using namespace brindlex::bench;

namespace {

// Length of both sort prefixes in the expectations. SmallestK keeps this many values, so each
// "first" list holds up to 80 entries, or fewer when the table has fewer rows.
constexpr std::size_t kPrefix = 80;  // one page of the viewer

// Prints the message after the program's name and ends the process with status 1. No cleanup runs,
// so a .partial data file can remain behind.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "brindlex_gen: %s\n", msg.c_str());
    std::exit(1);
}

void json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// std::to_chars gives the shortest text that reads back as the same double, e.g. 1234.5 rather
// than 1234.5000000000000. NaN and infinities become JSON null.
std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Rounds to four decimals: 1234.56789 becomes 12345678.9, which rounds to 12345679, which becomes
// 1234.5679.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// The smallest `kPrefix` values of a stream, as a multiset (a bounded max-heap).
template <class T>
class SmallestK {
public:
    // Until the heap holds kPrefix values, every value goes in. After that, a value replaces the
    // largest kept (the heap's top) only when it is strictly smaller, so equal values stay as
    // separate entries.
    void offer(T v) {
        if (heap_.size() < kPrefix) {
            heap_.push(v);
        } else if (v < heap_.top()) {
            heap_.pop();
            heap_.push(v);
        }
    }
    // Pops a copy of the heap, which yields the largest first, then reverses it, so the result is
    // ascending. The heap itself is untouched and can be read again.
    std::vector<T> sorted() const {
        auto h = heap_;
        std::vector<T> out;
        while (!h.empty()) {
            out.push_back(h.top());
            h.pop();
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    std::priority_queue<T> heap_;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t rows = 0, seed = 42;
    std::string out_path, expect_path, shape = "main";
    // Each flag takes the following argument as its value. value() advances i past it, and a flag
    // with nothing after it ends the run with an error.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--rows") {
            // strtoull reads text that is not a number as 0, which the usage check below rejects.
            rows = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--seed") {
            seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--out") {
            out_path = value();
        } else if (a == "--expect") {
            expect_path = value();
        } else if (a == "--shape") {
            shape = value();
        } else {
            die("unknown argument " + a);
        }
    }
    // Zero rows, more than four billion rows, or a missing data or expectations path end the run
    // with the usage text.
    if (rows == 0 || rows > 4000000000ull || out_path.empty() || expect_path.empty())
        die("usage: brindlex_gen --rows N --out FILE.csv --expect FILE.json [--seed S] [--shape main|long|narrow]");
    // The other shapes have their own generators and expectation files, so the name ranking below
    // is built only for the main table.
    if (shape != "main") {
        generate_shape(shape, rows, seed, out_path, expect_path);
        return 0;
    }

    // Names compare byte-wise; rank every possible name once so the stream compares integers.
    std::vector<std::uint32_t> by_text(kNameKeys);
    std::iota(by_text.begin(), by_text.end(), 0u);
    std::vector<std::string> names(kNameKeys);
    for (std::uint32_t k = 0; k < kNameKeys; ++k) names[k] = name_text(k);
    std::sort(by_text.begin(), by_text.end(), [&](auto a, auto b) { return names[a] < names[b]; });
    // by_text holds all 32*26*32*33 = 878,592 keys in byte order of their text, and rank inverts
    // it so that rank[by_text[i]] == i. The output maps a rank back to its text through
    // names[by_text[r]].
    std::vector<std::uint32_t> rank(kNameKeys);
    for (std::uint32_t i = 0; i < kNameKeys; ++i) rank[by_text[i]] = i;

    // Rows go to a .partial file, which is renamed only after the last write and the close
    // succeed.
    const std::string tmp_path = out_path + ".partial";
    std::FILE* f = std::fopen(tmp_path.c_str(), "wb");
    if (!f) die("cannot write " + tmp_path + ": " + std::strerror(errno));

    RowGenerator gen(seed);
    std::string buf(kHeader);
    buf.reserve(8 << 20);
    // lines starts at 1 for the header. Each row adds one line, or two when its note holds a
    // quoted line break.
    std::uint64_t bytes = 0, lines = 1, rare = 0, frequent = 0, extra_empty = 0;
    std::vector<bool> amount_texts(static_cast<std::size_t>(kCentsRange) * 3);
    std::vector<bool> name_seen(kNameKeys);
    std::uint64_t amount_distinct = 0, name_distinct = 0;
    std::vector<double> values;
    values.reserve(rows);
    SmallestK<std::int64_t> smallest_amounts;
    SmallestK<std::uint32_t> smallest_names;  // by rank
    std::uint32_t min_rank = kNameKeys, max_rank = 0;
    std::vector<std::string> name_sample;

    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::size_t before = buf.size();
        const RowFacts fact = gen.append_row(r, buf);
        // The amount as the table reads it: the cell text parsed to the nearest double.
        const char* a = buf.data() + before;
        // The first comma ends the id, so a points at the amount and a_end at the comma after it.
        // In "17,1234.56,books,..." the parsed text is 1234.56. Every row has seven fields, so
        // both commas exist.
        a = static_cast<const char*>(std::memchr(a, ',', buf.size() - before)) + 1;
        const char* a_end = static_cast<const char*>(std::memchr(a, ',', buf.size() - (a - buf.data())));
        double v = 0;
        // from_chars rounds to the nearest double, so 1234.56, 123456e-2 and 123456E-2 all give
        // the same value.
        if (std::from_chars(a, a_end, v).ec != std::errc()) die("generated an amount that does not parse");
        values.push_back(v);

        // Each (cents, form) pair has one slot, 6,000,000 in all. For example, -2000.00 written as
        // 123456E-2 style, i.e. cents -200000 with form 2, lands at index 2, and 0.00 in form 0 at
        // 600,000. The same amount in two forms therefore counts as two distinct texts.
        const std::size_t at = static_cast<std::size_t>(fact.amount_cents - kMinCents) * 3 + fact.amount_form;
        if (!amount_texts[at]) {
            amount_texts[at] = true;
            ++amount_distinct;
        }
        if (!name_seen[fact.name_key]) {
            name_seen[fact.name_key] = true;
            ++name_distinct;
        }
        // Name order is tracked by rank, so min, max and the sorted prefix need no string
        // comparisons during the pass.
        const std::uint32_t nr = rank[fact.name_key];
        min_rank = std::min(min_rank, nr);
        max_rank = std::max(max_rank, nr);
        // The sample holds the names of the first five rows, in file order.
        if (name_sample.size() < 5) name_sample.push_back(names[fact.name_key]);
        smallest_amounts.offer(fact.amount_cents);
        smallest_names.offer(nr);
        rare += fact.rare;
        frequent += fact.frequent;
        lines += 1 + fact.line_break;
        extra_empty += fact.extra_empty;

        // Writes the buffer out once it comes within 4 KiB of its reserved 8 MiB. The file is then
        // written in large blocks, and bytes ends up as the file's exact size.
        if (buf.size() >= (8u << 20) - 4096) {
            if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) die("write failed");
            bytes += buf.size();
            buf.clear();
        }
    }
    if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) die("write failed");
    bytes += buf.size();
    if (std::fclose(f) != 0) die("write failed");
    if (std::rename(tmp_path.c_str(), out_path.c_str()) != 0) die("cannot rename " + tmp_path);

    // Numeric statistics exactly as the table computes them: file-order sum from -0,
    // population deviation around the unrounded mean, median of the sorted copy.
    const double m = static_cast<double>(values.size());
    // The order of the additions matters. Floating-point addition is not associative, so summing
    // in another order could change the last bits of the mean and of the spread.
    double sum = -0.0;
    for (double v : values) sum += v;
    const double mean = sum / m;
    double spread = 0;
    for (double v : values) spread += (v - mean) * (v - mean);
    const double std_dev = std::sqrt(spread / m);
    const std::size_t k = values.size() / 2;
    // nth_element puts the k-th smallest at values[k] with nothing larger before it. For an even
    // count the median also needs the largest of that lower half. For {3, 1, 4, 2}, k = 2,
    // values[k] = 3 and below = 2, so the median is 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    double median = values[k];
    if (values.size() % 2 == 0) {
        const double below = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k));
        median = (below + values[k]) * 0.5;
    }
    // nth_element only reorders values, so min and max taken afterwards are unchanged.
    const auto [mn, mx] = std::minmax_element(values.begin(), values.end());

    std::string j = "{\n";
    j += "  \"generator_version\": " + std::to_string(kGeneratorVersion) + ",\n";
    j += "  \"seed\": " + std::to_string(seed) + ",\n";
    j += "  \"rows\": " + std::to_string(rows) + ",\n";
    j += "  \"bytes\": " + std::to_string(bytes) + ",\n";
    j += "  \"lines\": " + std::to_string(lines) + ",\n";
    j += "  \"columns\": [\"id\", \"amount\", \"category\", \"name\", \"note\", \"date\", \"extra\"],\n";
    j += "  \"extra_empty\": " + std::to_string(extra_empty) + ",\n";
    j += "  \"rare\": {\"query\": ";
    json_string(j, kRareToken);
    j += ", \"matches\": " + std::to_string(rare) + "},\n";
    j += "  \"frequent\": {\"query\": ";
    json_string(j, kFrequentToken);
    j += ", \"matches\": " + std::to_string(frequent) + "},\n";
    j += "  \"numeric_sort\": {\"column\": " + std::to_string(kAmountColumn) + ", \"first\": [";
    {
        bool first = true;
        // Amounts are kept as integer cents and divided only here, so -200000 prints as -2000.
        for (auto c : smallest_amounts.sorted()) {
            if (!first) j += ", ";
            first = false;
            j += number(static_cast<double>(c) / 100.0);
        }
    }
    j += "]},\n";
    j += "  \"text_sort\": {\"column\": " + std::to_string(kNameColumn) + ", \"first\": [";
    {
        bool first = true;
        for (auto r : smallest_names.sorted()) {
            if (!first) j += ", ";
            first = false;
            json_string(j, names[by_text[r]]);
        }
    }
    j += "]},\n";
    j += "  \"numeric_stats\": {\"column\": " + std::to_string(kAmountColumn) + ", \"col_type\": \"Numeric\"";
    // Every row has an amount and a name, so count is the row count and null_count is 0.
    j += ", \"count\": " + std::to_string(rows) + ", \"unique_count\": " + std::to_string(amount_distinct);
    j += ", \"null_count\": 0, \"min\": " + number(*mn) + ", \"max\": " + number(*mx);
    j += ", \"mean\": " + number(round4(mean)) + ", \"median\": " + number(round4(median));
    j += ", \"std_dev\": " + number(round4(std_dev)) + "},\n";
    j += "  \"text_stats\": {\"column\": " + std::to_string(kNameColumn) + ", \"col_type\": \"String\"";
    j += ", \"count\": " + std::to_string(rows) + ", \"unique_count\": " + std::to_string(name_distinct);
    j += ", \"null_count\": 0, \"min\": ";
    json_string(j, names[by_text[min_rank]]);
    j += ", \"max\": ";
    json_string(j, names[by_text[max_rank]]);
    j += ", \"sample_values\": [";
    for (std::size_t i = 0; i < name_sample.size(); ++i) {
        if (i) j += ", ";
        json_string(j, name_sample[i]);
    }
    j += "]}\n}\n";

    // The expectations are written only after the data file has been renamed to its final name.
    std::FILE* e = std::fopen(expect_path.c_str(), "wb");
    if (!e || std::fwrite(j.data(), 1, j.size(), e) != j.size() || std::fclose(e) != 0)
        die("cannot write " + expect_path);
    std::printf("%s: %llu rows, %llu bytes, %llu rare and %llu frequent matches\n", out_path.c_str(),
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(rare), static_cast<unsigned long long>(frequent));
    return 0;
}
