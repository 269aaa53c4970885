// haulvane-bridge: the database bridge core behind standard input and output, so that tests
// and benchmarks in Node can run the document's database code against the real bridge.
//
// Each input line is one request {"id", "cmd", "db", "query", "values"}; each answer is one
// line {"id", "ok": result} or {"id", "error": text}. Requests run concurrently, so answers
// may come in another order than the requests; the id pairs them up. Writes ("execute") run
// one at a time in the order they were read.
#include <haulvane/bridge.h>
#include <haulvane/json_nesting.h>
#include <haulvane/worker_pool.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kDefaultThreads = 8;

struct Options {
  std::filesystem::path dataDir;
  std::size_t threads = kDefaultThreads;
};

void printUsage(std::FILE* to) {
  std::fputs(
      "usage: haulvane-bridge [--data-dir DIR] [--threads N]\n"
      "Reads one JSON request per line from standard input:\n"
      "  {\"id\": N, \"cmd\": \"load\"|\"execute\"|\"select\"|\"close\", \"db\": ..., \"query\": ..., "
      "\"values\": [...]}\n"
      "and answers each with one line {\"id\": N, \"ok\": RESULT} or {\"id\": N, \"error\": TEXT}.\n"
      "Databases live in DIR (default: $XDG_DATA_HOME/app.web.haulvane).\n",
      to);
}

bool parseArguments(int argc, char** argv, Options& options) {
  options.dataDir = haulvane::bridge::defaultDataDir();
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      printUsage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    if (argument == "--data-dir") {
      options.dataDir = argv[++i];
    } else if (argument == "--threads") {
      const long threads = std::strtol(argv[++i], nullptr, 10);
      if (threads < 1 || threads > 256) return false;
      options.threads = static_cast<std::size_t>(threads);
    } else {
      return false;
    }
  }
  return true;
}

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes whole reply lines; replies come from many workers at once.
class ReplyWriter {
 public:
  void write(const std::string& idText, const haulvane::bridge::Reply& reply) {
    std::string line = "{\"id\":" + idText;
    if (reply.ok) {
      line += ",\"ok\":";
      line += reply.text;
    } else {
      line += ",\"error\":";
      line += jsonText(reply.text);
    }
    line += "}\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// The request of one input line, or nothing when the line was answered with a refusal.
std::optional<nlohmann::json> readRequest(ReplyWriter& writer, const std::string& line) {
  // Refused before parsing: the tree of such a line could not even be copied or written out.
  if (haulvane::bridge::nestsDeeperThan(std::string_view(line))) {
    writer.write("null", haulvane::bridge::Reply::failure(haulvane::bridge::kNestedTooDeeply));
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& error) {
    writer.write("null", haulvane::bridge::Reply::failure(std::string("malformed request: ") +
                                                         error.what()));
    return std::nullopt;
  }
}

void answer(haulvane::bridge::Bridge& bridge, ReplyWriter& writer, const nlohmann::json& request) {
  std::string idText = "null";
  if (request.is_object()) {
    if (const auto id = request.find("id"); id != request.end()) idText = jsonText(*id);
  }
  writer.write(idText, bridge.handle(request));
}

// Writes run one after another in the order they were read, as in the application.
bool isWrite(const nlohmann::json& request) {
  if (!request.is_object()) return false;
  const auto cmd = request.find("cmd");
  return cmd != request.end() && cmd->is_string() && cmd->get_ref<const std::string&>() == "execute";
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArguments(argc, argv, options)) {
    printUsage(stderr);
    return 2;
  }
  std::ios::sync_with_stdio(false);

  haulvane::bridge::Bridge bridge(options.dataDir);
  ReplyWriter writer;
  {
    haulvane::WorkerPool workers(options.threads);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (isBlank(line)) continue;
      auto request = readRequest(writer, line);
      line.clear();
      if (!request) continue;
      const bool write = isWrite(*request);
      auto work = [&bridge, &writer, request = std::move(*request)] { answer(bridge, writer, request); };
      if (write)
        workers.postInOrder(std::move(work));
      else
        workers.post(std::move(work));
    }
    // Leaving the scope finishes every outstanding request.
  }
  bridge.closeAll();
  return 0;
}
