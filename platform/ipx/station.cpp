/*
 * Keeps a table of IPX sockets under one mutex and moves whole packets, header included, into
 * their receive queues. SendTo builds the header, then queues the packet here when it names this
 * station or hands it to the network's Transmit; arrivals come through Deliver and Admit. Both
 * ways meet in Enqueue, and Receive and WaitReadableUntil sleep in AwaitTraffic until something is
 * queued or a socket closes. Open works only between Startup and Cleanup. Calls that sleep look
 * their sockets up again after waking, because the table may have changed while the lock was free.
 */
#include "platform/ipx/station.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ipx {

namespace {

// Bounds of the numbers handed out when a socket asks for none, both inclusive: 0x7FFF - 0x4000 +
// 1 = 16384 numbers.
constexpr std::uint16_t kFirstDynamic = 0x4000;
constexpr std::uint16_t kLastDynamic = 0x7FFF;

bool IsZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

int Station::Startup(std::uint16_t, StartupInfo& info) {
  ReportStartupProblem({});
  Address own{};
  // Runs without the lock, since the transport may call ReportStartupProblem, which takes it. The
  // address and the started flag are then set together, so no other thread sees a started station
  // without its address.
  const int rc = StartTransport(own);
  info = StartupInfo{1, 1, 1, 1, kMaxDatagram};
  if (rc != 0) return rc;
  kernel::MutexLock lock(m_mutex);
  m_own = own;
  m_bStarted = true;
  return 0;
}

std::string Station::StartupProblem() const {
  kernel::MutexLock lock(m_mutex);
  return m_strStartupProblem;
}

void Station::ReportStartupProblem(std::string problem) {
  kernel::MutexLock lock(m_mutex);
  m_strStartupProblem = std::move(problem);
}

// A second call returns at once. Threads blocked in Receive wake, find their socket gone and fail
// with kErrNotSocket. The lock is let go first because WakeWaiters takes it itself.
void Station::Cleanup() {
  {
    kernel::MutexLock lock(m_mutex);
    if (!m_bStarted) return;
    m_bStarted = false;
    m_sockets.clear();
    m_spare.clear();
  }
  WakeWaiters();
  StopTransport();
}

std::size_t Station::QueuedCount() const {
  kernel::MutexLock lock(m_mutex);
  std::size_t queued = 0;
  for (const auto& [socket, state] : m_sockets) queued += state.queue.size();
  return queued;
}

void Station::SetQueueBudget(std::size_t nBytes) {
  kernel::MutexLock lock(m_mutex);
  m_nQueueBudget = nBytes;
}

Address Station::OwnAddress() const {
  kernel::MutexLock lock(m_mutex);
  return m_own;
}

Station::SocketState* Station::Find(Socket s) {
  const auto it = m_sockets.find(s);
  return it == m_sockets.end() ? nullptr : &it->second;
}

bool Station::NumberInUse(std::uint16_t number) const {
  return std::any_of(m_sockets.begin(), m_sockets.end(),
                     [number](const auto& kv) { return kv.second.number == number; });
}

Socket Station::Open() {
  kernel::MutexLock lock(m_mutex);
  if (!m_bStarted) {
    SetLastError(kErrNotInitialised);
    return kInvalidSocket;
  }
  // Handles count upwards and the counter is not reset by Cleanup, so a stale handle does not
  // reach a socket opened soon after.
  const Socket s = m_nextSocket++;
  m_sockets.emplace(s, SocketState{});
  return s;
}

int Station::Bind(Socket s, const Address& address) {
  kernel::MutexLock lock(m_mutex);
  SocketState* state = Find(s);
  if (!state) {
    SetLastError(kErrNotSocket);
    return kSocketError;
  }
  // A socket can be bound only to this station: network and node must each be zero or the
  // station's own. Binding an already bound socket fails with kErrInvalid, whatever the address.
  const bool anyNet = IsZero(address.network, 4) || std::memcmp(address.network, m_own.network, 4) == 0;
  const bool anyNode = IsZero(address.node, 6) || std::memcmp(address.node, m_own.node, 6) == 0;
  if (state->number != 0 || !anyNet || !anyNode) {
    SetLastError(state->number != 0 ? kErrInvalid : kErrAddressNotAvailable);
    return kSocketError;
  }
  std::uint16_t number = SocketNumber(address);
  if (number == 0) {
    // The search resumes after the last number tried and wraps from 0x7FFF to 0x4000, so a number
    // just freed is not reused at once. It makes 16384 tries, one for each number in the range,
    // before giving up.
    for (int tries = 0; tries <= kLastDynamic - kFirstDynamic; ++tries) {
      const std::uint16_t candidate = m_nextDynamic;
      m_nextDynamic = candidate == kLastDynamic ? kFirstDynamic : static_cast<std::uint16_t>(candidate + 1);
      if (!NumberInUse(candidate)) {
        number = candidate;
        break;
      }
    }
    if (number == 0) {
      SetLastError(kErrNoBuffers);
      return kSocketError;
    }
  } else if (NumberInUse(number)) {
    SetLastError(kErrAddressInUse);
    return kSocketError;
  }
  state->number = number;
  return 0;
}

int Station::GetLocalAddress(Socket s, Address& address) {
  kernel::MutexLock lock(m_mutex);
  SocketState* state = Find(s);
  if (!state) {
    SetLastError(kErrNotSocket);
    return kSocketError;
  }
  address = m_own;
  SetSocketNumber(address, state->number);
  return 0;
}

int Station::SetOption(Socket s, Option option, bool on) {
  kernel::MutexLock lock(m_mutex);
  SocketState* state = Find(s);
  if (!state) {
    SetLastError(kErrNotSocket);
    return kSocketError;
  }
  (option == Option::ReceiveHeader ? state->receiveHeader : state->broadcast) = on;
  return 0;
}

int Station::SetPacketType(Socket s, std::uint8_t type) {
  kernel::MutexLock lock(m_mutex);
  SocketState* state = Find(s);
  if (!state) {
    SetLastError(kErrNotSocket);
    return kSocketError;
  }
  state->packetType = type;
  return 0;
}

int Station::WaitReadable(SocketSet& set) { return WaitReadableUntil(set, kForever); }

int Station::WaitReadableUntil(SocketSet& set, Deadline deadline) {
  kernel::MutexLock lock(m_mutex);
  // A handle unknown at the start is an error, whereas one closed during the wait counts as ready
  // below, so that the caller's next Receive reports it.
  for (std::size_t i = 0; i < set.Count(); ++i) {
    if (!Find(set.At(i))) {
      SetLastError(kErrNotSocket);
      return kSocketError;
    }
  }
  for (;;) {
    SocketSet ready;
    for (std::size_t i = 0; i < set.Count(); ++i) {
      const SocketState* state = Find(set.At(i));
      if (!state || !state->queue.empty()) ready.Add(set.At(i));  // closed sockets read as ready
    }
    if (ready.Count() > 0) {
      set = ready;
      return static_cast<int>(ready.Count());
    }
    // A wait for ever reads no clock.
    if (deadline != kForever && std::chrono::steady_clock::now() >= deadline) return 0;
    AwaitTraffic(lock, deadline);
  }
}

int Station::Receive(Socket s, std::span<std::uint8_t> buffer) {
  kernel::MutexLock lock(m_mutex);
  for (;;) {
    SocketState* state = Find(s);
    if (!state) {
      SetLastError(kErrNotSocket);
      return kSocketError;
    }
    if (!state->queue.empty()) {
      std::vector<std::uint8_t> packet = std::move(state->queue.front());
      state->queue.pop_front();
      // Gives back exactly what Enqueue charged, so the size must be read before the buffer moves
      // to the spares.
      state->nQueuedBytes -= packet.size() + kDatagramCharge;
      const std::size_t skip = state->receiveHeader ? 0 : kHeaderSize;
      // A datagram longer than the buffer is cut to fit and its remainder is lost, because the
      // whole packet has left the queue.
      const std::size_t n = std::min(buffer.size(), packet.size() - skip);
      std::memcpy(buffer.data(), packet.data() + skip, n);
      if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(packet));
      return static_cast<int>(n);
    }
    AwaitTraffic(lock, kForever);
  }
}

