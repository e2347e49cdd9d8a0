// Keeps the program alive when a mapped file shrinks or vanishes underneath it.
//
// Reading a mapped page past a file's new end raises SIGBUS. Every map is registered
// here; the handler replaces the map from the faulting page to its end with zeros (in one
// step, so a map never splits into more than two pieces), notes in the map where the
// damage begins, and lets the read carry on. Readers then ask
// the map whether the bytes they used were intact (MappedFile::intact_through) and report
// such rows as empty, or fail with a clear text. A fault outside every registered map is
// a real crash and is passed on. (Windows raises an in-page error instead; not handled.)
#pragma once
#include <atomic>
#include <cstdint>

namespace brindlex {

struct FaultWatch {
    const unsigned char* begin = nullptr;
    std::uint64_t size = 0;
    std::atomic<std::uint64_t>* damaged_from = nullptr;  // lowered by the handler
};

// Returns a slot id, or -1 when no slot is free (the map is then unprotected).
int fault_guard_register(const unsigned char* begin, std::uint64_t size, std::atomic<std::uint64_t>* damaged_from);
void fault_guard_unregister(int slot);

}  // namespace brindlex
