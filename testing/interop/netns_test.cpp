/*
 * Checks the network of namespaces that other tests build on: addressing, broadcast and unicast
 * delivery, and teardown. The fixture brings up three hosts for each test, and the socket work
 * runs on threads that first move into a host's namespace and hand back a string, empty or
 * descriptive, for the test thread to compare. The delivery test depends on its order: pick a
 * port, bind both receivers, then send.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "testing/netns.h"

namespace {

constexpr int kWaitMs = 10000;

// Runs f on a thread of its own that has entered the host's namespace first.
template <typename F>
auto InHostThread(const interop::NetnsLan& lan, int host, F f) {
  // setns moves only the calling thread, so the async launch policy matters: a deferred call would
  // run inside get() and move the test's own thread. The path and f are captured by value, and f
  // has to return std::string to match the failure text.
  return std::async(std::launch::async, [path = lan.NamespacePath(host), f]() {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    // The thread stays in the namespace after the descriptor is closed.
    if (fd >= 0) ::close(fd);
    return entered ? f() : std::string("could not enter ") + path;
  });
}

// The port goes in and out: 0 lets the kernel choose, and the number really bound is written back.
// The caller owns the descriptor returned.
int BoundUdp(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The address stays zero, the wildcard, so the socket takes broadcasts as well as datagrams sent
  // to the host's own address.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// The text of the first datagram that arrives within the bound, or "timeout".
std::string ReceiveOne(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) <= 0) return "timeout";
  char buffer[256];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0) + " from " + text;
}

class NetnsLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (m_lan.Start(3, why)) return;
    if (m_lan.Unavailable()) GTEST_SKIP() << why;
    FAIL() << why;
  }
  interop::NetnsLan m_lan;
};

TEST_F(NetnsLanTest, HostsHaveTheirAddressesAndAProgramRunsInside) {
  for (int h = 0; h < m_lan.Hosts(); ++h) {
    std::string out;
    ASSERT_EQ(m_lan.RunIn(h, {interop::FindProgram("ip").string(), "-4", "-o", "addr", "show"}, out), 0) << out;
    EXPECT_NE(out.find(interop::NetnsLan::Address(h) + "/24"), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
    for (int other = 0; other < m_lan.Hosts(); ++other) {
      if (other != h) {
        EXPECT_EQ(out.find(interop::NetnsLan::Address(other) + "/"), std::string::npos) << out;
      }
    }
  }
}

TEST_F(NetnsLanTest, BroadcastReachesEveryOtherHostAndUnicastOnlyItsTarget) {
  std::uint16_t port = 0;
  {
    // The port is picked in host 1; the namespaces share nothing, so it is free in all of them.
    auto probe = InHostThread(m_lan, 1, [&port]() {
      const int fd = BoundUdp(port);
      ::close(fd);
      return std::string();
    });
    ASSERT_EQ(probe.get(), "");
  }
  // A datagram sent to a port nobody has bound is lost, so the sender waits for both promises.
  // Once bound, the sockets queue what arrives before the receivers read.
  std::promise<void> bound1, bound2;
  auto r1 = InHostThread(m_lan, 1, [&]() {
    // BoundUdp writes to its argument, so each receiver passes a copy and the shared port is only
    // read.
    std::uint16_t p = port;
    const int fd = BoundUdp(p);
    bound1.set_value();
    std::string got = ReceiveOne(fd);
    got += " | " + ReceiveOne(fd);
    ::close(fd);
    return got;
  });
  auto r2 = InHostThread(m_lan, 2, [&]() {
    std::uint16_t p = port;
    const int fd = BoundUdp(p);
    bound2.set_value();
    const std::string got = ReceiveOne(fd);
    ::close(fd);
    return got;
  });
  bound1.get_future().wait();
  bound2.get_future().wait();
  auto sender = InHostThread(m_lan, 0, [&]() {
    std::uint16_t any = 0;
    const int fd = BoundUdp(any);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, interop::NetnsLan::Broadcast().c_str(), &to.sin_addr);
    std::string result;
    if (::sendto(fd, "all", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 3) result = "broadcast failed";
    ::inet_pton(AF_INET, interop::NetnsLan::Address(1).c_str(), &to.sin_addr);
    if (::sendto(fd, "one", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 3) result = "unicast failed";
    ::close(fd);
    return result;
  });
  EXPECT_EQ(sender.get(), "");
  EXPECT_EQ(r1.get(), "all from 10.77.0.1 | one from 10.77.0.1");
  EXPECT_EQ(r2.get(), "all from 10.77.0.1");
}

TEST_F(NetnsLanTest, StopRemovesEveryNamespace) {
  std::vector<std::string> paths;
  // The paths are collected first because Hosts() is 0 after Stop.
  for (int h = 0; h < m_lan.Hosts(); ++h) paths.push_back(m_lan.NamespacePath(h));
  m_lan.Stop();
  EXPECT_EQ(m_lan.Hosts(), 0);
  for (const auto& p : paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

}  // namespace
