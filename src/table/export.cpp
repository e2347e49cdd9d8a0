#include "table/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <shared_mutex>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "table/cell_reader.hpp"
#include "table/dialect.hpp"
#include "table/dialect_load.hpp"
#include "table/row_reader.hpp"
#include "table/snapshot.hpp"

namespace brindlex {

namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Rows between two looks at the clock and at cancellation.
constexpr std::uint64_t kCheckEvery = 4096;
// Source bytes written straight from the map in one call, at most.
constexpr std::size_t kDirectWrite = std::size_t{8} << 20;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// Bytes the kernel copies between two looks at cancellation: a stop request is heard
// after at most this much, however long the stretch of rows copied at once.
constexpr std::uint64_t kCopyPiece = std::uint64_t{16} << 20;
// The longest file name the system takes (a temporary name must not be longer).
#ifdef NAME_MAX
constexpr std::size_t kNameMax = NAME_MAX;
#else
constexpr std::size_t kNameMax = 255;
#endif

// The new file, in the target's folder so that the final rename never crosses file
// systems. Removed unless committed.
class TempFile {
public:
    TempFile(const std::filesystem::path& target, const CancelToken* cancel) : target_(target), cancel_(cancel) {
        std::filesystem::path dir = target.parent_path();
        if (dir.empty()) dir = ".";
        std::random_device rd;
        std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(gen()));
            // ".{name}.{random}.part", or for a name too long to take 23 more bytes (a
            // legal name of up to 255), only ".{random}.part".
            const std::string base = target.filename().string();
            std::string name(1, '.');
            if (base.size() + 23 <= kNameMax) name.append(base).append(1, '.');
            name.append(suffix).append(".part");
            path_ = dir / name;
            // The mode asked for, less the umask, as any new file of the user's gets.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                // A file that is replaced keeps its permissions.
                struct stat st {};
                if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd_, st.st_mode & 07777);
                return;
            }
            if (errno != EEXIST) break;
        }
        throw CommandError("Cannot export to " + target.string() + ": " + os_text(errno));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    // Writes all of [p, p + n); throws on any failure (a full disk, a size limit).
    void write(const void* p, std::size_t n) {
        const char* c = static_cast<const char*>(p);
        while (n > 0) {
            const ssize_t w = ::write(fd_, c, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            if (w == 0) fail(ENOSPC);
            c += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
    }

    // Copies [offset, offset + n) of the open file `src` in the kernel (no pass through
    // the process's memory). Returns false when the file system cannot, before anything
    // was copied; the caller then writes the bytes itself. Throws when the source ends
    // early (it shrank) or on any write failure.
    bool copy_range(int src, std::uint64_t offset, std::uint64_t n) {
#if defined(__linux__)
        auto off = static_cast<off_t>(offset);
        bool first = true;
        while (n > 0) {
            // In pieces, each after a look at cancellation: one call may copy gigabytes.
            if (!first && cancel_) cancel_->check();
            const ssize_t w = ::copy_file_range(src, &off, fd_, nullptr,
                                                static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyPiece)), 0);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (first &&
                    (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
                    return false;
                fail(errno);
            }
            if (w == 0) throw CommandError("The file changed on disk while it was read");
            first = false;
            n -= static_cast<std::uint64_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
        return true;
#else
        (void)src, (void)offset, (void)n;
        return false;
#endif
    }

    // Puts the file, on the disk and closed, in the target's place: a crash right after
    // the rename leaves the whole new file or the old one, never an empty one.
    void commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EINTR) {
            const int err = errno;
            ::close(fd);
            fail(err);
        }
        if (::close(fd) != 0 && errno != EINTR) fail(errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno);
        committed_ = true;
    }

    std::uint64_t written() const noexcept { return written_; }

    [[noreturn]] void fail(int err) const {
        // Reading the map of a file that shrank underneath fails the write with EFAULT.
        if (err == EFAULT) throw CommandError("The file changed on disk while it was read");
        throw CommandError("Cannot write " + target_.string() + ": " + os_text(err));
    }

    // Throws CommandError("Cancelled") once the export was asked to stop.
    void check_cancel() const {
        if (cancel_) cancel_->check();
    }

private:
    std::filesystem::path target_;
    const CancelToken* cancel_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
    std::uint64_t written_ = 0;
};

