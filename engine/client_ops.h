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
// for kind 1, 0 for kind 3, -1 for any other kind (all written to block->result); -3 ten in
// force, -4/-5/-6/-9 start failures, -7 OutQ refused the entry (block untouched).
int Register(SAPEngine& engine, SAPRequestBlock* block, int kind);
// Broadcasts the OutQ node with that id with 1 hop. 1 sent; 0 for a negative or unknown id.
int Advertise(SAPEngine& engine, int id);
// Broadcasts the OutQ node with that id with 16 hops. 1 sent; 0 for a negative or unknown id.
int Withdraw(SAPEngine& engine, int id);
// Withdraws and counts one registration down; the last one stops the engine. Returns the id.
int Deregister(SAPEngine& engine, int id);
// Resolves the block's name into its network, node and socket. 1 found; 0 not found.
int QueryAddr(SAPEngine& engine, SAPRequestBlock* block);
// Sends one query and waits for the answer flag. 1 answered; 0 timed out.
int SendQuery(SAPEngine& engine, QueryKind kind, SAPRequestBlock* block);
// 1 when the answer flag became 1 within the seconds; 0 on time-out.
int WaitForAnswer(SAPEngine& engine, int nSeconds);

namespace engine {
// Runs on the waiting thread between short slices of every wait for a SAP answer, without the
// answer lock, so that the application can keep its window painting; the wait still wakes at
// once when the answer comes. Set before the first request, on the thread that makes them.
void SetAnswerWaitPump(std::function<void()> pump);
}  // namespace engine

int Register(SAPRequestBlock* block, int kind);
int Advertise(int id);
int Withdraw(int id);
int Deregister(int id);
int QueryAddr(SAPRequestBlock* block);
