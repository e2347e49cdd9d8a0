#include "bridge/task_pool.hpp"

#include <cerrno>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <tbb/task_scheduler_observer.h>

namespace brindlex {

namespace {

// The long work runs a few steps below the threads that answer the interface (a page, a
// scroll): on a machine with as many busy threads as cores, a page asked for during a sort
// then gets a core within a frame instead of waiting for the scheduler to share it out.
// Linux keeps the priority per thread; elsewhere this does nothing.
constexpr int kBackgroundNice = 5;

void lower_this_thread() noexcept {
#ifdef __linux__
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now < kBackgroundNice) ::setpriority(PRIO_PROCESS, tid, kBackgroundNice);
#endif
}

// The engine's parallel loops run on the pool thread that started them and on the
// threading library's own workers; the workers are lowered as they join.
class LowerWorkers : public tbb::task_scheduler_observer {
public:
    LowerWorkers() { observe(true); }
    void on_scheduler_entry(bool is_worker) override {
        if (is_worker) lower_this_thread();
    }
};

}  // namespace

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {
    // Kept to the end of the process: the threading library may still run workers while
    // static objects are destroyed.
    static const LowerWorkers* const lower_workers = new LowerWorkers;
    (void)lower_workers;
}

TaskPool::~TaskPool() {
    {
        std::unique_lock lk(mu_);
        idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
    } else {
        work_cv_.notify_one();
    }
}

void TaskPool::wait_idle() {
    std::unique_lock lk(mu_);
    idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void TaskPool::worker() {
    lower_this_thread();
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_;
        work_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lk.unlock();
        task();
        task = nullptr;
        lk.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
}

}  // namespace brindlex
