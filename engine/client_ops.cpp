#include "engine/client_ops.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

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

bool ReportFound(SAPEngine& engine, SAPRequestBlock* block, std::string_view name, const IPXAddress& address) {
  std::memcpy(&block->server.address, &address, sizeof address);
  engine.Log("[SAP] Address found for %.*s", static_cast<int>(name.size()), name.data());
  return true;
}

}  // namespace

int Register(SAPEngine& engine, SAPRequestBlock* block, int kind) {
  if (engine.Registrations() >= kMaxRegistrations) return kResultFull;
  char name[kSapNameSize];
  const std::string_view shown = BlockName(block, name);
  engine.Log("[SAP] Register %s:%.*s", kind == kRegisterAdvertise ? "Advertise" : "QueryAddr",
             static_cast<int>(shown.size()), shown.data());
  if (!engine.IsRunning()) {
    const int rc = StartEngine(engine);
    if (rc < 0) return rc;
  }
  int r = kResultUnknownKind;
  if (kind == kRegisterAdvertise) {
    const SAPServerEntry entry = ReadEntry(block);
    engine.AddLocalServer(entry);
    SendQuery(engine, QueryKind::General, nullptr);
    const std::optional<std::int32_t> id = engine.AddAdvertised(entry);
    if (!id) return kResultRefused;
    // The registration reports its own OutQ node's id, so that each client's later requests
    // reach its own service.
    r = *id;
    Advertise(engine, r);
  } else if (kind == kRegisterQueryAddr) {
    QueryAddr(engine, block);
    r = kResultOk;
  }
  engine.CountRegistration();
  block->result = r;
  return r;
}

bool Advertise(SAPEngine& engine, int id) { return engine.BroadcastOutQNode(id, kHopsAdvertise); }

bool Withdraw(SAPEngine& engine, int id) { return engine.BroadcastOutQNode(id, kHopsDown); }

int Deregister(SAPEngine& engine, int id) {
  engine.CountDeregistration();
  Withdraw(engine, id);
  if (engine.Registrations() == 0 && engine.IsRunning()) StopEngine(engine);
  engine.Log("[SAP] Deregistered:%d", id);
  return id;
}

bool QueryAddr(SAPEngine& engine, SAPRequestBlock* block) {
  char name[kSapNameSize];
  const std::string_view wanted = BlockName(block, name);
  // Every resolution starts and ends with no found address, so an answer that lands for one
  // resolution never reaches another.
  engine.BeginResolution(wanted);
  if (const std::optional<IPXAddress> known = engine.KnownAddress(wanted)) {
    engine.EndResolution();
    return ReportFound(engine, block, wanted, *known);
  }
  SendQuery(engine, QueryKind::Nearest, block);
  if (IsZero(engine.Answer().found)) SendQuery(engine, QueryKind::Directed, block);
  const IPXAddress address = engine.EndResolution();
  if (IsZero(address)) return false;
  return ReportFound(engine, block, wanted, address);
}

bool SendQuery(SAPEngine& engine, QueryKind kind, SAPRequestBlock* block) {
  const int seconds = kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, engine.Profile());
  engine.ClearAnswerFlag();
  std::uint8_t query[kSapQuerySize];
  PutBE16(query + 2, kSapServiceType);
  IPXAddress to = BroadcastAddress();
  switch (kind) {
    case QueryKind::Nearest:
      engine.Log("[SAP] Sending nearest query!");
      PutBE16(query, kSapNearestQuery);
      break;
    case QueryKind::Directed:
      if (!block) return true;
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
  // directed query's answer can arrive too. That socket may broadcast, so a directed query to a
  // block that names no single station is not sent at all, as a socket without broadcast
  // would not send it; the wait is the same.
  if (kind != QueryKind::Directed || NamesOneStation(to))
    SendPacket(engine, engine.AdvertiseSocket(), to, query, sizeof query);
  return WaitForAnswer(engine, seconds);
}

namespace {

// Written before the first request and read by the thread that makes them.
std::function<bool()> g_answerWaitPump;

}  // namespace

void engine::SetAnswerWaitPump(std::function<bool()> pump) { g_answerWaitPump = std::move(pump); }

bool WaitForAnswer(SAPEngine& engine, int nSeconds) {
  // A negative time-out would wrap to weeks; it waits not at all instead.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<std::int64_t>(nSeconds > 0 ? nSeconds : 0) * 1000);
  // With a pump, the window is pumped as the wait begins (a window still to show shows then)
  // and after every slice, short enough for it to keep up with its paints.
  constexpr auto kSlice = std::chrono::milliseconds(30);
  if (g_answerWaitPump && nSeconds > 0 && !g_answerWaitPump()) return false;
  for (;;) {
    const auto sliceEnd = g_answerWaitPump ? std::min(deadline, std::chrono::steady_clock::now() + kSlice) : deadline;
    if (engine.WaitForAnswerUntil(sliceEnd)) return true;
    if (std::chrono::steady_clock::now() >= deadline || !g_answerWaitPump()) return false;
  }
}

int Register(SAPRequestBlock* block, int kind) { return Register(TheEngine(), block, kind); }
bool Advertise(int id) { return Advertise(TheEngine(), id); }
bool Withdraw(int id) { return Withdraw(TheEngine(), id); }
int Deregister(int id) { return Deregister(TheEngine(), id); }
bool QueryAddr(SAPRequestBlock* block) { return QueryAddr(TheEngine(), block); }
