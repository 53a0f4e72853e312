#pragma once
// Test fixture: one engine on an in-process IPX network with a peer station beside it, its log
// captured, and its query time-out in a profile file of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/client_ops.h"
#include "engine/engine.h"
#include "platform/ipx/local_network.h"
#include "testing/log_lines.h"
#include "testing/test_folders.h"

namespace enginetest {

inline SAPServerEntry MakeEntry(const char* name, std::uint8_t machine, std::uint16_t hops = 1,
                                std::uint16_t type = kSapServiceType) {
  SAPServerEntry e{};
  PutBE16(e.serviceType, type);
  std::strncpy(e.name, name, kSapNameSize - 1);
  e.address.network[3] = 1;
  e.address.node[0] = 2;
  e.address.node[5] = machine;
  PutBE16(e.address.socket, 0x8060);
  PutBE16(e.hops, hops);
  return e;
}

inline IPXAddress NodeAddress(std::uint8_t machine, std::uint16_t socket = kSapSocket) {
  IPXAddress a{};
  a.network[3] = 1;
  a.node[0] = 2;
  a.node[5] = machine;
  PutBE16(a.socket, socket);
  return a;
}

// Writes a profile file with the query time-out.
inline void WriteTimeout(const std::filesystem::path& file, int seconds) {
  std::ofstream(file) << "[CLIENT]\nQUERYTIMEOUT=" << seconds << "\n";
}

// A stack that passes every call on to another; tests override what they watch or hold.
class ForwardingStack : public ipx::Stack {
 public:
  explicit ForwardingStack(std::shared_ptr<ipx::Stack> inner) : m_inner(std::move(inner)) {}
  int Startup(std::uint16_t v, ipx::StartupInfo& info) override { return m_inner->Startup(v, info); }
  std::string StartupProblem() const override { return m_inner->StartupProblem(); }
  void Cleanup() override { m_inner->Cleanup(); }
  ipx::Socket Open() override { return m_inner->Open(); }
  int Bind(ipx::Socket s, const ipx::Address& a) override { return m_inner->Bind(s, a); }
  int GetLocalAddress(ipx::Socket s, ipx::Address& a) override { return m_inner->GetLocalAddress(s, a); }
  int SetOption(ipx::Socket s, ipx::Option o, bool on) override { return m_inner->SetOption(s, o, on); }
  int WaitReadable(ipx::SocketSet& set) override { return m_inner->WaitReadable(set); }
  int Receive(ipx::Socket s, std::span<std::uint8_t> b) override { return m_inner->Receive(s, b); }
  int SendTo(ipx::Socket s, std::span<const std::uint8_t> d, const ipx::Address& a) override {
    return m_inner->SendTo(s, d, a);
  }
  int Close(ipx::Socket s) override { return m_inner->Close(s); }
  ipx::Reach ReachOf(const ipx::Address& node) const override { return m_inner->ReachOf(node); }

 private:
  std::shared_ptr<ipx::Stack> m_inner;
};

class EngineTest : public ::testing::Test {
 protected:
  static constexpr std::uint8_t kOwn = 1;   // the engine's machine
  static constexpr std::uint8_t kPeer = 2;  // the peer station's machine

  EngineTest()
      : m_station(AddStation(kOwn)),
        m_engine([this] { return m_station; }, [this](const char* line) { m_log.Add(line); }) {
    m_engine.SetProfile(Profile().string());
    WriteTimeout(Profile(), 0);
    m_peer = AddStation(kPeer);
    ipx::StartupInfo info;
    m_peer->Startup(0x0101, info);
    m_peerSocket = m_peer->Open();
    IPXAddress bind{};
    PutBE16(bind.socket, kSapSocket);
    m_peer->Bind(m_peerSocket, bind);
    m_peer->SetOption(m_peerSocket, ipx::Option::Broadcast, true);
    m_peer->SetOption(m_peerSocket, ipx::Option::ReceiveHeader, true);
  }
  std::filesystem::path Profile() const { return m_dir.Path() / "ORSAP.INI"; }

  // Adds servers to InQ as the receiver would on their broadcasts, each from its own station.
  void Know(std::initializer_list<SAPServerEntry> entries) {
    m_engine.WithInQ([&](SAPServerList& inq) {
      for (const SAPServerEntry& e : entries) {
        m_engine.NoteSender(e.address);
        AddServer(m_engine, inq, e);
      }
    });
  }

  std::shared_ptr<ipx::Station> AddStation(std::uint8_t machine) {
    const IPXAddress a = NodeAddress(machine);
    return m_net.AddStation(a.network, a.node);
  }

  // Sends SAP data from the peer as a complete IPX packet.
  void PeerSend(const void* data, std::size_t length, const IPXAddress& to) {
    m_peer->SendTo(m_peerSocket, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length), to);
  }
  void PeerQuery(std::uint16_t operation, std::uint16_t type = kSapServiceType) {
    std::uint8_t q[4];
    PutBE16(q, operation);
    PutBE16(q + 2, type);
    PeerSend(q, sizeof q, NodeAddress(kOwn));
  }
  void PeerAdvertise(const SAPServerEntry& e, bool broadcast = true, std::uint16_t operation = kSapGeneralResponse) {
    SAPPacket p{};
    PutBE16(p.operation, operation);
    p.entry = e;
    PeerSend(&p, sizeof p, broadcast ? BroadcastAddress() : NodeAddress(kOwn));
  }
  // A marker that the receiver logs: once it is seen, every datagram sent before it was handled.
  void Sync() {
    static int counter = 0;
    const std::string name = "sync-" + std::to_string(++counter);
    PeerAdvertise(MakeEntry(name.c_str(), 200));
    ASSERT_TRUE(m_log.WaitFor(name));
  }

  // Packets the engine's machine sent, in order.
  std::vector<ipx::LocalNetwork::Packet> Sent() const {
    std::vector<ipx::LocalNetwork::Packet> out;
    for (auto& p : m_net.Packets()) {
      if (p.source.node[5] == kOwn) out.push_back(p);
    }
    return out;
  }

  void StartOrFail() { ASSERT_EQ(StartEngine(m_engine), 0); }

  kernel::testing::TempFolder m_dir{"orsap-engine"};
  ipx::LocalNetwork m_net;
  LogLines m_log;
  std::shared_ptr<ipx::Station> m_station;
  std::shared_ptr<ipx::Station> m_peer;
  ipx::Socket m_peerSocket = ipx::kInvalidSocket;
  SAPEngine m_engine;
};

}  // namespace enginetest
