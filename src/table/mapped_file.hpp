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
    // True when every byte before `end` was read from the file itself, as far as is known
    // without asking the file (see intact_span).
    bool intact_through(std::uint64_t end) const noexcept { return end <= damaged_from(); }

    // True when the bytes [start, end) of a row (a row's last byte is its line end, or the
    // file's last byte) were read from the file itself. A file that shrinks to a length
    // inside a page leaves the rest of that page reading as zeros with no fault at all, so
    // nothing marks those bytes as lost; a row that lost its tail that way ends in a zero
    // byte, and only for such a row is the file's current length asked. Call it after
    // reading the row (a check before reading may be passed by a shrink in between).
    bool intact_span(std::uint64_t start, std::uint64_t end) const noexcept;

    // The file's current length (its length at mapping when that cannot be learnt); lowers
    // damaged_from to it when the file is now shorter.
    std::uint64_t current_length() const noexcept;

    // The mapped file's own descriptor (read-only; owned by the map), or -1 (an in-memory
    // stand-in, or a platform without one). For copying stretches of the file in the
    // kernel, without reading them through the map.
    int file_descriptor() const noexcept { return fd_; }

private:
    MappedFile() = default;
    const unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
    bool os_view_ = false;
    int guard_slot_ = -1;
    int fd_ = -1;  // a duplicate of the mapped file's descriptor, to learn its length
    mutable std::atomic<std::uint64_t> damaged_from_{UINT64_MAX};
    std::string owned_;
};

}  // namespace brindlex
