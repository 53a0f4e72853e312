#include "platform/ipx/local_network.h"

#include <cstring>

namespace ipx {

class LocalNetwork::Node final : public Station {
 public:
  Node(LocalNetwork& network, const std::uint8_t net[4], const std::uint8_t node[6], int startupError)
      : m_network(network), m_startupError(startupError) {
    std::memcpy(m_address.network, net, 4);
    std::memcpy(m_address.node, node, 6);
  }

  bool Matches(const Address& destination) const {
    if (IsBroadcastNode(destination.node)) return true;
    return std::memcmp(destination.node, m_address.node, 6) == 0;
  }

 protected:
  int StartTransport(Address& own) override {
    if (m_startupError != 0) return m_startupError;
    own = m_address;
    return 0;
  }
  void StopTransport() override {}
  int Transmit(std::span<const std::uint8_t> packet, const Address& destination) override {
    m_network.Carry(this, std::vector<std::uint8_t>(packet.begin(), packet.end()), destination);
    return 0;
  }

 private:
  LocalNetwork& m_network;
  const int m_startupError;
  Address m_address{};
};

LocalNetwork::LocalNetwork(Delivery delivery) : m_delivery(delivery) {}
LocalNetwork::~LocalNetwork() = default;

std::shared_ptr<Station> LocalNetwork::AddStation(const std::uint8_t network[4], const std::uint8_t node[6],
                                                  int startupError) {
  auto station = std::make_shared<Node>(*this, network, node, startupError);
  kernel::MutexLock lock(m_mutex);
  m_nodes.push_back(station);
  return station;
}

void LocalNetwork::Inject(Station& to, std::span<const std::uint8_t> packet) { to.Deliver(packet); }

void LocalNetwork::Carry(const Node* from, std::vector<std::uint8_t> packet, const Address& destination) {
  std::vector<std::shared_ptr<Node>> receivers;
  m_nCarried.fetch_add(1, std::memory_order_relaxed);
  {
    kernel::MutexLock lock(m_mutex);
    if (m_bRecording) {
      Header header;
      DecodeHeader(packet, header);
      m_packets.push_back(Packet{header.source, destination,
                                 std::vector<std::uint8_t>(packet.begin() + kHeaderSize, packet.end())});
      m_cvPackets.notify_all();
    }
    if (m_delivery == Delivery::Held) {
      m_held.emplace_back(from, std::move(packet));
      return;
    }
    for (const auto& weak : m_nodes) {
      auto node = weak.lock();
      if (node && node.get() != from && node->Matches(destination)) receivers.push_back(std::move(node));
    }
  }
  for (const auto& node : receivers) node->Deliver(packet);
}

void LocalNetwork::DeliverHeld() {
  std::vector<std::pair<const Node*, std::vector<std::uint8_t>>> held;
  std::vector<std::shared_ptr<Node>> nodes;
  {
    kernel::MutexLock lock(m_mutex);
    held.swap(m_held);
    for (const auto& weak : m_nodes) {
      if (auto node = weak.lock()) nodes.push_back(std::move(node));
    }
  }
  for (const auto& [from, packet] : held) {
    Header header;
    DecodeHeader(packet, header);
    for (const auto& node : nodes) {
      if (node.get() != from && node->Matches(header.destination)) node->Deliver(packet);
    }
  }
}

void LocalNetwork::SetRecording(bool on) {
  kernel::MutexLock lock(m_mutex);
  m_bRecording = on;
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

bool LocalNetwork::WaitForPackets(std::size_t n, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  kernel::MutexLock lock(m_mutex);
  while (m_packets.size() < n) {
    if (!lock.WaitUntil(m_cvPackets, deadline)) return m_packets.size() >= n;
  }
  return true;
}

}  // namespace ipx
