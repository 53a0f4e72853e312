// Any datagram that reaches the SAP socket, handed to the inbound handling as it arrived.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "engine/inbound.h"

namespace {

// A socket layer that delivers one given datagram and swallows every send.
class OneDatagram final : public ipx::Stack {
 public:
  std::span<const std::uint8_t> next;

  int Startup(std::uint16_t, ipx::StartupInfo&) override { return 0; }
  void Cleanup() override {}
  ipx::Socket Open() override { return 1; }
  int Bind(ipx::Socket, const ipx::Address&) override { return 0; }
  int GetLocalAddress(ipx::Socket, ipx::Address& a) override {
    a = ipx::Address{};
    return 0;
  }
  int SetOption(ipx::Socket, ipx::Option, bool) override { return 0; }
  int WaitReadable(ipx::SocketSet& set) override { return static_cast<int>(set.Count()); }
  int Receive(ipx::Socket, std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), next.size());
    if (n) std::memcpy(buffer.data(), next.data(), n);
    return static_cast<int>(n);
  }
  int SendTo(ipx::Socket, std::span<const std::uint8_t> data, const ipx::Address&) override {
    return static_cast<int>(data.size());
  }
  int Close(ipx::Socket) override { return 0; }
};

struct Harness {
  Harness() : stack(std::make_shared<OneDatagram>()), engine([this] { return stack; }, [](const char*) {}) {
    engine.m_stack = stack;
    engine.m_nMaxDatagram = 546;
    engine.m_queryRspSocket = 1;
    engine.m_advertiseSocket = 2;
    run.stack = stack;
    run.advertiseSocket = 2;
    run.running = true;
    std::strcpy(engine.m_szPendingName, "pending");
  }
  std::shared_ptr<OneDatagram> stack;
  SAPEngine engine;
  SAPEngine::Receiver run;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  h.stack->next = std::span<const std::uint8_t>(data, size);
  {
    std::lock_guard lock(h.engine.m_answerLock);
    h.engine.m_bQueryPending = true;
  }
  ReceivePacket(h.engine, h.run);
  if (h.engine.InQ.Count() > 2000) {
    std::lock_guard lock(h.engine.m_inqLock);
    FreeList(h.engine.InQ);
  }
  return 0;
}
