// haulvane-server's HTTP layer against baselines measured in the same run:
//
// - kept-alive requests: a small commit on a reused connection against the same commit on a
//   fresh connection each time (the client with TCP_NODELAY, as browsers and Node send). A reply held back for the client's delayed acknowledgement
//   makes the reused connection tens of times slower; target ratio <= 2.
// - request bodies: parseJsonBody (with its nesting check) on "[{},{},…]" of N and 4N
//   objects, against nlohmann::json::parse of the same text without any check. A check that
//   grows faster than the parse shows as a ratio that grows with the size; target <= 2.
//
// Options: --requests N (default 200), --objects N (default 100000).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "http/json_body.h"
#include "services.h"
#include "temp_folder.h"

namespace {

using namespace haulvane::server;
using Clock = std::chrono::steady_clock;

const std::string kDocuments = "/v1/projects/haulvane-local/databases/(default)/documents";
const std::string kRoot = "projects/haulvane-local/databases/(default)/documents";

template <class Work>
double medianMillis(int rounds, Work work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work(i);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, double ours, const char* baseline, double theirs, double target) {
  const double ratio = ours / theirs;
  std::printf("%-34s %9.3f ms  vs %-28s %9.3f ms  ratio %6.2f  (target <= %.0f)%s\n", what, ours,
              baseline, theirs, ratio, target, ratio <= target ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 200;
  int objects = 100'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--requests") requests = std::atoi(argv[i + 1]);
    if (option == "--objects") objects = std::atoi(argv[i + 1]);
  }

  haulvane::testing::TempFolder folder;
  auto services = openServices(folder / "data");
  if (!services) {
    std::fprintf(stderr, "%s\n", services.error().message.c_str());
    return 1;
  }
  http::ServerConfig config;
  config.port = 0;
  config.log = [](const std::string&) {};
  http::HttpServer server(*services->documents, *services->accounts, *services->tokens, config);
  auto port = server.bind();
  if (!port) return 1;
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::yield();

  const httplib::Headers headers{
      {"Authorization", "Bearer " + services->tokens->startSession({"u1", "c1"}, auth::nowSeconds()).idToken}};
  const auto commit = [&](httplib::Client& client, int i) {
    const std::string body = R"({"writes":[{"update":{"name":")" + kRoot + "/HAULVANE/c1/T/d" +
                             std::to_string(i) + R"(","fields":{"updateOn":{"integerValue":"1"}}}}]})";
    auto reply = client.Post((kDocuments + ":commit").c_str(), headers, body, "text/plain");
    if (!reply || reply->status != 200) std::abort();
  };
  httplib::Client reused("127.0.0.1", *port);
  reused.set_keep_alive(true);
  reused.set_tcp_nodelay(true);
  commit(reused, -1);
  const double keptAlive = medianMillis(requests, [&](int i) { commit(reused, i); });
  const double fresh = medianMillis(requests, [&](int i) {
    httplib::Client client("127.0.0.1", *port);
    client.set_tcp_nodelay(true);
    commit(client, i);
  });
  report("commit, reused connection", keptAlive, "a fresh connection each", fresh, 2);
  server.stop();
  serving.join();

  const auto list = [](int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]";
  };
  for (const int count : {objects, objects * 4}) {
    const std::string text = list(count);
    const double checked = medianMillis(5, [&](int) { (void)http::parseJsonBody(text); });
    const double plain = medianMillis(5, [&](int) { (void)nlohmann::json::parse(text); });
    const std::string what = "parseJsonBody, " + std::to_string(count) + " objects";
    report(what.c_str(), checked, "json::parse, same text", plain, 2);
  }
  return 0;
}
