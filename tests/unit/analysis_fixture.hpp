// Shared by the sort, search and statistics tests: a loaded table made from CSV text,
// reading a column in display order, and a generator of hostile CSV for differential
// tests (quoted fields with delimiters, line ends and doubled quotes, text after a
// closing quote, accented, Greek, Kelvin-sign and dotted-capital-I text, short and long
// rows, rows with invalid UTF-8, blank lines and CR LF line ends).
#pragma once
#include <random>
#include <string>
#include <vector>

#include "table/loader.hpp"
#include "table/page.hpp"
#include "test_util.hpp"

namespace brindlex::testing {

struct LoadedTable {
    explicit LoadedTable(const std::string& csv, const std::string& name = "t.csv") { load(csv, name); }
    void load(const std::string& csv, const std::string& name = "t.csv") { load_into(holder, dir.write(name, csv)); }
    TempDir dir;
    TableHolder holder;
};

inline std::vector<std::vector<std::string>> all_rows(const TableHolder& h) {
    return get_page(h, 0, h.state.row_offsets->size() + 1);
}

inline std::vector<std::string> column(const TableHolder& h, std::size_t col) {
    std::vector<std::string> out;
    for (auto& row : all_rows(h)) out.push_back(row.at(col));
    return out;
}

// One random cell as raw CSV (already quoted where it needs to be).
inline std::string random_raw_cell(std::mt19937& rng) {
    static const std::vector<std::string> words = {"abc",
                                                   "ABC",
                                                   "xAbCx",
                                                   "Zebra",
                                                   "apple",
                                                   "10",
                                                   "9",
                                                   "100",
                                                   "-3.5",
                                                   "1e3",
                                                   "+7",
                                                   ".5",
                                                   "nan",
                                                   "inf",
                                                   "n/a",
                                                   " 5",
                                                   "caf\xC3\xA9",
                                                   "CAF\xC3\x89",
                                                   "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                                   "\xCF\x83\xCE\xBF\xCF\x82",
                                                   "\xCE\xA3\xCE\xB9",
                                                   "\xE2\x84\xAA"
                                                   "elvin",
                                                   "kelvin",
                                                   "\xC4\xB0stanbul",
                                                   "i\xCC\x87stanbul",
                                                   "bc",
                                                   "ab",
                                                   "cd",
                                                   "K",
                                                   "k",
                                                   "\xC3\x9F",
                                                   "\xE1\xBA\x9E",
                                                   "x",
                                                   "",
                                                   "",
                                                   "0",
                                                   "-0",
                                                   "12 kg",
                                                   "\xF0\x9F\x98\x80"};
    std::uniform_int_distribution<int> kind(0, 9);
    std::string w = words[rng() % words.size()];
    switch (kind(rng)) {
        case 0: {  // quoted, with a delimiter, a line end or a doubled quote inside
            std::string inner = w;
            const char* extras[] = {",", "\t", "\n", "\r\n", "\"\"", " "};
            inner.insert(rng() % (inner.size() + 1), extras[rng() % 6]);
            inner.insert(inner.begin(), '"');
            inner += '"';
            return inner;
        }
        case 1: {  // quoted part followed by more text; the cut may split a UTF-8 sequence
            std::size_t cut = w.size() / 2;
            std::string out = "\"";
            out.append(w, 0, cut);
            out += '"';
            out.append(w, cut, std::string::npos);
            return out;
        }
        case 2:
            w.insert(w.begin(), '"');
            w += '"';
            return w;
        case 3: return w + words[rng() % words.size()];
        default: return w;
    }
}

// A CSV file of `rows` data rows under a header of `cols` columns.
inline std::string random_csv(std::mt19937& rng, std::size_t rows, std::size_t cols, char delim = ',') {
    std::string s;
    for (std::size_t c = 0; c < cols; ++c) s += (c ? std::string(1, delim) : "") + "h" + std::to_string(c);
    s += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t width = cols;
        int shape = static_cast<int>(rng() % 20);
        if (shape == 0) width = cols - 1;  // short row
        if (shape == 1) width = cols + 1;  // long row
        for (std::size_t c = 0; c < width; ++c) {
            if (c) s += delim;
            s += random_raw_cell(rng);
        }
        if (shape == 2) s += "\xC3";            // invalid UTF-8: the row reads as empty cells
        if (shape == 3) s += "\xE2\x84\"\xAA";  // quote between bytes of one sequence
        s += (shape == 4) ? "\r\n" : (shape == 5 ? "\n\n" : "\n");
    }
    return s;
}

}  // namespace brindlex::testing
