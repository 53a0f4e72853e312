#pragma once
// IPX over UDP without a server. The station's node is the IPv4 address and UDP port of its
// private socket; broadcasts go to the segment's broadcast address at the shared port, which
// every station binds too. Everything leaves from the shared port. Unicast reaches only
// addresses of the station's own segment. Any thread.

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
  void AwaitTraffic(std::unique_lock<std::mutex>& lock, Deadline deadline) override;
  void WakeWaiters() override;

 private:
  bool InSegment(std::uint32_t ipv4) const;
  void ReadAll(int fd);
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
