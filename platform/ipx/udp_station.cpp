#include "platform/ipx/udp_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ipx {

namespace {

int ErrorFromErrno(int e) {
  switch (e) {
    case EADDRINUSE: return kErrAddressInUse;
    case EADDRNOTAVAIL: return kErrAddressNotAvailable;
    case EACCES:
    case EPERM: return kErrAccess;
    case ENETUNREACH: return kErrNetworkUnreachable;
    case EHOSTUNREACH: return kErrHostUnreachable;
    case ENOBUFS:
    case ENOMEM: return kErrNoBuffers;
    case EMSGSIZE: return kErrMessageSize;
    case EINTR: return kErrInterrupted;
    default: return kErrNetworkDown;
  }
}

sockaddr_in MakeSockaddr(std::uint32_t ipv4, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ipv4);
  sa.sin_port = htons(port);
  return sa;
}

int BindUdp(std::uint32_t ipv4, std::uint16_t port, bool shared) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int on = 1;
  if (shared) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  const sockaddr_in sa = MakeSockaddr(ipv4, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

}  // namespace

UdpStation::UdpStation(const Settings& settings) : m_settings(settings) {}

UdpStation::~UdpStation() { CloseFds(); }

bool UdpStation::InSegment(std::uint32_t ipv4) const { return (ipv4 & ~m_hostMask) == m_segmentBase; }

int UdpStation::StartTransport(Address& own) {
  if (!SegmentOf(m_settings.address, m_settings.broadcast, m_segmentBase, m_hostMask)) return kErrAddressNotAvailable;
  const int privateFd = BindUdp(m_settings.address, 0, false);
  if (privateFd < 0) return ErrorFromErrno(-privateFd);
  m_privateFd = privateFd;
  const int sharedFd = BindUdp(INADDR_ANY, m_settings.port, true);
  if (sharedFd < 0) {
    CloseFds();
    return ErrorFromErrno(-sharedFd);
  }
  m_sharedFd = sharedFd;
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    const int e = errno;
    CloseFds();
    return ErrorFromErrno(e);
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(privateFd, reinterpret_cast<sockaddr*>(&sa), &len);
  own = Address{};
  std::memcpy(own.network, m_settings.network, 4);
  std::memcpy(own.node, &sa.sin_addr.s_addr, 4);  // already big-endian
  std::memcpy(own.node + 4, &sa.sin_port, 2);
  return 0;
}

void UdpStation::CloseFds() {
  for (std::atomic<int>* fd : {&m_privateFd, &m_sharedFd, &m_wakeFd}) {
    const int old = fd->exchange(-1);
    if (old >= 0) ::close(old);
  }
}

void UdpStation::StopTransport() {
  std::unique_lock lock(m_mutex);
  while (m_bPumping) {
    if (m_wakeFd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
    }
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
  const sockaddr_in sa = MakeSockaddr(ipv4, port);
  for (;;) {
    const ssize_t n = ::sendto(m_sharedFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The socket's send buffer is full: wait for room rather than drop the packet.
      pollfd p{m_sharedFd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return ErrorFromErrno(errno);
  }
}

void UdpStation::ReadAll(int fd) {
  std::uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Oversized datagrams are not IPX packets of ours; strangers outside the segment are not heard.
    if (static_cast<std::size_t>(n) > sizeof buffer || !InSegment(ntohl(from.sin_addr.s_addr))) continue;
    Deliver(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
}

void UdpStation::AwaitTraffic(std::unique_lock<std::mutex>& lock) {
  if (m_bPumping || m_sharedFd < 0) {
    m_cvTraffic.wait(lock);
    return;
  }
  m_bPumping = true;
  const int fds[3] = {m_privateFd, m_sharedFd, m_wakeFd};
  lock.unlock();
  pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
  if (::poll(p, 3, -1) > 0) {
    if (p[2].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(fds[2], &count, sizeof count);
    }
    if (p[0].revents) ReadAll(fds[0]);
    if (p[1].revents) ReadAll(fds[1]);
  }
  lock.lock();
  m_bPumping = false;
  m_cvTraffic.notify_all();
}

void UdpStation::WakeWaiters() {
  std::lock_guard lock(m_mutex);
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
  }
  m_cvTraffic.notify_all();
}


}  // namespace ipx
