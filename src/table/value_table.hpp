// Counting the values of a column within a memory budget. A ValueTable counts every
// distinct text exactly while its slots fit the budget; when it may not grow any more it
// becomes a Misra-Gries summary: it keeps the most frequent texts with counts that are low
// by at most error() each, and estimates the number of distinct texts with a HyperLogLog
// sketch. Tables of different workers merge into one with the same guarantees.
//
// A slot is 16 bytes and holds no text: the text stays in the mapped file, and only texts
// that are not there as they read (unescaped quotes, decoded encodings) are copied, into
// the table's own pool, which counts against the budget as well.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// Bytes that value tables may still take, shared by all the tables of one command.
class ValueBudget {
public:
    explicit ValueBudget(std::int64_t bytes) : left_(bytes) {}
    bool take(std::int64_t bytes) noexcept {
        if (left_.fetch_sub(bytes, std::memory_order_relaxed) >= bytes) return true;
        left_.fetch_add(bytes, std::memory_order_relaxed);
        return false;
    }
    void give(std::int64_t bytes) noexcept { left_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> left_;
};

// The hash of a text that value tables, sketches and filters use.
std::uint64_t value_hash(std::string_view s) noexcept;

// A HyperLogLog sketch of 2^14 registers (standard error 1.04 / 128, about 0.8 %).
class DistinctSketch {
public:
    static constexpr unsigned kBits = 14;
    static constexpr std::size_t kRegisters = std::size_t{1} << kBits;
    DistinctSketch() : reg_(kRegisters, 0) {}
    void add(std::uint64_t hash) noexcept;
    void merge(const DistinctSketch& o) noexcept {
        for (std::size_t i = 0; i < kRegisters; ++i) reg_[i] = std::max(reg_[i], o.reg_[i]);
    }
    double estimate() const noexcept;
    // Three standard errors of an estimate, rounded up.
    static std::uint64_t error_of(double estimate) noexcept;

private:
    std::vector<std::uint8_t> reg_;
};

struct CountedValue {
    std::string text;
    std::uint64_t count = 0;
    std::uint64_t error = 0;
};

class ValueTable {
public:
    // `base`: the mapped file (texts with in_map point into it). `min_slots`: slots the
    // table may always have, whatever the budget (a power of two).
    ValueTable(const unsigned char* base, ValueBudget* budget, std::size_t min_slots = 1024);
    ~ValueTable();
    ValueTable(ValueTable&&) noexcept;
    ValueTable& operator=(ValueTable&&) = delete;
    ValueTable(const ValueTable&) = delete;

    // Counts `count` more rows holding `text` (not empty). `in_map`: the text lies in the
    // mapped file and stays there; otherwise it is copied when first kept.
    void add(std::string_view text, bool in_map, std::uint64_t count = 1) { add_hashed(text, value_hash(text), in_map, count); }
    void add_hashed(std::string_view text, std::uint64_t hash, bool in_map, std::uint64_t count = 1);
    // Adds everything `o` counted (o's texts must stay readable meanwhile).
    void merge(const ValueTable& o);

    bool exact() const noexcept { return !sketch_; }
    // The most any kept count is below the true count (0 while exact).
    std::uint64_t error() const noexcept { return error_; }
    // Distinct texts: exact, or the sketch's estimate.
    std::uint64_t distinct() const noexcept;
    // The `limit` largest counts, by count descending, ties in byte order of the text.
    std::vector<CountedValue> top(std::size_t limit) const;
    // Frees everything and gives the budget back (the table is empty afterwards).
    void release() noexcept;
    std::size_t memory_bytes() const noexcept { return slots_.size() * sizeof(Slot) + pool_.capacity(); }

private:
    struct Slot {
        std::uint64_t ref;  // offset in the map, or (with kCopied) in the pool; kEmpty: free
        std::uint32_t len;
        std::uint32_t count;
    };
    static constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    std::string_view text_of(const Slot& s) const noexcept {
        const char* p = (s.ref & kCopied) ? pool_.data() + (s.ref & ~kCopied)
                                          : reinterpret_cast<const char*>(base_) + s.ref;
        return {p, s.len};
    }
    void insert_new(std::string_view text, std::uint64_t hash, bool in_map, std::uint64_t count);
    bool grow();
    void prune();
    void rehash(std::size_t slots);
    void start_sketch();

    const unsigned char* base_;
    ValueBudget* budget_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t live_ = 0;
    std::size_t min_slots_;
    std::int64_t taken_ = 0;  // budget bytes this table holds
    std::vector<char> pool_;
    std::uint64_t error_ = 0;
    std::unique_ptr<DistinctSketch> sketch_;
};

}  // namespace brindlex
