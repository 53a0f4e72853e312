// Sequences of advertisements, withdrawals and query responses of a few names, the agent's own
// client's name among them, from several stations claiming any address: after each step the
// client's service is still known exactly as it was registered, and a learnt name is gone only
// when its teacher or its own station withdrew it.
//
// Input: steps of three bytes: the sending station (low three bits), what it sends (low three
// bits), and the entry's name and address (bits 0-1 the name, bits 2-4 the address).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "engine/client_ops.h"
#include "engine/engine.h"
#include "engine/inbound.h"
#include "fuzz/unwaited_station.h"
#include "platform/ipx/local_network.h"
#include "testing/engine_profile.h"
#include "testing/test_folders.h"

namespace {

constexpr std::uint8_t kOwnNode[6] = {2, 0, 0, 0, 0, 1};

using enginetest::NodeAddress;
using fuzz::Unwaited;

SAPServerEntry Entry(const char* name, const IPXAddress& address, std::uint16_t hops) {
  SAPServerEntry e{};
  PutBE16(e.serviceType, kSapServiceType);
  std::strncpy(e.name, name, kSapNameSize - 1);
  e.address = address;
  PutBE16(e.hops, hops);
  return e;
}

struct Harness {
  Harness()
      : station(AddStation()),
        stack(std::make_shared<Unwaited>(station)),
        engine([this] { return stack; }, [](const char*) {}) {
    if (m_folder.Path().empty()) std::abort();
    enginetest::WriteTimeout(m_folder.Path() / "ORSAP.INI", 0);
    engine.SetProfile((m_folder.Path() / "ORSAP.INI").string());
    IPXAddress service = NodeAddress(1);
    PutBE16(service.socket, 0x8060);
    own = Entry("Own", service, 1);
    SAPRequestBlock block{};
    block.server = own;
    if (Register(engine, &block, kRegisterAdvertise) < 0) std::abort();
    run.stack = stack;
    run.advertiseSocket = stack->advertise;
    run.running = true;

    fuzz::EncodeMarker(kOwnNode, marker);
  }

  std::shared_ptr<ipx::Station> AddStation() {
    const std::uint8_t net[4] = {0, 0, 0, 1};
    network.SetRecording(false);
    return network.AddStation(net, kOwnNode);
  }
  bool IsMarker() const { return std::memcmp(run.buffer, marker, sizeof marker) == 0; }

  // Sends one response from the station and handles it.
  void Step(std::uint8_t from, bool broadcast, std::uint16_t operation, const SAPServerEntry& e) {
    std::uint8_t packet[ipx::kHeaderSize + sizeof(SAPPacket)];
    ipx::Header h;
    h.length = sizeof packet;
    h.source = NodeAddress(from);
    h.destination = broadcast ? BroadcastAddress() : NodeAddress(1);
    ipx::EncodeHeader(h, packet);
    PutBE16(packet + ipx::kHeaderSize, operation);
    std::memcpy(packet + ipx::kHeaderSize + 2, &e, sizeof e);
    network.Inject(*station, packet);
    network.Inject(*station, marker);
    do {
      if (!ReceivePacket(engine, run)) std::abort();
    } while (!IsMarker());
  }

  // The address InQ holds for the name, and whether it holds it.
  bool Known(const char* name, SAPServerEntry& entry) {
    return engine.WithInQ([&](SAPServerList& inq) {
      const SAPListNode* node = FindNodeByName(inq, name);
      if (node) entry = node->packet.entry;
      return node != nullptr;
    });
  }

  kernel::testing::TempFolder m_folder{"orsap-takeover"};
  ipx::LocalNetwork network;
  std::shared_ptr<ipx::Station> station;
  std::shared_ptr<Unwaited> stack;
  SAPEngine engine;
  SAPEngine::Receiver run;
  SAPServerEntry own{};
  std::uint8_t marker[ipx::kHeaderSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  static const char* const kNames[] = {"Own", "Learnt", "Other", "Own"};
  // A name learnt in this input, the station that taught it and the address it names.
  bool bLearnt = false;
  std::uint8_t teacher = 0;
  SAPServerEntry learnt{};
  SAPServerEntry known{};
  if (h.Known("Learnt", known)) {
    // Left over from an earlier input, whose teacher this one does not know.
    h.engine.WithInQ([&](SAPServerList& inq) { DeleteServer(h.engine, inq, known); });
  }
  for (; size >= 3; data += 3, size -= 3) {
    const auto from = static_cast<std::uint8_t>(2 + (data[0] & 7));
    const char* const name = kNames[data[2] & 3];
    // The address the entry names: the sender's own node, another station's, or the client's.
    IPXAddress address = NodeAddress(static_cast<std::uint8_t>(1 + ((data[2] >> 2) & 7)));
    if (((data[2] >> 2) & 7) == 0) address = h.own.address;
    const bool bHadLearnt = h.Known("Learnt", known);
    switch (data[1] & 7) {
      case 0:
      case 1:
        h.Step(from, true, kSapGeneralResponse, Entry(name, address, 1));
        break;
      case 2:
        h.Step(from, true, kSapGeneralResponse, Entry(name, address, kHopsDown));
        break;
      case 3: {
        // A withdrawal naming what InQ holds for the name, which any general query reveals.
        SAPServerEntry e{};
        if (!h.Known(name, e)) e = Entry(name, address, 1);
        PutBE16(e.hops, kHopsDown);
        h.Step(from, true, kSapGeneralResponse, e);
        break;
      }
      case 4:
        h.Step(from, false, kSapNearestResponse, Entry(name, address, 1));
        break;
      default:
        h.Step(from, false, kSapGeneralResponse, Entry(name, address, 1));
        break;
    }
    SAPServerEntry now{};
    if (!h.Known("Own", now) || std::memcmp(&now, &h.own, sizeof now) != 0) std::abort();
    const bool bHasLearnt = h.Known("Learnt", now);
    if (!bHadLearnt && bHasLearnt) {
      bLearnt = true;
      teacher = from;
      learnt = now;
    } else if (bHadLearnt && !bHasLearnt) {
      // Gone: only the station that taught it or the server's own may have withdrawn it.
      if (!bLearnt || (from != teacher && from != learnt.address.node[5])) std::abort();
      bLearnt = false;
    } else if (bHasLearnt && std::memcmp(&now, &learnt, sizeof now) != 0 && bLearnt) {
      std::abort();  // a learnt server is never changed in place
    }
  }
  return 0;
}
