// The segment is not private: what an attacker on it sends must not turn the agent against the
// network or against itself, while what real peers send works as before.

#include <algorithm>
#include <fstream>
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
    m_net.ClearPackets();
    std::vector<std::uint8_t> query(kSapAnswerSize);
    PutBE16(query.data(), op);
    for (std::size_t k = 0; k < kSapAnswerEntries; ++k) PutBE16(query.data() + 2 + 64 * k, kSapServiceType);
    PeerSend(query.data(), query.size(), NodeAddress(kOwn));
    Sync();
    const auto sent = Sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& p) { return p.data.size() == kSapAnswerSize; }),
              op == kSapGeneralQuery ? 2 : 1)
        << op;
    EXPECT_EQ(m_log.Count("[SAP] General Query Rsp to: "), op == kSapGeneralQuery ? 1u : 0u) << op;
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
  Know({MakeEntry("real", 3)});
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

// Stations invented on ports of one host have each sent once; a change went to every one.
TEST_F(HostileTest, AChangeGoesToABoundedNumberOfStations) {
  StartOrFail();
  m_engine.WithInQ([&](SAPServerList& inq) {
    for (int i = 0; i < 300; ++i) {
      SAPServerEntry e = MakeEntry(("station-" + std::to_string(i)).c_str(), static_cast<std::uint8_t>(3 + i % 200));
      e.address.node[4] = static_cast<std::uint8_t>(1 + i / 200);
      m_engine.NoteSender(e.address);
      AddServer(m_engine, inq, e);
    }
  });
  m_net.ClearPackets();
  PeerAdvertise(MakeEntry("change", kPeer));
  Settle();
  std::size_t told = 0;
  for (const auto& p : Sent()) told += p.data.size() == kSapResponseSize && std::string(reinterpret_cast<const char*>(p.data.data() + 4)) == "change";
  EXPECT_EQ(told, 256u);
}

// InQ grew by every new name any datagram advertised, without a ceiling; once full, it never
// took a server again, and one station could fill all of it.
TEST_F(HostileTest, InQIsBoundedSharedAndAlwaysHasRoomForAServerOfItsOwnStation) {
  std::ofstream(Profile()) << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nMAXSERVERS=8\n";
  StartOrFail();
  EXPECT_EQ(m_engine.MaxServers(), 8u);
  const auto advertiseFrom = [&](std::uint8_t station, const SAPServerEntry& e) {
    Inject(NodeAddress(station), BroadcastAddress(), Response(e));
  };
  // Stations 3, 4 and 5 teach two servers of other machines each, their share of a quarter.
  for (const std::uint8_t station : {std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{5}}) {
    for (int i = 0; i < 3; ++i) {
      const std::string name = "s" + std::to_string(station) + "-" + std::to_string(i);
      advertiseFrom(station, MakeEntry(name.c_str(), static_cast<std::uint8_t>(100 + station)));
    }
  }
  Settle();
  EXPECT_TRUE(Knows("s3-0") && Knows("s3-1") && Knows("s5-1"));
  EXPECT_FALSE(Knows("s3-2") || Knows("s4-2") || Knows("s5-2"));
  EXPECT_EQ(m_log.Count("[SAP] InQ: a station holds its share of 2 servers: its new servers are refused"), 1u)
      << m_log.Text();
  // Stations 6 and 8 fill the table with a server and a query response.
  advertiseFrom(6, MakeEntry("s6-0", 106));
  SAPPacket answer{};
  PutBE16(answer.operation, kSapNearestResponse);
  answer.entry = MakeEntry("s8-answered", 108);
  Inject(NodeAddress(8), NodeAddress(kOwn), std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&answer),
                                                                     reinterpret_cast<std::uint8_t*>(&answer) + sizeof answer));
  // Full: station 7's server of another machine is refused, its own server is taken, and one
  // server of a station that taught the most gives way.
  advertiseFrom(7, MakeEntry("s7-other", 107));
  advertiseFrom(7, MakeEntry("s7-own", 7));
  Settle();
  EXPECT_EQ(m_engine.WithInQ([](SAPServerList& inq) { return inq.Count(); }), 8u);
  EXPECT_FALSE(Knows("s7-other"));
  EXPECT_TRUE(Knows("s7-own") && Knows("s6-0") && Knows("s8-answered"));
  int taughtByTopTeachers = 0;
  for (const char* n : {"s3-0", "s3-1", "s4-0", "s4-1", "s5-0", "s5-1"}) taughtByTopTeachers += Knows(n);
  EXPECT_EQ(taughtByTopTeachers, 5);
  EXPECT_EQ(m_log.Count("[SAP] InQ holds its limit of 8 servers: new servers are refused"), 1u) << m_log.Text();
  EXPECT_EQ(m_log.Count("[SAP] InQ is full: servers of the station that taught the most make room"), 1u);

  // A withdrawal makes room again; what is known was never lost.
  advertiseFrom(6, MakeEntry("s6-0", 106, kHopsDown));
  advertiseFrom(7, MakeEntry("s7-late", 107));
  Settle();
  EXPECT_TRUE(Knows("s7-late") && Knows("s8-answered"));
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

