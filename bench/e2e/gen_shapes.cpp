// The bench's other shapes of table, written by brindlex_gen --shape, each with the answers
// every benchmarked command must give for it (the same keys as the main table's file):
//
//  - long:   one column; every row is one quoted field of about 1 KB of words, commas and
//            doubled quotes, starting with a 9-digit key and the 10-digit row number
//            ("004817263:0000000001: ..."), so pages can be checked and sorting by the text
//            is sorting by (key, row).
//  - narrow: id,num,tag rows of about 20 bytes: many rows for few bytes, where the
//            per-row costs (the index, the display order, sort entries) dominate.
#include "e2e/gen_shapes.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "e2e/csv_gen.hpp"

namespace brindlex::bench {

namespace {

// Length of each sort prefix listed in the expectations, and so the capacity of every SmallestK.
constexpr std::size_t kPrefix = 80;  // one page of the viewer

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

// 17 significant digits are enough to read back the same double. Integral values such as the
// narrow table's min and max print with no fraction, e.g. 999999.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Rounds to four decimals: 0.123456 becomes 1234.56, which rounds to 1235, which becomes 0.1235.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

template <class T>
class SmallestK {
public:
    // Keeps the kPrefix smallest, counting duplicates, and replaces the current largest only with
    // a strictly smaller value. It takes T by reference because the narrow table offers strings.
    // The long table offers pairs, which compare by key first and then by row.
    void offer(const T& v) {
        if (heap_.size() < kPrefix) {
            heap_.push(v);
        } else if (v < heap_.top()) {
            heap_.pop();
            heap_.push(v);
        }
    }
    // Pops a copy of the heap, largest first, and reverses it, so the result is ascending and the
    // heap stays usable.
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

// Writes the data under a temporary name, renamed when complete.
class Output {
public:
    // Opens the .partial file immediately, so a path that cannot be written stops the run before
    // any row is generated.
    explicit Output(std::string path) : path_(std::move(path)), tmp_(path_ + ".partial") {
        f_ = std::fopen(tmp_.c_str(), "wb");
        if (!f_) die("cannot write " + tmp_ + ": " + std::strerror(errno));
        buf_.reserve(8 << 20);
    }
    // Generators append rows straight into this buffer and call maybe_flush after each row.
    std::string& buf() { return buf_; }
    // Writes once the buffer comes within 8 KiB of its reserved 8 MiB, which leaves room for one
    // more long row of about 1.2 KB.
    void maybe_flush() {
        if (buf_.size() >= (8u << 20) - 8192) flush();
    }
    // Call this once, after the last row. It writes what remains, closes the file, and only then
    // renames .partial to the final path. The returned byte total includes the header.
    std::uint64_t finish() {
        flush();
        if (std::fclose(f_) != 0) die("write failed");
        if (std::rename(tmp_.c_str(), path_.c_str()) != 0) die("cannot rename " + tmp_);
        return bytes_;
    }

private:
    // bytes_ grows by each block written, so finish reports the file's exact size.
    void flush() {
        if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) die("write failed");
        bytes_ += buf_.size();
        buf_.clear();
    }
    std::string path_, tmp_;
    std::FILE* f_ = nullptr;
    std::string buf_;
    std::uint64_t bytes_ = 0;
};

// Any failure to open, write or close the expectations file ends the run.
void write_expect(const std::string& path, const std::string& j) {
    std::FILE* e = std::fopen(path.c_str(), "wb");
    if (!e || std::fwrite(j.data(), 1, j.size(), e) != j.size() || std::fclose(e) != 0) die("cannot write " + path);
}

// Appends one query entry, including its trailing comma and line end, at the two-space indent of
// the top-level keys.
void append_query(std::string& j, const char* name, std::string_view q, std::uint64_t matches) {
    j += "  \"";
    j += name;
    j += "\": {\"query\": ";
    json_string(j, q);
    j += ", \"matches\": " + std::to_string(matches) + "},\n";
}

// Appends the text_stats object without a trailing comma or line end, so it must be the last key
// and the caller closes the JSON after it.
void append_text_stats(std::string& j, int column, std::uint64_t rows, std::uint64_t distinct, std::string_view mn,
                       std::string_view mx, const std::vector<std::string>& sample) {
    j += "  \"text_stats\": {\"column\": " + std::to_string(column) + ", \"col_type\": \"String\"";
    j += ", \"count\": " + std::to_string(rows) + ", \"unique_count\": " + std::to_string(distinct);
    j += ", \"null_count\": 0, \"min\": ";
    json_string(j, mn);
    j += ", \"max\": ";
    json_string(j, mx);
    j += ", \"sample_values\": [";
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (i) j += ", ";
        json_string(j, sample[i]);
    }
    j += "]}";
}

// ---- long: one quoted field of about 1 KB a row ------------------------------------------

struct LongRow {
    // rare and frequent say the generator chose a place for the query, not that the query made it
    // into the text.
    std::uint32_t key = 0;
    bool rare = false, frequent = false;
};

// The text of data row `row` (0-based), unquoted; a pure function of (seed, row).
LongRow long_text(std::uint64_t seed, std::uint64_t row, std::string& t) {
    // The row number, spread by an odd multiplier, is xored with the seed and a constant different
    // from the narrow table's. The first output is discarded.
    Rng rng{seed ^ (row * 0x9FB21C651E98DF25ull) ^ 0x5A5A};
    rng.next();
    LongRow f;
    f.key = rng.below(1000000000u);
    char head[32];
    // Key 4817263 at row 0 gives "004817263:0000000001:". Both numbers have fixed widths, so byte
    // order of the texts is the same as (key, row) order.
    std::snprintf(head, sizeof head, "%09u:%010llu:", f.key, static_cast<unsigned long long>(row + 1));
    t = head;
    f.frequent = rng.per_million(kFrequentPerMillion);
    f.rare = rng.per_million(kRarePerMillion);
    // The text stops growing at the first word that takes it to or past a length between 900 and
    // 1,149 bytes.
    const std::uint32_t target = 900 + rng.below(250);
    // Queries go before one of words 0 to 99. 1000 is never reached: each word adds at least 2
    // bytes after a 21-byte head, so a text has at most about 565 words.
    const std::uint32_t frequent_at = f.frequent ? rng.below(100) : 1000;
    const std::uint32_t rare_at = f.rare ? rng.below(100) : 1000;
    for (std::uint32_t w = 0; t.size() < target; ++w) {
        const std::uint32_t sep = rng.below(10);
        t += sep == 0 ? ", " : " ";
        if (w == frequent_at) {
            static constexpr std::string_view kForms[] = {"quokka", "Quokka", "QUOKKA", "quokkas"};
            t += kForms[rng.below(4)];
            t.push_back(' ');
        }
        if (w == rare_at) {
            t += rng.below(2) ? "Kwyjibo" : "kwyjibo";
            t.push_back(' ');
        }
        // One word in 25 is wrapped in quotes, which the writer doubles inside the quoted field.
        if (rng.below(25) == 0) {
            t += "\"";
            t += kWords[rng.below(kWords.size())];
            t += "\"";
        } else {
            t += kWords[rng.below(kWords.size())];
        }
    }
    return f;  // a query placed after the text reached its length was never written
}

void generate_long(std::uint64_t rows, std::uint64_t seed, const std::string& out_path,
                   const std::string& expect_path) {
    Output out(out_path);
    out.buf() = "text\n";
    std::string t;
    std::uint64_t rare = 0, frequent = 0;
    SmallestK<std::pair<std::uint32_t, std::uint64_t>> smallest;
    std::pair<std::uint32_t, std::uint64_t> largest{0, 0};
    std::vector<std::string> sample;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const LongRow f = long_text(seed, r, t);
        // Counted from the text itself: a query the length cut off is not there.
        const bool has_rare = f.rare && (t.find("wyjibo") != std::string::npos);
        const bool has_frequent =
            f.frequent && (t.find("uokka") != std::string::npos || t.find("UOKKA") != std::string::npos);
        rare += has_rare;
        frequent += has_frequent;
        // Pairs order by key, then by row, which matches the byte order of the texts.
        smallest.offer({f.key, r});
        largest = std::max(largest, std::pair<std::uint32_t, std::uint64_t>{f.key, r});
        // The sample is the first five texts, unquoted.
        if (sample.size() < 5) sample.push_back(t);
        std::string& b = out.buf();
        // Every field is quoted, with each inner quote doubled, because the text contains commas.
        b.push_back('"');
        for (char c : t) {
            if (c == '"') b.push_back('"');
            b.push_back(c);
        }
        b += "\"\n";
        out.maybe_flush();
    }
    const std::uint64_t bytes = out.finish();

