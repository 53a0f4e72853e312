/*
 * Tests the C interface against real UDP sockets on this machine. The fixture writes an ipx.ini
 * with a free port, which must happen before the start-up that reads it, and counts successful
 * start-ups so that the process-wide station is down again before the next test. The tests cover
 * settings that fail, datagrams between sockets of one station, waits ended from another thread, a
 * start-up held by a relay server played by the test, and a port that is already taken.
 */
#include "client/orsap_ipx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/ipx/ipx.h"
#include "platform/ipx/relay_station.h"
#include "testing/free_port.h"
#include "testing/test_folders.h"

namespace {

// Limits waits that are expected to end early, so a hang becomes a failure; a passing run does not
// take this long.
constexpr int kBoundMs = 10000;

class IpxInterface : public ::testing::Test {
 protected:
  // Picks a new port and replaces the file at each call. The extra lines follow Port, so they
  // belong to the [IPX] section.
  void WriteIni(const std::string& lines) {
    const auto folder = m_folders.Root() / "home" / "ormel";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ipx.ini") << "[IPX]\nPort=" << ipx::FreeLoopbackUdpPort() << "\n" << lines;
  }
  // Balances the start-ups still counted, also when an ASSERT has left the test early.
  void TearDown() override {
    while (m_nStarted-- > 0) orsap_ipx_cleanup();
  }
  int Startup() {
    const int rc = orsap_ipx_startup();
    // Failed start-ups are not counted, as they need no clean-up. A test that calls the interface
    // directly must adjust m_nStarted itself.
    if (rc == ORSAP_IPX_OK) ++m_nStarted;
    return rc;
  }
  kernel::testing::ScopedConfigFolders m_folders;
  int m_nStarted = 0;
};

TEST_F(IpxInterface, SettingsThatCannotBeUsedFailTheStartup) {
  const struct {
    const char* lines;
    int error;
  } cases[] = {
      {"Transport=carrier-pigeon\n", ORSAP_IPX_E_INVALID},
      {"Address=300.1.1.1\n", ORSAP_IPX_E_ADDRESS_NOT_AVAILABLE},
      {"Address=127.0.0.1\nBroadcast=10.0.0.255\n", ORSAP_IPX_E_ADDRESS_NOT_AVAILABLE},
  };
  // Running the cases in a row also shows that a failed start-up does not block the next one.
  for (const auto& c : cases) {
    WriteIni(c.lines);
    EXPECT_EQ(Startup(), c.error) << c.lines;
    // No code has the value -12345, so its text is the default one; each tested error must have a
    // text of its own.
    EXPECT_STRNE(orsap_ipx_error_text(c.error), orsap_ipx_error_text(-12345)) << c.lines;
  }
  // Starts as 0 to show that a failing open still writes the invalid socket value.
  orsap_ipx_socket s = 0;
  EXPECT_EQ(orsap_ipx_open(&s), ORSAP_IPX_E_NOT_INITIALISED);
  EXPECT_EQ(s, ORSAP_IPX_INVALID_SOCKET);
  // Socket 7 was never opened, but the missing station is reported first.
  EXPECT_EQ(orsap_ipx_bind(7, 0), ORSAP_IPX_E_NOT_INITIALISED);
}

TEST_F(IpxInterface, SocketsOfOneProgramExchangeDatagramsWithTheirAddresses) {
  WriteIni("");
  ASSERT_EQ(Startup(), ORSAP_IPX_OK);
  ASSERT_EQ(Startup(), ORSAP_IPX_OK);  // counted: the station stays up until the last clean-up
  orsap_ipx_socket a = 0, b = 0, c = 0;
  ASSERT_EQ(orsap_ipx_open(&a), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_open(&b), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_open(&c), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_bind(a, 0x5000), ORSAP_IPX_OK);
  // Number 0 asks for a dynamic number, which the range check below expects within 0x4000 to
  // 0x7FFF.
  ASSERT_EQ(orsap_ipx_bind(b, 0), ORSAP_IPX_OK);
  // The number is taken by a; the next line shows that a bound socket cannot be bound again, even
  // to a free number.
  EXPECT_EQ(orsap_ipx_bind(c, 0x5000), ORSAP_IPX_E_ADDRESS_IN_USE);
  EXPECT_EQ(orsap_ipx_bind(a, 0x5001), ORSAP_IPX_E_INVALID);

  orsap_ipx_address addressA{}, addressB{};
  ASSERT_EQ(orsap_ipx_local_address(a, &addressA), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_local_address(b, &addressB), ORSAP_IPX_OK);
  EXPECT_EQ(addressA.socket, 0x5000);
  EXPECT_GE(addressB.socket, 0x4000);
  EXPECT_LE(addressB.socket, 0x7FFF);
  // Sockets of one station share its node and differ only in the socket number.
  EXPECT_EQ(std::memcmp(addressA.node, addressB.node, 6), 0);
  EXPECT_EQ(addressA.node[0], 127);  // the node is the loopback address and the station's port

  // Starts as 1, so the 0 expected below must have been written by the wait.
  int readable = 1;
  ASSERT_EQ(orsap_ipx_wait(b, 0, &readable), ORSAP_IPX_OK);
  EXPECT_EQ(readable, 0);
  const char text[] = "hello, b";
  // Sent twice: one datagram is read whole, the other into a buffer that is too small.
  ASSERT_EQ(orsap_ipx_send(a, &addressB, text, sizeof text), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_send(a, &addressB, text, sizeof text), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_wait(b, kBoundMs, &readable), ORSAP_IPX_OK);
  ASSERT_EQ(readable, 1);

  char buffer[ORSAP_IPX_MAX_DATA];
  std::size_t n = 0;
  orsap_ipx_address from{};
  // A value other than the expected 0, so the check shows that the packet type was written.
  std::uint8_t type = 0xEE;
  ASSERT_EQ(orsap_ipx_recv(b, buffer, sizeof buffer, &n, &from, &type), ORSAP_IPX_OK);
  // Nine bytes: eight characters and the ending zero, which lets the buffer be compared as a
  // string.
  EXPECT_EQ(n, sizeof text);
  EXPECT_STREQ(buffer, text);
  EXPECT_EQ(std::memcmp(&from, &addressA, sizeof from), 0);
  EXPECT_EQ(type, 0);
  // A buffer too small gets the start of the datagram and says it was cut.
  ASSERT_EQ(orsap_ipx_recv(b, buffer, 5, &n, nullptr, nullptr), ORSAP_IPX_E_MESSAGE_SIZE);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  static char big[ORSAP_IPX_MAX_DATA + 1];
  // One byte over the limit is refused, while the next line sends exactly the limit.
  EXPECT_EQ(orsap_ipx_send(a, &addressB, big, sizeof big), ORSAP_IPX_E_MESSAGE_SIZE);
  EXPECT_EQ(orsap_ipx_send(a, &addressB, big, ORSAP_IPX_MAX_DATA), ORSAP_IPX_OK);
  EXPECT_EQ(orsap_ipx_send(a, nullptr, big, 1), ORSAP_IPX_E_FAULT);
  EXPECT_EQ(orsap_ipx_recv(b, buffer, sizeof buffer, nullptr, nullptr, nullptr), ORSAP_IPX_E_FAULT);

  ASSERT_EQ(orsap_ipx_close(b), ORSAP_IPX_OK);
  // The station is still up, so a closed socket gives the socket error and not the one for a
  // missing station.
  EXPECT_EQ(orsap_ipx_recv(b, buffer, sizeof buffer, &n, nullptr, nullptr), ORSAP_IPX_E_NOT_SOCKET);
  EXPECT_EQ(orsap_ipx_close(b), ORSAP_IPX_E_NOT_SOCKET);
}

TEST_F(IpxInterface, CloseAndCleanupEndWaitsInOtherThreads) {
  WriteIni("");
  ASSERT_EQ(Startup(), ORSAP_IPX_OK);
  orsap_ipx_socket a = 0, b = 0;
  ASSERT_EQ(orsap_ipx_open(&a), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_open(&b), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_bind(a, 0), ORSAP_IPX_OK);
  ASSERT_EQ(orsap_ipx_bind(b, 0), ORSAP_IPX_OK);
  // Packs both results into one int: readable when the wait succeeds, otherwise the error code
  // negated. The timeout of -1 means that only the close or the clean-up can end the wait.
  auto waitForever = [](orsap_ipx_socket s) {
    // The async policy forces a thread of its own; a deferred call would not run until get.
    return std::async(std::launch::async, [s] {
      int readable = 0;
      const int rc = orsap_ipx_wait(s, -1, &readable);
      return rc == ORSAP_IPX_OK ? readable : -rc;
    });
  };
  auto onA = waitForever(a);
  EXPECT_EQ(orsap_ipx_close(a), ORSAP_IPX_OK);
  // A wait that began before the close reads the socket as ready; one that began after fails.
  ASSERT_EQ(onA.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  const int endA = onA.get();
  EXPECT_TRUE(endA == 1 || endA == -ORSAP_IPX_E_NOT_SOCKET) << endA;

  auto onB = waitForever(b);
  orsap_ipx_cleanup();
  // The clean-up above was made directly, so TearDown must not repeat it.
  --m_nStarted;
  ASSERT_EQ(onB.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  const int endB = onB.get();
  // The result depends on whether the thread took its station reference before or after the
  // clean-up.
  EXPECT_TRUE(endB == 1 || endB == -ORSAP_IPX_E_NOT_INITIALISED) << endB;
  EXPECT_EQ(orsap_ipx_close(b), ORSAP_IPX_E_NOT_INITIALISED);
}


// A start-up that waits for a relay server holds up no other call of the program meanwhile.
TEST_F(IpxInterface, AStartupWaitingForTheRelayHoldsUpNoOtherCall) {
  const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the number that goes into the settings.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&at), &len), 0);
  WriteIni("Transport=relay\nServer=127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "\n");

  std::atomic<bool> bStarted{false};
  auto startup = std::async(std::launch::async, [&] {
    // Called directly, so that m_nStarted is changed by the test's own thread alone, further down.
    const int rc = orsap_ipx_startup();
    bStarted = true;
    return rc;
  });
  // The registration has arrived: the start-up now waits for the server's answer.
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kBoundMs), 1);
  std::uint8_t registration[64];
  sockaddr_in station{};
  len = sizeof station;
  // The registration is a bare header. Its sender address is kept, as the answer must go back
  // there.
  ASSERT_EQ(::recvfrom(server, registration, sizeof registration, 0, reinterpret_cast<sockaddr*>(&station), &len),
            static_cast<ssize_t>(ipx::kHeaderSize));
  orsap_ipx_socket s = 0;
  EXPECT_EQ(orsap_ipx_open(&s), ORSAP_IPX_E_NOT_INITIALISED);
  // Still false after open has returned, so open did not wait for the start-up to end.
  EXPECT_FALSE(bStarted) << "the other call waited for the start-up";

  // The server answers with the node it assigns; the start-up then ends well.
  ipx::Header answer;
  // The answer carries no data, so its length is that of the header.
  answer.length = ipx::kHeaderSize;
  const std::uint8_t node[6] = {2, 0, 0, 0, 0, 9};
  std::memcpy(answer.destination.node, node, 6);
  ipx::SetSocketNumber(answer.destination, ipx::kRelaySocket);
  std::uint8_t packet[ipx::kHeaderSize];
  ipx::EncodeHeader(answer, packet);
  ASSERT_EQ(::sendto(server, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&station), len),
            static_cast<ssize_t>(sizeof packet));
  ASSERT_EQ(startup.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  ASSERT_EQ(startup.get(), ORSAP_IPX_OK);
  ++m_nStarted;
  ASSERT_EQ(orsap_ipx_open(&s), ORSAP_IPX_OK);
  EXPECT_EQ(orsap_ipx_close(s), ORSAP_IPX_OK);
  ::close(server);
}


