// The workers that serve connections, one connection at a time each. It tells how many
// accepted connections wait for a worker, so that a connection that sits idle between
// requests gives its worker up at once when another one needs it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace haulvane::server::http {

class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool() override;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

  // Whether accepted connections wait with no free worker to take them.
  bool starved() const { return waiting_.load() > idle_.load(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<std::size_t> waiting_ = 0;
  std::atomic<std::size_t> idle_ = 0;
  bool shuttingDown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace haulvane::server::http
