/*
 * Wraps the Linux calls for the IPX layer's UDP traffic: opening sockets, sending and receiving
 * datagrams, waiting, and filtering. Sends share SendMessage, which waits for buffer space up to a
 * given patience; the Try form passes zero and gets a full buffer back as a result instead of an
 * error. Receives report a datagram's true length, so callers must compare it with their buffer.
 * PortHolder reads /proc to describe who holds a port, and the wake descriptors let one thread end
 * another's poll.
 */
#include "platform/ipx/udp_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <linux/filter.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ipx/ipx.h"
#include "platform/ipx/settings.h"
#include "platform/kernel/text.h"

namespace ipx::udp {

// Translates errno values to the IPX layer's codes. Anything not listed, such as ECONNREFUSED,
// becomes kErrNetworkDown.
int SocketErrorOf(const kernel::Error& error) {
  switch (error.number) {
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

// Linux sockets need no library startup, so there is nothing to do or to fail.
bool StartSockets() { return true; }

kernel::Result<kernel::UniqueFd> OpenBound(std::uint32_t ipv4, std::uint16_t port, bool shared) {
  kernel::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return kernel::LastError("socket");
  // SO_REUSEADDR has to be set before bind to let several sockets share the port. A refused option
  // is not reported here; it shows later as a failed bind or a failed broadcast.
  if (shared) {
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ipv4);
  sa.sin_port = htons(port);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return kernel::LastError("bind");
  return fd;
}

namespace {

// Sends with sendto, or with sendmsg naming the source address when it is not zero, waiting for
// room up to the patience given. sendto spares the kernel the message header's copy.
kernel::Result<Sent> SendMessage(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to, std::uint32_t source,
                std::chrono::milliseconds patience) {
  // iovec serves reads and writes alike and so has no const pointer; sending only reads the data.
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (source != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the source address of this one datagram. The interface index stays 0,
    // which leaves the choice of interface to routing.
    info.ipi_spec_dst.s_addr = htonl(source);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  // The clock is read only once a send finds no room: most sends find it at once.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    const ssize_t n = source == 0 ? ::sendto(fd, data.data(), data.size(), MSG_DONTWAIT,
                                             reinterpret_cast<const sockaddr*>(&to), sizeof to)
                                  : ::sendmsg(fd, &msg, MSG_DONTWAIT);
    if (n >= 0) return Sent::Yes;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kernel::LastError(source == 0 ? "sendto" : "sendmsg");
    // Fixed at the first full buffer, so later retries do not extend the total wait.
    if (!deadline) deadline = std::chrono::steady_clock::now() + patience;
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a zero timeout. With no
    // patience the remainder is already zero or less, and the send gives up without polling.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Sent::BufferFull;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// A buffer that stayed full fails the send as one without buffer space.
kernel::Result<void> Patiently(const kernel::Result<Sent>& sent) {
  if (!sent) return sent.error();
  if (*sent == Sent::BufferFull) return kernel::Error{ENOBUFS, "sendmsg"};
  return {};
}

}  // namespace

kernel::Result<void> SendDatagram(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to) {
  return Patiently(SendMessage(fd, data, to, 0, kSendPatience));
}

kernel::Result<void> SendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                      std::uint32_t source) {
  return Patiently(SendMessage(fd, data, to, source, kSendPatience));
}

kernel::Result<Sent> TrySendDatagramFrom(int fd, std::span<const std::uint8_t> data, const sockaddr_in& to,
                                         std::uint32_t source) {
  return SendMessage(fd, data, to, source, std::chrono::milliseconds(0));
}

// The copy refers to the same open socket, so options, filter and queued datagrams are shared. It
// is closed on exec.
kernel::UniqueFd Duplicate(int fd) { return kernel::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

int SetReceiveBuffer(int fd, int bytes) {
  // SO_RCVBUFFORCE may exceed the system's limit but needs a privilege; without it the plain
  // option is used, which the kernel caps.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t len = sizeof granted;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
  // Linux doubles the size for its own bookkeeping, so a granted request for 100000 reads back as
  // 200000. 0 means the size could not be read.
  return granted;
}

long ReceiveDatagram(int fd, std::span<std::uint8_t> buffer, sockaddr_in& from) {
  for (;;) {
    socklen_t len = sizeof from;
    // MSG_TRUNC returns the datagram's full length even when only part fitted. 0 is an empty
    // datagram, not an end; -1 leaves errno set, also when a non-blocking socket has nothing to
    // read.
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) return static_cast<long>(n);
    // A refused earlier send surfaces here on some kernels; it is not a datagram, so read on.
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    return -1;
  }
}

std::size_t ReceiveDatagrams(int fd, Datagram (&batch)[kBatch]) {
  mmsghdr messages[kBatch] = {};
  iovec vectors[kBatch] = {};
  for (std::size_t i = 0; i < kBatch; ++i) {
    vectors[i] = {batch[i].buffer, sizeof batch[i].buffer};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &batch[i].from;
    messages[i].msg_hdr.msg_namelen = sizeof batch[i].from;
  }
  for (;;) {
    // Takes what is already queued, up to kBatch datagrams in one call, straight into the caller's
    // buffers. An error and an empty queue both give 0, and a length may exceed its buffer as in
    // ReceiveDatagram.
    const int n = ::recvmmsg(fd, messages, kBatch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (n < 0 && (errno == EINTR || errno == ECONNREFUSED)) continue;
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) batch[i].length = static_cast<long>(messages[i].msg_len);
    return static_cast<std::size_t>(n);
  }
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A negative timeout polls once here, whereas in WaitAnyReadable it waits without limit.
  const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
  return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
}

Readable WaitAnyReadable(int first, int second, int third, int fourth, std::chrono::milliseconds timeout) {
  // poll passes over negative descriptors.
  pollfd p[4] = {{first, POLLIN, 0}, {second, POLLIN, 0}, {third, POLLIN, 0}, {fourth, POLLIN, 0}};
  Readable r;
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), INT32_MAX));
  if (::poll(p, 4, ms) > 0) {
    // Any event counts, errors included, so the caller goes on to read the descriptor and meets
    // the error there.
    r.first = p[0].revents != 0;
    r.second = p[1].revents != 0;
    r.third = p[2].revents != 0;
    r.fourth = p[3].revents != 0;
  }
  return r;
}

