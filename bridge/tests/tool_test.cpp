// The built haulvane-bridge executable, driven through its standard input and output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

using nlohmann::json;

// The tool as a child process with a pipe to its standard input and one from its output.
class ToolProcess {
 public:
  // Both pipes must exist before the fork so that parent and child share them. The child puts its
  // ends on standard input and output and then closes all four originals: if it kept the write end
  // of its own input, it would never see that input end.
  explicit ToolProcess(const std::filesystem::path& dataDir) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::close(toChild[0]);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      const std::string dir = dataDir.string();
      ::execl(HAULVANE_BRIDGE_TOOL, HAULVANE_BRIDGE_TOOL, "--data-dir", dir.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // From here the streams own the two descriptors, and fclose closes them.
    input_ = ::fdopen(toChild[1], "w");
    output_ = ::fdopen(fromChild[0], "r");
  }
  ~ToolProcess() {
    closeInput();
    if (output_ != nullptr) std::fclose(output_);
    // The test for a positive pid matters beyond a failed fork: after wait() it is -1, and kill
    // with -1 would signal every process the user is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);  // only reached when a test failed before waiting
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), input_);
    // Without the flush the line could stay in the stdio buffer, and a following receive() would
    // wait forever for its reply.
    std::fflush(input_);
  }
  void closeInput() {
    // Safe to call twice: a test closes the input to end the tool, and the destructor calls this
    // again.
    if (input_ != nullptr) std::fclose(input_);
    input_ = nullptr;
  }
  // Next reply line, or nothing at end of output.
  std::optional<json> receive() {
    std::string line;
    for (int c; (c = std::fgetc(output_)) != EOF;) {
      if (c == '\n') return json::parse(line);
      line.push_back(static_cast<char>(c));
    }
    // Text after the last newline is dropped, so a reply cut off midway counts as end of output.
    return std::nullopt;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A tool ended by a signal gives -1, so it cannot be mistaken for exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
};

std::string request(int id, const char* cmd, const json& more = json::object()) {
  json line = more;
  // Set after the copy, so id and cmd win over the same keys in more. dump() without an indent
  // escapes newlines inside strings, which keeps a request on one line.
  line["id"] = id;
  line["cmd"] = cmd;
  return line.dump();
}

TEST(BridgeTool, AnswersEachLineByIdAndEndsCleanlyAtEndOfInput) {
  // Declared before the tool so that it is destroyed after it: the process is gone before its
  // folder is removed.
  TempFolder temp;
  ToolProcess tool(temp / "data");
  const char* db = "sqlite:tool.db";

  tool.send(request(1, "load", {{"db", db}}));
  EXPECT_EQ(*tool.receive(), json::parse(R"({"id":1,"ok":"sqlite:tool.db"})"));
  tool.send(request(2, "execute", {{"db", db}, {"query", "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER)"}, {"values", json::array()}}));
  EXPECT_EQ(*tool.receive(), json::parse(R"({"id":2,"ok":[0,0]})"));

  // A batch sent at once: the replies may come in any order, each exactly once.
  constexpr int kInserts = 40;
  // No reply is read until the whole batch is sent, so the waiting replies have to fit in the
  // output pipe. A much larger batch could leave both sides blocked on full pipes.
  for (int i = 0; i < kInserts; ++i) {
    tool.send(request(100 + i, "execute",
                      {{"db", db}, {"query", "INSERT INTO t (id, n) VALUES (?, ?)"}, {"values", {std::to_string(i), i}}}));
  }
  // This line has no readable id, so its reply carries a null one. The next has a string id, which
  // must come back as a string.
  tool.send("{not json");
  tool.send(R"({"id":"text-id","cmd":"select","db":"sqlite:nope.db","query":"SELECT 1"})");
  std::map<json, json> replies;
  for (int i = 0; i < kInserts + 2; ++i) {
    const auto reply = tool.receive();
    ASSERT_TRUE(reply.has_value());
    // emplace reports false for an id already present, so 42 replies without a failure means 42
    // different ids.
    EXPECT_TRUE(replies.emplace((*reply)["id"], *reply).second) << reply->dump();
  }
  for (int i = 0; i < kInserts; ++i) {
    // A missing reply is created here as null and fails the comparison instead of throwing.
    EXPECT_EQ(replies[json(100 + i)]["ok"][0], 1) << replies[json(100 + i)].dump();
  }
  EXPECT_TRUE(replies[json(nullptr)]["error"].get<std::string>().starts_with("malformed request: "));
  EXPECT_EQ(replies[json("text-id")]["error"], "database sqlite:nope.db not loaded");

  // Requests still running when the input ends are answered before the tool exits.
  tool.send(request(3, "select", {{"db", db}, {"query", "SELECT count(*) AS n, sum(n) AS s FROM t"}, {"values", json::array()}}));
  // The rows hold n from 0 to 39, so this finds the last insert, and the sum asked for above is 39
  // * 40 / 2 = 780.
  tool.send(request(4, "select", {{"db", db}, {"query", "SELECT id FROM t WHERE n = ?"}, {"values", {39}}}));
  tool.closeInput();
  std::set<int> ids;
  // Ends when the tool closes its output. The two replies may come in either order, so the
  // expected value is chosen by id.
  while (const auto reply = tool.receive()) {
    ids.insert((*reply)["id"].get<int>());
    const json expected = (*reply)["id"] == 3 ? json::parse(R"([{"n":40,"s":780}])")
                                              : json::parse(R"([{"id":"39"}])");
    EXPECT_EQ((*reply)["ok"], expected);
  }
  EXPECT_EQ(ids, (std::set<int>{3, 4}));
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(temp / "data" / "tool.db"));
}

TEST(BridgeTool, ADeeplyNestedRequestIsRefusedAndTheToolKeepsAnswering) {
  TempFolder temp;
  ToolProcess tool(temp / "data");
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The nesting sits once in the values and once, below, in the id itself. Each line is about 200
  // KB, more than a Linux pipe holds by default, so send() blocks until the tool reads.
  tool.send(R"({"id":1,"cmd":"select","db":"sqlite:t.db","query":"SELECT ?","values":[)" + deep + "]}");
  tool.send(R"({"id":)" + deep + "}");
  tool.send(request(2, "load", {{"db", "sqlite:t.db"}}));
  std::vector<json> replies;
  for (int i = 0; i < 3; ++i) {
    const auto reply = tool.receive();
    ASSERT_TRUE(reply.has_value()) << "the tool ended";
    replies.push_back(*reply);
  }
  // The refusal carries a null id even for the first request, whose id is a plain 1, so both
  // refusals are the same value and can be counted.
  const json refused = {{"id", nullptr}, {"error", "invalid request: JSON nested deeper than 32 levels"}};
  // Replies come in the order the requests finish.
  EXPECT_EQ(std::count(replies.begin(), replies.end(), refused), 2) << json(replies).dump();
  EXPECT_EQ(std::count(replies.begin(), replies.end(), json::parse(R"({"id":2,"ok":"sqlite:t.db"})")), 1);
  tool.closeInput();
  EXPECT_EQ(tool.wait(), 0);
}

}  // namespace
}  // namespace haulvane::bridge::testing
