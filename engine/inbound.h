#pragma once
// What the engine does with each datagram that reaches the SAP socket. Receiver thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine.h"

// Reads and handles one datagram. False after a receive error (logged; the advertise socket is
// then closed and the receiver ends); true otherwise.
bool ReceivePacket(SAPEngine& engine, SAPEngine::Receiver& run);
using SAPAnswerDatagram = std::array<std::uint8_t, kSapAnswerSize>;

// The datagrams that answer a general (1) or nearest (3) query from InQ as it is now: none when
// InQ is empty or the requester names no single station. The caller holds m_inqLock.
std::vector<SAPAnswerDatagram> ComposeAnswer(SAPEngine& engine, const IPXAddress& requester,
                                             std::uint16_t operation) REQUIRES(engine.m_inqLock);
// Sends a composed answer from the socket on the run's stack; datagrams beyond an answer of
// ordinary size are paced. Called without m_inqLock, so that no request
// waits while a long answer leaves; ends early when the run stops.
void SendAnswer(SAPEngine& engine, SAPEngine::Receiver& run, ipx::Socket socket, const IPXAddress& requester,
                std::uint16_t operation, const std::vector<SAPAnswerDatagram>& datagrams);
// Sends the propagations that a datagram's changes queued, from the run's advertise socket.
// Called without m_inqLock; ends early when the run stops.
void SendPropagations(SAPEngine::Receiver& run, const std::vector<SAPEngine::Propagation>& propagations);
// Takes a query response as the answer to a pending resolution and as a server to know.
// The caller holds m_inqLock.
// `from` is the station that sent it.
// `bServersHost`: it came from the host of the server it names.
void LearnQueryResponse(SAPEngine& engine, const SAPServerEntry& entry, std::uint16_t from = StationTable::kNone,
                        bool bServersHost = false) REQUIRES(engine.m_inqLock);
// Gives an answer its line, at most a few per window; the others, and the answers that the
// answer limit cut, are counted in one summary line when the next window begins. Receiver thread.
void LogAnswer(SAPEngine& engine, const char* pszWhat, const IPXAddress& requester, std::size_t nSent,
               std::size_t nComposed);
