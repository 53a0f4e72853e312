#pragma once
// An IPX station that records every datagram it sent, as the caller meant it, in front of the
// station that carries it: what a capture of the wire is compared with. Any thread; m_mutex
// guards the record.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipx/ipx.h"

namespace interop {

class RecordingStack final : public ipx::Stack {
 public:
  struct Sent {
    ipx::Address source;  // the sending socket's network, node and socket
    ipx::Address destination;
    std::vector<std::uint8_t> data;  // without the IPX header
  };

  explicit RecordingStack(std::shared_ptr<ipx::Stack> inner) : m_inner(std::move(inner)) {}

  std::vector<Sent> SentSoFar() const;

  int Startup(std::uint16_t requestedVersion, ipx::StartupInfo& info) override;
  std::string StartupProblem() const override { return m_inner->StartupProblem(); }
  void Cleanup() override;
  ipx::Socket Open() override;
  int Bind(ipx::Socket s, const ipx::Address& address) override;
  int GetLocalAddress(ipx::Socket s, ipx::Address& address) override;
  int SetOption(ipx::Socket s, ipx::Option option, bool on) override;
  int WaitReadable(ipx::SocketSet& set) override;
  int Receive(ipx::Socket s, std::span<std::uint8_t> buffer) override;
  // Records only the sends that the station carried.
  int SendTo(ipx::Socket s, std::span<const std::uint8_t> data, const ipx::Address& destination) override;
  int Close(ipx::Socket s) override;
  ipx::Reach ReachOf(const ipx::Address& node) const override { return m_inner->ReachOf(node); }
  std::string Description() const override { return m_inner->Description(); }

 private:
  const std::shared_ptr<ipx::Stack> m_inner;
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
};

}  // namespace interop
