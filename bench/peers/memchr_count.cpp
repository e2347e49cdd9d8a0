// brindlex_memchr_count: the floor for indexing a file: map it read-only and count its
// '\n' bytes with memchr, the range split evenly among N threads. Indexing does strictly
// more (quotes decide which line ends end a row), so its time is quoted against this.
//
//   brindlex_memchr_count FILE [THREADS]   prints: <newlines> <seconds inside the program>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static std::size_t count_newlines(const char* p, const char* end) {
    std::size_t n = 0;
    while (p < end) {
        const void* q = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!q) break;
        ++n;
        p = static_cast<const char*>(q) + 1;
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brindlex_memchr_count FILE [THREADS]\n");
        return 2;
    }
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::perror("fstat");
        return 1;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::size_t total = 0;
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        const char* data = static_cast<const char*>(map);
        std::vector<std::size_t> counts(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const std::size_t from = size / threads * t;
                const std::size_t to = t + 1 == threads ? size : size / threads * (t + 1);
                counts[t] = count_newlines(data + from, data + to);
            });
        }
        for (auto& th : pool) th.join();
        for (auto c : counts) total += c;
        ::munmap(map, size);
    }
    ::close(fd);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%zu %.6f\n", total, secs);
    return 0;
}
