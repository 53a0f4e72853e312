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
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unistd.h>

#include "engine/client_ops.h"
#include "engine/engine.h"
#include "engine/inbound.h"
#include "platform/ipx/local_network.h"

namespace {

constexpr std::uint16_t kMarkerSocket = 0x7FEE;
constexpr std::uint8_t kOwnNode[6] = {2, 0, 0, 0, 0, 1};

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

IPXAddress Machine(std::uint8_t last) {
  IPXAddress a{};
  a.network[3] = 1;
  a.node[0] = 2;
  a.node[5] = last;
  PutBE16(a.socket, kSapSocket);
  return a;
}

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
    char folder[] = "/tmp/orsap-takeover-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    m_folder = folder;
    profile = m_folder + "/ORSAP.INI";
    std::ofstream(profile) << "[CLIENT]\nQUERYTIMEOUT=0\n";
    engine.SetProfile(profile);
    IPXAddress service = Machine(1);
    PutBE16(service.socket, 0x8060);
    own = Entry("Own", service, 1);
    SAPRequestBlock block{};
    block.server = own;
    if (Register(engine, &block, kRegisterAdvertise) < 0) std::abort();
    run.stack = stack;
    run.advertiseSocket = stack->advertise;
    run.running = true;

    // A datagram with no SAP data from a socket that nothing else uses: once it has been read,
    // everything injected before it has been handled.
    ipx::Header h;
    h.length = ipx::kHeaderSize;
    std::memcpy(h.destination.node, kOwnNode, 6);
    ipx::SetSocketNumber(h.destination, kSapSocket);
    h.source.node[0] = 9;
    ipx::SetSocketNumber(h.source, kMarkerSocket);
    ipx::EncodeHeader(h, marker);
  }

  ~Harness() { std::filesystem::remove_all(m_folder); }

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
    h.source = Machine(from);
    h.destination = broadcast ? BroadcastAddress() : Machine(1);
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

  ipx::LocalNetwork network;
  std::shared_ptr<ipx::Station> station;
  std::shared_ptr<Unwaited> stack;
  SAPEngine engine;
  SAPEngine::Receiver run;
  std::string m_folder;
  std::string profile;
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
    IPXAddress address = Machine(static_cast<std::uint8_t>(1 + ((data[2] >> 2) & 7)));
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
