// The segment is not private: what an attacker on it sends must not turn the agent against the
// network or against itself, while what real peers send works as before.

#include <algorithm>
#include <string>

#include "testing/engine_fixture.h"

namespace {

using namespace enginetest;

class HostileTest : public EngineTest {
 protected:
  // Every datagram sent before this was handled once the answer to it is logged.
  void Settle() {
    const std::size_t before = m_log.Count("[SAP] Nearest QueryRsp to: 00000001:020000000002:0452");
    PeerQuery(kSapNearestQuery);
    ASSERT_TRUE(m_log.WaitFor("[SAP] Nearest QueryRsp to: 00000001:020000000002:0452", before + 1)) << m_log.Text();
  }
  // Puts a raw IPX packet on the engine's wire, with whatever source it claims.
  void Inject(const IPXAddress& source, const IPXAddress& destination, const std::vector<std::uint8_t>& sap) {
    std::vector<std::uint8_t> packet(ipx::kHeaderSize + sap.size());
    ipx::Header h;
    h.length = static_cast<std::uint16_t>(packet.size());
    h.source = source;
    h.destination = destination;
    ipx::EncodeHeader(h, packet.data());
    std::copy(sap.begin(), sap.end(), packet.begin() + ipx::kHeaderSize);
    m_net.Inject(*m_station, packet);
  }
  static std::vector<std::uint8_t> Response(const SAPServerEntry& e) {
    std::vector<std::uint8_t> sap(kSapResponseSize);
    PutBE16(sap.data(), kSapGeneralResponse);
    std::memcpy(sap.data() + 2, &e, sizeof e);
    return sap;
  }
  std::size_t SentTo(std::uint8_t machine) const {
    const auto sent = Sent();
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const auto& p) { return p.destination.node[5] == machine; }));
  }
  bool Knows(const char* name) {
    return m_engine.WithInQ([&](SAPServerList& inq) { return FindNodeByName(inq, name) != nullptr; });
  }
};

// One 450-byte query repeating the type in all seven slots was answered seven times.
TEST_F(HostileTest, AQueryDatagramIsAnsweredOnceWhateverItRepeats) {
  StartOrFail();
  Know({MakeEntry("a", 3), MakeEntry("b", 3), MakeEntry("c", 3), MakeEntry("d", 3), MakeEntry("e", 3),
        MakeEntry("f", 3), MakeEntry("g", 3), MakeEntry("h", 3)});
  for (const std::uint16_t op : {kSapGeneralQuery, kSapNearestQuery}) {
    m_log.Clear();
    std::vector<std::uint8_t> query(kSapAnswerSize);
    PutBE16(query.data(), op);
    for (std::size_t k = 0; k < kSapAnswerEntries; ++k) PutBE16(query.data() + 2 + 64 * k, kSapServiceType);
    PeerSend(query.data(), query.size(), NodeAddress(kOwn));
    Sync();
    EXPECT_EQ(m_log.Count("[SAP] General Query Rsp to: "), op == kSapGeneralQuery ? 2u : 0u) << op;
    EXPECT_EQ(m_log.Count("[SAP] Nearest QueryRsp to: "), op == kSapNearestQuery ? 1u : 0u) << op;
  }
}

// Entries that name the broadcast or the zero node became broadcast destinations of the
// propagation, and a query claiming such a source was answered by broadcast.
TEST_F(HostileTest, NothingLearntMakesTheBroadcastOrZeroNodeADestination) {
  StartOrFail();
  SAPServerEntry everyone = MakeEntry("everyone", 0), nobody = MakeEntry("nobody", 0);
  std::memset(everyone.address.node, 0xFF, 6);
  std::memset(nobody.address.node, 0, 6);
  PeerAdvertise(everyone);
  PeerAdvertise(nobody);
  PeerAdvertise(MakeEntry("real", 3));
  PeerAdvertise(MakeEntry("newcomer", 4));
  IPXAddress forged = BroadcastAddress();
  forged.network[3] = 1;
  std::vector<std::uint8_t> query = {0, 1, 0x05, 0x75};
  Inject(forged, NodeAddress(kOwn), query);
  IPXAddress zero{};
  PutBE16(zero.socket, kSapSocket);
  Inject(zero, NodeAddress(kOwn), query);
  Settle();
  EXPECT_TRUE(Knows("everyone"));  // learnt, only never a destination
  for (const auto& p : Sent()) EXPECT_TRUE(NamesOneStation(p.destination)) << p.data.size();
  EXPECT_GE(SentTo(3), 1u);  // the real server still hears of the newcomer
}

