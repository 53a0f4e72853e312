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

// One message on the wire. Each side writes a record, and an answer, in one call, which a
// local stream socket delivers whole: a read of any other size is a malformed record. A stream
// rather than a packet socket: its send costs the sender far less when it wakes the reader.
struct Record {
  std::uint32_t nKind;
  std::uint32_t nMessage;
  std::uint32_t wParam;
  std::int32_t lParam;
};

constexpr std::size_t kMaxConnections = 64;
// Rounds in a row that may read a lone client's connection without asking the wait set; then
// one round asks it, so that callers who came meanwhile are served in turn.
constexpr int kMaxLikelyRounds = 8;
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

bool SendWhole(int fd, const void* data, std::size_t size, int flags) {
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
  const kernel::UniqueFd fd(kernel::OpenSessionFile(path, false).value_or(kernel::UniqueFd()));
  std::string title;
  if (!fd.IsValid() || !kernel::ReadAll(fd.Get(), title, kMaxTitleFile)) return std::nullopt;
  return title;
}

// Replaces the title file whole, so that a finder never reads half a title. The file goes with
// its process, so it needs no flush to the disk.
bool WriteTitle(const std::string& path, std::string_view title) {
  return kernel::ReplaceFileAtomically(path, title, 0600, kernel::Durability::ReadersOnly).ok();
}

// Connects to a window's socket and gives the publisher's process id. None, and errno
// ECONNREFUSED when nobody listens there.
kernel::UniqueFd Connect(const std::string& path, pid_t& peer) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return kernel::UniqueFd();
  kernel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return fd;
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
    return fd;
  }
  peer = PeerOfSameUser(fd.Get());
  if (peer == 0) {
    fd.Reset();
    errno = EACCES;
    return fd;
  }
  // A receive that waits ends after a slice, so that a bounded Send can ask whether to go on
  // without a poll before every receive. Without it a wait could never end: no link then.
  const timeval slice{0, kReceiveSliceMilliseconds * 1000};
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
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
  m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!m_epoll.IsValid()) return false;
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
  // Watched before any name is there: a folder moved or deleted once the window can be found
  // is then always seen. Watched after, the folder could already be gone, and made anew by a
  // finder, by the time its path is watched, and the window would never take its names again.
  WatchFolder(*folder);
  const std::string socketPath = kernel::JoinPath(*folder, m_stem + ".sock");
  const std::string pendingPath = kernel::JoinPath(*folder, m_stem + ".pending");
  const std::string titlePath = kernel::JoinPath(*folder, m_stem + ".title");
  sockaddr_un address{};
  sockaddr_un finalAddress{};
  // Both names must fit a socket address, although only the pending one is bound.
  if (!FillAddress(pendingPath, address) || !FillAddress(socketPath, finalAddress)) return false;
  if (!WriteTitle(titlePath, m_title)) return false;

  kernel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ::unlink(pendingPath.c_str());
  // The socket is listening before it takes its final name, so no finder ever mistakes a
  // window that is still being published for a stale one.
  const bool ok = fd.IsValid() && ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::chmod(pendingPath.c_str(), 0600) == 0 && ::listen(fd.Get(), SOMAXCONN) == 0 &&
                  ::rename(pendingPath.c_str(), socketPath.c_str()) == 0 && Watch(fd.Get());
  if (!ok) {
    ::unlink(pendingPath.c_str());
    ::unlink(socketPath.c_str());
    ::unlink(titlePath.c_str());
    return false;
  }
  m_listen = std::move(fd);
  m_socketPath = socketPath;
  m_titlePath = titlePath;
  return true;
}

void WindowEndpoint::WatchFolder(const std::string& folder) {
  if (!m_watch.IsValid()) {
    kernel::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.IsValid() || !Watch(watch.Get())) return;
    m_watch = std::move(watch);
  }
  // A watch that could not be added would never report the folder's loss: the window then
  // goes without one rather than relying on it.
  if (::inotify_add_watch(m_watch.Get(), folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_watch.Get(), nullptr);
    m_watch.Reset();
  }
}

void WindowEndpoint::KeepPublished() {
  if (m_watch.IsValid() && m_listen.IsValid()) Republish();
}

