// The indexer's inner loop, compiled once per instruction set and chosen at run time
// (the plain SSE2 build runs on every x86-64 processor; AVX2 or AVX-512 where the processor
// and the system have it).
// The kernels write row offsets into a caller's small buffer: the translation units that
// hold them use no library templates, so no AVX2 code can leak into shared inline code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace brindlex {

// The indexer's state between two bytes: all a chunk needs to carry on from another.
struct ScanState {
    enum Mode : std::uint8_t { RecordStart, InRecord, InQuoted };
    Mode mode = RecordStart;
    std::uint64_t pos = 0;      // next byte to look at
    std::uint64_t pending = 0;  // in RecordStart: the offset the next record gets
    // Set by a kernel that saw a byte above 7F in the blocks it scanned (the indexer's
    // free look at the encoding; it may also be set by bytes just outside [pos, stop) in
    // the same 64-byte block). Never cleared by a kernel; not part of the state's identity.
    bool non_ascii = false;
    // Set with non_ascii unless the kernel checked the UTF-8 of the bytes it saw (with the
    // bytes before them) and found no fault; a kernel without its own check always sets it.
    // Like non_ascii, never cleared by a kernel and not part of the state's identity.
    bool maybe_invalid = false;
};

inline bool same_state(const ScanState& a, const ScanState& b) noexcept {
    return a.mode == b.mode && a.pos == b.pos && (a.mode != ScanState::RecordStart || a.pending == b.pending);
}

struct ScanArgs {
    const unsigned char* data;
    std::uint64_t size;
    std::uint64_t base;
    unsigned char delimiter;
};

// Advances `st` over the bytes before `stop` like RowScanner::run_reference, writing at most `cap`
// offsets to `out` and returning how many; it returns early once `cap` are written.
using ScanKernel = std::size_t (*)(const ScanArgs&, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                                   std::size_t cap);

std::size_t scan_kernel_generic(const ScanArgs&, ScanState&, std::uint64_t, std::uint64_t*, std::size_t);
std::size_t scan_kernel_avx2(const ScanArgs&, ScanState&, std::uint64_t, std::uint64_t*, std::size_t);
// The AVX2 kernel that also checks the UTF-8 of every block it loads (ScanState::maybe_invalid).
std::size_t scan_kernel_avx2_utf8(const ScanArgs&, ScanState&, std::uint64_t, std::uint64_t*, std::size_t);
std::size_t scan_kernel_avx512(const ScanArgs&, ScanState&, std::uint64_t, std::uint64_t*, std::size_t);
std::size_t scan_kernel_avx512_utf8(const ScanArgs&, ScanState&, std::uint64_t, std::uint64_t*, std::size_t);

// The fastest kernel this processor can run.
ScanKernel best_scan_kernel() noexcept;

// For text that is not all ASCII: the same kernel with its own UTF-8 check where there is
// one (which costs a pure-ASCII file time for nothing), else `k`.
ScanKernel utf8_checking(ScanKernel k) noexcept;

// Every kernel this processor can run, the plain one first (for tests that hold them to
// one another).
inline constexpr int kMaxScanKernels = 5;
int runnable_scan_kernels(ScanKernel out[kMaxScanKernels]) noexcept;

}  // namespace brindlex
