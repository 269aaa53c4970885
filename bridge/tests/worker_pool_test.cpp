#include <gtest/gtest.h>
#include <haulvane/worker_pool.h>

#include <atomic>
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

}  // namespace
}  // namespace haulvane
