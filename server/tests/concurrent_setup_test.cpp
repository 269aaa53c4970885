// Checks and the writes that depend on them happen in one write transaction of the database,
// so they hold between separate connections: two servers (or a server and an admin command)
// on one data folder. Set-ups sent together make exactly one company and one owner; accounts
// added together under one phone number make exactly one account.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/setup_api.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

constexpr int kAttempts = 8;
// How long the write lock is held while the attempts gather. Only how sure the test is to
// find a check made outside the write transaction depends on it, never its verdict.
constexpr auto kGathering = std::chrono::milliseconds(1500);

// Holds the database's write lock from a connection of its own, as another process writing
// would: attempts that check before they take the lock all pass their checks meanwhile, and
// then all write once it is let go.
class WriteGate {
 public:
  explicit WriteGate(const std::filesystem::path& dataDir) {
    auto pool = ConnectionPool::open(dataDir / kDatabaseFile);
    EXPECT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    connection_.emplace(std::move(*connection));
    EXPECT_TRUE((*connection_)->execute("BEGIN IMMEDIATE"));
  }
  ~WriteGate() { open(); }
  void open() {
    if (!connection_) return;
    EXPECT_TRUE((*connection_)->execute("ROLLBACK"));
    connection_.reset();
  }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::optional<ConnectionPool::Lease> connection_;
};

json setupBody(int attempt) {
  const std::string n = std::to_string(attempt);
  return {{"company", {{"companyName", "Carrier " + n}, {"city", "Pune"}}},
          {"owner", {{"fullName", "Owner " + n}, {"userName", "owner" + n},
                     {"phoneNo", "98000000" + std::string(2 - n.size(), '0') + n},
                     {"password", "Owner-Pass-" + n}}}};
}

// Runs `attempts` set-ups at once on `services`, all released together; their statuses.
std::vector<int> setUpTogether(Services& services, const std::vector<int>& attempts) {
  std::atomic<bool> go = false;
  std::vector<int> statuses(attempts.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      statuses[i] = answerSetup(*services.accounts, *services.documents, setupBody(attempts[i]),
                                {"127.0.0.1", ""}).status;
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  return statuses;
}

// Exactly one company, one account (its owner) and the one company's detail document.
void expectOneCompanyAndOwner(const std::filesystem::path& dataDir) {
  auto services = openServices(dataDir);
  ASSERT_TRUE(services) << services.error().message;
  EXPECT_EQ(*services->accounts->companyCount(), 1);
  auto users = services->accounts->listUsers();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  const json& owner = (*users)[0];
  EXPECT_EQ(owner["isOwner"], 1);
  auto detail = services->documents->get({{"HAULVANE/" + owner["companyId"].get<std::string>() +
                                           "/APP_COMPANY_DETAIL",
                                           owner["companyId"].get<std::string>()}});
  ASSERT_TRUE(detail);
  EXPECT_TRUE((*detail)[0]) << "the company's detail document is missing";
}

TEST(ConcurrentSetup, OfSetUpsSentTogetherToTwoServersOfOneFolderOneMakesTheCompany) {
  haulvane::testing::TempFolder folder;
  auto first = openServices(folder / "data");
  auto second = openServices(folder / "data");
  ASSERT_TRUE(first && second);
  WriteGate gate(folder / "data");
  std::vector<int> statuses;
  std::mutex mutex;
  std::vector<std::thread> servers;
  for (Services* services : {&*first, &*second}) {
    servers.emplace_back([&, services] {
      const bool isFirst = services == &*first;
      const std::vector<int> mine =
          setUpTogether(*services, isFirst ? std::vector<int>{0, 2, 4, 6} : std::vector<int>{1, 3, 5, 7});
      const std::lock_guard lock(mutex);
      statuses.insert(statuses.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(kGathering);
  gate.open();
  for (auto& server : servers) server.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), kAttempts - 1);
  expectOneCompanyAndOwner(folder / "data");
}

TEST(ConcurrentSetup, OfSetUpsSentTogetherToTwoProcessesOneMakesTheCompany) {
  haulvane::testing::TempFolder folder;
  ASSERT_TRUE(openServices(folder / "data"));  // the folder and its database exist before
  int ready[2];
  int start[2];
  int results[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The other process: its own connections, four set-ups at once once the parent says go.
      ::close(ready[0]);
      ::close(start[1]);
      ::close(results[0]);
      auto services = openServices(folder / "data");
      char go = 0;
      if (!services || ::write(ready[1], "r", 1) != 1 || ::read(start[0], &go, 1) != 1) ::_exit(2);
      std::vector<int> attempts;
      for (int i = process; i < kAttempts; i += 2) attempts.push_back(i);
      std::string outcome;
      for (const int status : setUpTogether(*services, attempts)) {
        outcome += status == 200 ? 'M' : status == 403 ? 'R' : 'E';
      }
      const bool written = ::write(results[1], outcome.data(), outcome.size()) ==
                           static_cast<ssize_t>(outcome.size());
      ::_exit(written ? 0 : 3);
    }
    children.push_back(child);
  }
  ::close(ready[1]);
  ::close(start[0]);
  ::close(results[1]);
  // Once both have opened the folder, both wait on the same pipe; one byte for each releases
  // them together.
  char opened[2];
  ASSERT_EQ(::read(ready[0], opened, 1) + ::read(ready[0], opened + 1, 1), 2);
  ::close(ready[0]);
  WriteGate gate(folder / "data");
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  ::close(start[1]);
  std::this_thread::sleep_for(kGathering);
  gate.open();
  std::string outcomes;
  char buffer[16];
  for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) outcomes.append(buffer, got);
  ::close(results[0]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a set-up process failed";
  }
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kAttempts)) << outcomes;
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'M'), 1) << outcomes;
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'R'), kAttempts - 1) << outcomes;
  expectOneCompanyAndOwner(folder / "data");
}

TEST(ConcurrentSetup, OfAccountsAddedTogetherUnderOnePhoneNumberOneIsMade) {
  haulvane::testing::TempFolder folder;
  auto first = openServices(folder / "data");
  auto second = openServices(folder / "data");
  ASSERT_TRUE(first && second);
  CompanyInput company;
  company.id = "c1";
  company.name = "C";
  ASSERT_TRUE(first->accounts->addCompany(company));
  // The same company id from the other connection is taken.
  EXPECT_EQ(second->accounts->addCompany(company).error().status, 409);

  WriteGate gate(folder / "data");
  std::atomic<bool> go = false;
  std::vector<int> statuses(kAttempts, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&, i] {
      AccountStore& store = *(i % 2 == 0 ? first : second)->accounts;
      while (!go) std::this_thread::yield();
      auto added = store.addUser({"c1", "9000000001", "Ravi", "ravi" + std::to_string(i)}, "Pass-Word-42");
      statuses[i] = added ? 200 : added.error().status;
    });
  }
  go = true;
  std::this_thread::sleep_for(kGathering);
  gate.open();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kAttempts - 1);
  EXPECT_EQ(first->accounts->listUsers()->size(), 1u);
  // Another company may not have an account of the application under the number (the
  // sign-in finds one by the number alone); another application may.
  company.id = "c2";
  ASSERT_TRUE(second->accounts->addCompany(company));
  EXPECT_EQ(second->accounts->addUser({"c2", "9000000001", "Ravi", "ravi"}, "Pass-Word-42").error().status, 409);
  EXPECT_TRUE(second->accounts->addUser({"c1", "9000000001", "Ravi", "ravi", "LEDGERLY"}, "Pass-Word-42"));
}

}  // namespace
}  // namespace haulvane::server::accounts
