#pragma once
// What the engine does with each datagram that reaches the SAP socket. Receiver thread only.

#include <cstdint>

#include "engine/engine.h"

// The inbound operations by the names that callers know; each calls the engine's own.
inline bool ReceivePacket(SAPEngine& engine, SAPEngine::Receiver& run) { return engine.ReceivePacket(run); }
// The caller holds InQ's lock.
inline void LearnQueryResponse(SAPEngine& engine, const SAPServerEntry& entry, std::uint16_t from = StationTable::kNone,
                               bool bServersHost = false) REQUIRES(engine.InQLock()) {
  engine.LearnQueryResponse(entry, from, bServersHost);
}
