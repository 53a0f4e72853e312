#pragma once
// UDP ports of the loopback network for tests and benchmarks that need a segment, or a
// socket, of their own. A free port is free at the moment of asking.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ipx {

// A UDP socket bound to a free port of 127.0.0.1; `bound` receives its address. The caller
// owns the descriptor.
inline int BoundLoopbackUdpSocket(sockaddr_in& bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bound = sockaddr_in{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return fd;
}

inline std::uint16_t FreeLoopbackUdpPort() {
  sockaddr_in sa{};
  ::close(BoundLoopbackUdpSocket(sa));
  return ntohs(sa.sin_port);
}

}  // namespace ipx
