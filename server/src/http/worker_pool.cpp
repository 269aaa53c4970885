/*
 * Runs queued tasks on a fixed set of threads started by the constructor. Enqueuing wakes one
 * sleeping worker, which takes the oldest task and runs it outside the lock; shutdown lets the
 * queue drain before it joins the threads.
 */
#include "http/worker_pool.h"

namespace haulvane::server::http {

WorkerPool::WorkerPool(std::size_t workers) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ++waiting_;
  }
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  {
    const std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor's after an explicit shutdown, finds no threads left
    // and returns.
    if (shuttingDown_ && threads_.empty()) return;
    shuttingDown_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return shuttingDown_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // shutting down with nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
      --waiting_;
    }
    task();
  }
}

}  // namespace haulvane::server::http
