/*
 * Obtains a node from a relay server and then carries IPX packets to and from it over one UDP
 * socket. StartTransport registers on the caller's thread with a descriptor nobody else can see,
 * publishes the descriptors under m_fdLock once a node is assigned, and starts the reader last.
 * From then on Transmit sends from the calling threads while ReadLoop and ReadAll receive, answer
 * pings and pass other packets to Deliver. StopTransport runs the other way: wake the reader, join
 * it, then close.
 */
#include "platform/ipx/relay_station.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/ipx/udp_socket.h"

namespace ipx {

namespace {

using Clock = std::chrono::steady_clock;

// The largest datagram worth reading: an IPX packet is at most 576 bytes.
constexpr std::size_t kReadBuffer = 2048;

bool IsZeroNode(const std::uint8_t node[6]) {
  return std::all_of(node, node + 6, [](std::uint8_t b) { return b == 0; });
}

// The server's answer to a registration: addressed to socket 2 of a real node, the one assigned.
bool IsRegistrationAnswer(std::span<const std::uint8_t> packet, Header& header) {
  // A ping also goes to socket 2, so the node tells them apart: a ping names the broadcast node,
  // an answer the node being assigned. DecodeHeader has to run before the tests that read the
  // header.
  return IsWellFormed(packet) && DecodeHeader(packet, header) && SocketNumber(header.destination) == kRelaySocket &&
         !IsBroadcastNode(header.destination.node) && !IsZeroNode(header.destination.node);
}

}  // namespace

void EncodeRegistration(std::uint8_t out[kHeaderSize]) {
  Header header;
  header.length = kHeaderSize;
  SetSocketNumber(header.destination, kRelaySocket);
  EncodeHeader(header, out);
}

void EncodePingAnswer(const Address& pinger, const Address& own, std::uint8_t out[kHeaderSize]) {
  Header header;
  header.length = kHeaderSize;
  header.destination = pinger;
  // The pinger's network and node are kept, but the answer goes to socket 2 whatever socket the
  // ping came from.
  SetSocketNumber(header.destination, kRelaySocket);
  header.source = own;
  SetSocketNumber(header.source, kRelaySocket);
  EncodeHeader(header, out);
}

bool IsRelayPing(std::span<const std::uint8_t> packet) {
  Header header;
  return IsWellFormed(packet) && DecodeHeader(packet, header) && SocketNumber(header.destination) == kRelaySocket &&
         IsBroadcastNode(header.destination.node);
}

RelayStation::RelayStation(const Settings& settings)
    : RelayStation(settings, RelayTiming{.giveUp = settings.relayTimeout}) {}

RelayStation::RelayStation(const Settings& settings, RelayTiming timing) : m_settings(settings), m_timing(timing) {}

// A std::thread destroyed while joinable ends the process, and the reader uses this object's
// members, so it is joined before they go.
RelayStation::~RelayStation() { StopTransport(); }

int RelayStation::StartTransport(Address& own) {
  // A second start-up without a clean-up keeps the registration in force, as start-up counts do.
  if (m_reader.joinable()) {
    own = m_ownNode;
    return 0;
  }
  if (!udp::ResolveEndpoint(m_settings.server, m_server)) return kErrInvalid;
  kernel::Result<kernel::UniqueFd> bound = udp::OpenBound(INADDR_ANY, 0, false);
  if (!bound) return udp::SocketErrorOf(bound.error());
  kernel::UniqueFd fd = std::move(*bound);
  kernel::UniqueFd wakeFd = udp::OpenWakeFd();
  if (!wakeFd.IsValid()) return kErrNoBuffers;
  // No reader exists yet, so nothing competes for the answer. On failure the local owners close
  // both descriptors on return.
  if (const int rc = Register(fd.Get(), own); rc != 0) return rc;
  m_ownNode = own;
  // Taken before the moves below empty the owners; the reader gets plain numbers and needs no lock
  // to use them.
  const int readFd = fd.Get(), readWakeFd = wakeFd.Get();
  {
    kernel::WriterLock fds(m_fdLock);
    m_fd = std::move(fd);
    m_wakeFd = std::move(wakeFd);
  }
  try {
    m_reader = std::thread([this, readFd, readWakeFd] { ReadLoop(readFd, readWakeFd); });
  } catch (const std::system_error&) {
    // Without this, Transmit would find a valid descriptor and send although the start had failed.
    CloseFds();
    return kErrNoBuffers;
  }
  return 0;
}

// Sends the request, waits, doubles the wait and repeats until the deadline. With the default
// timing it sends at 0, 250, 750, 1750 and 3750 ms; the next wait would be 4000 ms but is cut off
// at 5000.
int RelayStation::Register(int fd, Address& own) {
  std::uint8_t registration[kHeaderSize];
  EncodeRegistration(registration);
  const auto deadline = Clock::now() + m_timing.giveUp;
  auto wait = m_timing.firstWait;
  kernel::Result<void> sent;
  std::uint8_t buffer[kReadBuffer];
  for (;;) {
    sent = udp::SendDatagram(fd, registration, m_server);
    const auto retryAt = std::min(Clock::now() + wait, deadline);
    for (auto now = Clock::now(); now < retryAt; now = Clock::now()) {
      // Rounded up, since a remainder below one millisecond would otherwise become a zero wait and
      // the loop would spin. A datagram that is no answer neither ends the wait nor causes an
      // early resend.
      if (!udp::WaitReadable(fd, std::chrono::ceil<std::chrono::milliseconds>(retryAt - now))) continue;
      sockaddr_in from{};
      long n = 0;
      while ((n = udp::ReceiveDatagram(fd, buffer, from)) >= 0) {
        // A length beyond the buffer is dropped before a span is made from it, as that span would
        // reach past the buffer.
        if (!udp::SameEndpoint(from, m_server) || static_cast<std::size_t>(n) > sizeof buffer) continue;
        Header answer;
        if (!IsRegistrationAnswer(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), answer)) continue;
        own = Address{};
        std::memcpy(own.network, m_settings.networkSet ? m_settings.network : answer.destination.network, 4);
        std::memcpy(own.node, answer.destination.node, 6);
        return 0;
      }
    }
    // The result of the last send decides: if it went out, the server is silent; if not, its own
    // error is returned.
    if (Clock::now() >= deadline) return sent ? kErrNetworkUnreachable : udp::SocketErrorOf(sent.error());
    wait *= 2;
  }
}

