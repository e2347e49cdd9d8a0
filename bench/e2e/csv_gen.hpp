// The benchmark table: a deterministic generator of CSV rows shaped like real exports,
// shared by the data generator (brindlex_gen) and the micro-benchmarks so both measure
// the same kind of bytes.
//
// Every row is a pure function of (seed, row number), and the generator reports what it
// put in each row (RowFacts), so the caller can count the expected answers exactly: the
// rows holding the rare and the frequent query, the smallest amounts and names, the
// distinct texts of a column. Change kGeneratorVersion whenever the output changes, so
// that stale data files are regenerated.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace brindlex::bench {

inline constexpr int kGeneratorVersion = 1;

inline constexpr std::string_view kHeader = "id,amount,category,name,note,date,extra\n";
inline constexpr int kAmountColumn = 1;
inline constexpr int kNameColumn = 3;

// Queries whose matches are known exactly: neither token occurs in any word list below,
// nor can it form across the separators the generator writes.
inline constexpr std::string_view kRareToken = "kwyjibo";     // about 1 row in 100,000
inline constexpr std::string_view kFrequentToken = "quokka";  // about 30% of rows
inline constexpr std::uint64_t kRarePerMillion = 10;
inline constexpr std::uint64_t kFrequentPerMillion = 300000;

inline constexpr std::array<std::string_view, 8> kCategories = {"books", "garden", "grocery", "hardware",
                                                                "music", "sports", "toys",    "travel"};

inline constexpr std::array<std::string_view, 32> kFirstNames = {
    "Anna", "Bruno",  "Chloé",  "Dmitri", "Élodie", "Fatima",  "Günter", "Hana",  "Inès",   "Jonas",  "Κώστας",
    "Lena", "Mateo",  "Nikola", "Óscar",  "Paula",  "Quentin", "Rosa",   "Søren", "Tomás",  "Ursula", "Véra",
    "Wei",  "Ximena", "Yusuf",  "Zoë",    "Ελένη",  "美咲",    "太郎",   "Åsa",   "Łukasz", "Ngozi"};

inline constexpr std::array<std::string_view, 32> kLastNames = {
    "Andersson", "Becker",    "Castro",   "Dubois",   "Eriksen", "Fischer",  "García",  "Horváth",
    "Ivanova",   "Jensen",    "Kowalski", "López",    "Müller",  "Nakamura", "O'Brien", "Παπαδόπουλος",
    "Quispe",    "Rossi",     "Schäfer",  "Tanaka",   "Ulloa",   "Varga",    "Weiß",    "Xu",
    "Yamamoto",  "Zieliński", "山田",     "Γεωργίου", "Nguyễn",  "Øster",    "Čapek",   "Smith"};

inline constexpr std::array<std::string_view, 48> kWords = {
    "order",   "shipped", "late",   "refund",   "customer", "asked", "for",    "a",       "new",        "invoice",
    "box",     "damaged", "the",    "courier",  "said",     "it",    "was",    "fine",    "café",       "naïve",
    "déjà",    "vu",      "résumé", "über",     "straße",   "東京",  "配送",   "αριθμός", "παραγγελία", "price",
    "updated", "twice",   "blue",   "green",    "large",    "small", "gift",   "wrap",    "express",    "return",
    "label",   "missing", "extra",  "discount", "applied",  "note",  "urgent", "ok"};

// A small fast generator (splitmix64): good enough statistics, and the same stream on
// every platform, which std::mt19937's distributions do not promise.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() noexcept {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) noexcept { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    bool per_million(std::uint64_t k) noexcept { return next() % 1000000 < k; }
};

// What the generator put into one row.
struct RowFacts {
    std::int64_t amount_cents = 0;  // the amount is amount_cents / 100
    std::uint8_t amount_form = 0;   // 0: 1234.56, 1: 123456e-2, 2: 123456E-2 (distinct texts)
    std::uint32_t name_key = 0;     // distinct keys are distinct names
    bool rare = false;              // the row holds kRareToken (once)
    bool frequent = false;          // the row holds kFrequentToken (once)
    bool line_break = false;        // the note holds a line break inside its quotes
    bool extra_empty = false;
};

inline constexpr std::int64_t kMinCents = -200000;
inline constexpr std::int64_t kCentsRange = 2000000;  // amounts from -2000.00 to 17999.99
// first name x middle initial x last name x (second last name or none)
inline constexpr std::uint32_t kNameKeys = 32 * 26 * 32 * 33;

inline void append_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(buf[--n]);
}

