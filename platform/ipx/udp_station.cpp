#include "platform/ipx/udp_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/ipx/udp_socket.h"

namespace ipx {

namespace {

// The IPX source node's IPv4 part within a packet.
constexpr std::size_t kSourceNode = 22;

}  // namespace

UdpStation::UdpStation(const Settings& settings) : m_settings(settings) {}

UdpStation::~UdpStation() { CloseFds(); }

bool UdpStation::InSegment(std::uint32_t ipv4) const { return (ipv4 & ~m_hostMask) == m_segmentBase; }

int UdpStation::StartTransport(Address& own) {
  if (!SegmentOf(m_settings.address, m_settings.broadcast, m_segmentBase, m_hostMask)) return kErrAddressNotAvailable;
  int error = 0;
  const int privateFd = udp::OpenBound(m_settings.address, 0, false, error);
  if (privateFd < 0) return error;
  udp::SetReceiveBuffer(privateFd, kReceiveBuffer);
  m_privateFd = privateFd;
  const int sharedFd = udp::OpenBound(INADDR_ANY, m_settings.port, true, error);
  if (sharedFd < 0) {
    CloseFds();
    return error;
  }
  udp::SetReceiveBuffer(sharedFd, kReceiveBuffer);
  m_sharedFd = sharedFd;
  m_wakeFd = udp::OpenWakeFd();
  if (m_wakeFd < 0) {
    CloseFds();
    return kErrNoBuffers;
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(privateFd, reinterpret_cast<sockaddr*>(&sa), &len);
  own = Address{};
  std::memcpy(own.network, m_settings.network, 4);
  std::memcpy(own.node, &sa.sin_addr.s_addr, 4);  // already big-endian
  std::memcpy(own.node + 4, &sa.sin_port, 2);
  udp::DropFromNode(sharedFd, own.node);
  return 0;
}

void UdpStation::CloseFds() {
  for (std::atomic<int>* fd : {&m_privateFd, &m_sharedFd, &m_wakeFd}) udp::CloseFd(fd->exchange(-1));
}

void UdpStation::StopTransport() {
  std::unique_lock lock(m_mutex);
  while (m_bPumping) {
    if (m_wakeFd >= 0) udp::SignalWakeFd(m_wakeFd);
    m_cvTraffic.wait(lock);
  }
  CloseFds();
}

int UdpStation::Transmit(std::span<const std::uint8_t> packet, const Address& destination) {
  std::uint32_t ipv4 = m_settings.broadcast;
  std::uint16_t port = m_settings.port;
  if (!IsBroadcastNode(destination.node)) {
    std::uint32_t be = 0;
    std::memcpy(&be, destination.node, 4);
    ipv4 = ntohl(be);
    port = static_cast<std::uint16_t>((destination.node[4] << 8) | destination.node[5]);
    if (!InSegment(ipv4) || port == 0) return kErrHostUnreachable;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ipv4);
  to.sin_port = htons(port);
  return udp::SendDatagramFrom(m_sharedFd, packet, to, m_settings.address);
}

void UdpStation::ReadBatch(int fd) {
  std::uint8_t buffer[2048];
  for (std::size_t i = 0; i < kReadBatch; ++i) {
    sockaddr_in from{};
    const long n = udp::ReceiveDatagram(fd, buffer, from);
    if (n < 0) return;
    // Oversized datagrams are not IPX packets of ours; strangers outside the segment are not heard.
    if (static_cast<std::size_t>(n) > sizeof buffer || !InSegment(ntohl(from.sin_addr.s_addr))) continue;
    // Every station sends from the address of its node, so a datagram whose IPX source names
    // another host is forged and is dropped before anyone can answer it.
    if (n >= static_cast<long>(kHeaderSize) && std::memcmp(buffer + kSourceNode, &from.sin_addr.s_addr, 4) != 0)
      continue;
    Deliver(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
}

void UdpStation::AwaitTraffic(std::unique_lock<std::mutex>& lock) {
  if (m_bPumping || m_sharedFd < 0) {
    m_cvTraffic.wait(lock);
    return;
  }
  m_bPumping = true;
  const int privateFd = m_privateFd, sharedFd = m_sharedFd, wakeFd = m_wakeFd;
  lock.unlock();
  const udp::Readable sockets = udp::WaitAnyReadable(privateFd, sharedFd, wakeFd);
  if (sockets.third) udp::DrainWakeFd(wakeFd);
  if (sockets.first) ReadBatch(privateFd);
  if (sockets.second) ReadBatch(sharedFd);
  lock.lock();
  m_bPumping = false;
  m_cvTraffic.notify_all();
}

void UdpStation::WakeWaiters() {
  std::lock_guard lock(m_mutex);
  if (m_wakeFd >= 0) udp::SignalWakeFd(m_wakeFd);
  m_cvTraffic.notify_all();
}

}  // namespace ipx