int Station::SendTo(Socket s, std::span<const std::uint8_t> data, const Address& destination) {
  std::uint8_t buffer[kHeaderSize + kMaxDatagram];
  // The length is capped before the size check below, so the span stays inside the buffer even for
  // data that is about to be refused.
  const std::span<std::uint8_t> packet(buffer, kHeaderSize + std::min(data.size(), std::size_t{kMaxDatagram}));
  bool bLocal = false;
  {
    kernel::MutexLock lock(m_mutex);
    SocketState* state = Find(s);
    if (!state) {
      SetLastError(kErrNotSocket);
      return kSocketError;
    }
    if (data.size() > kMaxDatagram) {
      SetLastError(kErrMessageSize);
      return kSocketError;
    }
    if (IsBroadcastNode(destination.node) && !state->broadcast) {
      SetLastError(kErrAccess);
      return kSocketError;
    }
    if (state->number == 0) {
      // A send from an unbound socket binds it to a dynamic number first, as datagram sockets do.
      for (std::uint16_t n = kFirstDynamic; n <= kLastDynamic && state->number == 0; ++n) {
        if (!NumberInUse(n)) state->number = n;
      }
    }
    Header header;
    header.length = static_cast<std::uint16_t>(packet.size());
    header.packetType = state->packetType;
    header.destination = destination;
    header.source = m_own;
    SetSocketNumber(header.source, state->number);
    EncodeHeader(header, packet.data());
    if (!data.empty()) std::memcpy(packet.data() + kHeaderSize, data.data(), data.size());
    // Sockets of one station reach each other without the network, as on any IPX stack; a
    // packet that came back from the network with this station's source would be dropped.
    bLocal = IsOwnNode(destination);
    // The result is not passed on: as with a datagram lost on the network, the sender still gets
    // its full size back when the packet is dropped.
    if (bLocal) Enqueue(SocketNumber(destination), packet);
  }
  if (bLocal) {
    WakeWaiters();
    return static_cast<int>(data.size());
  }
  // Sent outside the lock, so a slow network does not hold up receivers. The packet is complete by
  // now and the socket's state is no longer needed, even if another thread closes it.
  const int rc = Transmit(packet, destination);
  if (rc != 0) {
    SetLastError(rc);
    return kSocketError;
  }
  return static_cast<int>(data.size());
}