// Output in large writes: small pieces gather in a buffer, long stretches of the map go
// straight from it.
class Sink {
public:
    explicit Sink(TempFile& file) : file_(file) { buf_.reserve(kBufferBytes); }
    void put(const void* p, std::size_t n) {
        if (n >= kBufferBytes / 2) {
            flush();
            const char* c = static_cast<const char*>(p);
            while (n > 0) {
                const std::size_t k = std::min(n, kDirectWrite);
                file_.check_cancel();
                file_.write(c, k);
                c += k;
                n -= k;
            }
            return;
        }
        if (buf_.size() + n > kBufferBytes) flush();
        buf_.append(static_cast<const char*>(p), n);
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    // The bytes [offset, offset + n) of the source, whose map starts at `map` and whose
    // descriptor is `src` (-1: none). Long stretches are copied by the kernel, file to file.
    void put_source(const unsigned char* map, int src, std::uint64_t offset, std::uint64_t n) {
        if (src >= 0 && n >= kBufferBytes && !no_copy_) {
            flush();
            if (file_.copy_range(src, offset, n)) return;
            no_copy_ = true;
        }
        put(map + offset, static_cast<std::size_t>(n));
    }
    void put(char c) {
        if (buf_.size() + 1 > kBufferBytes) flush();
        buf_.push_back(c);
    }
    // Every write of the buffer (at most kBufferBytes) looks at cancellation first: rows
    // can be long, so a look every so many rows alone would not bound the wait.
    void flush() {
        if (!buf_.empty()) {
            file_.check_cancel();
            file_.write(buf_.data(), buf_.size());
        }
        buf_.clear();
    }

private:
    TempFile& file_;
    std::string buf_;
    bool no_copy_ = false;  // the kernel cannot copy between these files
};

class Throttle {
public:
    explicit Throttle(const ExportProgressFn& fn) : fn_(fn), last_(std::chrono::steady_clock::now()) {}
    void offer(std::uint64_t done, std::uint64_t total) {
        if (!fn_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        emit(done, total);
    }
    void emit(std::uint64_t done, std::uint64_t total) {
        if (!fn_) return;
        try {
            fn_(done, total);
        } catch (...) {
            // An event that cannot be delivered never stops the export.
        }
    }

private:
    const ExportProgressFn& fn_;
    std::chrono::steady_clock::time_point last_;
};

inline bool line_end(unsigned char c) noexcept { return c == '\r' || c == '\n'; }

// A record's bytes in the source: [start, end) without its line end, and the line end
// that follows it there, [end, term_end) (empty for a last record without one).
struct RecordBytes {
    std::uint64_t start, end, term_end;
};

// The record in a span [a, b) of the index: the line ends before it belong to blank lines
// or to the CR LF of the record before; its own line end is the span's last byte (with
// the LF after a CR, which opens the next span). The last span of a file also holds the
// blank lines after the last record, if any.
RecordBytes record_bytes(const unsigned char* d, std::uint64_t size, std::uint64_t a, std::uint64_t b, bool last) {
    while (a < b && line_end(d[a])) ++a;
    if (last) {
        std::uint64_t e = b;
        while (e > a && line_end(d[e - 1])) --e;
        if (e == b) return {a, b, b};
        std::uint64_t t = e + 1;
        if (d[e] == '\r' && t < b && d[t] == '\n') ++t;
        return {a, e, t};
    }
    if (b > a && line_end(d[b - 1])) {
        std::uint64_t t = b;
        if (d[b - 1] == '\r' && b < size && d[b] == '\n') ++t;
        return {a, b - 1, t};
    }
    return {a, b, b};
}

// Where the rows end when, in file order, every record with its line end follows the one
// before it, from `from` on (no blank line between them, the last one ended): the rows are
// then one stretch of the file, which the kernel copies at once. UINT64_MAX otherwise.
// The records' edges are looked at in parallel; each is a byte or two per row, but on a
// big table that walk took half as long again as the copy.
std::uint64_t one_stretch_end(const TableSnapshot& snap, std::uint64_t from, const CancelToken* cancel) {
    const unsigned char* d = snap.mapping->data();
    const std::uint64_t size = snap.file_size_bytes;
    const std::size_t n = static_cast<std::size_t>(snap.rows());
    if (n == 0) return UINT64_MAX;
    constexpr std::size_t kPiece = 1 << 16;
    const std::size_t pieces = (n + kPiece - 1) / kPiece;
    struct Piece {
        std::uint64_t start = 0, end = 0;
        bool joined = true;
    };
    std::vector<Piece> found(pieces);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& br) {
        for (std::size_t k = br.begin(); k < br.end(); ++k) {
            if (cancel) cancel->check();
            Piece& pc = found[k];
            const std::size_t r0 = k * kPiece, r1 = std::min(n, r0 + kPiece);
            std::uint64_t at = UINT64_MAX;
            snap.row_offsets->for_each_span(r0, r1, size, [&](std::size_t r, RowSpan s) {
                const RecordBytes rb = record_bytes(d, size, s.start, s.end, r + 1 == n);
                if (at == UINT64_MAX) pc.start = rb.start;
                else if (rb.start != at) pc.joined = false;
                if (rb.term_end == rb.end) pc.joined = false;  // no line end of its own
                at = rb.term_end;
            });
            pc.end = at;
        }
    });
    std::uint64_t at = from;
    for (const Piece& pc : found) {
        if (!pc.joined || pc.start != at) return UINT64_MAX;
        at = pc.end;
    }
    return at;
}

