#pragma once
// An IPX network inside one process: any number of stations, each with its own network and
// node, and a record of every packet sent. Tests and simulations use it. Any thread.
//
// A unicast goes straight to the stations of its node through a directory by node, and a
// broadcast walks the directory's list of stations. Carrying a packet takes no lock and writes
// nothing that every sender shares: stations are added to the directory in place, and a full
// directory is replaced by a larger one while the old one stays until the network goes. As on a
// segment, a broadcast reaches every station before anything sent in answer to it: unicasts wait
// while a broadcast is being handed out. What the directories take grows with the stations ever
// added, as tests and simulations add theirs once, not with those still attached.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ipx/station.h"
#include "platform/kernel/thread_safety.h"

namespace ipx {

class LocalNetwork {
 public:
  struct Packet {
    Address source;
    Address destination;
    std::vector<std::uint8_t> data;  // without the IPX header
  };

  // Immediate: a send is queued at its receivers at once. Held: sends wait in the network until
  // DeliverHeld().
  enum class Delivery { Immediate, Held };

  explicit LocalNetwork(Delivery delivery = Delivery::Immediate);
  ~LocalNetwork();
  LocalNetwork(const LocalNetwork&) = delete;
  LocalNetwork& operator=(const LocalNetwork&) = delete;

  // A station with this network and node, attached until the network goes. Its Startup fails
  // with the given error code when that is not 0.
  std::shared_ptr<Station> AddStation(const std::uint8_t network[4], const std::uint8_t node[6], int startupError = 0);

  // Puts raw bytes on the wire to one station, as if they had arrived from anywhere.
  void Inject(Station& to, std::span<const std::uint8_t> packet);

  void DeliverHeld();
  void SetRecording(bool on);
  // The byte budget of each socket of the stations added from now on (Station::kQueueBudget
  // until set): a simulation of many machines on few processors, whose readers drain their
  // sockets far more slowly than machines of their own would, may give them room for a burst.
  void SetQueueBudget(std::size_t nBytes);
  std::vector<Packet> Packets() const;
  void ClearPackets();
  std::size_t PacketCount() const;
  // Every packet carried since the network was made, recorded or not.
  std::size_t CarriedCount() const { return m_nCarried.load(std::memory_order_relaxed); }
  // When the last of them was carried; the epoch of the steady clock before the first.
  std::chrono::steady_clock::time_point LastCarriedAt() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastCarried.load(std::memory_order_relaxed)));
  }
  // Datagrams queued at the stations and not read yet.
  std::size_t UnreadCount();
  // Waits until at least n packets have been recorded; false at the deadline.
  bool WaitForPackets(std::size_t n, std::chrono::milliseconds bound) const;

  class Node;

 private:
  // Every station in the order added, and an index of them by node. A station is written in
  // place under m_mutex and published by the release of its index slot and of the count, so a
  // reader that walks the stations up to the count, or the index up to an empty slot, needs no
  // lock. Half the index at most is used, so every probe ends at an empty slot.
  struct Directory {
    explicit Directory(std::size_t capacity);
    // Under m_mutex; false when the directory is full.
    bool Add(const std::shared_ptr<Node>& station, std::uint64_t key);
    template <typename F>
    void ForEachOfNode(std::uint64_t key, F&& f) const;
    std::size_t Slot(std::uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift); }
    // The index has 2^(64 - shift) slots: one less, to wrap a probe.
    std::size_t Mask() const { return (std::size_t{1} << (64 - shift)) - 1; }

    const std::size_t capacity;
    const unsigned shift;
    std::unique_ptr<std::weak_ptr<Node>[]> stations;
    std::atomic<std::size_t> count{0};
    std::unique_ptr<std::uint64_t[]> keys;               // each written before its slot
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots;  // a station's index + 1; 0: empty
  };
  static std::uint64_t NodeKey(const std::uint8_t node[6]);

  void Carry(const Node* from, std::span<const std::uint8_t> packet, const Address& destination);
  // Hands the packet to every station that the destination names, the sender's own excepted.
  void Hand(const Directory& directory, const Node* from, std::span<const std::uint8_t> packet,
            const Address& destination);
  const Directory& CurrentDirectory() const { return *m_directory.load(std::memory_order_acquire); }

  const Delivery m_delivery;
  mutable kernel::Mutex m_mutex;
  mutable std::condition_variable m_cvPackets;
  // Every directory made, the current one last; none goes before the network.
  std::vector<std::unique_ptr<Directory>> m_directories GUARDED_BY(m_mutex);
  std::atomic<const Directory*> m_directory{nullptr};
  std::vector<std::pair<const Node*, std::vector<std::uint8_t>>> m_held GUARDED_BY(m_mutex);
  std::vector<Packet> m_packets GUARDED_BY(m_mutex);
  std::atomic<bool> m_bRecording{true};  // written under m_mutex; read without it by Carry
  std::size_t m_nQueueBudget GUARDED_BY(m_mutex) = Station::kQueueBudget;
  std::atomic<std::size_t> m_nCarried{0};
  std::atomic<std::chrono::steady_clock::rep> m_lastCarried{0};  // beside the count: one line to write
  // Broadcasts being handed out; unicasts wait for them on m_cvBroadcasts.
  std::atomic<int> m_nBroadcasting{0};
  kernel::Mutex m_broadcastMutex;
  std::condition_variable m_cvBroadcasts;
  friend class Node;
};

}  // namespace ipx
