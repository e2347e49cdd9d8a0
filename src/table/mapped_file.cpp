/*
 * Maps a file read-only in one piece, or wraps bytes held in memory, and answers whether a range
 * of those bytes is still good to read. map_fd maps the file, keeps its own duplicate of the
 * descriptor for later length checks, and registers the range with the fault guard, which lowers
 * damaged_from_ when a read of the mapping faults. current_length and intact_span compare the
 * file's present length against that mark.
 */
#include "table/mapped_file.hpp"

#include "table/fault_guard.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brindlex {

std::shared_ptr<const MappedFile> MappedFile::map_fd(int fd, std::uint64_t length, std::string* error) {
    std::shared_ptr<MappedFile> m(new MappedFile());
    // A length of 0 maps nothing: os_view_ stays false, so the destructor releases nothing.
    if (length == 0) return m;
#ifdef _WIN32
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!section) {
        if (error) *error = "CreateFileMapping failed (os error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    CloseHandle(section);  // the view keeps the section alive
    if (!view) {
        if (error) *error = "MapViewOfFile failed (os error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
#else
    // On a 32-bit system size_t cannot hold every file length.
    if (length > static_cast<std::uint64_t>(SIZE_MAX)) {
        if (error) *error = "file too large to map";
        return nullptr;
    }
    void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
#endif
    m->data_ = static_cast<const unsigned char*>(view);
    m->size_ = length;
    m->os_view_ = true;
#ifndef _WIN32
    // The duplicate outlives the caller's descriptor, so current_length can still fstat. If the
    // duplicate fails, fd_ is negative and current_length answers size_.
    m->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // without it lengths are never asked
#endif
    m->guard_slot_ = fault_guard_register(m->data_, length, &m->damaged_from_);
    return m;
}

std::shared_ptr<const MappedFile> MappedFile::from_bytes(std::string bytes) {
    std::shared_ptr<MappedFile> m(new MappedFile());
    m->owned_ = std::move(bytes);
    m->data_ = reinterpret_cast<const unsigned char*>(m->owned_.data());
    // data_ points into owned_, so it is taken only after the move.
    m->size_ = m->owned_.size();
    return m;
}

MappedFile::~MappedFile() {
    if (!os_view_) return;
    fault_guard_unregister(guard_slot_);
#ifdef _WIN32
    UnmapViewOfFile(data_);
#else
    munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
#endif
}

std::uint64_t MappedFile::current_length() const noexcept {
#ifndef _WIN32
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        const auto now = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t cur = damaged_from_.load(std::memory_order_relaxed);
        // Only ever lowers the mark. A 1000-byte mapping whose file is now 600 bytes sets
        // damaged_from_ to 600.
        while (now < cur && !damaged_from_.compare_exchange_weak(cur, now, std::memory_order_relaxed)) {
        }
        return now;
    }
#endif
    return size_;
}

bool MappedFile::intact_span(std::uint64_t start, std::uint64_t end) const noexcept {
    if (end > damaged_from()) return false;
    if (end <= start || !os_view_) return true;
    // The read may fault on a lost page; the guard then lowers damaged_from.
    if (static_cast<const volatile unsigned char*>(data_)[end - 1] != 0) return end <= damaged_from();
    return end <= current_length() && end <= damaged_from();
}

}  // namespace brindlex
