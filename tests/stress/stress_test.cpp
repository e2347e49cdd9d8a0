// Concurrency stress: for a bounded time, threads overlap loads of two different files,
// sorts, searches, statistics, filters, cancelled commands, page fetches and recent-files changes (the load's tail,
// menu rebuilds and "Clear Recent Files" on one event thread), the way the desktop
// program's command runtime lets them overlap. Meant for ThreadSanitizer
// (tests/stress/run.sh). Afterwards, and all along from a checker thread, the table's
// invariants must hold: the display order is a permutation of the current table's rows
// and the offsets match it. Everything must end within a bound (no deadlock).
//
// Usage: brindlex_stress [seconds]   (default 3)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>

#include "app/menu.hpp"
#include "table/column_filter.hpp"
#include "table/histogram.hpp"
#include "table/profile.hpp"
#include "table/value_counts.hpp"
#include "app/startup.hpp"
#include "app/recent_files.hpp"
#include "table/filter.hpp"
#include "table/loader.hpp"
#include "table/page.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "support/fake_host.hpp"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

namespace {

// A host whose posted work runs on the test's event thread, like the window's.
std::string make_csv(std::size_t rows, std::size_t cols, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"alpha",
                           "Beta",
                           "\"quoted, with comma\"",
                           "\"say \"\"hi\"\"\"",
                           "caf\xC3\xA9",
                           "",
                           "n/a",
                           "\xCE\xA3\xCE\x99",
                           "\xE2\x84\xAA"
                           "elvin",
                           "-0",
                           "1e3"};
    std::string s;
    for (std::size_t c = 0; c < cols; ++c) {
        if (c) s += ",";
        s += "col";
        s += std::to_string(c);
    }
    s += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            if (c) s += ",";
            if (c == 0) s += std::to_string(static_cast<int>(rng() % 100000) - 50000);
            else if (c == 1) s += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100);
            else s += words[rng() % (sizeof words / sizeof *words)];
        }
        s += (r % 7 == 0) ? "\r\n" : "\n";
    }
    return s;
}

struct Counts {
    std::atomic<std::uint64_t> loads{0}, failed_loads{0}, sorts{0}, sort_rejections{0}, searches{0}, stats{0}, pages{0},
        clears{0}, posted{0}, recent_reads{0}, checks{0}, filters{0}, cancelled{0};
};

std::mutex g_fail_mu;
std::vector<std::string> g_failures;

void fail(const std::string& what) {
    std::lock_guard lk(g_fail_mu);
    if (g_failures.size() < 20) g_failures.push_back(what);
}

// The table's invariants, checked under the read side of the table lock.
void check_table(const TableHolder& h, Counts& counts) {
    std::shared_lock lk(h.lock);
    const CsvState& s = h.state;
    counts.checks.fetch_add(1, std::memory_order_relaxed);
    if (!s.loaded()) return;
    const auto& order = *s.display_order;
    const auto& offsets = *s.row_offsets;
    if (order.size() != offsets.size()) {
        fail("display order has " + std::to_string(order.size()) + " entries for " + std::to_string(offsets.size()) +
             " rows");
        return;
    }
    std::vector<char> seen(order.size(), 0);
    for (std::uint32_t r : order) {
        if (r >= order.size() || seen[r]) {
            fail("display order is not a permutation of the rows");
            return;
        }
        seen[r] = 1;
    }
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] <= offsets[i - 1]) {
            fail("row offsets not ascending");
            return;
        }
    if (s.column_count != s.headers.size()) fail("column count differs from the headers");
    // The filtered view is the display order restricted to the filter's rows.
    if (!s.filter != !s.filtered_order) {
        fail("a filter without its view, or a view without its filter");
        return;
    }
    if (s.filter) {
        if (s.filter->table_rows() != order.size()) {
            fail("the filter belongs to another table");
            return;
        }
        std::size_t k = 0;
        const DisplayOrder& shown = *s.filtered_order;
        for (std::uint32_t r : order) {
            if (!s.filter->contains(r)) continue;
            if (k >= shown.size() || shown[k] != r) {
                fail("the filtered view is not the display order restricted to the filter");
                return;
            }
            ++k;
        }
        if (k != shown.size()) fail("the filtered view has rows the filter does not keep");
    }
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

