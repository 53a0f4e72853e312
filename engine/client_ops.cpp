#include "engine/client_ops.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/engine.h"
#include "platform/kernel/profile.h"

namespace {

constexpr std::int32_t kMaxRegistrations = 10;

// A snapshot of the block's entry: the client may rewrite the block at any time.
SAPServerEntry ReadEntry(const SAPRequestBlock* block) {
  SAPServerEntry entry;
  std::memcpy(&entry, &block->server, sizeof entry);
  return entry;
}

std::string_view BlockName(const SAPRequestBlock* block, char (&copy)[kSapNameSize]) {
  std::memcpy(copy, block->server.name, kSapNameSize);
  return NameField(copy);
}

bool IsZero(const IPXAddress& a) {
  const IPXAddress zero{};
  return std::memcmp(&a, &zero, sizeof a) == 0;
}

int AdvertiseRegistration(SAPEngine& engine, const SAPServerEntry& entry) {
  {
    std::lock_guard lock(engine.m_inqLock);
    AddServer(engine.InQ, entry);
  }
  SendQuery(engine, QueryKind::General, nullptr);
  // The registration reports its own OutQ node's id, so that each client's later requests
  // reach its own service.
  if (AddServer(engine.OutQ, entry) != 0) return -1;
  const int id = engine.OutQ.tail->id;
  Advertise(engine, id);
  return id;
}

int BroadcastOutQNode(SAPEngine& engine, int id, std::uint16_t hops) {
  if (id < 0) return 0;
  std::lock_guard lock(engine.m_engineLock);
  SAPListNode* node = FindNodeById(engine.OutQ, id);
  if (!node) return 0;
  PutBE16(node->packet.operation, kSapGeneralResponse);
  PutBE16(node->packet.entry.hops, hops);
  SendPacket(engine, engine.m_advertiseSocket, BroadcastAddress(), &node->packet, sizeof node->packet);
  if (hops == kHopsAdvertise) {
    const std::string_view name = EntryName(node->packet.entry);
    engine.Log("[SAP] Advertise:%.*s", static_cast<int>(name.size()), name.data());
  }
  return 1;
}

}  // namespace

int Register(SAPEngine& engine, SAPRequestBlock* block, int kind) {
  if (engine.m_nRegistrations >= kMaxRegistrations) return -3;
  char name[kSapNameSize];
  const std::string_view shown = BlockName(block, name);
  engine.Log("[SAP] Register %s:%.*s", kind == kRegisterAdvertise ? "Advertise" : "QueryAddr",
             static_cast<int>(shown.size()), shown.data());
  if (!engine.IsRunning()) {
    const int rc = StartEngine(engine);
    if (rc < 0) return rc;
  }
  int r = -1;
  if (kind == kRegisterAdvertise) {
    r = AdvertiseRegistration(engine, ReadEntry(block));
    if (r < 0) return -7;
  } else if (kind == kRegisterQueryAddr) {
    QueryAddr(engine, block);
    r = 0;
  }
  ++engine.m_nRegistrations;
  block->result = r;
  return r;
}

int Advertise(SAPEngine& engine, int id) { return BroadcastOutQNode(engine, id, kHopsAdvertise); }

int Withdraw(SAPEngine& engine, int id) { return BroadcastOutQNode(engine, id, kHopsDown); }

int Deregister(SAPEngine& engine, int id) {
  if (engine.m_nRegistrations > 0) --engine.m_nRegistrations;
  Withdraw(engine, id);
  if (engine.m_nRegistrations == 0 && engine.IsRunning()) StopEngine(engine);
  engine.Log("[SAP] Deregistered:%d", id);
  return id;
}

