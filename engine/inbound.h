#pragma once
// What the engine does with each datagram that reaches the SAP socket. Receiver thread only.

#include "engine/engine.h"

// Reads and handles one datagram. False after a receive error (logged; the advertise socket is
// then closed and the receiver ends); true otherwise.
bool ReceivePacket(SAPEngine& engine, SAPEngine::Receiver& run);
// Answers a general (1) or nearest (3) query from InQ. The caller holds m_inqLock.
void AnswerQuery(SAPEngine& engine, const IPXAddress& requester, std::uint16_t operation)
    REQUIRES(engine.m_inqLock);
// Takes a query response as the answer to a pending resolution and as a server to know.
// The caller holds m_inqLock.
void LearnQueryResponse(SAPEngine& engine, const SAPServerEntry& entry) REQUIRES(engine.m_inqLock);
