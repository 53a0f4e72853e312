/*
 * Carries packets between stations inside one process, with no real network underneath. A
 * station's Transmit leads to Carry, which counts the packet, may record it, and then either holds
 * it until DeliverHeld or passes it to Hand at once. Hand picks receivers by node address from the
 * current Directory, a table that grows by replacement so that carriers can walk it without taking
 * the network's mutex. That mutex guards additions, the recorded packets and the held ones, while
 * a separate counter and mutex keep single-station packets behind broadcasts in progress.
 */
#include "platform/ipx/local_network.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace ipx {

// The network keeps only weak pointers to its nodes, so whoever holds the pointer from AddStation
// decides how long one lives. A node keeps a plain reference back, so the network must outlive any
// node that still transmits.
class LocalNetwork::Node final : public Station {
 public:
  // Before it sleeps, a waiter lets the threads that are ready to run go first: the packets they
  // send meanwhile are then taken in one wake-up instead of one each. On a network of many
  // stations, wake-ups are most of the cost of a packet.
  int WaitReadable(SocketSet& set) override {
    // Poll on a copy: if nothing is ready yet, the blocking wait below still needs the caller's
    // original set.
    SocketSet ready = set;
    if (const int rc = WaitReadableUntil(ready, std::chrono::steady_clock::now()); rc != 0) {
      if (rc > 0) set = ready;
      return rc;
    }
    sched_yield();
    return Station::WaitReadable(set);
  }


  const std::uint8_t* NodeBytes() const { return m_address.node; }

  // Deliver in two steps, for a broadcast: every station has it queued before any is woken.
  // A station woken while the others were still being handed it would answer at once, and its
  // answer would wait for the hand-out to end: one more sleep and wake for every answer.
  bool Queue(std::span<const std::uint8_t> packet) {
    kernel::MutexLock lock(m_mutex);
    return Admit(packet);
  }
  void Wake() { m_cvTraffic.notify_all(); }

  Node(LocalNetwork& network, const std::uint8_t net[4], const std::uint8_t node[6], int startupError)
      : m_network(network), m_startupError(startupError) {
    std::memcpy(m_address.network, net, 4);
    std::memcpy(m_address.node, node, 6);
  }

 protected:
  int StartTransport(Address& own) override {
    // A non-zero startup error is returned as it is, and the caller's address is left untouched.
    if (m_startupError != 0) return m_startupError;
    own = m_address;
    return 0;
  }
  void StopTransport() override {}
  int Transmit(std::span<const std::uint8_t> packet, const Address& destination) override {
    m_network.Carry(this, packet, destination);
    return 0;
  }

 private:
  LocalNetwork& m_network;
  const int m_startupError;
  Address m_address{};
};

namespace {

// Finds the smallest power of two that holds nSlots and returns 64 less its exponent: 32 slots
// need 5 bits, so the shift is 59.
unsigned ShiftFor(std::size_t nSlots) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < nSlots) ++bits;
  return 64 - bits;
}

}  // namespace

LocalNetwork::Directory::Directory(std::size_t room)
    : capacity(room),
      shift(ShiftFor(2 * room)),
      stations(new std::weak_ptr<Node>[room]),
      keys(new std::uint64_t[Mask() + 1]()),
      slots(new std::atomic<std::uint32_t>[Mask() + 1]()) {}

// Callers must not add to one directory concurrently: AddStation holds the network's mutex.
// Readers need no lock, because the station and key are written before the release store that
// makes their slot visible.
bool LocalNetwork::Directory::Add(const std::shared_ptr<Node>& station, std::uint64_t key) {
  const std::size_t n = count.load(std::memory_order_relaxed);
  if (n == capacity) return false;
  stations[n] = station;
  std::size_t slot = Slot(key);
  while (slots[slot].load(std::memory_order_relaxed) != 0) slot = (slot + 1) & Mask();
  keys[slot] = key;
  // Indexes are stored plus one because zero marks an empty slot: the first station is stored as
  // 1.
  slots[slot].store(static_cast<std::uint32_t>(n + 1), std::memory_order_release);
  count.store(n + 1, std::memory_order_release);
  return true;
}

