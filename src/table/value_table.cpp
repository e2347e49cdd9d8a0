#include "table/value_table.hpp"

#include <bit>
#include <cmath>
#include <utility>

namespace brindlex {

namespace {

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint64_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) noexcept {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr double kMaxLoad = 0.5;

}  // namespace

// wyhash's structure: fast on short texts, and well mixed in every bit (the sketch takes
// its register from the top bits and its rank from the rest).
std::uint64_t value_hash(std::string_view s) noexcept {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t seed = k0 ^ mum(n, k1);
    while (n > 16) {
        seed = mum(load64(p) ^ k1, load64(p + 8) ^ seed);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else if (n > 0) {
        a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
            (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
            static_cast<unsigned char>(p[n - 1]);
    }
    return mum(k2 ^ s.size(), mum(a ^ k1, b ^ seed));
}

void DistinctSketch::add(std::uint64_t hash) noexcept {
    const std::size_t i = static_cast<std::size_t>(hash >> (64 - kBits));
    const std::uint64_t rest = (hash << kBits) | (std::uint64_t{1} << (kBits - 1));
    const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
    if (rank > reg_[i]) reg_[i] = rank;
}

double DistinctSketch::estimate() const noexcept {
    const double m = static_cast<double>(kRegisters);
    double sum = 0;
    std::size_t zeros = 0;
    for (std::uint8_t r : reg_) {
        sum += std::ldexp(1.0, -static_cast<int>(r));
        zeros += r == 0;
    }
    const double alpha = 0.7213 / (1.0 + 1.079 / m);
    const double raw = alpha * m * m / sum;
    if (raw <= 2.5 * m && zeros > 0) return m * std::log(m / static_cast<double>(zeros));  // linear counting
    return raw;
}

std::uint64_t DistinctSketch::error_of(double estimate) noexcept {
    return static_cast<std::uint64_t>(std::ceil(3.0 * 1.04 / std::sqrt(static_cast<double>(kRegisters)) * estimate));
}

ValueTable::ValueTable(const unsigned char* base, ValueBudget* budget, std::size_t min_slots)
    : base_(base), budget_(budget), min_slots_(std::max<std::size_t>(std::bit_ceil(min_slots), 16)) {
    slots_.assign(16, Slot{kEmpty, 0, 0});
    mask_ = 15;
}

ValueTable::~ValueTable() {
    if (budget_ && taken_) budget_->give(taken_);
}

void ValueTable::release() noexcept {
    if (budget_ && taken_) budget_->give(taken_);
    taken_ = 0;
    std::vector<Slot>().swap(slots_);
    std::vector<char>().swap(pool_);
    sketch_.reset();
    slots_.assign(16, Slot{kEmpty, 0, 0});
    mask_ = 15;
    live_ = 0;
    error_ = 0;
}

ValueTable::ValueTable(ValueTable&& o) noexcept
    : base_(o.base_), budget_(o.budget_), slots_(std::move(o.slots_)), mask_(o.mask_), live_(o.live_),
      min_slots_(o.min_slots_), taken_(std::exchange(o.taken_, 0)), pool_(std::move(o.pool_)), error_(o.error_),
      sketch_(std::move(o.sketch_)) {}

void ValueTable::add_hashed(std::string_view text, std::uint64_t hash, bool in_map, std::uint64_t count) {
    if (sketch_) sketch_->add(hash);
    std::size_t i = static_cast<std::size_t>(hash) & mask_;
    for (;;) {
        Slot& s = slots_[i];
        if (s.ref == kEmpty) break;
        if (s.len == text.size() && text_of(s) == text) {
            s.count += static_cast<std::uint32_t>(count);
            return;
        }
        i = (i + 1) & mask_;
    }
    insert_new(text, hash, in_map, count);
}

void ValueTable::insert_new(std::string_view text, std::uint64_t hash, bool in_map, std::uint64_t count) {
    if (static_cast<double>(live_ + 1) > kMaxLoad * static_cast<double>(slots_.size()) && !grow()) {
        prune();
    }
    std::uint64_t ref;
    if (in_map) {
        ref = static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(text.data()) - base_);
    } else {
        // Copies count against the budget, beyond what a small table is always allowed.
        const std::size_t need = pool_.size() + text.size();
        if (need > pool_.capacity()) {
            const std::size_t cap = std::max<std::size_t>(need, pool_.capacity() * 2);
            const auto extra = static_cast<std::int64_t>(cap - pool_.capacity());
            const bool small = live_ < min_slots_ / 2 && cap <= min_slots_ * 64;
            if (small || (budget_ && budget_->take(extra))) {
                if (!small) taken_ += extra;
                pool_.reserve(cap);
            } else {
                // No budget for more copies: the Misra-Gries step makes room in the pool
                // (it keeps its capacity). Only a text longer than all the room there is
                // is left out of the kept counts, and the error covers it.
                prune();
                if (pool_.size() + text.size() > pool_.capacity()) {
                    if (!sketch_) start_sketch();
                    sketch_->add(hash);
                    error_ += count;
                    return;
                }
            }
        }
        ref = kCopied | pool_.size();
        pool_.insert(pool_.end(), text.begin(), text.end());
    }
    std::size_t i = static_cast<std::size_t>(hash) & mask_;
    while (slots_[i].ref != kEmpty) i = (i + 1) & mask_;
    slots_[i] = Slot{ref, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(count)};
    ++live_;
}

bool ValueTable::grow() {
    const std::size_t next = slots_.size() * 2;
    if (next > min_slots_) {
        const auto extra = static_cast<std::int64_t>((next - std::max(slots_.size(), min_slots_)) * sizeof(Slot));
        if (!budget_ || !budget_->take(extra)) return false;
        taken_ += extra;
    }
    rehash(next);
    return true;
}

void ValueTable::rehash(std::size_t n) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{kEmpty, 0, 0});
    mask_ = n - 1;
    for (const Slot& s : old) {
        if (s.ref == kEmpty) continue;
        std::size_t i = static_cast<std::size_t>(value_hash(text_of(s))) & mask_;
        while (slots_[i].ref != kEmpty) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

void ValueTable::start_sketch() {
    sketch_ = std::make_unique<DistinctSketch>();
    for (const Slot& s : slots_)
        if (s.ref != kEmpty) sketch_->add(value_hash(text_of(s)));
}

// Keeps the k = slots / 4 largest counts, less the (k+1)-th largest, t: the Misra-Gries
// step. Every count dropped or lowered is lowered by at most t, and the rows taken out of
// the kept counts are at least (k+1) t, so the total error stays at most the rows not in
// the kept counts over k + 1.
void ValueTable::prune() {
    if (!sketch_) start_sketch();
    const std::size_t k = std::max<std::size_t>(slots_.size() / 4, 1);
    std::vector<std::uint32_t> counts;
    counts.reserve(live_);
    for (const Slot& s : slots_)
        if (s.ref != kEmpty) counts.push_back(s.count);
    std::uint32_t t = 0;
    if (counts.size() > k) {
        std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(k), counts.end(),
                         std::greater<>());
        t = counts[k];
    }
    error_ += t;
    std::vector<Slot> kept;
    kept.reserve(k);
    std::vector<char> pool;
    for (const Slot& s : slots_) {
        if (s.ref == kEmpty || s.count <= t) continue;
        Slot n = s;
        n.count -= t;
        if (s.ref & kCopied) {
            const std::string_view text = text_of(s);
            n.ref = kCopied | pool.size();
            pool.insert(pool.end(), text.begin(), text.end());
        }
        kept.push_back(n);
    }
    // Ties at t may leave more than k; they went with t above, so none of them is kept.
    // The pool keeps its capacity (budget taken once) for the copies to come.
    pool_.assign(pool.begin(), pool.end());
    std::fill(slots_.begin(), slots_.end(), Slot{kEmpty, 0, 0});
    live_ = 0;
    for (const Slot& s : kept) {
        std::size_t i = static_cast<std::size_t>(value_hash(text_of(s))) & mask_;
        while (slots_[i].ref != kEmpty) i = (i + 1) & mask_;
        slots_[i] = s;
        ++live_;
    }
}

void ValueTable::merge(const ValueTable& o) {
    if (o.sketch_) {
        if (!sketch_) start_sketch();
        sketch_->merge(*o.sketch_);
    }
    error_ += o.error_;
    for (const Slot& s : o.slots_) {
        if (s.ref == kEmpty) continue;
        const std::string_view text = o.text_of(s);
        // A text in the map stays there; a copy of o's must be copied again.
        add_hashed(text, value_hash(text), !(s.ref & kCopied) && o.base_ == base_, s.count);
    }
}

std::uint64_t ValueTable::distinct() const noexcept {
    if (!sketch_) return live_;
    // The kept texts are distinct for certain: never answer fewer.
    return std::max<std::uint64_t>(live_, static_cast<std::uint64_t>(std::llround(sketch_->estimate())));
}

std::vector<CountedValue> ValueTable::top(std::size_t limit) const {
    std::vector<const Slot*> all;
    all.reserve(live_);
    for (const Slot& s : slots_)
        if (s.ref != kEmpty) all.push_back(&s);
    auto before = [this](const Slot* a, const Slot* b) {
        if (a->count != b->count) return a->count > b->count;
        return text_of(*a) < text_of(*b);
    };
    const std::size_t n = std::min(limit, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), before);
    std::vector<CountedValue> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(CountedValue{std::string(text_of(*all[i])), all[i]->count, error_});
    return out;
}

}  // namespace brindlex
