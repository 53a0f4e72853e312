#include "platform/user/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_stat.h"
#include "platform/kernel/session.h"
#include "platform/user/message.h"

namespace user {

namespace {

enum : std::uint32_t { kSend = 1, kPost = 2 };

// One message on the wire; the socket keeps records whole (SOCK_SEQPACKET).
struct Record {
  std::uint32_t nKind;
  std::uint32_t nMessage;
  std::uint32_t wParam;
  std::int32_t lParam;
};

constexpr std::size_t kMaxConnections = 64;
// A title file longer than this is no window's: it is never read whole.
constexpr std::size_t kMaxTitleFile = 4096;

std::atomic<unsigned> g_windowCount{0};

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The peer's process id when it runs as this user, or 0.
pid_t PeerOfSameUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid()) return 0;
  return cred.pid;
}

bool PeerIsSameUser(int fd) { return PeerOfSameUser(fd) != 0; }

bool SendRecord(int fd, const void* data, std::size_t size, int flags) {
  for (;;) {
    const ssize_t n = ::send(fd, data, size, flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

// How long a link's receive waits before it may ask whether to go on waiting.
constexpr int kReceiveSliceMilliseconds = 100;

enum class Received { Record, Slice, Failed };

// One whole record, waiting at most one slice of a link's receive time-out for it; a record of
// another size or a hang-up fails.
Received ReceiveRecordInSlice(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::Slice;
    return n == static_cast<ssize_t>(size) ? Received::Record : Received::Failed;
  }
}

// One whole record, waiting for it however long it takes.
bool ReceiveRecord(int fd, void* data, std::size_t size) {
  Received received;
  while ((received = ReceiveRecordInSlice(fd, data, size)) == Received::Slice) {
  }
  return received == Received::Record;
}

std::optional<std::string> ReadTitle(const std::string& path) {
  const kernel::UniqueFd fd(kernel::OpenSessionFile(path, false));
  std::string title;
  if (!fd.IsValid() || !kernel::ReadAll(fd.Get(), title, kMaxTitleFile)) return std::nullopt;
  return title;
}

// Replaces the title file whole, so that a finder never reads half a title. The file goes with
// its process, so it needs no flush to the disk.
bool WriteTitle(const std::string& path, std::string_view title) {
  return kernel::ReplaceFileAtomically(path, title, 0600, kernel::Durability::ReadersOnly);
}

// Connects to a window's socket and gives the publisher's process id. -1 and errno
// ECONNREFUSED when nobody listens there.
int Connect(const std::string& path, pid_t& peer) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return -1;
  kernel::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return -1;
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
    return -1;
  }
  peer = PeerOfSameUser(fd.Get());
  if (peer == 0) {
    errno = EACCES;
    return -1;
  }
  // A receive that waits ends after a slice, so that a bounded Send can ask whether to go on
  // without a poll before every receive.
  const timeval slice{0, kReceiveSliceMilliseconds * 1000};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  return fd.Release();
}

PeerState StateOf(pid_t pid) {
  const std::optional<kernel::ProcessStat> stat = kernel::ReadProcessStat(pid);
  if (!stat) return PeerState::Gone;
  switch (stat->chState) {
    case 'T':
    case 't':
      return PeerState::Stopped;
    case 'Z':
    case 'X':
      return PeerState::Gone;
    default:
      return PeerState::Running;
  }
}

}  // namespace

WindowEndpoint::~WindowEndpoint() { Close(); }

bool WindowEndpoint::Publish(std::string_view title, MessageHandler handler) {
  Close();
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return false;
  m_epoll = epoll;
  m_stem = "window." + std::to_string(::getpid()) + "." + std::to_string(g_windowCount++);
  m_title = std::string(title);
  if (!Bind()) {
    Close();
    return false;
  }
  m_handler = std::move(handler);
  return true;
}

