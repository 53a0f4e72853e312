#pragma once
// The operations that local clients drive through the request channel. Window thread only:
// each runs to its end, waiting for SAP answers up to the query time-out of ORSAP.INI.
// The overloads without an engine act on the process-wide engine.

#include <functional>
#include <cstdint>

#include "engine/sap.h"

class SAPEngine;

inline constexpr int kRegisterAdvertise = 1;
inline constexpr int kRegisterQueryAddr = 3;

enum class QueryKind { Nearest, Directed, General };

// Registers a service (kind 1) or a resolver (kind 3). Results: the OutQ node id (0 or more)
// for kind 1, kResultOk for kind 3, kResultUnknownKind for any other kind (all written to
// block->result); kResultFull, a start failure of StartEngine, or kResultRefused (OutQ refused
// the entry), which leave the block untouched.
int Register(SAPEngine& engine, SAPRequestBlock* block, int kind);
// Broadcasts the OutQ node with that id with 1 hop. False for a negative or unknown id.
bool Advertise(SAPEngine& engine, int id);
// Broadcasts the OutQ node with that id with 16 hops. False for a negative or unknown id.
bool Withdraw(SAPEngine& engine, int id);
// Withdraws and counts one registration down; the last one stops the engine. Returns the id.
int Deregister(SAPEngine& engine, int id);
// Resolves the block's name into its network, node and socket. True when found.
bool QueryAddr(SAPEngine& engine, SAPRequestBlock* block);
// Sends one query and waits for the answer flag. True when answered, false on time-out.
bool SendQuery(SAPEngine& engine, QueryKind kind, SAPRequestBlock* block);
// True when the answer flag became 1 within the seconds; false on time-out.
bool WaitForAnswer(SAPEngine& engine, int nSeconds);

namespace engine {
// Runs on the waiting thread between short slices of every wait for a SAP answer, without the
// answer lock, so that the application can keep its window painting; the wait still wakes at
// once when the answer comes. When it returns false the wait ends at once, as at its time-out
// (the program is being stopped). Set before the first request, on the thread that makes them.
void SetAnswerWaitPump(std::function<bool()> pump);
}  // namespace engine

int Register(SAPRequestBlock* block, int kind);
bool Advertise(int id);
bool Withdraw(int id);
int Deregister(int id);
bool QueryAddr(SAPRequestBlock* block);
