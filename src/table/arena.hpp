// Memory for the engine's big arrays: the row index, display orders, sort entries,
// search hits and statistics buffers.
//
// Why not the heap: first touching fresh memory costs a page fault per 4 KiB page, and on
// many machines (virtual ones above all) a fault costs several microseconds, so a list of
// 100 MB could cost more to touch than to fill. Blocks from here are mapped on their own,
// aligned to 2 MiB and marked for transparent huge pages, so the kernel can back them
// with one fault per 2 MiB where it offers huge pages (a no-op where it does not). A freed
// block is kept, up to a bound, and handed to the next command that asks, whose pages are
// then already in place; meanwhile the kernel may reclaim those pages at will (they are
// marked free, not discarded), so a kept block holds no memory the system needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace brindlex {

// Blocks of at least this come from their own mapping, in multiples of kHugePage; smaller
// ones from the ordinary heap (small tables, tests).
inline constexpr std::size_t kBigBlockMin = std::size_t{1} << 20;
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// At least `bytes` (> 0) of memory, 2 MiB-aligned when at least kBigBlockMin; `*granted`
// receives the length actually reserved, which big_free must be given back. Contents are
// unspecified. Throws std::bad_alloc when the system refuses.
void* big_alloc(std::size_t bytes, std::size_t* granted);
// Returns a block from big_alloc (or its first `granted` bytes after big_shrink).
void big_free(void* p, std::size_t granted) noexcept;
// Gives the part of a block past its first `keep` bytes back, keeping the block at `p`;
// returns the new granted length (unchanged when nothing could be split off).
std::size_t big_shrink(void* p, std::size_t granted, std::size_t keep) noexcept;

struct BigMemoryCounters {
    std::uint64_t live_bytes = 0;    // granted and not freed
    std::uint64_t cached_bytes = 0;  // freed, kept for reuse
    std::uint64_t cache_limit = 0;
};
BigMemoryCounters big_memory_counters() noexcept;
// Sets the most freed memory kept for reuse (what is over it goes back at once); it
// starts at the floor.
inline constexpr std::size_t kBigCacheFloor = std::size_t{128} << 20;
// The most kept for reuse whatever the table: kept memory still counts as the process's
// own until the system takes it back, and past this a user sees it as the program's size.
inline constexpr std::size_t kBigCacheCeiling = std::size_t{256} << 20;
void set_big_cache_limit(std::size_t bytes) noexcept;
// Returns every kept block to the system.
void big_cache_release() noexcept;

// Advice about a read-only file mapping: read front to back soon (while indexing), or
// no particular pattern (afterwards). No-ops where the platform has no such advice.
void advise_sequential(const void* p, std::size_t bytes) noexcept;
void advise_will_need(const void* p, std::size_t bytes) noexcept;
void advise_normal(const void* p, std::size_t bytes) noexcept;
// Asks for the pages of [p, p + bytes) to be mapped in huge pages (2 MiB on x86-64): one
// fault for each, where 4 KiB pages take hundreds. For a file's mapping they are also read
// so, one read the device streams for each (pages the cache already holds keep their
// size); memory from the heap gets them where whole huge pages fit in the range.
// False where the system refused the advice (no huge pages in its kernel).
bool advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// For memory of a big block that is about to be written whole: maps its pages at once where
// the system backs big blocks with 4 KiB pages (huge pages turned off), which costs about
// half of taking a fault on each of them as the writes come. A no-op where huge pages
// back the blocks (a fault per 2 MiB is cheap already) or the system has no such request.
void map_ahead(void* p, std::size_t bytes) noexcept;

// A fixed-length array of trivially copyable T in a big block, uninitialised (every user
// writes each slot it reads). Move-only.
template <class T>
class BigArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    BigArray() = default;
    explicit BigArray(std::size_t n) : n_(n) {
        if (n) data_ = static_cast<T*>(big_alloc(n * sizeof(T), &granted_));
    }
    ~BigArray() { reset(); }
    BigArray(BigArray&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), n_(std::exchange(o.n_, 0)), granted_(std::exchange(o.granted_, 0)) {}
    BigArray& operator=(BigArray&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            n_ = std::exchange(o.n_, 0);
            granted_ = std::exchange(o.granted_, 0);
        }
        return *this;
    }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + n_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + n_; }
    std::size_t capacity_bytes() const noexcept { return granted_; }

    // Keeps the first n elements (n <= size()) and gives the memory past them back.
    void shrink(std::size_t n) noexcept {
        if (n >= n_) return;
        if (n == 0) {
            reset();
            return;
        }
        granted_ = big_shrink(data_, granted_, n * sizeof(T));
        n_ = n;
    }
    // The block, handed over as n elements of U (the bytes stay as they are: the caller
    // has written the U values there), e.g. to keep a result in the front of a work list.
    template <class U>
    BigArray<U> reuse_as(std::size_t n) && noexcept {
        BigArray<U> out;
        const std::size_t granted = std::exchange(granted_, 0);
        out.adopt(std::exchange(data_, nullptr), granted / sizeof(U), granted);
        n_ = 0;
        out.shrink(n);  // the rest of the block goes back
        return out;
    }
    void adopt(void* p, std::size_t n, std::size_t granted) noexcept {
        reset();
        data_ = static_cast<T*>(p);
        n_ = granted / sizeof(T) < n ? granted / sizeof(T) : n;
        granted_ = granted;
    }

    void reset() noexcept {
        if (data_) big_free(data_, granted_);
        data_ = nullptr;
        n_ = 0;
        granted_ = 0;
    }

private:
    T* data_ = nullptr;
    std::size_t n_ = 0;
    std::size_t granted_ = 0;
};

}  // namespace brindlex