// Each change went to every InQ node, so a machine with five servers got it five times.
TEST_F(HostileTest, AChangeReachesEachMachineOnce) {
  StartOrFail();
  Know({MakeEntry("m3a", 3), MakeEntry("m3b", 3), MakeEntry("m3c", 3), MakeEntry("m3d", 3), MakeEntry("m3e", 3),
        MakeEntry("m4a", 4), MakeEntry("m4b", 4)});
  m_net.ClearPackets();
  PeerAdvertise(MakeEntry("new", 5));
  Settle();
  EXPECT_EQ(SentTo(3), 1u);
  EXPECT_EQ(SentTo(4), 1u);
  EXPECT_EQ(SentTo(5), 0u);  // the new server's own machine

  // The index follows removals: a machine whose last server goes is no longer told.
  m_engine.WithInQ([&](SAPServerList& inq) {
    for (const char* n : {"m4a", "m4b"}) DeleteServer(m_engine, inq, MakeEntry(n, 4, kHopsDown));
  });
  m_net.ClearPackets();
  PeerAdvertise(MakeEntry("another", 6));
  Settle();
  EXPECT_EQ(SentTo(3), 1u);
  EXPECT_EQ(SentTo(4), 0u);
}

// InQ grew by every new name any datagram advertised, without a ceiling.
TEST_F(HostileTest, InQTakesNoMoreThanItsBoundFromTheNetwork) {
  std::ofstream(Profile()) << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nMAXSERVERS=3\n";
  StartOrFail();
  EXPECT_EQ(m_engine.MaxServers(), 3u);
  for (int i = 0; i < 6; ++i) PeerAdvertise(MakeEntry(("adv" + std::to_string(i)).c_str(), 3));
  SAPPacket answer{};
  PutBE16(answer.operation, kSapNearestResponse);
  answer.entry = MakeEntry("answered", 4);
  PeerSend(&answer, sizeof answer, NodeAddress(kOwn));
  Settle();
  EXPECT_EQ(m_engine.WithInQ([](SAPServerList& inq) { return inq.Count(); }), 3u);
  EXPECT_TRUE(Knows("adv0") && Knows("adv2"));
  EXPECT_FALSE(Knows("adv3") || Knows("answered"));
  EXPECT_EQ(m_log.Count("[SAP] InQ holds its limit of 3 servers: new servers are refused"), 1u) << m_log.Text();

  // A withdrawal makes room again; what is known was never lost.
  PeerAdvertise(MakeEntry("adv1", 3, kHopsDown));
  PeerAdvertise(MakeEntry("late", 3));
  Settle();
  EXPECT_TRUE(Knows("late") && Knows("adv0") && Knows("adv2"));
}

TEST_F(HostileTest, TheBoundDefaultsToAHundredThousand) {
  StartOrFail();
  EXPECT_EQ(m_engine.MaxServers(), 100000u);
}

// A broadcast with hops 16 from anywhere deleted any name, the agent's own clients' included.
TEST_F(HostileTest, OnlyAWithdrawalNamingTheStoredAddressWithdraws) {
  StartOrFail();
  Know({MakeEntry("Bystander", 4)});
  PeerAdvertise(MakeEntry("Victim", 3));
  SAPServerEntry forged = MakeEntry("Victim", kPeer, kHopsDown);
  PeerAdvertise(forged);
  SAPServerEntry otherSocket = MakeEntry("Victim", 3, kHopsDown);
  PutBE16(otherSocket.address.socket, 0x9999);
  PeerAdvertise(otherSocket);
  Settle();
  EXPECT_TRUE(Knows("Victim"));
  EXPECT_EQ(m_log.Count("[SAP] InQ, Victim @ 00000001:020000000003 deleted"), 0u);

  PeerAdvertise(MakeEntry("Victim", 3, kHopsDown));
  Settle();
  EXPECT_FALSE(Knows("Victim"));
  EXPECT_EQ(m_log.Count("[SAP] InQ, Victim @ 00000001:020000000003 deleted,16 hops"), 1u);
}

}  // namespace