// Any station withdrew any name, a client's service included, and took it over with an
// advertisement of its own; a name advertised first stayed the advertiser's after a client of
// this agent registered it.
TEST_F(HostileTest, AClientsServiceAndALearntServerCannotBeTakenOver) {
  const auto addressOf = [&](const char* name) {
    return m_engine.WithInQ([&](SAPServerList& inq) {
      const SAPListNode* node = FindNodeByName(inq, name);
      return node ? node->packet.entry.address : IPXAddress{};
    });
  };
  const auto fromStation = [&](std::uint8_t station, const SAPServerEntry& e) {
    Inject(NodeAddress(station), BroadcastAddress(), Response(e));
  };
  SAPRequestBlock home{};
  home.server = MakeEntry("Home", kOwn);
  ASSERT_GE(Register(m_engine, &home, kRegisterAdvertise), 0);
  PeerAdvertise(MakeEntry("Squat", kPeer));
  Settle();
  ASSERT_TRUE(Knows("Squat"));
  SAPRequestBlock squat{};
  squat.server = MakeEntry("Squat", kOwn);
  EXPECT_GE(Register(m_engine, &squat, kRegisterAdvertise), 0);
  EXPECT_EQ(addressOf("Squat"), squat.server.address);

  // A withdrawal naming the stored address, then an advertisement of another: from the peer,
  // from a stranger, and from a station claiming the service's own node.
  for (std::uint8_t attacker : {kPeer, std::uint8_t{5}, kOwn}) {
    for (const char* name : {"Home", "Squat"}) {
      fromStation(attacker, MakeEntry(name, kOwn, kHopsDown));
      fromStation(attacker, MakeEntry(name, attacker));
    }
  }
  fromStation(3, MakeEntry("Learnt", 4));
  Settle();
  EXPECT_EQ(addressOf("Home"), home.server.address);
  EXPECT_EQ(addressOf("Squat"), squat.server.address);
  m_net.ClearPackets();
  PeerQuery(kSapGeneralQuery);
  Settle();
  bool named = false;
  for (const auto& p : Sent()) {
    for (std::size_t slot = 0; p.data.size() == kSapAnswerSize && slot < kSapAnswerEntries; ++slot) {
      SAPServerEntry e;
      std::memcpy(&e, p.data.data() + 2 + 64 * slot, sizeof e);
      if (EntryName(e) == "Home") named = std::memcmp(&e, &home.server, sizeof e) == 0;
    }
  }
  EXPECT_TRUE(named) << "the answer names the client's service as it was registered";

  // A learnt server is withdrawn by the station that taught it or by its own station only.
  for (std::uint8_t stranger : {kPeer, std::uint8_t{5}}) fromStation(stranger, MakeEntry("Learnt", 4, kHopsDown));
  Settle();
  EXPECT_TRUE(Knows("Learnt"));
  fromStation(4, MakeEntry("Learnt", 4, kHopsDown));
  Settle();
  EXPECT_FALSE(Knows("Learnt"));
  fromStation(3, MakeEntry("Learnt", 4));
  Settle();
  EXPECT_TRUE(Knows("Learnt"));
  fromStation(3, MakeEntry("Learnt", 4, kHopsDown));
  Settle();
  EXPECT_FALSE(Knows("Learnt"));

  // The server's own station repeating what another taught takes the server over.
  fromStation(3, MakeEntry("Learnt", 4));
  fromStation(4, MakeEntry("Learnt", 4));
  fromStation(3, MakeEntry("Learnt", 4, kHopsDown));
  Settle();
  EXPECT_TRUE(Knows("Learnt"));
}

