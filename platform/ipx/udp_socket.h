#pragma once
// The UDP socket calls of the IPX-over-UDP transports, wrapped once. A failure travels as the
// error of the call that failed (result.h); the IPX error code that the IPX layer's callers see
// is made from it by SocketErrorOf. Any thread; a descriptor is used by one reader at a time.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/result.h"

namespace ipx::udp {

// The IPX error code for the error of a socket call (errno on Linux, the WinSock error on Windows).
int SocketErrorOf(const kernel::Error& error);

// Readies the process's socket layer, once; false when it cannot be.
bool StartSockets();

// Resolves "host:port" (an IPv4 address or a host name, and a port from 1 to 65535) to one IPv4
// endpoint. False when the text names none.
bool ResolveEndpoint(const std::string& text, sockaddr_in& out);

// A non-blocking UDP socket bound to the address and port (host order; 0 and 0: an ephemeral
// port on every local address). A shared socket may be bound by other sockets too and may
// broadcast.
kernel::Result<kernel::UniqueFd> OpenBound(std::uint32_t ipv4, std::uint16_t port, bool shared);

// How long a send waits for room in a full send buffer before it fails as a send without buffer
// space does (ENOBUFS), as a datagram that cannot be sent is lost anyway.
inline constexpr std::chrono::milliseconds kSendPatience{250};

// Sends one datagram, waiting for room while the send buffer is full, at most kSendPatience.
// The caller holds no lock across it that others wait for.
kernel::Result<void> SendDatagram(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to);
// The same from a socket bound to every address, with the given IPv4 address (host order) as
// its source whatever route the kernel would pick.
kernel::Result<void> SendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                      std::uint32_t source);

// One attempt that never waits. A caller that holds a lock tries first and, when the buffer was
// full, waits for room (SendDatagramFrom) only after it let the lock go, on a descriptor of its
// own (Duplicate).
enum class Sent { Yes, BufferFull };
kernel::Result<Sent> TrySendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                         std::uint32_t source);
// A second descriptor of the same socket, which lives on when the first is closed; none on failure.
kernel::UniqueFd Duplicate(int fd);

// Asks for a receive buffer of the given size, beyond the system's usual ceiling where the
// process may; the size granted (the kernel's own count, about twice what it holds in data).
int SetReceiveBuffer(int fd, int bytes);

// Takes one queued datagram into the buffer. Its full length (larger than the buffer when it was
// cut), or -1 when none is queued.
long ReceiveDatagram(int fd, std::span<std::uint8_t> buffer, sockaddr_in& from);

// Takes up to kBatch queued datagrams with one call: each into its buffer, with its full length
// and source. The number taken; fewer than kBatch means that none was left queued.
inline constexpr std::size_t kBatch = 8;
struct Datagram {
  std::uint8_t buffer[2048];
  long length = 0;
  sockaddr_in from{};
};
std::size_t ReceiveDatagrams(int fd, Datagram (&batch)[kBatch]);

// Waits until the descriptor is readable or the time has passed. True when readable.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

// Waits until one of the descriptors is readable (a negative one is left out) or the time-out
// (negative: none) has passed; says which are.
struct Readable {
  bool first = false;
  bool second = false;
  bool third = false;
  bool fourth = false;
};
Readable WaitAnyReadable(int first, int second, int third = -1, int fourth = -1,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Makes the kernel drop, before any reader wakes, datagrams whose IPX source node is the given
// one: a station's own broadcasts coming back. False when the filter could not be attached;
// the station's own check then drops them later.
bool DropFromNode(int fd, const std::uint8_t node[6]);

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

// Who holds the UDP port (host order) on this machine, as far as the system tells: "user NAME
// (uid N)", and ", process PID (COMMAND)" where that process may be looked at. Empty when no
// socket of the port is found.
std::string PortHolder(std::uint16_t port);

// An eventfd that ends a poll() from another thread; none when it could not be made.
kernel::UniqueFd OpenWakeFd();
void SignalWakeFd(int fd);
void DrainWakeFd(int fd);

}  // namespace ipx::udp
