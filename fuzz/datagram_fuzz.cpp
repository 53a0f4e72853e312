// Any datagram that reaches the SAP socket, handed to the inbound handling as it arrived.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "engine/inbound.h"

namespace {

// A socket layer that delivers one given datagram and swallows every send. Its readability
// wait lasts until a socket closes, so the engine's own receiver never competes for datagrams.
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
  int WaitReadable(ipx::SocketSet&) override {
    std::unique_lock lock(m_mutex);
    m_closed.wait(lock, [this] { return m_bClosed; });
    return ipx::kSocketError;
  }
  int Receive(ipx::Socket, std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), next.size());
    if (n) std::memcpy(buffer.data(), next.data(), n);
    return static_cast<int>(n);
  }
  int SendTo(ipx::Socket, std::span<const std::uint8_t> data, const ipx::Address&) override {
    return static_cast<int>(data.size());
  }
  int Close(ipx::Socket) override {
    std::lock_guard lock(m_mutex);
    m_bClosed = true;
    m_closed.notify_all();
    return 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_closed;
  bool m_bClosed = false;
};

struct Harness {
  Harness() : stack(std::make_shared<OneDatagram>()), engine([this] { return stack; }, [](const char*) {}) {
    StartEngine(engine);
    run.stack = stack;
    run.advertiseSocket = 1;
    run.running = true;
  }
  std::shared_ptr<OneDatagram> stack;
  SAPEngine engine;
  SAPEngine::Receiver run;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  h.stack->next = std::span<const std::uint8_t>(data, size);
  h.engine.BeginResolution("pending");
  ReceivePacket(h.engine, h.run);
  h.engine.WithInQ([](SAPServerList& inq) {
    if (inq.Count() > 2000) FreeList(inq);
  });
  return 0;
}
