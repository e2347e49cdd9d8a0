// The long work runs below the priority of the threads that answer the interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <tbb/parallel_for.h>

#include "bridge/task_pool.hpp"

using namespace brindlex;

#ifdef __linux__
namespace {
int this_thread_nice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}
}  // namespace

// Pool threads and the threading library's workers run at a nice value of at least 5 and
// never above the caller's, even workers that a thread of the caller's priority started.
TEST(TaskPool, PoolThreadsAndParallelWorkersRunBelowTheCaller) {
    const int caller = this_thread_nice();
    const int lowest_expected = std::max(caller, 5);
    TaskPool pool(2);
    std::mutex mu;
    std::set<int> worker_nice;
    const std::thread::id me = std::this_thread::get_id();
    // Enough slow steps that the workers join in.
    tbb::parallel_for(0, 64, [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::this_thread::get_id() == me) return;
        std::lock_guard lk(mu);
        worker_nice.insert(this_thread_nice());
    });
    int pool_nice = -100;
    pool.spawn([&] { pool_nice = this_thread_nice(); });
    pool.wait_idle();
    EXPECT_EQ(this_thread_nice(), caller);  // the caller itself is left as it was
    EXPECT_GE(pool_nice, lowest_expected);
    if (std::thread::hardware_concurrency() > 1) EXPECT_FALSE(worker_nice.empty());
    for (int n : worker_nice) EXPECT_GE(n, lowest_expected);
}
#endif
