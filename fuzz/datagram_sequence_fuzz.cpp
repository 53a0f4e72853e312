// Sequences of datagrams through the whole inbound path: onto the wire of an in-process IPX
// network, through the station's checks and queue, into the engine, with InQ growing from one
// datagram to the next and from one input to the next.
//
// Input: datagrams, each a 2-byte big-endian length and that many bytes (IPX header first).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "engine/engine.h"
#include "engine/inbound.h"
#include "fuzz/unwaited_station.h"
#include "platform/ipx/local_network.h"

namespace {

using fuzz::Unwaited;

struct Harness {
  Harness()
      : station(AddStation()),
        stack(std::make_shared<Unwaited>(station)),
        engine([this] { return stack; }, [](const char*) {}) {
    if (StartEngine(engine) != 0) std::abort();
    run.stack = stack;
    run.advertiseSocket = stack->advertise;
    run.running = true;

    fuzz::EncodeMarker(kNode, marker);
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