// The segment's port held by a program that does not share it: the start-up fails, and says
// which port and whose.
TEST_F(IpxInterface, AStartupFailingOnAHeldPortSaysWhichAndWhose) {
  // Writes the file itself instead of through WriteIni, because the test must know the port to
  // occupy it.
  const std::uint16_t port = ipx::FreeLoopbackUdpPort();
  const auto folder = m_folders.Root() / "home" / "ormel";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "ipx.ini") << "[IPX]\nPort=" << port << "\n";
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // Bound without any sharing option, so the station cannot take the same port.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(Startup(), ORSAP_IPX_E_ADDRESS_IN_USE);
  // Copied, since a later call on this thread rewrites the text behind the pointer.
  const std::string problem = orsap_ipx_startup_problem();
  EXPECT_NE(problem.find("UDP port " + std::to_string(port) + " is held"), std::string::npos) << problem;
  // The holder is this process, so the text must name its own effective user id.
  EXPECT_NE(problem.find("(uid " + std::to_string(::geteuid()) + ")"), std::string::npos) << problem;
  ::close(holder);
  // With the port released the same settings work, and the success clears the problem text.
  ASSERT_EQ(Startup(), ORSAP_IPX_OK);
  EXPECT_STREQ(orsap_ipx_startup_problem(), "");
}

}  // namespace
