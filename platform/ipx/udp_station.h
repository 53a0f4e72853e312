#pragma once
// IPX over UDP without a server. The station's node is the IPv4 address and UDP port of its
// private socket; broadcasts go to the segment's broadcast address at the shared port, which
// every station binds too. Everything leaves from the shared port with the station's own address
// as its source, and a datagram is taken only when it came from the IPv4 address that its IPX
// source node names. Unicast reaches only addresses of the station's own segment. Any thread.

#include "platform/ipx/settings.h"
#include "platform/kernel/descriptor.h"
#include "platform/kernel/thread_safety.h"
#include "platform/ipx/station.h"

namespace ipx {

// Whether a unicast to the IPv4 address and UDP port (host order) reaches one station of the
// segment that the settings define: an address inside it that is neither its broadcast address
// (the one the settings name, nor the subnet's own) and a port that is neither 0 nor the shared
// port, which every station binds.
bool NamesOneStation(const Settings& settings, std::uint32_t ipv4, std::uint16_t port);

class UdpStation final : public Station {
 public:
  explicit UdpStation(const Settings& settings);
  ~UdpStation() override;

  // A node's station is its IPv4 address and port, whatever its network; its host is the IPv4
  // address, the origin that arrivals are checked against.
  Reach ReachOf(const Address& node) const override;

 protected:
  int StartTransport(Address& own) override;
  void StopTransport() override;
  int Transmit(std::span<const std::uint8_t> packet, const Address& destination) override;
  void AwaitTraffic(kernel::MutexLock& lock, Deadline deadline) REQUIRES(m_mutex) override;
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
  // Ends the pump's wait, if one waits.
  void SignalWake();

  const Settings m_settings;
  std::uint32_t m_segmentBase = 0;
  std::uint32_t m_hostMask = 0;
  // The descriptors change only in StartTransport and StopTransport, while no thread pumps, and
  // under m_fdLock held exclusively. Every other use holds it shared (the pump while it copies
  // them), so a send racing a stop fails cleanly and never reaches a closed or reused descriptor.
  // Taken after m_mutex where both are held.
  kernel::SharedMutex m_fdLock;
  kernel::UniqueFd m_privateFd GUARDED_BY(m_fdLock);
  kernel::UniqueFd m_sharedFd GUARDED_BY(m_fdLock);
  // Bound to the station's address at the shared port: what leaves through it has that address
  // as its source without naming it in every send, which costs the kernel about as much again
  // as the send. A unicast to that address and port arrives here and is read like the shared
  // socket's. Without it (its bind refused) the shared socket sends, naming the source.
  kernel::UniqueFd m_senderFd GUARDED_BY(m_fdLock);
  kernel::UniqueFd m_wakeFd GUARDED_BY(m_fdLock);
  bool m_bPumping GUARDED_BY(m_mutex) = false;  // one waiter reads the sockets at a time
};

}  // namespace ipx