int Station::Close(Socket s) {
  {
    kernel::MutexLock lock(m_mutex);
    if (m_sockets.erase(s) == 0) {
      SetLastError(kErrNotSocket);
      return kSocketError;
    }
  }
  WakeWaiters();
  return 0;
}

void Station::Deliver(std::span<const std::uint8_t> packet) {
  bool bQueued = false;
  {
    kernel::MutexLock lock(m_mutex);
    bQueued = Admit(packet);
  }
  // One condition serves the waiters of all sockets, so all are woken and each checks its own
  // queue.
  if (bQueued) m_cvTraffic.notify_all();
}

bool Station::Admit(std::span<const std::uint8_t> packet) {
  Header header;
  if (!IsWellFormed(packet) || !DecodeHeader(packet, header)) return false;
  // Bytes beyond the length in the header are cut off, so they are neither charged nor delivered.
  packet = packet.first(header.length);
  if (!m_bStarted) return false;
  if (std::memcmp(header.source.network, m_own.network, 4) == 0 && std::memcmp(header.source.node, m_own.node, 6) == 0)
    return false;
  if (!IsBroadcastNode(header.destination.node) && std::memcmp(header.destination.node, m_own.node, 6) != 0)
    return false;
  return Enqueue(SocketNumber(header.destination), packet);
}

bool Station::IsOwnNode(const Address& destination) const {
  return m_bStarted && std::memcmp(destination.node, m_own.node, 6) == 0 &&
         (IsZero(destination.network, 4) || std::memcmp(destination.network, m_own.network, 4) == 0);
}

bool Station::Enqueue(std::uint16_t number, std::span<const std::uint8_t> packet) {
  auto it = std::find_if(m_sockets.begin(), m_sockets.end(),
                         [number](const auto& kv) { return kv.second.number == number; });
  if (it == m_sockets.end()) return false;
  SocketState& state = it->second;
  // With the default budget of 8388608 bytes, packets of 100 bytes cost 164 each, so 51150 fit and
  // the next is dropped.
  const std::size_t charge = packet.size() + kDatagramCharge;
  if (state.nQueuedBytes + charge > m_nQueueBudget) return false;
  if (m_spare.empty()) {
    state.queue.emplace_back(packet.begin(), packet.end());
  } else {
    state.queue.push_back(std::move(m_spare.back()));
    m_spare.pop_back();
    // assign reuses the spare buffer's capacity and replaces its old content and length.
    state.queue.back().assign(packet.begin(), packet.end());
  }
  state.nQueuedBytes += charge;
  return true;
}

// May return early without traffic; callers loop and check again, so an override may do so too.
void Station::AwaitTraffic(kernel::MutexLock& lock, Deadline deadline) {
  if (deadline == kForever) {
    lock.Wait(m_cvTraffic);
  } else {
    lock.WaitUntil(m_cvTraffic, deadline);
  }
}

void Station::WakeWaiters() {
  kernel::MutexLock lock(m_mutex);  // orders the wake after a waiter's check
  m_cvTraffic.notify_all();
}

}  // namespace ipx