int main(int argc, char** argv) {
    // TBB is not built with ThreadSanitizer, so the hand-over of work between its worker
    // threads is invisible to it and every parallel_for would look like a race. Under TSan
    // the data-parallel pool is therefore held to the calling thread: the commands still
    // overlap on their own threads (which is what this test is about), and each one's
    // parallel parts run inline. Other builds run the pool at full size.
    std::optional<tbb::global_control> serial_pool;
    if (kThreadSanitizer) serial_pool.emplace(tbb::global_control::max_allowed_parallelism, 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const auto budget = std::chrono::duration<double>(seconds > 0 ? seconds : 3.0);
    const auto bound = std::chrono::seconds(120);  // beyond this, something is stuck

    const auto dir = std::filesystem::temp_directory_path() / ("brindlex-stress-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    const std::string file_a = (dir / "a.csv").string(), file_b = (dir / "b.csv").string();
    std::ofstream(file_a, std::ios::binary) << make_csv(6000, 4, 1);
    std::ofstream(file_b, std::ios::binary) << make_csv(3500, 3, 2);
    const std::string missing = (dir / "missing.csv").string();

    testing::FakeHost host(dir / "data");
    host.record_events = false;
    AppContext app = host.context();
    Counts counts;
    std::atomic<bool> stop{false};
    const auto start = Clock::now();

    // Watchdog: a deadlock shows as a run that never ends.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        while (!finished.load()) {
            if (Clock::now() - start > budget + bound) {
                std::fprintf(stderr, "stress: not finished %lld s after the end of the run: deadlock?\n",
                             static_cast<long long>(bound.count()));
                std::_Exit(2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<std::thread> threads;
    auto worker = [&](std::uint32_t seed, auto body) {
        threads.emplace_back([&, seed, body] {
            std::mt19937 rng(seed);
            try {
                while (!stop.load(std::memory_order_relaxed)) body(rng);
            } catch (const std::exception& e) {
                fail(std::string("unexpected exception: ") + e.what());
            }
        });
    };

    // Two loaders: the two files (and now and then a missing one) replace each other.
    for (std::uint32_t k = 0; k < 2; ++k) {
        worker(10 + k, [&](std::mt19937& rng) {
            const unsigned pick = rng() % 9;
            const std::string& path = pick == 0 ? missing : (pick % 2 ? file_a : file_b);
            try {
                install_table(*app.table, build_table(path, [&](std::uint64_t, std::uint64_t) {
                    host.emit("load-progress", "{}");
                }));
                recent_files_tail(app, path);
                counts.loads.fetch_add(1);
            } catch (const CommandError&) {
                if (pick != 0) fail("load of " + path + " failed");
                counts.failed_loads.fetch_add(1);
            }
        });
    }
    // Sorts by any column of either file; index 3 only exists in one of them.
    worker(20, [&](std::mt19937& rng) {
        try {
            sort_column(*app.table, rng() % 4, rng() % 2 == 0);
        } catch (const CommandError& e) {
            if (std::string(e.what()) != "Column index 3 out of range") fail(std::string("sort: ") + e.what());
            counts.sort_rejections.fetch_add(1);
        }
        counts.sorts.fetch_add(1);
    });
    worker(21, [&](std::mt19937& rng) {
        const char* queries[] = {"alpha", "\xCF\x83", "k", "\"", "comma", "-0", "zzz", "1"};
        auto found = search_csv(*app.table, queries[rng() % 8]).to_vector();
        for (std::size_t i = 1; i < found.size(); ++i)
            if (found[i] <= found[i - 1]) fail("search positions not ascending");
        counts.searches.fetch_add(1);
    });
    worker(22, [&](std::mt19937& rng) {
        try {
            auto st = get_column_stats(*app.table, rng() % 4);
            // A filtered view may keep no row (a query such as "zzz"); the whole table never is empty.
            if (st.count == 0 && !st.filtered) fail("statistics of an empty table");
        } catch (const CommandError& e) {
            const std::string w = e.what();
            if (w != "Column index 3 out of range" && w != "No file loaded") fail("stats: " + w);
        }
        counts.stats.fetch_add(1);
    });
    // Filters come and go (a newer request or a load makes an older one answer Cancelled).
    worker(25, [&](std::mt19937& rng) {
        const char* queries[] = {"alpha", "\xCF\x83", "k", "", "comma", "zzz", "1"};
        try {
            if (rng() % 4 == 0) clear_filter(*app.table);
            else filter_rows(*app.table, queries[rng() % 7]);
        } catch (const CommandError& e) {
            if (std::string(e.what()) != "Cancelled") fail(std::string("filter: ") + e.what());
        }
        counts.filters.fetch_add(1);
    });
    // Column filters, value counts, histograms and profiles alongside the search filter,
    // sorts and loads: each answers, or says Cancelled or why it cannot.
    worker(27, [&](std::mt19937& rng) {
        try {
            ColumnTest test;
            switch (rng() % 7) {
                case 0: test.value = "alpha"; set_column_filter(*app.table, rng() % 3, test); break;
                case 1:
                    test.op = ColumnTest::Op::Range;
                    test.min = -5;
                    test.max = 50;
                    set_column_filter(*app.table, rng() % 3, test);
                    break;
                case 2: remove_column_filter(*app.table, rng() % 3); break;
                case 3: clear_column_filters(*app.table); break;
                case 4: get_value_counts(*app.table, rng() % 3, 100); break;
                case 5: get_histogram(*app.table, rng() % 3, 40, HistogramScale::Auto); break;
                default: get_profile(*app.table); break;
            }
        } catch (const CommandError& e) {
            const std::string w = e.what();
            if (w != "Cancelled" && w != "No file loaded" && w != "Column index 2 out of range")
                fail("column profile: " + w);
        }
    });
    // Long commands asked to stop at a random moment: they stop or finish, nothing else.
    worker(26, [&](std::mt19937& rng) {
        CancelToken token;
        const auto after = std::chrono::microseconds(rng() % 3000);
        std::thread stopper([&] {
            std::this_thread::sleep_for(after);
            token.request();
        });
        try {
            switch (rng() % 4) {
                case 0: sort_column(*app.table, rng() % 3, rng() % 2 == 0, &token); break;
                case 1: search_csv(*app.table, "a", &token); break;
                case 2: get_column_stats(*app.table, rng() % 3, &token); break;
                default: filter_rows(*app.table, "e", &token); break;
            }
        } catch (const CommandError& e) {
            const std::string w = e.what();
            if (w == "Cancelled") counts.cancelled.fetch_add(1);
            else if (w != "No file loaded") fail("cancelled command: " + w);
        }
        stopper.join();
    });
    worker(23, [&](std::mt19937& rng) {
        auto rows = get_page(*app.table, rng() % 80, 80);
        std::size_t width = rows.empty() ? 0 : rows[0].size();
        for (const auto& row : rows)
            if (row.size() != width) fail("page rows of different widths");
        counts.pages.fetch_add(1);
    });
    worker(24, [&](std::mt19937&) {
        check_table(*app.table, counts);
        app_hooks(app).recent_files();
        counts.recent_reads.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    // The event thread: posted menu rebuilds, and now and then "Clear Recent Files".
    std::thread event_thread([&] {
        std::mt19937 rng(30);
        std::ostringstream err;
        while (!stop.load()) {
            counts.posted.fetch_add(host.run_posted(std::chrono::milliseconds(2)));
            if (rng() % 8 == 0) {
                handle_menu_event(app, "menu_recent_clear", err);
                counts.clears.fetch_add(1);
            }
        }
        counts.posted.fetch_add(host.run_posted(std::chrono::milliseconds(0)));
    });

    std::this_thread::sleep_for(budget);
    stop.store(true);
    for (auto& t : threads) t.join();
    event_thread.join();
    host.run_posted(std::chrono::milliseconds(0));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    finished.store(true);
    watchdog.join();

    check_table(*app.table, counts);
    {
        std::shared_lock lk(app.recents->lock);
        if (app.recents->list.entries.size() > kMaxRecent) fail("more than ten recent files");
    }
    std::filesystem::remove_all(dir);

    std::printf(
        "stress: %.2f s; loads %llu (failed as meant %llu), sorts %llu (column out of range %llu), searches %llu, "
        "stats %llu, pages %llu, "
        "filters %llu, cancelled %llu, "
        "recent clears %llu, posted rebuilds %llu, recent reads %llu, invariant checks %llu, progress events %llu\n",
        took, (unsigned long long)counts.loads, (unsigned long long)counts.failed_loads,
        (unsigned long long)counts.sorts, (unsigned long long)counts.sort_rejections,
        (unsigned long long)counts.searches, (unsigned long long)counts.stats, (unsigned long long)counts.pages,
        (unsigned long long)counts.filters, (unsigned long long)counts.cancelled, (unsigned long long)counts.clears,
        (unsigned long long)counts.posted, (unsigned long long)counts.recent_reads, (unsigned long long)counts.checks,
        (unsigned long long)[&] {
            std::lock_guard lk(host.mu);
            return host.emitted;
        }());
    if (counts.loads == 0 || counts.sorts == 0 || counts.searches == 0 || counts.stats == 0 || counts.pages == 0 ||
        counts.filters == 0)
        fail("some operation never ran");
    for (const auto& f : g_failures) std::fprintf(stderr, "stress: FAILED: %s\n", f.c_str());
    if (!g_failures.empty()) return 1;
    std::printf("stress: all invariants held\n");
    return 0;
}
