// When the application asks systemd for the local server: only for a loopback address where
// nothing answers. Addresses of other computers, and a server already running, are left alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local_server.h"

namespace haulvane::host {
namespace {

TEST(LocalServer, AddressesAreReadWithTheirPortAndWhetherTheyAreLoopback) {
  struct Case {
    const char* address;
    const char* host;
    int port;
    bool loopback;
  };
  // The scheme may be missing, and brackets are taken off an IPv6 host. A port that is absent or
  // out of range, such as 99999, reads as 0 while the host is still recognised.
  const Case cases[] = {
      {"http://127.0.0.1:47110", "127.0.0.1", 47110, true},
      {"https://127.0.0.1:47110/", "127.0.0.1", 47110, true},
      {"http://localhost:8080", "localhost", 8080, true},
      {"https://[::1]:47110", "::1", 47110, true},
      {"127.9.9.9:1", "127.9.9.9", 1, true},
      {"https://192.168.1.20:47110", "192.168.1.20", 47110, false},
      {"https://office-pc:47110", "office-pc", 47110, false},
      {"http://127.0.0.1", "127.0.0.1", 0, true},
      {"http://127.0.0.1:99999", "127.0.0.1", 0, true},
  };
  for (const Case& c : cases) {
    const ServerAddress parsed = parseServerAddress(c.address);
    EXPECT_EQ(parsed.host, c.host) << c.address;
    EXPECT_EQ(parsed.port, c.port) << c.address;
    EXPECT_EQ(parsed.loopback, c.loopback) << c.address;
  }
}

TEST(LocalServer, NothingIsStartedForAnotherComputerOrWhenTheServerAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // The port was left at 0, so the kernel picks a free one, and getsockname below reads which. A
  // fixed port could be taken on the test machine.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough: the kernel completes connections into the backlog without any accept().
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  EXPECT_TRUE(somethingAnswers("127.0.0.1", port));
  EXPECT_FALSE(startLocalServerIfNeeded("http://127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(startLocalServerIfNeeded("https://192.0.2.1:47110"));
  // Loopback, but without a port there is nothing to ask or start.
  EXPECT_FALSE(startLocalServerIfNeeded("http://127.0.0.1"));
  ::close(listener);
  // The same port with its listener closed shows that the first result came from the listener.
  EXPECT_FALSE(somethingAnswers("127.0.0.1", port));
}

}  // namespace
}  // namespace haulvane::host