bool DropFromNode(int fd, const std::uint8_t node[6]) {
  // A UDP socket filter sees the datagram from its UDP header on; the IPX source node is at
  // bytes 22 to 27 of the payload.
  constexpr std::uint32_t kNode = 8 + 22;
  // The filter loads bytes in network order, so the node is assembled the same way: 02 00 0A 00 00
  // 05 gives high 0x02000A00 and low 0x0005.
  const std::uint32_t high = (std::uint32_t{node[0]} << 24) | (std::uint32_t{node[1]} << 16) |
                             (std::uint32_t{node[2]} << 8) | node[3];
  const std::uint32_t low = (std::uint32_t{node[4]} << 8) | node[5];
  // A mismatch in either part jumps to the last instruction, which accepts the whole datagram;
  // only when both match does the filter return 0 and drop it. A load past the end also ends with
  // 0, so payloads under 26 bytes are dropped too.
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, kNode},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, high},
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, kNode + 4},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, low},
      {BPF_RET | BPF_K, 0, 0, 0},
      {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF},
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

namespace {

// The user and socket inode of the first IPv4 UDP socket bound to the port, from the kernel's
// table: lines of "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid
// timeout inode", addresses as "HEXADDR:HEXPORT".
bool FindUdpSocket(std::uint16_t port, unsigned long& uid, unsigned long& inode) {
  const kernel::UniqueFd fd(::open("/proc/net/udp", O_RDONLY | O_CLOEXEC));
  std::string table;
  if (!fd.IsValid() || !kernel::ReadAll(fd.Get(), table, 16 * 1024 * 1024)) return false;
  // Starting at the first line break skips the table's heading.
  std::size_t line = table.find('\n');
  while (line != std::string::npos && line + 1 < table.size()) {
    const std::size_t next = table.find('\n', line + 1);
    const std::string text = table.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
    line = next;
    unsigned int localPort = 0;
    char local[64] = {}, remote[64] = {};
    unsigned int state = 0;
    unsigned long txrx = 0, timer = 0, retransmits = 0, owner = 0, timeout = 0, node = 0;
    // Nine fields must be read or the line is passed over. Ports are hexadecimal: "0100007F:27E5"
    // is port 10213.
    if (std::sscanf(text.c_str(), " %*d: %63[0-9A-Fa-f:] %63[0-9A-Fa-f:] %x %lx:%*x %lx:%*x %lx %lu %lu %lu", local,
                    remote, &state, &txrx, &timer, &retransmits, &owner, &timeout, &node) != 9) {
      continue;
    }
    const char* colon = std::strchr(local, ':');
    if (!colon || std::sscanf(colon + 1, "%x", &localPort) != 1 || localPort != port) continue;
    uid = owner;
    inode = node;
    return true;
  }
  return false;
}

// The process that holds the socket, where its descriptors may be read; 0 otherwise.
long ProcessOfSocket(unsigned long inode, std::string& command) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return 0;
  // A descriptor's link in /proc reads "socket:[inode]", which ties the table's inode to a
  // process.
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps only entries that are wholly a number; "self" and the like are not processes of their
    // own.
    if (pid <= 0 || *end != '\0') continue;
    const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
    // Descriptors of other users' processes are usually unreadable without privilege, so such a
    // process is passed over and the caller reports the user alone.
    if (!dir) continue;
    while (const dirent* fd = ::readdir(dir.get())) {
      char link[64];
      const ssize_t n = ::readlinkat(::dirfd(dir.get()), fd->d_name, link, sizeof link - 1);
      // readlinkat adds no terminator, hence the explicit length. A link cut at 63 characters
      // cannot match, as the target is shorter.
      if (n <= 0 || std::string_view(link, static_cast<std::size_t>(n)) != target) continue;
      const kernel::UniqueFd comm(::open(("/proc/" + std::string(entry->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
      if (comm.IsValid() && kernel::ReadAll(comm.Get(), command, 256) && !command.empty() && command.back() == '\n')
        command.pop_back();
      return pid;
    }
  }
  return 0;
}

}  // namespace

// Builds text such as "user ipx (uid 1000), process 4242 (relay)", leaving out the parts it cannot
// find. Empty when no IPv4 UDP socket has the port.
std::string PortHolder(std::uint16_t port) {
  unsigned long uid = 0, inode = 0;
  if (!FindUdpSocket(port, uid, inode)) return {};
  std::string holder = "user ";
  const passwd* user = ::getpwuid(static_cast<uid_t>(uid));
  holder += user && user->pw_name ? user->pw_name : "?";
  holder += " (uid " + std::to_string(uid) + ")";
  std::string command;
  if (const long pid = inode != 0 ? ProcessOfSocket(inode, command) : 0) {
    holder += ", process " + std::to_string(pid);
    if (!command.empty()) holder += " (" + command + ")";
  }
  // Another user names the process and may name it with control characters.
  std::string shown;
  return std::string(kernel::ShownText(holder, shown));
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  // Compares the fields one by one, because the padding in sockaddr_in is not part of the address.
  return a.sin_family == b.sin_family && a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

kernel::UniqueFd OpenWakeFd() { return kernel::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); }

void SignalWakeFd(int fd) {
  // Adds one to the descriptor's counter, which makes it readable. Signals before a drain merge:
  // three writes need only one read. The write could fail for a full counter, but then the
  // descriptor is readable anyway.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

void DrainWakeFd(int fd) {
  std::uint64_t count = 0;
  // Resets the counter to zero; without this, poll would keep returning at once. With nothing
  // signalled the read fails without blocking.
  [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
}

}  // namespace ipx::udp