inline void append_amount(std::string& out, std::int64_t cents, std::uint8_t form) {
    if (cents < 0) out.push_back('-');
    const std::uint64_t a = static_cast<std::uint64_t>(cents < 0 ? -cents : cents);
    if (form == 0) {
        append_u64(out, a / 100);
        out.push_back('.');
        out.push_back(static_cast<char>('0' + a / 10 % 10));
        out.push_back(static_cast<char>('0' + a % 10));
    } else {
        append_u64(out, a);
        out += form == 1 ? "e-2" : "E-2";
    }
}

inline void append_name(std::string& out, std::uint32_t key) {
    const std::uint32_t second = key % 33, last = key / 33 % 32, initial = key / (33 * 32) % 26,
                        first = key / (33 * 32 * 26);
    out += kFirstNames[first];
    out.push_back(' ');
    out.push_back(static_cast<char>('A' + initial));
    out += ". ";
    out += kLastNames[last];
    if (second < 32) {
        out.push_back('-');
        out += kLastNames[second];
    }
}

inline std::string name_text(std::uint32_t key) {
    std::string s;
    append_name(s, key);
    return s;
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
inline void append_date(std::string& out, std::int64_t days) {
    days += 719468;
    const std::int64_t era = days / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    out += buf;
}

class RowGenerator {
public:
    explicit RowGenerator(std::uint64_t seed) : seed_(seed) {}

    // Appends data row `row` (0-based), its line end included, and says what it holds.
    RowFacts append_row(std::uint64_t row, std::string& out) const {
        Rng rng{seed_ ^ (row * 0xD1B54A32D192ED03ull)};
        rng.next();
        RowFacts f;

        append_u64(out, row + 1);
        out.push_back(',');

        f.amount_cents = kMinCents + static_cast<std::int64_t>(rng.below(static_cast<std::uint32_t>(kCentsRange)));
        const std::uint32_t form = rng.below(100);
        f.amount_form = form < 94 ? 0 : form < 98 ? 1 : 2;
        append_amount(out, f.amount_cents, f.amount_form);
        out.push_back(',');

        out += kCategories[rng.below(kCategories.size())];
        out.push_back(',');

        f.name_key = rng.below(kNameKeys);
        append_name(out, f.name_key);
        out.push_back(',');

        append_note(rng, f, out);
        out.push_back(',');

        append_date(out, 17897 + rng.below(2200));  // 2019-01-01 onwards
        out.push_back(',');

        f.extra_empty = rng.below(4) == 0;
        if (!f.extra_empty) {
            out += "SKU-";
            append_u64(out, 10000 + rng.below(90000));
        }
        out.push_back('\n');
        return f;
    }

private:
    // Free text: a few words, sometimes with commas, a quoted phrase (doubled quotes) or,
    // rarely, a line break; quoted whenever it must be and sometimes when it need not be.
    void append_note(Rng& rng, RowFacts& f, std::string& out) const {
        std::string& t = scratch_;
        t.clear();
        const std::uint32_t words = 3 + rng.below(6);
        f.frequent = rng.per_million(kFrequentPerMillion);
        f.rare = rng.per_million(kRarePerMillion);
        const std::uint32_t frequent_at = f.frequent ? rng.below(words) : words;
        const std::uint32_t rare_at = f.rare ? rng.below(words) : words;
        const bool commas = rng.below(5) == 0;
        const bool phrase = rng.below(20) == 0;
        f.line_break = rng.below(1000) == 0;
        const std::uint32_t break_at = f.line_break ? 1 + rng.below(words) : words + 1;
        for (std::uint32_t w = 0; w < words; ++w) {
            if (w == break_at) {
                t.push_back('\n');
            } else if (w) {
                t += (commas && rng.below(3) == 0) ? ", " : " ";
            }
            if (w == frequent_at) {
                static constexpr std::string_view kForms[] = {"quokka", "Quokka", "QUOKKA", "quokkas"};
                t += kForms[rng.below(4)];
                t.push_back(' ');
            }
            if (w == rare_at) {
                t += rng.below(2) ? "Kwyjibo" : "kwyjibo";
                t.push_back(' ');
            }
            t += kWords[rng.below(kWords.size())];
        }
        if (f.line_break && break_at >= words) t += "\nend";
        if (phrase) t += " \"fragile\" sticker";
        const bool needs_quotes = commas || phrase || f.line_break;
        if (!needs_quotes && rng.below(10) != 0) {
            out += t;
            return;
        }
        out.push_back('"');
        for (char c : t) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }

    std::uint64_t seed_;
    mutable std::string scratch_;
};

// The header and rows [0, rows) as one text, for the micro-benchmarks.
inline std::string generate_csv(std::uint64_t rows, std::uint64_t seed = 42) {
    RowGenerator gen(seed);
    std::string out(kHeader);
    out.reserve(rows * 110 + 64);
    for (std::uint64_t r = 0; r < rows; ++r) gen.append_row(r, out);
    return out;
}

}  // namespace brindlex::bench
