// A fixed set of background threads running posted tasks in order of arrival. Tasks posted in
// order run one at a time in the order they were posted (each on whichever thread is free),
// beside the other tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace haulvane {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // finishes queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it must not throw (an escaping exception ends the process).
  void post(std::function<void()> task);

  // Queues `task` behind every task posted in order before it: it starts only after the
  // previous one has finished. Same rule on exceptions.
  void postInOrder(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> ordered_;
  bool orderedRunning_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace haulvane
