#include "platform/ipx/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ipx/ipx.h"
#include "platform/ipx/settings.h"

// WinSock 2 under the socket calls. A socket's value is kept in the descriptor's int: Windows
// keeps socket handles within 32 bits.

namespace ipx::udp {

namespace {

SOCKET Sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// WinSock is started once for the process and never cleaned up: sockets live until its end.
bool EnsureWinSock() {
  static const bool bStarted = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return bStarted;
}

int ErrorFromWsa(int e) {
  switch (e) {
    case WSAEADDRINUSE: return kErrAddressInUse;
    case WSAEADDRNOTAVAIL: return kErrAddressNotAvailable;
    case WSAEACCES: return kErrAccess;
    case WSAENETUNREACH: return kErrNetworkUnreachable;
    case WSAEHOSTUNREACH: return kErrHostUnreachable;
    case WSAENOBUFS: return kErrNoBuffers;
    case WSAEMSGSIZE: return kErrMessageSize;
    case WSAEINTR: return kErrInterrupted;
    default: return kErrNetworkDown;
  }
}

int SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, static_cast<long>(FIONBIO), &on);
}

// Sends one datagram, waiting for room while the send buffer is full, up to the patience given.
kernel::Result<Sent> SendFrom(SOCKET s, std::span<const std::uint8_t> data, const sockaddr_in& to,
                              std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int n = ::sendto(s, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n != SOCKET_ERROR) return Sent::Yes;
    const int e = ::WSAGetLastError();
    if (e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return kernel::Error{e, "sendto"};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Sent::BufferFull;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000};
    ::select(0, nullptr, &writable, nullptr, &wait);
  }
}

// A buffer that stayed full fails the send as one without buffer space.
kernel::Result<void> Patiently(const kernel::Result<Sent>& sent) {
  if (!sent) return sent.error();
  if (*sent == Sent::BufferFull) return kernel::Error{WSAENOBUFS, "sendto"};
  return {};
}

// The emulated stack ignores a source address named per datagram, so a datagram that must
// leave from a given address leaves from a socket of its own bound to that address and to the
// shared socket's port; such sockets live as long as the process.
SOCKET SenderFor(std::uint32_t source, std::uint16_t port) {
  static std::mutex s_lock;
  static std::map<std::pair<std::uint32_t, std::uint16_t>, SOCKET> s_senders;
  const std::lock_guard<std::mutex> guard(s_lock);
  const auto key = std::make_pair(source, port);
  if (const auto found = s_senders.find(key); found != s_senders.end()) return found->second;
  kernel::Result<kernel::UniqueFd> fd = OpenBound(source, port, true);
  if (!fd) return INVALID_SOCKET;
  const SOCKET s = Sock(fd->Release());
  s_senders.emplace(key, s);
  return s;
}

}  // namespace

int SocketErrorOf(const kernel::Error& error) { return ErrorFromWsa(error.number); }

bool StartSockets() { return EnsureWinSock(); }

kernel::Result<kernel::UniqueFd> OpenBound(std::uint32_t ipv4, std::uint16_t port, bool shared) {
  if (!EnsureWinSock()) return kernel::Error{WSASYSNOTREADY, "WSAStartup"};
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kernel::Error{::WSAGetLastError(), "WSASocketW"};
  kernel::UniqueFd fd(static_cast<int>(s));
  SetNonBlocking(s);
  // A refused earlier send must not end a socket's reading.
  BOOL off = FALSE;
  DWORD nReturned = 0;
  ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &nReturned, nullptr, nullptr);
  if (shared) {
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ipv4);
  sa.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return kernel::Error{::WSAGetLastError(), "bind"};
  return fd;
}