    std::string j = "{\n";
    j += "  \"shape\": \"long\",\n";
    j += "  \"seed\": " + std::to_string(seed) + ",\n";
    j += "  \"rows\": " + std::to_string(rows) + ",\n";
    j += "  \"bytes\": " + std::to_string(bytes) + ",\n";
    // The texts hold no line breaks, so the line count is the rows plus the header.
    j += "  \"lines\": " + std::to_string(rows + 1) + ",\n";
    j += "  \"columns\": [\"text\"],\n";
    j += "  \"duck_columns\": {\"text\": \"VARCHAR\"},\n";
    // The row number starts at offset 10 of every text, after the 9-digit key and its colon, and
    // is 10 digits long.
    j += "  \"page_check\": {\"column\": 0, \"row_at\": 10, \"row_len\": 10},\n";
    append_query(j, "rare", kRareToken, rare);
    append_query(j, "frequent", kFrequentToken, frequent);
    j += "  \"text_sort\": {\"column\": 0, \"first\": [";
    bool first = true;
    for (const auto& [key, row] : smallest.sorted()) {
        if (!first) j += ", ";
        first = false;
        // The 80 smallest texts are regenerated from (seed, row) instead of being kept during the
        // pass.
        long_text(seed, row, t);
        json_string(j, t);
    }
    j += "]},\n";
    std::string mn, mx;
    // The minimum text is that of the smallest (key, row) pair and the maximum that of the
    // largest, since pair order is text order.
    long_text(seed, smallest.sorted().front().second, mn);
    long_text(seed, largest.second, mx);
    append_text_stats(j, 0, rows, rows, mn, mx, sample);  // the row number makes every text distinct
    j += "\n}\n";
    write_expect(expect_path, j);
    std::printf("%s: %llu rows, %llu bytes, %llu rare and %llu frequent matches\n", out_path.c_str(),
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(rare), static_cast<unsigned long long>(frequent));
}