int QueryAddr(SAPEngine& engine, SAPRequestBlock* block) {
  char name[kSapNameSize];
  const std::string_view wanted = BlockName(block, name);
  {
    std::lock_guard lock(engine.m_answerLock);
    std::memcpy(engine.m_szPendingName, name, kSapNameSize);
    engine.m_bQueryPending = true;
  }
  const auto found = [&](const IPXAddress& address) {
    std::memcpy(&block->server.address, &address, sizeof address);
    engine.Log("[SAP] Address found for %.*s", static_cast<int>(wanted.size()), wanted.data());
    return 1;
  };
  IPXAddress known{};
  bool inInQ = false;
  {
    std::lock_guard lock(engine.m_inqLock);
    if (const SAPListNode* node = FindNodeByName(engine.InQ, wanted)) {
      known = node->packet.entry.address;
      inInQ = true;
    }
  }
  if (inInQ) {
    std::lock_guard lock(engine.m_answerLock);
    engine.m_bQueryPending = false;
  }
  if (inInQ) return found(known);

  const auto takeFound = [&] {
    std::lock_guard lock(engine.m_answerLock);
    return engine.m_foundAddress;
  };
  SendQuery(engine, QueryKind::Nearest, block);
  if (IsZero(takeFound())) SendQuery(engine, QueryKind::Directed, block);
  IPXAddress address;
  {
    // Whatever the outcome the resolution ends here, so a late answer never reaches the next one.
    std::lock_guard lock(engine.m_answerLock);
    address = engine.m_foundAddress;
    engine.m_bQueryPending = false;
    engine.m_foundAddress = IPXAddress{};
  }
  if (IsZero(address)) return 0;
  return found(address);
}

int SendQuery(SAPEngine& engine, QueryKind kind, SAPRequestBlock* block) {
  const int seconds = kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, engine.m_strProfile);
  {
    std::lock_guard lock(engine.m_answerLock);
    engine.m_nAnswerFlag = 0;
  }
  std::uint8_t query[kSapQuerySize];
  PutBE16(query + 2, kSapServiceType);
  IPXAddress to = BroadcastAddress();
  switch (kind) {
    case QueryKind::Nearest:
      engine.Log("[SAP] Sending nearest query!");
      PutBE16(query, kSapNearestQuery);
      break;
    case QueryKind::Directed:
      if (!block) return 1;
      engine.Log("[SAP] Sending specific query!");
      PutBE16(query, kSapGeneralQuery);
      std::memcpy(to.network, block->server.address.network, 4);
      std::memcpy(to.node, block->server.address.node, 6);
      break;
    case QueryKind::General:
      engine.Log("[SAP] Sending general query!");
      PutBE16(query, kSapGeneralQuery);
      break;
  }
  // Every query leaves from the advertise socket, the one the receiver reads, so that a
  // directed query's answer can arrive too.
  SendPacket(engine, engine.m_advertiseSocket, to, query, sizeof query);
  return WaitForAnswer(engine, seconds);
}

namespace {

// Written before the first request and read by the thread that makes them.
std::function<void()> g_answerWaitPump;

}  // namespace

void engine::SetAnswerWaitPump(std::function<void()> pump) { g_answerWaitPump = std::move(pump); }

int WaitForAnswer(SAPEngine& engine, int nSeconds) {
  // A negative time-out would wrap to weeks; it waits not at all instead.
  const auto bound = std::chrono::milliseconds(static_cast<std::int64_t>(nSeconds > 0 ? nSeconds : 0) * 1000);
  const auto answered = [&] { return engine.m_nAnswerFlag == 1; };
  std::unique_lock lock(engine.m_answerLock);
  if (!g_answerWaitPump) return engine.m_cvAnswer.wait_for(lock, bound, answered) ? 1 : 0;
  // Slices short enough for a window to keep up with its paints.
  constexpr auto kSlice = std::chrono::milliseconds(30);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (engine.m_cvAnswer.wait_until(lock, std::min(deadline, now + kSlice), answered)) return 1;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    lock.unlock();
    g_answerWaitPump();
    lock.lock();
  }
}

int Register(SAPRequestBlock* block, int kind) { return Register(TheEngine(), block, kind); }
int Advertise(int id) { return Advertise(TheEngine(), id); }
int Withdraw(int id) { return Withdraw(TheEngine(), id); }
int Deregister(int id) { return Deregister(TheEngine(), id); }
int QueryAddr(SAPRequestBlock* block) { return QueryAddr(TheEngine(), block); }