namespace {

// The socket a datagram from the source address leaves from; the descriptor's own for none.
SOCKET SocketFrom(int fd, std::uint32_t source) {
  if (source == 0) return Sock(fd);
  sockaddr_in bound{};
  int len = sizeof bound;
  if (::getsockname(Sock(fd), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return INVALID_SOCKET;
  const SOCKET sender = SenderFor(source, ntohs(bound.sin_port));
  return sender == INVALID_SOCKET ? Sock(fd) : sender;
}

}  // namespace

kernel::Result<void> SendDatagram(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to) {
  return Patiently(SendFrom(Sock(fd), data, to, kSendPatience));
}

// A source address that no socket can be bound to leaves the network down for that send.
kernel::Result<void> SendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                      std::uint32_t source) {
  const SOCKET s = SocketFrom(fd, source);
  if (s == INVALID_SOCKET) return kernel::Error{WSAENETDOWN, "bind"};
  return Patiently(SendFrom(s, data, to, kSendPatience));
}

kernel::Result<Sent> TrySendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                         std::uint32_t source) {
  const SOCKET s = SocketFrom(fd, source);
  if (s == INVALID_SOCKET) return kernel::Error{WSAENETDOWN, "bind"};
  return SendFrom(s, data, to, std::chrono::milliseconds(0));
}

// No second descriptor is made here: a send that finds the buffer full fails at once.
kernel::UniqueFd Duplicate(int) { return kernel::UniqueFd(); }

// The system's socket table is not read here.
std::string PortHolder(std::uint16_t) { return {}; }

int SetReceiveBuffer(int fd, int bytes) {
  ::setsockopt(Sock(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  int granted = 0;
  int len = sizeof granted;
  ::getsockopt(Sock(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &len);
  return granted;
}

long ReceiveDatagram(int fd, std::span<std::uint8_t> buffer, sockaddr_in& from) {
  for (;;) {
    int len = sizeof from;
    const int n = ::recvfrom(Sock(fd), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    if (n != SOCKET_ERROR) return n;
    const int e = ::WSAGetLastError();
    // A datagram larger than the buffer is cut; it counts as longer than the buffer.
    if (e == WSAEMSGSIZE) return static_cast<long>(buffer.size()) + 1;
    if (e == WSAEINTR || e == WSAECONNRESET) continue;
    return -1;
  }
}

std::size_t ReceiveDatagrams(int fd, Datagram (&batch)[kBatch]) {
  std::size_t n = 0;
  while (n < kBatch) {
    const long length = ReceiveDatagram(fd, std::span<std::uint8_t>(batch[n].buffer), batch[n].from);
    if (length < 0) break;
    batch[n].length = length;
    ++n;
  }
  return n;
}

Readable WaitAnyReadable(int first, int second, int third, int fourth, std::chrono::milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  for (const int fd : {first, second, third, fourth}) {
    if (fd >= 0) FD_SET(Sock(fd), &readable);
  }
  Readable r;
  if (readable.fd_count == 0) return r;
  timeval wait{};
  timeval* pWait = nullptr;
  if (timeout.count() >= 0) {
    const long long ms = std::min<long long>(timeout.count(), 1000LL * 1000 * 1000);
    wait.tv_sec = static_cast<long>(ms / 1000);
    wait.tv_usec = static_cast<long>(ms % 1000) * 1000;
    pWait = &wait;
  }
  if (::select(0, &readable, nullptr, nullptr, pWait) > 0) {
    r.first = first >= 0 && FD_ISSET(Sock(first), &readable);
    r.second = second >= 0 && FD_ISSET(Sock(second), &readable);
    r.third = third >= 0 && FD_ISSET(Sock(third), &readable);
    r.fourth = fourth >= 0 && FD_ISSET(Sock(fourth), &readable);
  }
  return r;
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  return WaitAnyReadable(fd, -1, -1, -1, std::max(timeout, std::chrono::milliseconds(0))).first;
}

// WinSock has no socket filters; the station's own check drops its own broadcasts.
bool DropFromNode(int, const std::uint8_t[6]) { return false; }

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The wake-up is a UDP socket of the loopback address that sends itself one byte, since select
// waits on sockets only.
kernel::UniqueFd OpenWakeFd() {
  kernel::Result<kernel::UniqueFd> bound = OpenBound(INADDR_LOOPBACK, 0, false);
  if (!bound) return kernel::UniqueFd();
  kernel::UniqueFd fd = std::move(*bound);
  sockaddr_in self{};
  int len = sizeof self;
  if (::getsockname(Sock(fd.Get()), reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
      ::connect(Sock(fd.Get()), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    fd.Reset();
  }
  return fd;
}

void SignalWakeFd(int fd) {
  const char one = 1;
  ::send(Sock(fd), &one, 1, 0);
}

void DrainWakeFd(int fd) {
  char bytes[64];
  while (::recv(Sock(fd), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace ipx::udp