// ---- narrow: id,num,tag of about 20 bytes ------------------------------------------------

// Tags are 3 to 6 letters from 16 that hold neither k nor q, so neither query can form
// inside one; the queries are whole tags of their own.
constexpr std::string_view kTagLetters = "abcdefghilmnorst";
// num is drawn from 0 to 999,999, one flag per value in num_seen.
constexpr std::uint32_t kNumRange = 1000000;

// A tag's place in the set of every possible tag (lengths 3 to 6, base 16).
std::uint32_t tag_code(std::uint32_t len, std::uint32_t value) {
    // Codes for length 3 start at 0, length 4 at 4,096, length 5 at 69,632 and length 6 at
    // 1,118,208. A 4-letter tag of value 5 has code 4,101, and tag_code(7, 0) = 17,895,424 is the
    // count of all codes.
    std::uint32_t off = 0;
    for (std::uint32_t l = 3; l < len; ++l) off += 1u << (4 * l);
    return off + value;
}

void generate_narrow(std::uint64_t rows, std::uint64_t seed, const std::string& out_path,
                     const std::string& expect_path) {
    Output out(out_path);
    out.buf() = "id,num,tag\n";
    std::uint64_t rare = 0, frequent = 0;
    std::vector<bool> num_seen(kNumRange);
    std::vector<bool> tag_seen(tag_code(7, 0));
    std::uint64_t num_distinct = 0, tag_distinct = 0;
    // The two query tags lie outside the code space, since they hold k or q. Each is counted as
    // distinct on its first appearance through its own flag.
    bool seen_rare = false, seen_frequent = false;
    std::vector<double> values;
    values.reserve(rows);
    SmallestK<std::uint32_t> smallest_nums;
    SmallestK<std::string> smallest_tags;
    std::string min_tag, max_tag, tag;
    std::vector<std::string> sample;
    for (std::uint64_t r = 0; r < rows; ++r) {
        Rng rng{seed ^ (r * 0xC2B2AE3D27D4EB4Full) ^ 0xA5A5};
        rng.next();
        const std::uint32_t num = rng.below(kNumRange);
        tag.clear();
        // Frequent is drawn first, so the rare tag can only come up in rows that are not frequent.
        // The counts are taken as drawn, so they stay exact.
        if (rng.per_million(kFrequentPerMillion)) {
            tag = "quokka";
            ++frequent;
            if (!seen_frequent) ++tag_distinct, seen_frequent = true;
        } else if (rng.per_million(kRarePerMillion)) {
            tag = "kwyjibo";
            ++rare;
            if (!seen_rare) ++tag_distinct, seen_rare = true;
        } else {
            // Length is 3 to 6. Each letter's index is a base-16 digit of value, so "bac" (indices
            // 1, 0, 2) gives 1×256 + 0×16 + 2 = 258.
            const std::uint32_t len = 3 + rng.below(4);
            std::uint32_t value = 0;
            for (std::uint32_t i = 0; i < len; ++i) {
                const std::uint32_t l = rng.below(16);
                value = value * 16 + l;
                tag.push_back(kTagLetters[l]);
            }
            const std::uint32_t code = tag_code(len, value);
            if (!tag_seen[code]) tag_seen[code] = true, ++tag_distinct;
        }
        if (!num_seen[num]) num_seen[num] = true, ++num_distinct;
        values.push_back(num);
        smallest_nums.offer(num);
        smallest_tags.offer(tag);
        // The first row sets both bounds. After that, tags compare byte-wise with std::string's
        // operator<, which includes the two query tags.
        if (r == 0 || tag < min_tag) min_tag = tag;
        if (r == 0 || max_tag < tag) max_tag = tag;
        if (sample.size() < 5) sample.push_back(tag);
        std::string& b = out.buf();
        append_u64(b, r + 1);
        b.push_back(',');
        append_u64(b, num);
        b.push_back(',');
        b += tag;
        b.push_back('\n');
        out.maybe_flush();
    }
    const std::uint64_t bytes = out.finish();

    // The numeric statistics exactly as the table computes them (file-order sum from -0).
    const double m = static_cast<double>(values.size());
    // Adds in file order, as the main table does, because floating-point addition is not
    // associative and another order could change the last bits.
    double sum = -0.0;
    for (double v : values) sum += v;
    const double mean = sum / m;
    double spread = 0;
    for (double v : values) spread += (v - mean) * (v - mean);
    const double std_dev = std::sqrt(spread / m);
    const std::size_t k = values.size() / 2;
    // For an even count, the median averages values[k] with the largest of the lower half that
    // nth_element leaves before it. For {5, 1, 7, 3}, that gives (3 + 5) / 2 = 4.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    double median = values[k];
    if (values.size() % 2 == 0) {
        const double below = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k));
        median = (below + values[k]) * 0.5;
    }
    const auto [mn, mx] = std::minmax_element(values.begin(), values.end());

    std::string j = "{\n";
    j += "  \"shape\": \"narrow\",\n";
    j += "  \"seed\": " + std::to_string(seed) + ",\n";
    j += "  \"rows\": " + std::to_string(rows) + ",\n";
    j += "  \"bytes\": " + std::to_string(bytes) + ",\n";
    j += "  \"lines\": " + std::to_string(rows + 1) + ",\n";
    j += "  \"columns\": [\"id\", \"num\", \"tag\"],\n";
    j += "  \"duck_columns\": {\"id\": \"BIGINT\", \"num\": \"DOUBLE\", \"tag\": \"VARCHAR\"},\n";
    j += "  \"page_check\": {\"column\": 0},\n";
    append_query(j, "rare", "kwyjibo", rare);
    append_query(j, "frequent", "quokka", frequent);
    j += "  \"numeric_sort\": {\"column\": 1, \"first\": [";
    bool first = true;
    // nums are integers, so the sort prefix prints them with to_string rather than number().
    for (auto v : smallest_nums.sorted()) {
        if (!first) j += ", ";
        first = false;
        j += std::to_string(v);
    }
    j += "]},\n";
    j += "  \"text_sort\": {\"column\": 2, \"first\": [";
    first = true;
    for (const auto& s : smallest_tags.sorted()) {
        if (!first) j += ", ";
        first = false;
        json_string(j, s);
    }
    j += "]},\n";
    j += "  \"numeric_stats\": {\"column\": 1, \"col_type\": \"Numeric\"";
    j += ", \"count\": " + std::to_string(rows) + ", \"unique_count\": " + std::to_string(num_distinct);
    j += ", \"null_count\": 0, \"min\": " + number(*mn) + ", \"max\": " + number(*mx);
    j += ", \"mean\": " + number(round4(mean)) + ", \"median\": " + number(round4(median));
    j += ", \"std_dev\": " + number(round4(std_dev)) + "},\n";
    // unique_count is the distinct generated tags plus each query tag that occurred at least once.
    append_text_stats(j, 2, rows, tag_distinct, min_tag, max_tag, sample);
    j += "\n}\n";
    write_expect(expect_path, j);
    std::printf("%s: %llu rows, %llu bytes, %llu rare and %llu frequent matches\n", out_path.c_str(),
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(rare), static_cast<unsigned long long>(frequent));
}

}  // namespace

void generate_shape(const std::string& shape, std::uint64_t rows, std::uint64_t seed, const std::string& out_path,
                    const std::string& expect_path) {
    // Dispatches by shape name. Any name other than long or narrow ends the run, since the caller
    // handles main itself.
    if (shape == "long") generate_long(rows, seed, out_path, expect_path);
    else if (shape == "narrow") generate_narrow(rows, seed, out_path, expect_path);
    else die("unknown shape " + shape + " (main, long or narrow)");
}

}  // namespace brindlex::bench
