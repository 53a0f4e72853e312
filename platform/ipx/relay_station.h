#pragma once
// IPX over UDP through a relay server, the protocol of the IPX tunnelling servers of PC
// emulators. The station registers with a bare IPX header to socket 2 and takes the node (and,
// unless Network is set, the network) that the server's answer is addressed to. Every packet
// goes to the server, which relays broadcasts to every other station and unicasts by node. The
// server's pings (broadcasts to socket 2) are answered as the emulators answer them. Datagrams
// from anyone but the server are dropped. Any thread: a reader thread of the station's own, alive
// from start-up to clean-up, takes every datagram off the socket, so pings are answered whether
// or not anyone waits on a socket.

#include <netinet/in.h>

#include <chrono>
#include <thread>

#include "platform/ipx/settings.h"
#include "platform/kernel/descriptor.h"
#include "platform/kernel/thread_safety.h"
#include "platform/ipx/station.h"

namespace ipx {

// The relay's own socket: registration and pings travel to it.
inline constexpr std::uint16_t kRelaySocket = 2;

// How long registration keeps asking: the first wait for an answer, doubled after each try, and
// the whole time after which the start fails.
struct RelayTiming {
  std::chrono::milliseconds firstWait{250};
  std::chrono::milliseconds giveUp{5000};
};

// The registration that a station sends, and the answer to a ping from the node at `pinger`.
void EncodeRegistration(std::uint8_t out[kHeaderSize]);
void EncodePingAnswer(const Address& pinger, const Address& own, std::uint8_t out[kHeaderSize]);
// True for a relay's ping: a well-formed packet to socket 2 of the broadcast node.
bool IsRelayPing(std::span<const std::uint8_t> packet);

class RelayStation final : public Station {
 public:
  // Gives up after the settings' relay time-out.
  explicit RelayStation(const Settings& settings);
  RelayStation(const Settings& settings, RelayTiming timing);
  ~RelayStation() override;

  // Every node is reached through the relay: one station and one host.
  Reach ReachOf(const Address&) const override { return {}; }

 protected:
  // Fails with kErrInvalid when Server names no endpoint, and with kErrNetworkUnreachable (or
  // the error of the last failed send) when the server has not answered in time.
  int StartTransport(Address& own) override;
  void StopTransport() override;
  int Transmit(std::span<const std::uint8_t> packet, const Address& destination) override;

 private:
  int Register(int fd, Address& own);
  void ReadLoop(int fd, int wakeFd);
  void ReadAll(int fd);
  void CloseFds();

  const Settings m_settings;
  const RelayTiming m_timing;
  // Set by StartTransport before the reader starts; read only while it runs.
  sockaddr_in m_server{};
  Address m_ownNode{};
  // The descriptors change only in StartTransport and StopTransport, while no reader runs, and
  // under m_fdLock held exclusively; a send holds it shared, so a send racing a stop fails
  // cleanly and never reaches a closed or reused descriptor. The reader gets them as it starts.
  kernel::SharedMutex m_fdLock;
  kernel::UniqueFd m_fd GUARDED_BY(m_fdLock);
  kernel::UniqueFd m_wakeFd GUARDED_BY(m_fdLock);
  std::thread m_reader;  // started and joined by the thread that starts and cleans up
};

}  // namespace ipx