void RelayStation::CloseFds() {
  kernel::WriterLock fds(m_fdLock);
  m_fd.Reset();
  m_wakeFd.Reset();
}

void RelayStation::StopTransport() {
  if (m_reader.joinable()) {
    {
      kernel::ReaderLock fds(m_fdLock);
      udp::SignalWakeFd(m_wakeFd.Get());
    }
    m_reader.join();
  }
  CloseFds();
}

// The destination goes unused because the server reads it from the packet's header.
int RelayStation::Transmit(std::span<const std::uint8_t> packet, const Address&) {
  kernel::UniqueFd spare;
  {
    kernel::ReaderLock fds(m_fdLock);
    if (!m_fd.IsValid()) return kErrNetworkDown;
    const kernel::Result<udp::Sent> sent = udp::TrySendDatagramFrom(m_fd.Get(), packet, m_server, 0);
    if (!sent) return udp::SocketErrorOf(sent.error());
    if (*sent == udp::Sent::Yes) return 0;
    // As on the serverless segment: the wait for room holds no lock.
    spare = udp::Duplicate(m_fd.Get());
  }
  if (!spare.IsValid()) return kErrNoBuffers;
  const kernel::Result<void> sent = udp::SendDatagram(spare.Get(), packet, m_server);
  return sent ? 0 : udp::SocketErrorOf(sent.error());
}

void RelayStation::ReadLoop(int fd, int wakeFd) {
  for (;;) {
    const udp::Readable readable = udp::WaitAnyReadable(fd, wakeFd);
    // The wake descriptor comes first, so a stop wins over datagrams still waiting.
    if (readable.second) return;
    if (readable.first) ReadAll(fd);
  }
}

void RelayStation::ReadAll(int fd) {
  std::uint8_t buffer[kReadBuffer];
  sockaddr_in from{};
  long n = 0;
  while ((n = udp::ReceiveDatagram(fd, buffer, from)) >= 0) {
    if (!udp::SameEndpoint(from, m_server) || static_cast<std::size_t>(n) > sizeof buffer) continue;
    const std::span<const std::uint8_t> packet(buffer, static_cast<std::size_t>(n));
    if (IsRelayPing(packet)) {
      Header ping;
      DecodeHeader(packet, ping);
      // Only a real other node gets an answer: never this one, the broadcast node or node zero.
      if (std::memcmp(ping.source.node, m_ownNode.node, 6) == 0 || IsBroadcastNode(ping.source.node) ||
          IsZeroNode(ping.source.node)) {
        continue;
      }
      std::uint8_t answer[kHeaderSize];
      EncodePingAnswer(ping.source, m_ownNode, answer);
      udp::SendDatagram(fd, answer, m_server);
      continue;
    }
    Deliver(packet);
  }
}

}  // namespace ipx
