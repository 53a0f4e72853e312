#pragma once
// Top-level windows of the user's session: found by exact title, reached through a Unix-domain
// socket in the session folder, sent and posted messages with two 32-bit arguments.
//
// A window publishes "window.<pid>.<n>.sock" and, beside it, "window.<pid>.<n>.title" with its
// title. Finding a window connects to it: a socket that nobody listens on any more (its process
// was killed) is stale, is removed and is never found. Both ends refuse a peer of another user.
// A window holds a bounded number of connections; when a new caller finds them all taken, the
// one idle longest is let go, and its link connects again at its next message, so that no
// number of callers, idle or busy, keeps the others from being served in turn.
// Only registered message numbers (0xC000 to 0xFFFF) travel between processes; a message
// outside that range is answered with 0 and never reaches the handler, since no pointer
// argument can mean anything in another process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/descriptor.h"

namespace user {

// Handles one message on the window's thread and gives its 32-bit result.
using MessageHandler = std::function<std::int32_t(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam)>;

// The server side of a window. Window thread only: publish, dispatch and close on one thread.
class WindowEndpoint {
 public:
  WindowEndpoint() = default;
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;
  ~WindowEndpoint();

  // Makes the window findable by its title; the handler then receives its messages from
  // Dispatch. False when the session folder or the socket cannot be had.
  bool Publish(std::string_view title, MessageHandler handler);
  // Readable whenever Dispatch has work: a new sender, a message, a hang-up. -1 when closed.
  int Descriptor() const { return m_epoll.Get(); }
  // Handles what waits, one message at a time, a bounded number per call so that a flood of
  // messages cannot starve the rest of the thread's loop; the descriptor stays readable while
  // more waits. A handler may run a nested loop that calls Dispatch again: the nested call
  // serves the other connections, while the connection whose message is being handled is out
  // of the wait set until its answer is sent, so that a nested loop never finds the descriptor
  // readable for it. A handler may close or destroy this endpoint; Dispatch then returns
  // false without touching it again.
  bool Dispatch();
  // Changes the title that finders compare; false when not published or not written.
  bool SetTitle(std::string_view title);
  // Unpublishes the window and drops every connection.
  void Close();
  // Published, or about to be again: a window whose session folder was deleted takes its names
  // again in a new one at its next Dispatch.
  bool IsPublished() const { return m_listen.IsValid(); }
  // Takes the names again now when the session folder lost them, as the next Dispatch would:
  // for a window thread that dispatches nothing for a while.
  void KeepPublished();

 private:
  // Binds the listening socket and writes the title in the session folder. False when either
  // cannot be had.
  bool Bind();
  // Watches the folder for the removal of the window's names.
  void WatchFolder(const std::string& folder);
  void Republish();
  void Accept();
  // One running Dispatch, innermost first; told when the endpoint closes under it. A scope
  // whose connection's message is being handled names it, and a nested Dispatch takes that
  // connection out of the wait set (parks it) until its answer is sent.
  struct DispatchScope {
    bool bGone = false;
    int nServing = -1;
    bool bParked = false;
    DispatchScope* pOuter = nullptr;
  };
  // Idle: the connection had nothing to read, and is kept.
  enum class Served { Keep, Idle, Drop, Gone };
  // One caller's connection and when it was last used, in rounds of the endpoint's own count.
  struct Connection {
    kernel::UniqueFd fd;
    std::uint64_t nLastUse = 0;
  };
  // Handles one record of a connection.
  Served Serve(Connection& connection, DispatchScope& scope);
  void ParkServing();
  void Drop(int fd);
  bool Watch(int fd);
  bool IsServing(int fd) const;
  // Makes room for a new caller by letting the least recently used idle connection go; false
  // when every connection is busy.
  bool EvictIdle();
  Connection* Find(int fd);

  kernel::UniqueFd m_listen;
  bool m_bListenParked = false;  // out of the wait set while the connections are at their most
  kernel::UniqueFd m_epoll;
  DispatchScope* m_pScope = nullptr;
  kernel::UniqueFd m_watch;  // inotify on the session folder; none where it could not be had
  std::string m_stem;
  std::string m_title;
  std::vector<Connection> m_connections;
  std::uint64_t m_nUseClock = 0;
  // The connection whose record was the only thing waiting when the wait set was last asked,
  // and the rounds served from it since without asking again (see Dispatch).
  int m_nLikelyFd = -1;
  int m_nLikelyRounds = 0;
  std::string m_socketPath;
  std::string m_titlePath;
  MessageHandler m_handler;
};

// The state of a window's process as the kernel reports it.
enum class PeerState { Running, Stopped, Gone };

// The client side: one connection to a found window. Not thread-safe; one thread at a time.
class WindowLink {
 public:
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;
  ~WindowLink() = default;

  // The first live top-level window of the session titled exactly so, connected; null when
  // there is none. Stale windows met on the way are removed.
  static std::unique_ptr<WindowLink> Find(std::string_view title);

  // Delivers the message and waits for the window's thread to handle it. The result, or nothing
  // when the window is gone (its connection ended).
  std::optional<std::int32_t> Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam);
  // As Send, but while the result is awaited keepWaiting is asked every tenth of a second or
  // so. When it says no the sender gives up and the connection is closed, so that a late result
  // can never pass for the answer to a later message; every later Send then fails.
  std::optional<std::int32_t> Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam,
                                   const std::function<bool()>& keepWaiting);
  // The window's process: running (busy or idle), stopped (by a signal or a tracer), or gone.
  PeerState Peer() const;
  // Delivers the message without waiting for it to be handled. False when the window is gone.
  bool Post(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam);
  // The process id of the window's owner, as the kernel named the peer when the link was made,
  // also after the link gave a message up.
  std::int32_t OwnerProcess() const;

 private:
  WindowLink(kernel::UniqueFd fd, int nPeerPid, std::string path)
      : m_fd(std::move(fd)), m_nPeerPid(nPeerPid), m_path(std::move(path)) {}
  // Sends one record. A window that let this idle connection go to make room for another
  // caller has read nothing of it: the link connects again, to the same process, and resends.
  bool SendRecord(const void* record, std::size_t size);
  kernel::UniqueFd m_fd;
  int m_nPeerPid;  // the process that published the window
  std::string m_path;
};

// True when a live window titled exactly so exists in the session.
bool FindWindow(std::string_view title);

}  // namespace user
