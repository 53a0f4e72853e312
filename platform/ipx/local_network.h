#pragma once
// An IPX network inside one process: any number of stations, each with its own network and
// node, and a record of every packet sent. Tests and simulations use it. Any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/kernel/thread_safety.h"
#include <vector>

#include "platform/ipx/station.h"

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
  std::vector<Packet> Packets() const;
  void ClearPackets();
  std::size_t PacketCount() const;
  // Every packet carried since the network was made, recorded or not.
  std::size_t CarriedCount() const { return m_nCarried.load(std::memory_order_relaxed); }
  // Waits until at least n packets have been recorded; false at the deadline.
  bool WaitForPackets(std::size_t n, std::chrono::milliseconds bound) const;

  class Node;

 private:
  void Carry(const Node* from, std::vector<std::uint8_t> packet, const Address& destination);

  const Delivery m_delivery;
  mutable kernel::Mutex m_mutex;
  mutable std::condition_variable m_cvPackets;
  std::vector<std::weak_ptr<Node>> m_nodes GUARDED_BY(m_mutex);
  std::vector<std::pair<const Node*, std::vector<std::uint8_t>>> m_held GUARDED_BY(m_mutex);
  std::vector<Packet> m_packets GUARDED_BY(m_mutex);
  bool m_bRecording GUARDED_BY(m_mutex) = true;
  std::atomic<std::size_t> m_nCarried{0};
  friend class Node;
};

}  // namespace ipx
