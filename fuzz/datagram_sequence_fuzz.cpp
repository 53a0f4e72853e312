// Sequences of datagrams through the whole inbound path: onto the wire of an in-process IPX
// network, through the station's checks and queue, into the engine, with InQ growing from one
// datagram to the next and from one input to the next.
//
// Input: datagrams, each a 2-byte big-endian length and that many bytes (IPX header first).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/engine.h"
#include "engine/inbound.h"
#include "platform/ipx/local_network.h"

namespace {

constexpr std::uint16_t kMarkerSocket = 0x7FEE;

struct Harness {
  Harness() : engine([this] { return station; }, [](const char*) {}) {
    const std::uint8_t net[4] = {0, 0, 0, 1};
    const std::uint8_t node[6] = {2, 0, 0, 0, 0, 1};
    network.SetRecording(false);
    station = network.AddStation(net, node);
    ipx::StartupInfo info;
    station->Startup(0x0101, info);
    const auto open = [&](std::uint16_t number) {
      const ipx::Socket s = station->Open();
      ipx::Address a{};
      ipx::SetSocketNumber(a, number);
      station->Bind(s, a);
      station->SetOption(s, ipx::Option::ReceiveHeader, true);
      station->SetOption(s, ipx::Option::Broadcast, true);
      return s;
    };
    engine.m_stack = station;
    engine.m_nMaxDatagram = info.maxDatagram;
    engine.m_queryRspSocket = open(0);
    engine.m_advertiseSocket = open(kSapSocket);
    station->GetLocalAddress(engine.m_advertiseSocket, engine.m_ownAddress);
    run.stack = station;
    run.advertiseSocket = engine.m_advertiseSocket;
    run.running = true;
    std::strcpy(engine.m_szPendingName, "pending");

    // A datagram with no SAP data from a socket that nothing else uses: once it has been read,
    // everything injected before it has been handled.
    ipx::Header h;
    h.length = ipx::kHeaderSize;
    std::memcpy(h.destination.node, node, 6);
    ipx::SetSocketNumber(h.destination, kSapSocket);
    h.source.node[0] = 9;
    ipx::SetSocketNumber(h.source, kMarkerSocket);
    ipx::EncodeHeader(h, marker);
  }

  bool IsMarker() const { return std::memcmp(run.buffer, marker, sizeof marker) == 0; }

  ipx::LocalNetwork network;
  std::shared_ptr<ipx::Station> station;
  SAPEngine engine;
  SAPEngine::Receiver run;
  std::uint8_t marker[ipx::kHeaderSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  {
    std::lock_guard lock(h.engine.m_answerLock);
    h.engine.m_bQueryPending = true;
  }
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
  if (h.engine.InQ.Count() > 20000) {
    std::lock_guard lock(h.engine.m_inqLock);
    FreeList(h.engine.InQ);
  }
  return 0;
}
