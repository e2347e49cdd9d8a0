#include "table/mapped_file.hpp"

#include "table/fault_guard.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace brindlex {

std::shared_ptr<const MappedFile> MappedFile::map_fd(int fd, std::uint64_t length, std::string* error) {
    std::shared_ptr<MappedFile> m(new MappedFile());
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
    m->guard_slot_ = fault_guard_register(m->data_, length, &m->damaged_from_);
    return m;
}

std::shared_ptr<const MappedFile> MappedFile::from_bytes(std::string bytes) {
    std::shared_ptr<MappedFile> m(new MappedFile());
    m->owned_ = std::move(bytes);
    m->data_ = reinterpret_cast<const unsigned char*>(m->owned_.data());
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
#endif
}

}  // namespace brindlex