template <typename F>
void LocalNetwork::Directory::ForEachOfNode(std::uint64_t key, F&& f) const {
  for (std::size_t slot = Slot(key);; slot = (slot + 1) & Mask()) {
    const std::uint32_t index = slots[slot].load(std::memory_order_acquire);
    // Entries are never removed, so an empty slot proves that no further match exists. Stations
    // sharing a node address are all visited, as the walk goes on past a match.
    if (index == 0) return;
    if (keys[slot] == key) f(stations[index - 1]);
  }
}

LocalNetwork::LocalNetwork(Delivery delivery) : m_delivery(delivery) {
  m_directories.push_back(std::make_unique<Directory>(16));
  m_directory.store(m_directories.back().get(), std::memory_order_release);
}
LocalNetwork::~LocalNetwork() = default;

std::uint64_t LocalNetwork::NodeKey(const std::uint8_t node[6]) {
  std::uint64_t key = 0;
  // The first byte ends up highest: 00 00 00 00 01 02 gives 258.
  for (int i = 0; i < 6; ++i) key = (key << 8) | node[i];
  return key;
}

std::shared_ptr<Station> LocalNetwork::AddStation(const std::uint8_t network[4], const std::uint8_t node[6],
                                                  int startupError) {
  auto station = std::make_shared<Node>(*this, network, node, startupError);
  kernel::MutexLock lock(m_mutex);
  // The budget is set before the station becomes visible to carriers. A later SetQueueBudget
  // affects only stations added after it.
  station->SetQueueBudget(m_nQueueBudget);
  Directory& current = *m_directories.back();
  if (!current.Add(station, NodeKey(node))) {
    // Full: the stations that remain move to one with room for as many again. A carrier still
    // walking the old one misses only the station added now, as it would had it begun a moment
    // earlier.
    std::vector<std::shared_ptr<Node>> kept;
    const std::size_t n = current.count.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::shared_ptr<Node> live = current.stations[i].lock()) kept.push_back(std::move(live));
    }
    kept.push_back(station);
    // With 16 live stations and a new one, the next directory has room for 34; with 3 live it
    // stays at 16, since expired stations are dropped.
    auto next = std::make_unique<Directory>(std::max<std::size_t>(16, 2 * kept.size()));
    for (const std::shared_ptr<Node>& live : kept) next->Add(live, NodeKey(live->NodeBytes()));
    // The old directory stays in the list, because a carrier may still be using a reference to it.
    m_directories.push_back(std::move(next));
    m_directory.store(m_directories.back().get(), std::memory_order_release);
  }
  return station;
}

// Goes straight to one station, so the packet is not counted, recorded or held.
void LocalNetwork::Inject(Station& to, std::span<const std::uint8_t> packet) { to.Deliver(packet); }

// Only the node part of the destination selects receivers. The sender is skipped by identity, so
// another station with the same node address still gets the packet.
void LocalNetwork::Hand(const Directory& directory, const Node* from, std::span<const std::uint8_t> packet,
                        const Address& destination) {
  const auto handTo = [&](const std::weak_ptr<Node>& weak) {
    const std::shared_ptr<Node> node = weak.lock();
    if (node && node.get() != from) node->Deliver(packet);
  };
  if (IsBroadcastNode(destination.node)) {
    m_nBroadcasting.fetch_add(1);
    const std::size_t n = directory.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
      const std::shared_ptr<Node> node = directory.stations[i].lock();
      if (node && node.get() != from) node->Queue(packet);
    }
    // The count drops before any station is woken, so answers need not wait for this broadcast.
    // Notifying under the mutex keeps a waiter from missing the signal between its test and its
    // sleep.
    if (m_nBroadcasting.fetch_sub(1) == 1) {
      kernel::MutexLock lock(m_broadcastMutex);
      m_cvBroadcasts.notify_all();
    }
    // The same n is used again, so a station added since the first pass is not woken for a packet
    // it was never given.
    for (std::size_t i = 0; i < n; ++i) {
      const std::shared_ptr<Node> node = directory.stations[i].lock();
      if (node && node.get() != from) node->Wake();
    }
    return;
  }
  // A station that took the broadcast may answer before the others have it; its answer waits.
  if (m_nBroadcasting.load() != 0) {
    kernel::MutexLock lock(m_broadcastMutex);
    while (m_nBroadcasting.load() != 0) lock.Wait(m_cvBroadcasts);
  }
  directory.ForEachOfNode(NodeKey(destination.node), handTo);
}

