#include "platform/ipx/udp_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/ipx/udp_socket.h"

namespace ipx {

namespace {

// The IPX source node's IPv4 part within a packet.
constexpr std::size_t kSourceNode = 22;

}  // namespace

bool NamesOneStation(const Settings& settings, std::uint32_t ipv4, std::uint16_t port) {
  std::uint32_t base = 0, hostMask = 0;
  if (!SegmentOf(settings.address, settings.broadcast, base, hostMask) || (ipv4 & ~hostMask) != base) return false;
  return ipv4 != settings.broadcast && ipv4 != (base | hostMask) && port != 0 && port != settings.port;
}

UdpStation::UdpStation(const Settings& settings) : m_settings(settings) {}

UdpStation::~UdpStation() { CloseFds(); }

Reach UdpStation::ReachOf(const Address& node) const {
  Reach reach;
  std::memcpy(reach.station.node, node.node, 6);
  std::memcpy(reach.host.node, node.node, 4);
  return reach;
}

bool UdpStation::InSegment(std::uint32_t ipv4) const { return (ipv4 & ~m_hostMask) == m_segmentBase; }

int UdpStation::StartTransport(Address& own) {
  if (!SegmentOf(m_settings.address, m_settings.broadcast, m_segmentBase, m_hostMask)) return kErrAddressNotAvailable;
  kernel::Result<kernel::UniqueFd> privateBound = udp::OpenBound(m_settings.address, 0, false);
  if (!privateBound) return udp::SocketErrorOf(privateBound.error());
  kernel::UniqueFd privateFd = std::move(*privateBound);
  udp::SetReceiveBuffer(privateFd.Get(), kReceiveBuffer);
  kernel::Result<kernel::UniqueFd> sharedBound = udp::OpenBound(INADDR_ANY, m_settings.port, true);
  if (!sharedBound) {
    const int error = udp::SocketErrorOf(sharedBound.error());
    // Another program bound the shared port without letting others share it.
    if (error == kErrAddressInUse) {
      const std::string holder = udp::PortHolder(m_settings.port);
      ReportStartupProblem("The segment's UDP port " + std::to_string(m_settings.port) +
                           " is held by another program that does not share it" +
                           (holder.empty() ? std::string() : ": " + holder) + ".");
    }
    return error;
  }
  kernel::UniqueFd sharedFd = std::move(*sharedBound);
  udp::SetReceiveBuffer(sharedFd.Get(), kReceiveBuffer);
  kernel::UniqueFd senderFd;
  if (kernel::Result<kernel::UniqueFd> senderBound = udp::OpenBound(m_settings.address, m_settings.port, true)) {
    senderFd = std::move(*senderBound);
    udp::SetReceiveBuffer(senderFd.Get(), kReceiveBuffer);
  }
  kernel::UniqueFd wakeFd = udp::OpenWakeFd();
  if (!wakeFd.IsValid()) return kErrNoBuffers;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // The node is the private socket's address: without it the station has no node.
  if (::getsockname(privateFd.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return kErrNetworkDown;
  own = Address{};
  std::memcpy(own.network, m_settings.network, 4);
  std::memcpy(own.node, &sa.sin_addr.s_addr, 4);  // already big-endian
  std::memcpy(own.node + 4, &sa.sin_port, 2);
  udp::DropFromNode(sharedFd.Get(), own.node);
  if (senderFd.IsValid()) udp::DropFromNode(senderFd.Get(), own.node);
  kernel::WriterLock fds(m_fdLock);
  m_privateFd = std::move(privateFd);
  m_sharedFd = std::move(sharedFd);
  m_senderFd = std::move(senderFd);
  m_wakeFd = std::move(wakeFd);
  return 0;
}

void UdpStation::CloseFds() {
  kernel::WriterLock fds(m_fdLock);
  m_privateFd.Reset();
  m_sharedFd.Reset();
  m_senderFd.Reset();
  m_wakeFd.Reset();
}

void UdpStation::StopTransport() {
  kernel::MutexLock lock(m_mutex);
  while (m_bPumping) {
    SignalWake();
    lock.Wait(m_cvTraffic);
  }
  CloseFds();
}

void UdpStation::SignalWake() {
  kernel::ReaderLock fds(m_fdLock);
  if (m_wakeFd.IsValid()) udp::SignalWakeFd(m_wakeFd.Get());
}

int UdpStation::Transmit(std::span<const std::uint8_t> packet, const Address& destination) {
  std::uint32_t ipv4 = m_settings.broadcast;
  std::uint16_t port = m_settings.port;
  if (!IsBroadcastNode(destination.node)) {
    std::uint32_t be = 0;
    std::memcpy(&be, destination.node, 4);
    ipv4 = ntohl(be);
    port = GetBE16(destination.node + 4);
    // A node that names a broadcast address or a port of every station reaches no single
    // station: it is refused like a node outside the segment.
    if (!NamesOneStation(m_settings, ipv4, port)) return kErrHostUnreachable;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ipv4);
  to.sin_port = htons(port);
  kernel::UniqueFd spare;
  std::uint32_t source = 0;  // the sender's own address
  {
    kernel::ReaderLock fds(m_fdLock);
    if (!m_sharedFd.IsValid()) return kErrNetworkDown;
    const int fd = m_senderFd.IsValid() ? m_senderFd.Get() : m_sharedFd.Get();
    if (!m_senderFd.IsValid()) source = m_settings.address;
    const kernel::Result<udp::Sent> sent = udp::TrySendDatagramFrom(fd, packet, to, source);
    if (!sent) return udp::SocketErrorOf(sent.error());
    if (*sent == udp::Sent::Yes) return 0;
    // The wait for room holds no lock: a stop meanwhile closes the station's descriptor and
    // goes on, while this send finishes or gives up on a descriptor of its own.
    spare = udp::Duplicate(fd);
  }
  if (!spare.IsValid()) return kErrNoBuffers;
  const kernel::Result<void> sent = udp::SendDatagramFrom(spare.Get(), packet, to, source);
  return sent ? 0 : udp::SocketErrorOf(sent.error());
}

void UdpStation::ReadBatch(int fd) {
  // Batches save the call that finds the socket empty, which a round trip would otherwise pay.
  static thread_local udp::Datagram batch[udp::kBatch];
  for (std::size_t taken = 0; taken < kReadBatch;) {
    const std::size_t n = udp::ReceiveDatagrams(fd, batch);
    taken += n;
    // A batch is queued under one lock, and its readers woken once.
    bool bQueued = false;
    {
      kernel::MutexLock lock(m_mutex);
      for (std::size_t i = 0; i < n; ++i) {
        const auto length = static_cast<std::size_t>(batch[i].length);
        // Oversized datagrams are not IPX packets of ours; strangers outside the segment are not heard.
        if (length > sizeof batch[i].buffer || !InSegment(ntohl(batch[i].from.sin_addr.s_addr))) continue;
        // Every station sends from the address of its node, so a datagram whose IPX source names
        // another host is forged and is dropped before anyone can answer it.
        if (length >= kHeaderSize &&
            std::memcmp(batch[i].buffer + kSourceNode, &batch[i].from.sin_addr.s_addr, 4) != 0)
          continue;
        if (Admit(std::span<const std::uint8_t>(batch[i].buffer, length))) bQueued = true;
      }
    }
    if (bQueued) m_cvTraffic.notify_all();
    if (n < udp::kBatch) return;
  }
}

void UdpStation::AwaitTraffic(kernel::MutexLock& lock, Deadline deadline) {
  int privateFd = -1, sharedFd = -1, senderFd = -1, wakeFd = -1;
  {
    kernel::ReaderLock fds(m_fdLock);
    privateFd = m_privateFd.Get();
    sharedFd = m_sharedFd.Get();
    senderFd = m_senderFd.Get();
    wakeFd = m_wakeFd.Get();
  }
  if (m_bPumping || sharedFd < 0) {
    Station::AwaitTraffic(lock, deadline);
    return;
  }
  // StopTransport closes the descriptors only once the pump has ended.
  m_bPumping = true;
  // The lock goes while the sockets are read and is held again before the caller goes on.
  m_mutex.Unlock();
  auto timeout = std::chrono::milliseconds(-1);
  if (deadline != kForever) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timeout = std::max(left, std::chrono::milliseconds(0));
  }
  const udp::Readable sockets = udp::WaitAnyReadable(privateFd, sharedFd, wakeFd, senderFd, timeout);
  if (sockets.third) udp::DrainWakeFd(wakeFd);
  if (sockets.first) ReadBatch(privateFd);
  if (sockets.second) ReadBatch(sharedFd);
  if (sockets.fourth) ReadBatch(senderFd);
  m_mutex.Lock();
  m_bPumping = false;
  m_cvTraffic.notify_all();
}

void UdpStation::WakeWaiters() {
  kernel::MutexLock lock(m_mutex);
  SignalWake();
  m_cvTraffic.notify_all();
}

}  // namespace ipx
