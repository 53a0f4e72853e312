#pragma once
// The part of an IPX station that every network shares: the socket table, binding, options,
// the per-socket receive queues, waiting and the header on every send. A network supplies the
// transmission, the arrival of packets and the way a waiter sleeps.
//
// Any thread. m_mutex guards the socket table and the queues.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/ipx/ipx.h"
#include "platform/kernel/thread_safety.h"

namespace ipx {

class Station : public Stack {
 public:
  // A socket keeps unread datagrams up to a byte budget, as a socket buffer does: each is
  // charged its length and its bookkeeping, and arrivals beyond the budget are dropped. The
  // budget is the receive buffer that the UDP station asks of the kernel, which holds a whole
  // answer at the agent's bound of known servers, paced as the agent paces it.
  static constexpr std::size_t kQueueBudget = 8 * 1024 * 1024;
  static constexpr std::size_t kDatagramCharge = 64;
  static constexpr std::uint16_t kMaxDatagram = 546;
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr Deadline kForever = Deadline::max();

  int Startup(std::uint16_t requestedVersion, StartupInfo& info) override;
  std::string StartupProblem() const override;
  void Cleanup() override;
  Socket Open() override;
  int Bind(Socket s, const Address& address) override;
  int GetLocalAddress(Socket s, Address& address) override;
  int SetOption(Socket s, Option option, bool on) override;
  // The packet type that the socket's sends carry from now on (0 until set). 0 or kSocketError.
  int SetPacketType(Socket s, std::uint8_t type);
  int WaitReadable(SocketSet& set) override;
  // As WaitReadable, but gives up at the deadline: then 0, and the set is left as it was.
  int WaitReadableUntil(SocketSet& set, Deadline deadline);
  int Receive(Socket s, std::span<std::uint8_t> buffer) override;
  int SendTo(Socket s, std::span<const std::uint8_t> data, const Address& destination) override;
  int Close(Socket s) override;

  // Queues one arrived packet (header and data) on the socket it is addressed to. Packets that are not well-formed, that come from this station, that name another
  // node or an unbound socket are dropped.
  void Deliver(std::span<const std::uint8_t> packet);

  // Datagrams queued on the station's sockets and not read yet.
  std::size_t QueuedCount() const;
  // The byte budget of each of the station's sockets from now on; kQueueBudget until set.
  void SetQueueBudget(std::size_t nBytes);

  // The station's network and node (zero until started).
  Address OwnAddress() const;

  std::string Description() const override { return m_strDescription; }
  // Set once, before the station is shared with other threads.
  void SetDescription(std::string text) { m_strDescription = std::move(text); }

 protected:
  // Brings the network up and fills in the station's network and node. 0 or an error code,
  // and then perhaps a sentence for StartupProblem through ReportStartupProblem.
  virtual int StartTransport(Address& own) = 0;
  void ReportStartupProblem(std::string problem);
  virtual void StopTransport() = 0;
  // Sends a whole packet (header and data). 0 or an error code.
  virtual int Transmit(std::span<const std::uint8_t> packet, const Address& destination) = 0;
  // Called with the lock held when a waiter has nothing to take; returns with it held after
  // traffic may have arrived or at the deadline. The default sleeps until Deliver or Close
  // notifies.
  virtual void AwaitTraffic(kernel::MutexLock& lock, Deadline deadline) REQUIRES(m_mutex);
  // Wakes every waiter, including one sleeping outside the lock in AwaitTraffic.
  virtual void WakeWaiters();
  // Deliver's work under the lock that the caller holds: whether the packet was queued. The
  // caller wakes the waiters once it has let the lock go, once for all it queued.
  bool Admit(std::span<const std::uint8_t> packet) REQUIRES(m_mutex);

  mutable kernel::Mutex m_mutex;
  std::condition_variable m_cvTraffic;
  std::string m_strDescription;  // written before the station is shared, then only read

 private:
  struct SocketState {
    std::uint16_t number = 0;  // 0 while unbound
    bool receiveHeader = false;
    bool broadcast = false;
    std::uint8_t packetType = 0;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t nQueuedBytes = 0;  // charged against kQueueBudget
  };

  SocketState* Find(Socket s) REQUIRES(m_mutex);
  bool NumberInUse(std::uint16_t number) const REQUIRES(m_mutex);
  // Whether a destination is this station; queueing a whole packet on the socket bound to the
  // number (false when none is, or its queue is full).
  bool IsOwnNode(const Address& destination) const REQUIRES(m_mutex);
  bool Enqueue(std::uint16_t number, std::span<const std::uint8_t> packet) REQUIRES(m_mutex);

  bool m_bStarted GUARDED_BY(m_mutex) = false;
  std::string m_strStartupProblem GUARDED_BY(m_mutex);
  Address m_own GUARDED_BY(m_mutex){};
  Socket m_nextSocket GUARDED_BY(m_mutex) = 0x10;
  std::uint16_t m_nextDynamic GUARDED_BY(m_mutex) = 0x4000;
  std::map<Socket, SocketState> m_sockets GUARDED_BY(m_mutex);
  std::size_t m_nQueueBudget GUARDED_BY(m_mutex) = kQueueBudget;
  // Buffers of datagrams already read, kept for the next arrivals so that a busy station does
  // not go to the heap for every datagram.
  static constexpr std::size_t kSpareBuffers = 64;
  std::vector<std::vector<std::uint8_t>> m_spare GUARDED_BY(m_mutex);
};

}  // namespace ipx