void LocalNetwork::Carry(const Node* from, std::span<const std::uint8_t> packet, const Address& destination) {
  m_nCarried.fetch_add(1, std::memory_order_relaxed);
  m_lastCarried.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (m_delivery == Delivery::Held || m_bRecording.load(std::memory_order_relaxed)) {
    kernel::MutexLock lock(m_mutex);
    // Checked again under the mutex, since recording may have been switched off after the unlocked
    // test, which spares ordinary traffic the lock.
    if (m_bRecording.load(std::memory_order_relaxed)) {
      Header header;
      DecodeHeader(packet, header);
      m_packets.push_back(Packet{header.source, destination,
                                 std::vector<std::uint8_t>(packet.begin() + kHeaderSize, packet.end())});
      m_cvPackets.notify_all();
    }
    if (m_delivery == Delivery::Held) {
      m_held.emplace_back(from, std::vector<std::uint8_t>(packet.begin(), packet.end()));
      return;
    }
  }
  Hand(CurrentDirectory(), from, packet, destination);
}

void LocalNetwork::DeliverHeld() {
  std::vector<std::pair<const Node*, std::vector<std::uint8_t>>> held;
  {
    kernel::MutexLock lock(m_mutex);
    // Swapping the list out lets delivery run without the mutex. Packets held in the meantime wait
    // for the next call.
    held.swap(m_held);
  }
  const Directory& directory = CurrentDirectory();
  for (const auto& [from, packet] : held) {
    Header header;
    DecodeHeader(packet, header);
    // The destination comes from the packet's own header, as Carry does not keep the one it was
    // passed. The sender pointer is only compared, never followed.
    Hand(directory, from, packet, header.destination);
  }
}

// Stations are read one after another, so the sum is no snapshot while traffic flows. Packets
// still held are not included.
std::size_t LocalNetwork::UnreadCount() {
  std::size_t unread = 0;
  const Directory& directory = CurrentDirectory();
  const std::size_t n = directory.count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto node = directory.stations[i].lock()) unread += node->QueuedCount();
  }
  return unread;
}

void LocalNetwork::SetQueueBudget(std::size_t nBytes) {
  kernel::MutexLock lock(m_mutex);
  m_nQueueBudget = nBytes;
}

void LocalNetwork::SetRecording(bool on) {
  kernel::MutexLock lock(m_mutex);
  m_bRecording.store(on, std::memory_order_relaxed);
}

std::vector<LocalNetwork::Packet> LocalNetwork::Packets() const {
  kernel::MutexLock lock(m_mutex);
  return m_packets;
}

void LocalNetwork::ClearPackets() {
  kernel::MutexLock lock(m_mutex);
  m_packets.clear();
}

std::size_t LocalNetwork::PacketCount() const {
  kernel::MutexLock lock(m_mutex);
  return m_packets.size();
}

// Counts what has been recorded since the last clear, so it needs recording switched on. The
// deadline is fixed once, so early wake-ups do not extend the wait.
bool LocalNetwork::WaitForPackets(std::size_t n, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  kernel::MutexLock lock(m_mutex);
  while (m_packets.size() < n) {
    // A packet recorded just as time runs out still counts.
    if (!lock.WaitUntil(m_cvPackets, deadline)) return m_packets.size() >= n;
  }
  return true;
}

}  // namespace ipx
