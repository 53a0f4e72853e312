// What the fuzzers that drive the engine's inbound path share: a station whose readability wait
// never returns, so that the fuzzer reads for the engine, and a marker datagram that tells when
// everything injected before it has been handled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "platform/ipx/local_network.h"

namespace fuzz {

constexpr std::uint16_t kMarkerSocket = 0x7FEE;

// The station, except that a wait for readability lasts until a close: the engine's own receiver
// thread never reads, and the fuzzer reads for it, one datagram at a time.
class Unwaited final : public ipx::Stack {
 public:
  explicit Unwaited(std::shared_ptr<ipx::Station> inner) : m_inner(std::move(inner)) {}
  ipx::Socket advertise = ipx::kInvalidSocket;

  int Startup(std::uint16_t v, ipx::StartupInfo& info) override { return m_inner->Startup(v, info); }
  void Cleanup() override { m_inner->Cleanup(); }
  ipx::Socket Open() override { return m_inner->Open(); }
  int Bind(ipx::Socket s, const ipx::Address& a) override {
    if (ipx::SocketNumber(a) == kSapSocket) advertise = s;
    return m_inner->Bind(s, a);
  }
  int GetLocalAddress(ipx::Socket s, ipx::Address& a) override { return m_inner->GetLocalAddress(s, a); }
  int SetOption(ipx::Socket s, ipx::Option o, bool on) override { return m_inner->SetOption(s, o, on); }
  int WaitReadable(ipx::SocketSet&) override {
    std::unique_lock lock(m_mutex);
    m_closed.wait(lock, [this] { return m_bClosed; });
    return ipx::kSocketError;
  }
  int Receive(ipx::Socket s, std::span<std::uint8_t> b) override { return m_inner->Receive(s, b); }
  int SendTo(ipx::Socket s, std::span<const std::uint8_t> d, const ipx::Address& to) override {
    return m_inner->SendTo(s, d, to);
  }
  int Close(ipx::Socket s) override {
    {
      std::lock_guard lock(m_mutex);
      m_bClosed = true;
      m_closed.notify_all();
    }
    return m_inner->Close(s);
  }

 private:
  const std::shared_ptr<ipx::Station> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_closed;
  bool m_bClosed = false;
};

// A datagram with no SAP data to the node's SAP socket from a socket that nothing else uses: once
// it has been read, everything injected before it has been handled.
inline void EncodeMarker(const std::uint8_t (&node)[6], std::uint8_t (&marker)[ipx::kHeaderSize]) {
  ipx::Header h;
  h.length = ipx::kHeaderSize;
  std::memcpy(h.destination.node, node, 6);
  ipx::SetSocketNumber(h.destination, kSapSocket);
  h.source.node[0] = 9;
  ipx::SetSocketNumber(h.source, kMarkerSocket);
  ipx::EncodeHeader(h, marker);
}

}  // namespace fuzz