// The line end the header row ends with ("\n" when it has none).
std::string header_line_end(const unsigned char* d, const RecordBytes& h) {
    if (h.term_end > h.end) return std::string(reinterpret_cast<const char*>(d + h.end), h.term_end - h.end);
    return "\n";
}

// The same for a UTF-16 file, whose line ends are two-byte units: the header is
// [base, end) (an even length), and `last` tells that it is the file's only record.
std::string utf16_header_line_end(const unsigned char* d, std::uint64_t size, std::uint64_t base, std::uint64_t end,
                                  bool last, bool big_endian) {
    auto unit = [&](std::uint64_t at) -> unsigned {
        return big_endian ? (unsigned{d[at]} << 8) | d[at + 1] : (unsigned{d[at + 1]} << 8) | d[at];
    };
    auto eol = [](unsigned u) { return u == '\r' || u == '\n'; };
    std::uint64_t at = end;  // the header's first line-end unit
    if (last) {
        while (at >= base + 2 && eol(unit(at - 2))) at -= 2;
        if (at == end) return "\n";
    } else {
        // The record's span ends just past the first unit of its line end.
        if (end < base + 2 || !eol(unit(end - 2))) return "\n";
        at = end - 2;
    }
    if (unit(at) == '\r') return at + 3 < size && unit(at + 2) == '\n' ? "\r\n" : "\r";
    return "\n";
}

// True when a last record, [start, end) up to the end of the file, ends inside a quoted
// field: the reader then takes everything up to the end, line ends too, into that field.
bool ends_in_quotes(const unsigned char* d, std::uint64_t start, std::uint64_t end, unsigned char delimiter) {
    enum { FieldStart, Unquoted, Quoted, QuoteSeen } st = FieldStart;
    for (std::uint64_t i = start; i < end; ++i) {
        const unsigned char c = d[i];
        switch (st) {
            case FieldStart: st = c == '"' ? Quoted : (c == delimiter || line_end(c)) ? FieldStart : Unquoted; break;
            case Unquoted:
                if (c == delimiter || line_end(c)) st = FieldStart;
                break;
            case Quoted:
                if (c == '"') st = QuoteSeen;
                break;
            case QuoteSeen: st = c == '"' ? Quoted : (c == delimiter || line_end(c)) ? FieldStart : Unquoted; break;
        }
    }
    return st == Quoted;
}

// Writes a field, in quotes with its quotes doubled where it holds the delimiter, a quote
// or a line end, or where `force` says so (a row of one empty field would otherwise be
// an empty line, which reads back as no row at all).
void put_field(Sink& out, std::string_view f, char delimiter, bool force = false) {
    bool quote = force;
    for (char c : f)
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    if (!quote) {
        out.put(f);
        return;
    }
    out.put('"');
    std::size_t from = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] == '"') {
            out.put(f.substr(from, i + 1 - from));
            out.put('"');
            from = i + 1;
        }
    out.put(f.substr(from));
    out.put('"');
}

struct ExportSource {
    TableSnapshot snap;
    std::vector<std::string> headers;
};

// The file an export writes: the target itself, or when it is a symbolic link the file
// that the chain of links names (which need not exist yet: a dangling link is written
// through, and stays a link). An existing file must be a regular one: a named pipe, a
// device or a socket is never replaced by a rename, nor opened.
std::filesystem::path export_target(const std::string& shown, std::filesystem::path p) {
    for (int hops = 0;; ++hops) {
        struct stat ls {};
        if (::lstat(p.c_str(), &ls) != 0) return p;  // a new file; a missing folder fails when it is created
        if (S_ISLNK(ls.st_mode)) {
            if (hops == 40) throw CommandError("Cannot export to " + shown + ": " + os_text(ELOOP));
            std::error_code ec;
            const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
            if (ec) throw CommandError("Cannot export to " + shown + ": " + os_text(ec.value()));
            p = next.is_absolute() ? next : p.parent_path() / next;
            continue;
        }
        if (S_ISDIR(ls.st_mode)) throw CommandError(shown + " is a folder");
        if (!S_ISREG(ls.st_mode)) throw CommandError("Cannot export to " + shown + ": not a regular file");
        return p;
    }
}

}  // namespace

