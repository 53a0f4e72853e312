// Sequences of datagrams through the whole inbound path: onto the wire of an in-process IPX
// network, through the station's checks and queue, into the engine, with InQ growing from one
// datagram to the next and from one input to the next.
//
// Input: datagrams, each a 2-byte big-endian length and that many bytes (IPX header first).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "engine/inbound.h"
#include "platform/ipx/local_network.h"

namespace {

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

struct Harness {
  Harness()
      : station(AddStation()),
        stack(std::make_shared<Unwaited>(station)),
        engine([this] { return stack; }, [](const char*) {}) {
    if (StartEngine(engine) != 0) std::abort();
    run.stack = stack;
    run.advertiseSocket = stack->advertise;
    run.running = true;

    // A datagram with no SAP data from a socket that nothing else uses: once it has been read,
    // everything injected before it has been handled.
    ipx::Header h;
    h.length = ipx::kHeaderSize;
    std::memcpy(h.destination.node, kNode, 6);
    ipx::SetSocketNumber(h.destination, kSapSocket);
    h.source.node[0] = 9;
    ipx::SetSocketNumber(h.source, kMarkerSocket);
    ipx::EncodeHeader(h, marker);
  }

  std::shared_ptr<ipx::Station> AddStation() {
    const std::uint8_t net[4] = {0, 0, 0, 1};
    network.SetRecording(false);
    return network.AddStation(net, kNode);
  }
  bool IsMarker() const { return std::memcmp(run.buffer, marker, sizeof marker) == 0; }

  static constexpr std::uint8_t kNode[6] = {2, 0, 0, 0, 0, 1};
  ipx::LocalNetwork network;
  std::shared_ptr<ipx::Station> station;
  std::shared_ptr<Unwaited> stack;
  SAPEngine engine;
  SAPEngine::Receiver run;
  std::uint8_t marker[ipx::kHeaderSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  h.engine.BeginResolution("pending");
  while (size >= 2) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>((data[0] << 8) | data[1]), size - 2);
    h.network.Inject(*h.station, std::span<const std::uint8_t>(data + 2, n));
    data += 2 + n;
    size -= 2 + n;
  }
  h.network.Inject(*h.station, h.marker);
  do {
    if (!ReceivePacket(h.engine, h.run)) std::abort();
  } while (!h.IsMarker());
  h.engine.WithInQ([](SAPServerList& inq) {
    if (inq.Count() > 20000) FreeList(inq);
  });
  return 0;
}
