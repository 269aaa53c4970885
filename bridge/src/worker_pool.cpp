/*
 * Runs posted tasks on a fixed set of threads. Two queues share one mutex and one condition
 * variable: tasks from post may overlap, while those from postInOrder run one at a time in posting
 * order, on whichever thread is free. The destructor sets the stop flag, wakes the threads and
 * joins them.
 */
#include "haulvane/worker_pool.h"

#include <algorithm>

namespace haulvane {

WorkerPool::WorkerPool(std::size_t threads) {
  // With no thread at all, posted tasks would never run.
  const std::size_t count = std::max<std::size_t>(1, threads);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::postInOrder(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ordered_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    bool inOrder = false;
    {
      std::unique_lock lock(mutex_);
      const auto orderedReady = [this] { return !orderedRunning_ && !ordered_.empty(); };
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty() || orderedReady(); });
      if (orderedReady()) {
        task = std::move(ordered_.front());
        ordered_.pop_front();
        orderedRunning_ = true;
        inOrder = true;
      } else if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else {
        // Stopping still drains the queues: every posted task runs. Ordered tasks left now
        // wait for the one running, whose thread takes them next.
        return;
      }
    }
    // The lock is not held here, so a task may itself post.
    task();
    if (inOrder) {
      std::lock_guard lock(mutex_);
      // No wake-up is needed: this thread looks at the ordered queue again before it can sleep.
      orderedRunning_ = false;
    }
  }
}

}  // namespace haulvane
