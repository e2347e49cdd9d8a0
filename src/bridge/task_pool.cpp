#include "bridge/task_pool.hpp"

namespace brindlex {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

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