bool WindowEndpoint::Bind() {
  const auto folder = kernel::SessionFolder();
  if (!folder) return false;
  const std::string socketPath = kernel::JoinPath(*folder, m_stem + ".sock");
  const std::string pendingPath = kernel::JoinPath(*folder, m_stem + ".pending");
  const std::string titlePath = kernel::JoinPath(*folder, m_stem + ".title");
  sockaddr_un address{};
  sockaddr_un finalAddress{};
  // Both names must fit a socket address, although only the pending one is bound.
  if (!FillAddress(pendingPath, address) || !FillAddress(socketPath, finalAddress)) return false;
  if (!WriteTitle(titlePath, m_title)) return false;

  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::unlink(pendingPath.c_str());
  // The socket is listening before it takes its final name, so no finder ever mistakes a
  // window that is still being published for a stale one.
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::chmod(pendingPath.c_str(), 0600) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
            ::rename(pendingPath.c_str(), socketPath.c_str()) == 0;
  if (ok) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ok = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    ::unlink(pendingPath.c_str());
    ::unlink(socketPath.c_str());
    ::unlink(titlePath.c_str());
    return false;
  }
  m_listen = fd;
  m_socketPath = socketPath;
  m_titlePath = titlePath;
  WatchFolder(*folder);
  return true;
}

void WindowEndpoint::WatchFolder(const std::string& folder) {
  if (m_watch < 0) {
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch < 0) return;
    Watch(m_watch);
  }
  ::inotify_add_watch(m_watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
}

void WindowEndpoint::KeepPublished() {
  if (m_watch >= 0 && m_listen >= 0) Republish();
}

void WindowEndpoint::Republish() {
  alignas(inotify_event) char buffer[4096];
  while (::read(m_watch, buffer, sizeof buffer) > 0) {
  }
  struct stat st {};
  if (::lstat(m_socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  // The window's names went with its folder: it takes them again, in a folder made anew, so
  // that finders, and a second program that would start beside it, still meet it.
  ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
  ::close(m_listen);
  m_listen = -1;
  m_bListenParked = false;
  ::unlink(m_titlePath.c_str());
  Bind();
}

bool WindowEndpoint::SetTitle(std::string_view title) {
  if (m_listen < 0) return false;
  // The frame sets its title again as it shows; the file already says so.
  if (title == m_title) return true;
  if (!WriteTitle(m_titlePath, title)) return false;
  m_title = std::string(title);
  return true;
}

void WindowEndpoint::Close() {
  for (DispatchScope* scope = m_pScope; scope; scope = scope->pOuter) scope->bGone = true;
  m_pScope = nullptr;
  for (int fd : m_connections) ::close(fd);
  m_connections.clear();
  if (m_listen >= 0) {
    ::unlink(m_socketPath.c_str());
    ::unlink(m_titlePath.c_str());
    ::close(m_listen);
  }
  if (m_watch >= 0) ::close(m_watch);
  if (m_epoll >= 0) ::close(m_epoll);
  m_listen = -1;
  m_bListenParked = false;
  m_watch = -1;
  m_epoll = -1;
  m_handler = nullptr;
}

void WindowEndpoint::Dispatch() {
  if (m_epoll < 0) return;
  ParkServing();
  DispatchScope scope;
  scope.pOuter = m_pScope;
  m_pScope = &scope;
  epoll_event events[16];
  // A client sends its request as it connects: a round that accepted connections is followed
  // by one more, so that the request is answered now, not after whatever the loop does next
  // (the window's first paint, at start-up).
  for (int nRound = 0; nRound < 2; ++nRound) {
    int n;
    do {
      n = ::epoll_wait(m_epoll, events, 16, 0);
    } while (n < 0 && errno == EINTR);
    bool bAccepted = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_listen) {
        Accept();
        bAccepted = true;
        continue;
      }
      if (fd == m_watch) {
        Republish();
        continue;
      }
      // A nested Dispatch may have dropped a connection that this round still lists.
      if (std::find(m_connections.begin(), m_connections.end(), fd) == m_connections.end()) continue;
      const Served served = Serve(fd, scope);
      if (served == Served::Gone) return;  // closed or destroyed by the handler: touch nothing
      if (served == Served::Drop) Drop(fd);
    }
    if (!bAccepted) break;
  }
  m_pScope = scope.pOuter;
}

void WindowEndpoint::ParkServing() {
  for (DispatchScope* scope = m_pScope; scope; scope = scope->pOuter) {
    if (scope->nServing < 0 || scope->bParked) continue;
    // A hang-up would be reported even with no events asked for: only out of the set is it quiet.
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, scope->nServing, nullptr);
    scope->bParked = true;
  }
}

bool WindowEndpoint::Watch(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void WindowEndpoint::Accept() {
  for (int i = 0; i < 8; ++i) {
    if (m_connections.size() >= kMaxConnections) {
      // Full: the rest wait in the listen queue, as a busy server's callers do, and the socket
      // leaves the wait set until a connection ends (it would otherwise stay readable).
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
      m_bListenParked = true;
      return;
    }
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!PeerIsSameUser(fd)) {
      ::close(fd);
      continue;
    }
    if (!Watch(fd)) {
      ::close(fd);
      continue;
    }
    m_connections.push_back(fd);
  }
}

