#pragma once
// What the engine does with each datagram that reaches the SAP socket. Receiver thread only.

#include <cstdint>

#include "engine/engine.h"

// Reads and handles one datagram. False after a receive error (logged; the advertise socket is
// then closed and the receiver ends); true otherwise.
inline bool ReceivePacket(SAPEngine& engine, SAPEngine::Receiver& run) { return engine.ReceivePacket(run); }
// Takes a query response as the answer to a pending resolution and as a server to know.
// `from` is the station that sent it.
// `bServersHost`: it came from the host of the server it names.
inline void LearnQueryResponse(SAPEngine& engine, const SAPServerEntry& entry, std::uint16_t from = StationTable::kNone,
                               bool bServersHost = false) REQUIRES(engine.InQLock()) {
  engine.LearnQueryResponse(entry, from, bServersHost);
}
