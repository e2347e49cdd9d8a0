// Read-only memory map of a whole file, shared by reference counting.
// The map (and the file handle behind it) stays valid until the last shared_ptr
// to it is dropped, so a task can keep reading a table that a load has replaced.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace brindlex {

class MappedFile {
public:
    // Maps `length` bytes of the open file `fd` (not taken over: the map keeps
    // its own duplicate where the platform needs one). length 0 gives an empty
    // map without asking the system for a view. Returns nullptr on failure and
    // fills `error` with the system's reason.
    static std::shared_ptr<const MappedFile> map_fd(int fd, std::uint64_t length, std::string* error);

    // An in-memory stand-in used by tests and tools: owns a copy of `bytes`.
    static std::shared_ptr<const MappedFile> from_bytes(std::string bytes);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const noexcept { return data_; }
    std::uint64_t size() const noexcept { return size_; }

    // Offset of the first byte that could not be read because the file shrank or
    // vanished (the size when nothing was lost). Bytes from there on read as zeros.
    std::uint64_t damaged_from() const noexcept { return damaged_from_.load(std::memory_order_relaxed); }
    bool damaged() const noexcept { return damaged_from() < size_; }
    // True when every byte before `end` was read from the file itself.
    bool intact_through(std::uint64_t end) const noexcept { return end <= damaged_from(); }

private:
    MappedFile() = default;
    const unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
    bool os_view_ = false;
    int guard_slot_ = -1;
    mutable std::atomic<std::uint64_t> damaged_from_{UINT64_MAX};
    std::string owned_;
};

}  // namespace brindlex
