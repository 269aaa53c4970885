#include <gtest/gtest.h>
#include <haulvane/worker_pool.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace haulvane {
namespace {

TEST(WorkerPool, RunsEveryPostedTaskBeforeTheDestructorReturns) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(4);
    for (int i = 0; i < 1000; ++i) pool.post([&done] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 1000);
}

TEST(WorkerPool, OneThreadRunsTasksInOrderOfArrival) {
  std::vector<int> order;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Tasks posted in order never overlap and finish in posting order, on any number of threads,
// while the destructor still waits for all of them.
TEST(WorkerPool, TasksPostedInOrderRunOneAtATimeInPostingOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  {
    WorkerPool pool(4);
    for (int i = 0; i < 200; ++i) {
      pool.postInOrder([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        running.fetch_sub(1);
      });
      if (i % 3 == 0) pool.post([] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    }
  }
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// A task in order that is held up keeps the next one in order waiting, but not other tasks.
TEST(WorkerPool, AHeldOrderedTaskDoesNotHoldOtherTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> secondRan = false;
  std::promise<void> otherRan;
  {
    WorkerPool pool(2);
    pool.postInOrder([released] { released.wait(); });
    pool.postInOrder([&secondRan] { secondRan = true; });
    pool.post([&otherRan] { otherRan.set_value(); });
    EXPECT_EQ(otherRan.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(secondRan.load());
    release.set_value();
  }
  EXPECT_TRUE(secondRan.load());
}

}  // namespace
}  // namespace haulvane