void WindowEndpoint::Republish() {
  alignas(inotify_event) char buffer[4096];
  while (::read(m_watch.Get(), buffer, sizeof buffer) > 0) {
  }
  struct stat st {};
  if (::lstat(m_socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  // The window's names went with its folder: it takes them again, in a folder made anew, so
  // that finders, and a second program that would start beside it, still meet it.
  ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_listen.Get(), nullptr);
  m_listen.Reset();
  m_bListenParked = false;
  ::unlink(m_titlePath.c_str());
  Bind();
}

bool WindowEndpoint::SetTitle(std::string_view title) {
  if (!m_listen.IsValid()) return false;
  // The frame sets its title again as it shows; the file already says so.
  if (title == m_title) return true;
  if (!WriteTitle(m_titlePath, title)) return false;
  m_title = std::string(title);
  return true;
}

void WindowEndpoint::Close() {
  for (DispatchScope* scope = m_pScope; scope; scope = scope->pOuter) scope->bGone = true;
  m_pScope = nullptr;
  m_connections.clear();
  m_nLikelyFd = -1;
  m_nLikelyRounds = 0;
  if (m_listen.IsValid()) {
    ::unlink(m_socketPath.c_str());
    ::unlink(m_titlePath.c_str());
  }
  m_listen.Reset();
  m_bListenParked = false;
  m_watch.Reset();
  m_epoll.Reset();
  m_handler = nullptr;
}

WindowEndpoint::Connection* WindowEndpoint::Find(int fd) {
  const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [fd](const Connection& c) { return c.fd.Get() == fd; });
  return it == m_connections.end() ? nullptr : &*it;
}

bool WindowEndpoint::Dispatch() {
  if (!m_epoll.IsValid()) return true;
  ParkServing();
  DispatchScope scope;
  scope.pOuter = m_pScope;
  m_pScope = &scope;
  // A client waits for its answer and then sends its next request: when its record was all
  // that waited last time, its connection most likely holds what woke the loop now, and is
  // read first, which spares asking the wait set for it.
  if (m_nLikelyFd >= 0 && m_nLikelyRounds < kMaxLikelyRounds && !IsServing(m_nLikelyFd)) {
    ++m_nLikelyRounds;
    const int fd = m_nLikelyFd;
    if (Connection* connection = Find(fd)) {
      const Served served = Serve(*connection, scope);
      if (served == Served::Gone) return false;  // closed or destroyed by the handler: touch nothing
      if (served == Served::Drop) Drop(fd);
      if (served != Served::Idle) {
        m_pScope = scope.pOuter;
        return true;
      }
    }
  }
  m_nLikelyFd = -1;
  m_nLikelyRounds = 0;
  epoll_event events[16];
  // A client sends its request as it connects: a round that accepted connections is followed
  // by one more, so that the request is answered now, not after whatever the loop does next
  // (the window's first paint, at start-up).
  for (int nRound = 0; nRound < 2; ++nRound) {
    int n;
    do {
      n = ::epoll_wait(m_epoll.Get(), events, 16, 0);
    } while (n < 0 && errno == EINTR);
    bool bAccepted = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_listen.Get()) {
        Accept();
        bAccepted = true;
        continue;
      }
      if (fd == m_watch.Get()) {
        Republish();
        continue;
      }
      // A nested Dispatch may have dropped a connection that this round still lists.
      Connection* connection = Find(fd);
      if (!connection) continue;
      const Served served = Serve(*connection, scope);
      if (served == Served::Gone) return false;  // closed or destroyed by the handler: touch nothing
      if (served == Served::Drop) Drop(fd);
      if (served == Served::Keep && n == 1 && nRound == 0) m_nLikelyFd = fd;
    }
    if (!bAccepted) break;
  }
  m_pScope = scope.pOuter;
  return true;
}

void WindowEndpoint::ParkServing() {
  for (DispatchScope* scope = m_pScope; scope; scope = scope->pOuter) {
    if (scope->nServing < 0 || scope->bParked) continue;
    // A hang-up would be reported even with no events asked for: only out of the set is it quiet.
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, scope->nServing, nullptr);
    scope->bParked = true;
  }
}

