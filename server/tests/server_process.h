// The built haulvane-server as a child process: `serve` running in the background, or one
// admin command run to its end, with what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace haulvane::server::testing {

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

namespace detail {

inline pid_t spawn(const std::vector<std::string>& arguments, int in, int out, int err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(HAULVANE_SERVER_BINARY));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(HAULVANE_SERVER_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

inline std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

inline int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace detail

// Runs `haulvane-server <arguments>` to its end, `input` (a line or two) on its standard input.
inline CommandRun runServerCommand(const std::vector<std::string>& arguments, const std::string& input = "") {
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Fits the pipe's buffer: written whole before the command runs.
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write failed");
  }
  ::close(in[1]);
  const pid_t pid = detail::spawn(arguments, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CommandRun run;
  // The commands print a few lines: reading one pipe to its end, then the other, cannot fill either.
  run.out = detail::readAll(out[0]);
  run.err = detail::readAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = detail::exitCodeOf(status);
  return run;
}

// `haulvane-server serve --listen 127.0.0.1:0 <arguments>`, started and waited for until it
// says where it listens (or ends).
class ServeProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& errFile) {
    std::vector<std::string> all{"serve", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = detail::spawn(all, nothing, out[1], err);
    ::close(nothing);
    ::close(err);
    ::close(out[1]);
    out_ = out[0];
    readUntilListening();
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // The bound port; nothing when the process ended without listening.
  std::optional<int> port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return printed_; }

  // Sends `signal` and waits for the end; the exit status.
  int stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return detail::exitCodeOf(status);
  }
  // Waits for a process that ends by itself (bounded: killed after 20 s); the exit status.
  int waitForEnd() {
    for (int waited = 0; waited < 20'000; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return detail::exitCodeOf(status);
      }
      ::usleep(10'000);
    }
    return stop(SIGKILL);
  }

 private:
  void readUntilListening() {
    static const std::regex listening(R"(listening on https?://[^ ]+:(\d+) )");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return;  // the process ended
      printed_.append(buffer, static_cast<std::size_t>(got));
      std::smatch match;
      if (std::regex_search(printed_, match, listening)) {
        port_ = std::stoi(match[1]);
        return;
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string printed_;
  std::optional<int> port_;
};

}  // namespace haulvane::server::testing
