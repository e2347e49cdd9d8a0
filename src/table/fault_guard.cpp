#include "table/fault_guard.hpp"

#include <mutex>

#ifndef _WIN32
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brindlex {

namespace {

constexpr int kSlots = 1024;

// Read by the signal handler without locks: each slot's fields are atomics, published
// with `in_use` last and cleared with it first.
struct Slot {
    std::atomic<bool> in_use{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uint64_t> size{0};
    std::atomic<std::atomic<std::uint64_t>*> damaged_from{nullptr};
    // Address from which the map is already zeros (its end while nothing was replaced).
    // Lowered only once the replacement is in place.
    std::atomic<std::uintptr_t> replaced_from{0};
};
Slot g_slots[kSlots];
std::mutex g_register_mu;  // serialises registration (not used by the handler)

template <class T>
void lower_to(std::atomic<T>& a, T v) noexcept {
    T cur = a.load(std::memory_order_relaxed);
    while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

#ifndef _WIN32
struct sigaction g_previous {};
std::uintptr_t g_page = 4096;  // set before the handler is installed

// A fault means the file now ends at or before the faulting page, so everything from that
// page to the end of the map is gone: all of it becomes zeros in one step. Replacing only
// the faulting page would split the file's map once per lost page; read in random order
// (a sorted table, a sort's comparisons) the pieces never merge again and the process
// soon runs out of maps (vm.max_map_count), after which every mmap fails, this one too.
// This way a map costs at most two pieces however it is read.
void on_sigbus(int sig, siginfo_t* info, void* ctx) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& s : g_slots) {
        if (!s.in_use.load(std::memory_order_acquire)) continue;
        std::uintptr_t b = s.begin.load(std::memory_order_relaxed);
        std::uint64_t n = s.size.load(std::memory_order_relaxed);
        if (addr < b || addr - b >= n) continue;
        const std::uintptr_t page_start = addr & ~(g_page - 1);
        // Another thread replaced this part meanwhile: the retried read sees its zeros.
        if (page_start >= s.replaced_from.load(std::memory_order_acquire)) return;
        const std::uintptr_t map_end = (b + n + g_page - 1) & ~(g_page - 1);
        void* r = mmap(reinterpret_cast<void*>(page_start), map_end - page_start, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r == MAP_FAILED) break;
        lower_to(s.replaced_from, page_start);
        lower_to(*s.damaged_from.load(std::memory_order_relaxed), std::uint64_t{page_start > b ? page_start - b : 0});
        return;  // the faulting read is retried and now sees zeros
    }
    // Not ours: behave as if we had never been installed.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) return g_previous.sa_sigaction(sig, info, ctx);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
        return g_previous.sa_handler(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handler() {
    g_page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
}
#endif

}  // namespace

int fault_guard_register(const unsigned char* begin, std::uint64_t size, std::atomic<std::uint64_t>* damaged_from) {
#ifdef _WIN32
    (void)begin, (void)size, (void)damaged_from;
    return -1;
#else
    static std::once_flag once;
    std::call_once(once, install_handler);
    std::lock_guard lk(g_register_mu);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.in_use.load(std::memory_order_relaxed)) continue;
        s.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
        s.size.store(size, std::memory_order_relaxed);
        s.damaged_from.store(damaged_from, std::memory_order_relaxed);
        s.replaced_from.store(UINTPTR_MAX, std::memory_order_relaxed);
        s.in_use.store(true, std::memory_order_release);
        return i;
    }
    return -1;
#endif
}

void fault_guard_unregister(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard lk(g_register_mu);
    g_slots[slot].in_use.store(false, std::memory_order_release);
}

}  // namespace brindlex
