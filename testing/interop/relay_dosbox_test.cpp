/*
 * Runs the relay stations against a real DOSBox IPX relay, one started afresh for each test. Two
 * stations first talk to each other through it; then a ping answer from a station is compared byte
 * for byte with an emulated station's, using a hand-made peer that registers and pings; last, a
 * loopback capture shows the relay passing a station's answer back to the emulator that pinged.
 * Stations and peers must register before they have an address, since the relay assigns it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ipx/relay_station.h"
#include "testing/dosbox_relay.h"
#include "testing/loopback_capture.h"
#include "testing/test_sockets.h"

namespace {

using ipx::testing::BroadcastTo;
using ipx::testing::OpenBound;

using namespace std::chrono_literals;
using ipx::Address;
using Bytes = std::vector<std::uint8_t>;

// Serves as the default wait of RawPeer::Next and as the overall limit of the two ping loops.
constexpr auto kBound = 60s;

// Every test here runs on a relay of its own; without dosbox there is nothing to test against.
class DosboxRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (m_relay.Start(why)) return;
    if (m_relay.Missing()) GTEST_SKIP() << why;
    FAIL() << why;
  }
  interop::DosboxRelay m_relay;
};

ipx::Settings OnRelay(const interop::DosboxRelay& relay) {
  ipx::Settings s;
  s.transport = ipx::Settings::Transport::Relay;
  s.server = relay.Endpoint();
  return s;
}



// A bare UDP endpoint registered with the relay, speaking the relay protocol by hand.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t relayPort) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_relay.sin_family = AF_INET;
    m_relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_relay.sin_port = htons(relayPort);
  }
  ~RawPeer() { ::close(m_fd); }

  // Sends the registration and takes the first packet addressed to the relay socket as the answer.
  // The address assigned to this peer is that packet's destination, not its source. False means no
  // answer came in time.
  bool Register() {
    std::uint8_t registration[ipx::kHeaderSize];
    ipx::EncodeRegistration(registration);
    Send(Bytes(registration, registration + sizeof registration));
    const auto answer = Next([](const ipx::Header& h) { return ipx::SocketNumber(h.destination) == ipx::kRelaySocket; });
    if (answer.empty()) return false;
    ipx::Header h;
    ipx::DecodeHeader(answer, h);
    m_own = h.destination;
    return true;
  }
  const Address& Own() const { return m_own; }

  void Send(const Bytes& packet) {
    ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_relay), sizeof m_relay);
  }

  // The next datagram from the relay that the predicate takes (others are passed over); empty
  // when none came within the bound.
  template <typename Accept>
  Bytes Next(Accept accept, std::chrono::milliseconds bound = kBound) {
    // The deadline is fixed once, so packets that are passed over use up the wait instead of
    // renewing it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count())) <= 0) continue;
      std::uint8_t buffer[2048];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      ipx::Header h;
      // Datagrams shorter than an IPX header, or with one that does not decode, are skipped before
      // the predicate sees them.
      if (n < static_cast<ssize_t>(ipx::kHeaderSize) || !ipx::DecodeHeader(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), h)) continue;
      if (accept(h)) return Bytes(buffer, buffer + n);
    }
    return {};
  }

 private:
  int m_fd = -1;
  sockaddr_in m_relay{};
  Address m_own{};
};

// Network and socket are left out, so addresses of one station with different sockets still match.
bool SameNode(const Address& a, const Address& b) { return std::memcmp(a.node, b.node, 6) == 0; }

TEST_F(DosboxRelayTest, TwoStationsRegisterAndTalkThroughIt) {
  const interop::DosboxRelay& relay = m_relay;
  ipx::RelayStation a(OnRelay(relay)), b(OnRelay(relay));
  const ipx::testing::StationPair pair = ipx::testing::StartPair(a, b, 0x0452);
  // A fatal failure inside a helper ends only that helper, so the test has to stop here itself.
  if (::testing::Test::HasFailure()) return;
  const ipx::Socket sa = pair.sa, sb = pair.sb;
  const Address &ownA = pair.ownA, &ownB = pair.ownB;
  // The relay assigns network 0 and a node of the station's IPv4 address and UDP port.
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(ownA.network, zero, 4), 0);
  // Both stations reach the relay over loopback, so their nodes begin with 127 and it is the UDP
  // port that tells them apart.
  EXPECT_EQ(ownA.node[0], 127);
  EXPECT_FALSE(SameNode(ownA, ownB));

  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  ASSERT_EQ(a.SendTo(sa, query, BroadcastTo(0x0452)), 4);
  std::uint8_t buf[576];
  // Receive counts the 30-byte header and SendTo only the payload: 4 bytes sent arrive as 34, and
  // the 6-byte answer below as 36.
  ASSERT_EQ(b.Receive(sb, buf), 34);
  ipx::Header h;
  ipx::DecodeHeader(buf, h);
  EXPECT_EQ(h.source, ownA);
  EXPECT_EQ(std::memcmp(buf + ipx::kHeaderSize, query, 4), 0);

  const std::uint8_t answer[6] = {0, 2, 5, 0x75, 'x', 0};
  ASSERT_EQ(b.SendTo(sb, answer, h.source), 6);
  ASSERT_EQ(a.Receive(sa, buf), 36);
  ipx::DecodeHeader(buf, h);
  EXPECT_EQ(h.source, ownB);
  EXPECT_TRUE(SameNode(h.destination, ownA));
  a.Cleanup();
  b.Cleanup();
}

// A ping through the relay is answered by the station exactly as an emulated station answers
// it, but for the node that answers.
TEST_F(DosboxRelayTest, PingAnswerMatchesAnEmulatedStation) {
  interop::DosboxRelay& relay = m_relay;
  ipx::RelayStation station(OnRelay(relay));
  ipx::StartupInfo info;
  ASSERT_EQ(station.Startup(0x0101, info), 0);
  const Address own = station.OwnAddress();
  interop::ChildProcess emulated;
  std::string why;
  ASSERT_TRUE(relay.StartClient("", emulated, why)) << why;

  RawPeer pinger(relay.Port());
  ASSERT_TRUE(pinger.Register());
  Address from = pinger.Own();
  // The reply filter below accepts only packets sent to this socket at the pinger's node, so the
  // ping must name it as its source.
  ipx::SetSocketNumber(from, ipx::kRelaySocket);
  Bytes ping(ipx::kHeaderSize);
  ipx::Header h;
  h.length = ipx::kHeaderSize;
  h.destination = BroadcastTo(ipx::kRelaySocket);
  h.source = from;
  ipx::EncodeHeader(h, ping.data());

  // The emulated station connects in its own time: ping until both have answered.
  Bytes ours, theirs;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // Each round sends one broadcast ping and takes at most one reply, sorted by its source node. A
  // further reply from the same station replaces the earlier one, and a round without a reply
  // simply pings again.
  while ((ours.empty() || theirs.empty()) && std::chrono::steady_clock::now() < deadline) {
    pinger.Send(ping);
    const Bytes reply = pinger.Next([&](const ipx::Header& r) { return ipx::SocketNumber(r.destination) == ipx::kRelaySocket && SameNode(r.destination, from); }, 500ms);
    if (reply.empty()) continue;
    ipx::Header r;
    ipx::DecodeHeader(reply, r);
    (SameNode(r.source, own) ? ours : theirs) = reply;
  }
  ASSERT_FALSE(ours.empty()) << "no answer from the station";
  ASSERT_FALSE(theirs.empty()) << "no answer from the emulated station";
  ASSERT_EQ(ours.size(), theirs.size());
  // The source node starts at byte 22 of an IPX header: 6 bytes of checksum, length, control and
  // type, 12 of destination address, then 4 of source network. With it overwritten, the comparison
  // covers every other byte.
  std::memcpy(theirs.data() + 22, own.node, 6);  // the answering node is the one difference
  EXPECT_EQ(ours, theirs);
  station.Cleanup();
}

// Six pairs of digits, five colons and the terminator fill the 18 bytes. The lower-case form
// matches the node text in the decoded capture, where it is compared as a string.
std::string NodeText(const std::uint8_t node[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", node[0], node[1], node[2], node[3], node[4], node[5]);
  return text;
}

// An emulated station's "ipxnet ping" reaches the station, and the relay carries the station's
// answer back to that emulator.
TEST_F(DosboxRelayTest, EmulatorPingIsAnsweredOnTheWire) {
  interop::LoopbackCapture capture;
  std::string why;
  // The capture runs before the station and the emulator start, so their exchange cannot be
  // missed.
  if (!capture.Start({m_relay.Port()}, why)) GTEST_SKIP() << why;
  ipx::RelayStation station(OnRelay(m_relay));
  ipx::StartupInfo info;
  ASSERT_EQ(station.Startup(0x0101, info), 0);
  const std::string own = NodeText(station.OwnAddress().node);
  interop::ChildProcess emulated;
  ASSERT_TRUE(m_relay.StartClient("ipxnet ping\nipxnet ping\nipxnet ping", emulated, why)) << why;

  const std::vector<std::string> fields = {"udp.srcport", "udp.dstport", "ipx.src.node", "ipx.dst.node", "ipx.dst.socket"};
  const std::string relayPort = std::to_string(m_relay.Port());
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    // The filter selects by destination socket, so pings and their answers come back together; the
    // capture is decoded anew each round until a matching pair appears.
    const auto rows = capture.Decode("ipx.dst.socket == 2", fields, why);
    for (const auto& ping : rows) {
      // A ping is a broadcast that the station did not send. The relay's forwarded copy passes
      // this test too, but its UDP source is the relay's port, so an answer going from the relay
      // to the emulator's port pairs only with the emulator's original.
      if (ping.at("ipx.dst.node") != "ff:ff:ff:ff:ff:ff" || ping.at("ipx.src.node") == own) continue;
      for (const auto& answer : rows) {
        answered = answered || (answer.at("udp.srcport") == relayPort && answer.at("ipx.src.node") == own &&
                                answer.at("ipx.dst.node") == ping.at("ipx.src.node") && answer.at("udp.dstport") == ping.at("udp.srcport"));
      }
    }
  }
  EXPECT_TRUE(answered) << "no answer to the emulator's ping was relayed to it";
  EXPECT_TRUE(capture.Finish(why)) << why;
  station.Cleanup();
}

}  // namespace
