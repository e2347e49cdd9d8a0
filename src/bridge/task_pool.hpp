// The blocking-task pool: threads for the long work of loads, sorts, searches and
// statistics. It grows when every thread is busy (up to a cap, then tasks queue), so
// that a slow load never holds up a search.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brindlex {

class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = 32);
    ~TaskPool();  // waits for every queued and running task
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on a pool thread. The task must not throw (wrap it first).
    void spawn(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

private:
    void worker();
    std::mutex mu_;  // guards everything below
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace brindlex