ExportResult export_view(const TableHolder& holder, const std::string& target, unsigned char delimiter,
                         const ExportProgressFn& progress, const CancelToken* cancel) {
    if (!is_supported_delimiter(delimiter)) throw CommandError("Unsupported delimiter");
    // The system takes a path up to its first NUL byte: "a.csv\0x" would write a.csv.
    if (target.find('\0') != std::string::npos) throw CommandError("Cannot export: the path contains a NUL byte");
    ExportSource src;
    {
        std::shared_lock lk(holder.lock);
        if (!holder.state.loaded()) throw CommandError("No file loaded");
        src.snap = take_snapshot(holder.state);
        src.headers = holder.state.headers;
    }
    const TableSnapshot& snap = src.snap;
    std::filesystem::path target_path(target);
    if (target_path.filename().empty()) throw CommandError("No file name given");
    target_path = export_target(target, target_path);

    const MappedFile& m = *snap.mapping;
    const unsigned char* d = m.data();
    const std::uint64_t size = snap.file_size_bytes;
    // The rows in view: the display order, restricted to the filter when one is on.
    const TableView view = snap.view();
    const DisplayOrder& order = view.rows();
    const std::uint64_t total = order.size();
    const std::uint64_t base = data_start(d, size, snap.encoding);
    const std::uint64_t header_end = snap.rows() ? snap.row_offsets->offset(0) : size;
    const RecordBytes header = record_bytes(d, size, base, header_end, snap.rows() == 0);
    const std::string eol =
        is_utf16(snap.encoding)
            ? utf16_header_line_end(d, size, base, header_end, snap.rows() == 0, snap.encoding == Encoding::Utf16BE)
            : header_line_end(d, header);
    const bool copy = delimiter == snap.delimiter && !is_utf16(snap.encoding);

    TempFile file(target_path, cancel);
    Sink out(file);
    Throttle throttle(progress);
    ExportResult result;
    result.copied = copy;
    auto lost = [] { throw CommandError("The file changed on disk while it was read"); };

    if (copy) {
        // The byte-order mark and the header as they stand, then each row's record and
        // line end. Records that follow each other in the source (file order) go out as
        // one stretch of the map.
        out.put(d, static_cast<std::size_t>(base));
        // The file's last record may end inside a quoted field (its quote never closed):
        // its bytes up to the end are then all that field's, line ends too, and copied
        // before other rows it would swallow them. It is written whole, with the closing
        // quote the reader took for granted and a line end.
        const std::uint64_t last_start =
            snap.rows() ? record_bytes(d, size, snap.span(snap.rows() - 1).start, size, true).start : header.start;
        const bool last_open = ends_in_quotes(d, last_start, size, snap.delimiter);
        auto put_open_last = [&] {
            out.put_source(d, m.file_descriptor(), last_start, size - last_start);
            if (!m.intact_span(last_start, size)) lost();
            out.put('"');
            out.put(eol);
        };
        std::uint64_t run_a = header.start, run_b = header.term_end;
        const bool header_ended = header.term_end > header.end;
        if (!header_ended || (snap.rows() == 0 && last_open)) {
            if (snap.rows() == 0 && last_open) {
                put_open_last();
            } else {
                out.put(d + run_a, static_cast<std::size_t>(header.end - run_a));
                out.put(eol);
            }
            run_a = run_b = UINT64_MAX;
        }
        const int src = m.file_descriptor();
        auto flush_run = [&] {
            if (run_a == UINT64_MAX) return;
            out.put_source(d, src, run_a, run_b - run_a);
            if (!m.intact_span(run_a, run_b)) lost();
            run_a = run_b = UINT64_MAX;
        };
        const std::uint64_t last_row = snap.rows() - 1;
        std::uint64_t first = 0;  // the rows from here on are left to the walk below
        if (header_ended && !last_open && !view.filtered() && order.is_identity() && total == snap.rows()) {
            const std::uint64_t end = one_stretch_end(snap, run_b, cancel);
            if (end != UINT64_MAX) {
                run_b = end;
                first = total;
            }
        }
        for (std::uint64_t p = first; p < total; ++p) {
            if (p % kCheckEvery == 0 && p) {
                if (cancel) cancel->check();
                throttle.offer(p, total);
            }
            const std::uint32_t r = order[p];
            if (r == last_row && last_open) {
                flush_run();
                put_open_last();
                continue;
            }
            const RowSpan s = snap.span(r);
            const RecordBytes rb = record_bytes(d, size, s.start, s.end, r == last_row);
            if (rb.term_end > rb.end) {
                if (rb.start == run_b) {
                    run_b = rb.term_end;
                } else {
                    flush_run();
                    run_a = rb.start;
                    run_b = rb.term_end;
                }
            } else {
                // A last record without a line end gets the header's.
                flush_run();
                out.put(d + rb.start, static_cast<std::size_t>(rb.end - rb.start));
                if (!m.intact_span(rb.start, rb.end)) lost();
                out.put(eol);
            }
        }
        flush_run();
    } else {
        const char delim = static_cast<char>(delimiter);
        const std::size_t cols = static_cast<std::size_t>(snap.column_count);
        // A lone empty field is quoted (an empty line is no row); so is a first name that
        // begins with U+FEFF, which would read back as a byte-order mark and vanish.
        for (std::size_t c = 0; c < src.headers.size(); ++c) {
            if (c) out.put(delim);
            const std::string_view h = src.headers[c];
            const bool lone_empty = h.empty() && src.headers.size() == 1;
            put_field(out, h, delim, lone_empty || (c == 0 && h.starts_with("\xEF\xBB\xBF")));
        }
        out.put(eol);
        Record rec;
        const Dialect dialect = snap.dialect();
        for (std::uint64_t p = 0; p < total; ++p) {
            if (p % kCheckEvery == 0 && p) {
                if (cancel) cancel->check();
                throttle.offer(p, total);
            }
            const RowSpan s = snap.span(order[p]);
            if (!read_row_into(d, s, dialect, cols, rec)) ++result.unreadable_rows;
            if (!m.intact_span(s.start, s.end)) lost();
            for (std::size_t c = 0; c < cols; ++c) {
                if (c) out.put(delim);
                put_field(out, rec.field(c), delim, cols == 1 && rec.field(c).empty());
            }
            out.put(eol);
        }
    }
    if (cancel) cancel->check();
    out.flush();
    if (m.damaged()) lost();
    file.commit();
    result.rows = total;
    result.bytes = file.written();
    throttle.emit(total, total);
    return result;
}