WindowEndpoint::Served WindowEndpoint::Serve(int fd, DispatchScope& scope) {
  // One record a round: the descriptor stays readable while more wait, and stopping at the
  // first record saves the call that would find the socket empty.
  Record record{};
  ssize_t n;
  do {
    n = ::recv(fd, &record, sizeof record, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Served::Keep : Served::Drop;
  if (n != static_cast<ssize_t>(sizeof record)) return Served::Drop;  // hang-up or a malformed record
  if (record.nKind != kSend && record.nKind != kPost) return Served::Drop;
  std::int32_t result = 0;
  if (record.nMessage >= kFirstRegisteredMessage && record.nMessage <= kLastRegisteredMessage && m_handler) {
    // While its message is handled, a nested loop neither serves this connection nor wakes
    // for it: the first nested Dispatch parks it. Most handlers run no nested loop, and they
    // cost no change of the wait set.
    scope.nServing = fd;
    scope.bParked = false;
    // A copy: the handler may close the endpoint, which clears m_handler.
    const MessageHandler handler = m_handler;
    result = handler(record.nMessage, record.wParam, record.lParam);
    if (scope.bGone) return Served::Gone;
    scope.nServing = -1;
    if (scope.bParked && !Watch(fd)) return Served::Drop;
  }
  // A sender that does not read its answers is dropped rather than waited for.
  return record.nKind != kSend || SendRecord(fd, &result, sizeof result, MSG_DONTWAIT) ? Served::Keep : Served::Drop;
}

void WindowEndpoint::Drop(int fd) {
  ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fd), m_connections.end());
  if (m_bListenParked && m_listen >= 0 && Watch(m_listen)) m_bListenParked = false;
}

std::unique_ptr<WindowLink> WindowLink::Find(std::string_view title) {
  const auto folder = kernel::SessionFolder();
  if (!folder) return nullptr;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return nullptr;
  std::vector<std::string> stems;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    constexpr std::string_view kSuffix = ".title";
    if (name.starts_with("window.") && name.ends_with(kSuffix))
      stems.emplace_back(name.substr(0, name.size() - kSuffix.size()));
  }
  ::closedir(dir);
  std::sort(stems.begin(), stems.end());
  for (const auto& stem : stems) {
    const std::string base = kernel::JoinPath(*folder, stem);
    const auto found = ReadTitle(base + ".title");
    if (!found || *found != title) continue;
    pid_t peer = 0;
    const int fd = Connect(base + ".sock", peer);
    if (fd >= 0) return std::unique_ptr<WindowLink>(new WindowLink(fd, peer));
    if (errno == ECONNREFUSED) {
      ::unlink((base + ".sock").c_str());
      ::unlink((base + ".title").c_str());
    }
  }
  return nullptr;
}

std::optional<std::int32_t> WindowLink::Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam) {
  const Record record{kSend, nMessage, wParam, lParam};
  std::int32_t result = 0;
  if (!m_fd.IsValid() || !SendRecord(m_fd.Get(), &record, sizeof record, 0) ||
      !ReceiveRecord(m_fd.Get(), &result, sizeof result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::int32_t> WindowLink::Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam,
                                             const std::function<bool()>& keepWaiting) {
  const Record record{kSend, nMessage, wParam, lParam};
  if (!m_fd.IsValid() || !SendRecord(m_fd.Get(), &record, sizeof record, 0)) return std::nullopt;
  for (;;) {
    std::int32_t result = 0;
    switch (ReceiveRecordInSlice(m_fd.Get(), &result, sizeof result)) {
      case Received::Record:
        return result;
      case Received::Failed:
        return std::nullopt;
      case Received::Slice:
        break;
    }
    if (!keepWaiting()) break;
  }
  m_fd.Reset();
  return std::nullopt;
}

PeerState WindowLink::Peer() const { return StateOf(m_nPeerPid); }

bool WindowLink::Post(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam) {
  const Record record{kPost, nMessage, wParam, lParam};
  return m_fd.IsValid() && SendRecord(m_fd.Get(), &record, sizeof record, 0);
}

std::int32_t WindowLink::OwnerProcess() const { return m_nPeerPid; }

bool FindWindow(std::string_view title) { return WindowLink::Find(title) != nullptr; }

}  // namespace user