bool WindowEndpoint::Watch(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool WindowEndpoint::IsServing(int fd) const {
  for (const DispatchScope* scope = m_pScope; scope; scope = scope->pOuter)
    if (scope->nServing == fd) return true;
  return false;
}

bool WindowEndpoint::EvictIdle() {
  std::vector<Connection*> byAge;
  for (Connection& c : m_connections)
    if (!IsServing(c.fd.Get())) byAge.push_back(&c);
  std::sort(byAge.begin(), byAge.end(), [](const Connection* a, const Connection* b) { return a->nLastUse < b->nLastUse; });
  for (Connection* c : byAge) {
    // Shutting the reading side first makes the caller's later sends fail outright, so that
    // whatever it sends is either queued now, and served before the connection goes, or
    // refused, and sent again on a new connection: never lost on the way.
    const int fd = c->fd.Get();
    ::shutdown(fd, SHUT_RD);
    char probe;
    ssize_t n;
    do {
      n = ::recv(fd, &probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) continue;  // a record waits: served, then the hang-up drops the connection
    Drop(fd);
    return true;
  }
  return false;
}

void WindowEndpoint::Accept() {
  for (int i = 0; i < 8; ++i) {
    // Full: an idle caller makes room, however many callers hold connections without using
    // them. Only when every connection is busy do the rest wait in the listen queue, and the
    // socket leaves the wait set until a connection ends (it would otherwise stay readable).
    const bool bFull = m_connections.size() >= kMaxConnections;
    if (bFull && !EvictIdle()) {
      ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_listen.Get(), nullptr);
      m_bListenParked = true;
      return;
    }
    kernel::UniqueFd fd(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.IsValid()) return;
    if (PeerIsSameUser(fd.Get()) && Watch(fd.Get())) m_connections.push_back({std::move(fd), ++m_nUseClock});
    // One caller in per connection let go, so that idle callers are not churned for nothing.
    if (bFull) return;
  }
}

WindowEndpoint::Served WindowEndpoint::Serve(Connection& connection, DispatchScope& scope) {
  const int fd = connection.fd.Get();
  connection.nLastUse = ++m_nUseClock;
  // One record a round: the descriptor stays readable while more wait, and stopping at the
  // first record saves the call that would find the socket empty.
  Record record{};
  ssize_t n;
  do {
    n = ::recv(fd, &record, sizeof record, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Served::Idle : Served::Drop;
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
  return record.nKind != kSend || SendWhole(fd, &result, sizeof result, MSG_DONTWAIT) ? Served::Keep : Served::Drop;
}

void WindowEndpoint::Drop(int fd) {
  if (fd == m_nLikelyFd) m_nLikelyFd = -1;
  ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
  m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                     [fd](const Connection& c) { return c.fd.Get() == fd; }),
                      m_connections.end());
  if (m_bListenParked && m_listen.IsValid() && Watch(m_listen.Get())) m_bListenParked = false;
}

std::unique_ptr<WindowLink> WindowLink::Find(std::string_view title) {
  const auto folder = kernel::SessionFolder();
  if (!folder) return nullptr;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder->c_str()), ::closedir);
  if (!dir) return nullptr;
  std::vector<std::string> stems;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    constexpr std::string_view kSuffix = ".title";
    if (name.starts_with("window.") && name.ends_with(kSuffix))
      stems.emplace_back(name.substr(0, name.size() - kSuffix.size()));
  }
  std::sort(stems.begin(), stems.end());
  for (const auto& stem : stems) {
    const std::string base = kernel::JoinPath(*folder, stem);
    const auto found = ReadTitle(base + ".title");
    if (!found || *found != title) continue;
    pid_t peer = 0;
    kernel::UniqueFd fd = Connect(base + ".sock", peer);
    if (fd.IsValid()) return std::unique_ptr<WindowLink>(new WindowLink(std::move(fd), peer, base + ".sock"));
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
  if (!SendRecord(&record, sizeof record) || !ReceiveRecord(m_fd.Get(), &result, sizeof result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::int32_t> WindowLink::Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam,
                                             const std::function<bool()>& keepWaiting) {
  const Record record{kSend, nMessage, wParam, lParam};
  if (!SendRecord(&record, sizeof record)) return std::nullopt;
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
  return SendRecord(&record, sizeof record);
}

bool WindowLink::SendRecord(const void* record, std::size_t size) {
  if (!m_fd.IsValid()) return false;
  if (SendWhole(m_fd.Get(), record, size, 0)) return true;
  if (errno != EPIPE && errno != ECONNRESET && errno != ENOTCONN) return false;
  pid_t peer = 0;
  kernel::UniqueFd fd = Connect(m_path, peer);
  if (!fd.IsValid() || peer != m_nPeerPid) return false;
  m_fd = std::move(fd);
  return SendWhole(m_fd.Get(), record, size, 0);
}

std::int32_t WindowLink::OwnerProcess() const { return m_nPeerPid; }

bool FindWindow(std::string_view title) { return WindowLink::Find(title) != nullptr; }

}  // namespace user
