#include "table/arena.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brindlex {

namespace {

inline std::size_t round_up(std::size_t n, std::size_t to) noexcept { return (n + to - 1) / to * to; }

#if !defined(_WIN32)

// Fresh memory straight from the system: `len` (a multiple of kHugePage) bytes at a
// 2 MiB boundary, marked for huge pages. Over-maps by one huge page and trims the ends.
void* map_fresh(std::size_t len) {
    const std::size_t over = len + kHugePage;
    void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(at, kHugePage);
    if (aligned > at) munmap(raw, aligned - at);
    const std::uintptr_t tail = aligned + len;
    if (at + over > tail) munmap(reinterpret_cast<void*>(tail), at + over - tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(p, len, MADV_HUGEPAGE);  // refused where the kernel has no huge pages: harmless
#endif
    return p;
}

void unmap(void* p, std::size_t len) noexcept { munmap(p, len); }

// A kept block's pages stay mapped, so the next command that takes it faults on none of
// them; but the kernel may take them back whenever it needs memory, without writing
// them anywhere (their contents are not wanted). Taking them back zero-fills them on the
// next touch, which is all a fresh block would give.
void release_lazily(void* p, std::size_t len) noexcept {
#ifdef MADV_FREE
    madvise(p, len, MADV_FREE);
#else
    (void)p;
    (void)len;
#endif
}

// Freed mapped blocks kept for the next command. Neighbouring blocks are joined, a
// request takes the front of the smallest block that fits, and what goes over the limit
// is unmapped, oldest first.
class BlockCache {
public:
    void* take(std::size_t len) {
        std::lock_guard lk(mu_);
        live_ += len;
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->len >= len && (best == blocks_.end() || it->len < best->len)) best = it;
        if (best == blocks_.end()) return nullptr;
        void* p = best->at;
        cached_ -= len;
        if (best->len == len) {
            blocks_.erase(best);
        } else {
            best->at = static_cast<char*>(best->at) + len;
            best->len -= len;
        }
        return p;
    }
#if defined(__linux__) && defined(MREMAP_FIXED)
    // When no kept block is big enough for `len` bytes but some are kept: a fresh range of
    // `len` bytes whose front is the kept blocks' pages, moved there (the system moves page
    // tables, not bytes), so a command that needs a little more than the last one freed
    // touches only the difference fresh (a fault for every 4 KiB where huge pages are not
    // to be had). Null when nothing is kept.
    void* gather(std::size_t len) {
        std::vector<Block> pieces;
        {
            std::lock_guard lk(mu_);
            if (blocks_.empty()) return nullptr;
            pieces.reserve(blocks_.size());
            std::size_t got = 0;
            while (got < len && !blocks_.empty()) {
                auto big = std::max_element(blocks_.begin(), blocks_.end(),
                                            [](const Block& a, const Block& b) { return a.len < b.len; });
                const std::size_t part = std::min(big->len, len - got);
                pieces.push_back(Block{big->at, part, 0});
                got += part;
                cached_ -= part;
                if (part == big->len) {
                    blocks_.erase(big);
                } else {
                    big->at = static_cast<char*>(big->at) + part;
                    big->len -= part;
                }
            }
        }
        void* dest = nullptr;
        try {
            dest = map_fresh(len);
        } catch (...) {
            for (const Block& b : pieces) unmap(b.at, b.len);
            throw;
        }
        char* at = static_cast<char*>(dest);
        bool whole = true;
        for (const Block& b : pieces) {
            if (whole && mremap(b.at, b.len, b.len, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
                // Not moved (the system is out of room for the mapping's bookkeeping), and
                // the destination may have been unmapped already: map it afresh.
                unmap(b.at, b.len);
                whole = mmap(at, b.len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                        MAP_FAILED;
            } else if (!whole) {
                unmap(b.at, b.len);
            }
            at += b.len;
        }
        if (!whole) {
            unmap(dest, len);
            throw std::bad_alloc();
        }
        return dest;
    }
#endif
    // Before a fresh mapping of `len` bytes: kept blocks that could not serve it go back
    // first (oldest first), so fresh memory never stands beside idle kept memory and the
    // process's footprint grows only by what the commands use at once.
    void make_room(std::size_t len) noexcept {
        std::vector<Block> release;
        {
            std::lock_guard lk(mu_);
            trim_locked(cached_ > len ? cached_ - len : 0, release);
        }
        for (const Block& r : release) unmap(r.at, r.len);
    }
    void taken_fresh_failed(std::size_t len) noexcept {
        std::lock_guard lk(mu_);
        live_ -= len;
    }
    void give(void* p, std::size_t len) noexcept {
        release_lazily(p, len);
        std::vector<Block> release;
        {
            std::lock_guard lk(mu_);
            live_ -= len;
            Block b{p, len, ++clock_};
            // Join with the blocks that end where this one starts and start where it ends.
            for (std::size_t i = 0; i < blocks_.size();) {
                Block& o = blocks_[i];
                if (static_cast<char*>(o.at) + o.len == b.at) {
                    b.at = o.at;
                    b.len += o.len;
                } else if (static_cast<char*>(b.at) + b.len == o.at) {
                    b.len += o.len;
                } else {
                    ++i;
                    continue;
                }
                cached_ -= o.len;
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            try {
                blocks_.push_back(b);
                cached_ += b.len;
            } catch (...) {
                release.push_back(b);  // no room to remember it: back to the system
            }
            trim_locked(limit_, release);
        }
        for (const Block& r : release) unmap(r.at, r.len);
    }
    void set_limit(std::size_t limit) noexcept {
        std::vector<Block> release;
        {
            std::lock_guard lk(mu_);
            limit_ = limit;
            trim_locked(limit_, release);
        }
        for (const Block& r : release) unmap(r.at, r.len);
    }
    BigMemoryCounters counters() noexcept {
        std::lock_guard lk(mu_);
        return BigMemoryCounters{live_, cached_, limit_};
    }

private:
    struct Block {
        void* at;
        std::size_t len;
        std::uint64_t stamp;  // when it was freed: the oldest go back first
    };
    // Collects what must go back to bring the cache within `limit`; the caller unmaps it
    // outside the lock. A block is cut from its end, so its front stays for reuse.
    void trim_locked(std::size_t limit, std::vector<Block>& release) noexcept {
        while (cached_ > limit && !blocks_.empty()) {
            auto oldest = std::min_element(blocks_.begin(), blocks_.end(),
                                           [](const Block& a, const Block& b) { return a.stamp < b.stamp; });
            const std::size_t excess = cached_ - limit;
            if (oldest->len <= excess) {
                cached_ -= oldest->len;
                try {
                    release.push_back(*oldest);
                } catch (...) {
                    unmap(oldest->at, oldest->len);
                }
                blocks_.erase(oldest);
            } else {
                const std::size_t cut = round_up(excess, kHugePage);
                const std::size_t keep = oldest->len > cut ? oldest->len - cut : 0;
                Block tail{static_cast<char*>(oldest->at) + keep, oldest->len - keep, 0};
                cached_ -= tail.len;
                try {
                    release.push_back(tail);
                } catch (...) {
                    unmap(tail.at, tail.len);
                }
                if (keep == 0) blocks_.erase(oldest);
                else oldest->len = keep;
            }
        }
    }

    std::mutex mu_;
    std::vector<Block> blocks_;
    std::size_t cached_ = 0;
    std::size_t live_ = 0;
    std::size_t limit_ = kBigCacheFloor;
    std::uint64_t clock_ = 0;
};

BlockCache& cache() {
    static BlockCache* c = new BlockCache();  // never destroyed: blocks may be freed at exit
    return *c;
}

#endif

}  // namespace

void* big_alloc(std::size_t bytes, std::size_t* granted) {
    if (bytes < kBigBlockMin) {
        *granted = bytes;
        return ::operator new(bytes);
    }
#if defined(_WIN32)
    const std::size_t len = round_up(bytes, kHugePage);
    void* p = _aligned_malloc(len, kHugePage);
    if (!p) throw std::bad_alloc();
    *granted = len;
    return p;
#else
    const std::size_t len = round_up(bytes, kHugePage);
    void* p = cache().take(len);
#if defined(__linux__) && defined(MREMAP_FIXED)
    if (!p) {
        try {
            p = cache().gather(len);
        } catch (...) {
            cache().taken_fresh_failed(len);
            throw;
        }
    }
#endif
    if (!p) {
        cache().make_room(len);
        try {
            p = map_fresh(len);
        } catch (...) {
            cache().taken_fresh_failed(len);
            throw;
        }
    }
    *granted = len;
    return p;
#endif
}

void big_free(void* p, std::size_t granted) noexcept {
    if (!p) return;
    if (granted < kBigBlockMin) {
        ::operator delete(p);
        return;
    }
#if defined(_WIN32)
    _aligned_free(p);
#else
    cache().give(p, granted);
#endif
}

std::size_t big_shrink(void* p, std::size_t granted, std::size_t keep) noexcept {
#if defined(_WIN32)
    (void)p;
    (void)keep;
    return granted;
#else
    if (granted < kBigBlockMin) return granted;
    const std::size_t kept = std::max(kHugePage, round_up(keep, kHugePage));
    if (kept >= granted) return granted;
    cache().give(static_cast<char*>(p) + kept, granted - kept);
    return kept;
#endif
}

BigMemoryCounters big_memory_counters() noexcept {
#if defined(_WIN32)
    return {};
#else
    return cache().counters();
#endif
}

void set_big_cache_limit(std::size_t bytes) noexcept {
#if !defined(_WIN32)
    cache().set_limit(bytes);
#else
    (void)bytes;
#endif
}

void big_cache_release() noexcept {
#if !defined(_WIN32)
    const std::size_t limit = cache().counters().cache_limit;
    cache().set_limit(0);
    cache().set_limit(limit);
#endif
}

namespace {
#if !defined(_WIN32)
// Whether the system took the advice.
bool advise(const void* p, std::size_t bytes, int advice) noexcept {
    if (!p || bytes == 0) return false;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = at / page * page;
    return madvise(reinterpret_cast<void*>(start), at + bytes - start, advice) == 0;
}
#endif
}  // namespace

void advise_sequential(const void* p, std::size_t bytes) noexcept {
#if !defined(_WIN32)
    advise(p, bytes, MADV_SEQUENTIAL);
#else
    (void)p;
    (void)bytes;
#endif
}

void advise_will_need(const void* p, std::size_t bytes) noexcept {
#if !defined(_WIN32)
    advise(p, bytes, MADV_WILLNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

bool advise_huge_pages(const void* p, std::size_t bytes) noexcept {
#if !defined(_WIN32) && defined(MADV_HUGEPAGE)
    return advise(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

void map_ahead(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, harmlessly
#endif
    // Huge pages are off when the system says "[never]", or has no such setting at all.
    static const bool small_pages = [] {
        std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f) return true;
        char line[128] = {};
        const bool never = std::fgets(line, sizeof line, f) && std::strstr(line, "[never]");
        std::fclose(f);
        return never;
    }();
    if (small_pages) advise(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void advise_normal(const void* p, std::size_t bytes) noexcept {
#if !defined(_WIN32)
    advise(p, bytes, MADV_NORMAL);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace brindlex
