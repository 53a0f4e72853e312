#pragma once
// IPX over UDP without a server. The station's node is the IPv4 address and UDP port of its
// private socket; broadcasts go to the segment's broadcast address at the shared port, which
// every station binds too. Everything leaves from the shared port with the station's own address
// as its source, and a datagram is taken only when it came from the IPv4 address that its IPX
// source node names. Unicast reaches only addresses of the station's own segment. Any thread.

#include <atomic>

#include "platform/ipx/settings.h"
#include "platform/ipx/station.h"

namespace ipx {

class UdpStation final : public Station {
 public:
  explicit UdpStation(const Settings& settings);
  ~UdpStation() override;

 protected:
  int StartTransport(Address& own) override;
  void StopTransport() override;
  int Transmit(std::span<const std::uint8_t> packet, const Address& destination) override;
  void AwaitTraffic(std::unique_lock<std::mutex>& lock) override;
  void WakeWaiters() override;

 private:
  // The kernel holds what the station's queues cannot take yet: a whole answer of a peer at the
  // agent's bound of known servers, paced as the agent paces it, fits while the reader catches up.
  static constexpr int kReceiveBuffer = 8 * 1024 * 1024;
  // Datagrams taken off one descriptor per wake, so that the queues never overflow while the
  // kernel still has room.
  static constexpr std::size_t kReadBatch = 64;

  bool InSegment(std::uint32_t ipv4) const;
  void ReadBatch(int fd);
  void CloseFds();

  const Settings m_settings;
  std::uint32_t m_segmentBase = 0;
  std::uint32_t m_hostMask = 0;
  // The descriptors change only in StartTransport and StopTransport, while no thread pumps;
  // a send racing a stop then fails cleanly on -1.
  std::atomic<int> m_privateFd{-1};
  std::atomic<int> m_sharedFd{-1};
  std::atomic<int> m_wakeFd{-1};
  bool m_bPumping = false;  // guarded by m_mutex: one waiter reads the sockets at a time
};

}  // namespace ipx