CellsText cells_text(const TableHolder& holder, std::uint64_t row, std::uint64_t rows, std::uint64_t col,
                     std::uint64_t cols, const CancelToken* cancel) {
    const std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken || taken->display_order->empty()) throw CommandError("No file loaded");
    const TableSnapshot& snap = *taken;
    const TableView view = snap.view();
    const DisplayOrder& order = view.rows();
    if (rows == 0 || cols == 0) throw CommandError("Nothing to copy: the selection is empty");
    if (row >= order.size() || rows > order.size() - row)
        throw CommandError("Row " + std::to_string(row >= order.size() ? row : order.size()) + " out of range");
    if (col >= snap.header_count || cols > snap.header_count - col)
        throw CommandError("Column index " + std::to_string(col >= snap.header_count ? col : snap.header_count) +
                           " out of range");
    if (rows > kCellsTextMaxCells / cols)
        throw CommandError("Selection too large to copy: more than " + std::to_string(kCellsTextMaxCells) + " cells");
    CellsText out;
    out.cells = rows * cols;
    const bool single = out.cells == 1;
    Record rec;
    const MappedFile& m = *snap.mapping;
    const Dialect dialect = snap.dialect();
    const std::size_t width = static_cast<std::size_t>(col + cols);
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (i % kCheckEvery == 0 && cancel) cancel->check();
        const RowSpan s = snap.span(order[row + i]);
        read_row_into(m.data(), s, dialect, width, rec);
        if (!m.intact_span(s.start, s.end)) rec.set_empty(width);
        if (i) out.text.push_back('\n');
        for (std::uint64_t c = col; c < col + cols; ++c) {
            if (c != col) out.text.push_back('\t');
            const std::string_view f = rec.field(static_cast<std::size_t>(c));
            bool quote = false;
            if (!single)
                for (char ch : f)
                    if (ch == '\t' || ch == '"' || ch == '\r' || ch == '\n') {
                        quote = true;
                        break;
                    }
            if (!quote) {
                out.text.append(f);
            } else {
                out.text.push_back('"');
                for (char ch : f) {
                    if (ch == '"') out.text.push_back('"');
                    out.text.push_back(ch);
                }
                out.text.push_back('"');
            }
        }
        if (out.text.size() > kCellsTextMaxBytes)
            throw CommandError("Selection too large to copy: more than " + std::to_string(kCellsTextMaxBytes >> 20) +
                               " MiB of text");
    }
    return out;
}

}  // namespace brindlex