// A relay forwards any IPX source it is given, so every node behind it is one station and one
// host: queries claiming many nodes drew out an answer each, through a relay as elsewhere.
class AsThroughARelay final : public ForwardingStack {
 public:
  using ForwardingStack::ForwardingStack;
  ipx::Reach ReachOf(const ipx::Address&) const override { return {}; }
};

TEST(AnswerBoundTest, WhatOneSourceDrawsOutIsBoundedBehindARelayToo) {
  constexpr int kClaimed = 300;
  for (const bool bRelay : {false, true}) {
    ipx::LocalNetwork net;
    const IPXAddress own = NodeAddress(1);
    std::shared_ptr<ipx::Station> station = net.AddStation(own.network, own.node);
    std::shared_ptr<ipx::Stack> stack = station;
    if (bRelay) stack = std::make_shared<AsThroughARelay>(station);
    kernel::testing::TempFolder dir{"orsap-engine"};
    std::ofstream(dir.Path() / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nANSWERRATE=50\n";
    LogLines log;
    SAPEngine engine([stack] { return stack; }, [&log](const char* line) { log.Add(line); });
    engine.SetProfile((dir.Path() / "ORSAP.INI").string());
    ASSERT_EQ(StartEngine(engine), 0);
    engine.WithInQ([&](SAPServerList& inq) { AddServer(engine, inq, MakeEntry("Known", 3)); });
    const std::vector<std::uint8_t> query = {0, 1, 0x05, 0x75};
    for (int i = 0; i < kClaimed; ++i) {
      std::vector<std::uint8_t> packet(ipx::kHeaderSize + query.size());
      ipx::Header h;
      h.length = static_cast<std::uint16_t>(packet.size());
      h.source = NodeAddress(static_cast<std::uint8_t>(10 + i % 200));
      h.source.node[4] = static_cast<std::uint8_t>(i / 200);
      h.destination = own;
      ipx::EncodeHeader(h, packet.data());
      std::copy(query.begin(), query.end(), packet.begin() + ipx::kHeaderSize);
      net.Inject(*station, packet);
    }
    SAPPacket marker{};
    PutBE16(marker.operation, kSapGeneralResponse);
    marker.entry = MakeEntry("marker", 4);
    std::vector<std::uint8_t> packet(ipx::kHeaderSize + sizeof marker);
    ipx::Header h;
    h.length = static_cast<std::uint16_t>(packet.size());
    h.source = NodeAddress(4);
    h.destination = BroadcastAddress();
    ipx::EncodeHeader(h, packet.data());
    std::memcpy(packet.data() + ipx::kHeaderSize, &marker, sizeof marker);
    net.Inject(*station, packet);
    ASSERT_TRUE(log.WaitFor("marker"));
    std::size_t answers = 0;
    for (const auto& p : net.Packets()) answers += p.data.size() == kSapAnswerSize;
    // Behind a relay the station's burst is all there is: twice the rate, and what refills
    // while the queries are handled.
    if (bRelay) {
      EXPECT_GE(answers, 1u);
      EXPECT_LT(answers, 150u);
    } else {
      EXPECT_EQ(answers, static_cast<std::size_t>(kClaimed));
      // One line each for the first answers of a window, not one per datagram for all.
      EXPECT_EQ(log.Count("[SAP] General Query Rsp to: "), 20u);
    }
    StopEngine(engine);
  }
}

}  // namespace
