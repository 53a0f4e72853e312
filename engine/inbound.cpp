#include "engine/inbound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ipx/address_text.h"

namespace {

// Datagrams of one answer sent back to back: 448 servers. Later ones leave one per interval,
// a rate that a receiver on the segment keeps up with while its socket holds the bursts.
constexpr std::size_t kAnswerBurst = kSapOrdinaryAnswer;
constexpr auto kPacedInterval = std::chrono::microseconds(100);
// Answers that get a line of their own per window; the rest are counted in one summary line.
constexpr unsigned kLoggedAnswers = 20;
constexpr auto kAnswerLogWindow = std::chrono::seconds(10);
// Storage of an answer up to this many datagrams is kept for the next; a longer answer's goes.
constexpr std::size_t kKeptAnswerDatagrams = 64;

void LogRequester(SAPEngine& engine, const char* pszLine, const IPXAddress& a) { engine.LogAddress(pszLine, a); }

// Sends a composed answer from the run's query-response socket; datagrams beyond an answer of
// ordinary size are paced. Called without InQ's lock, so that no request waits while a long
// answer leaves; ends early when the run stops.
void SendAnswer(SAPEngine::Receiver& run, const IPXAddress& requester,
                const std::vector<SAPAnswerDatagram>& datagrams) {
  std::chrono::steady_clock::time_point next{};
  for (std::size_t sent = 0; sent < datagrams.size() && run.running; ++sent) {
    // An answer of ordinary size goes out at once; beyond it the rest is paced, so that a
    // receiver on the segment learns the whole answer instead of losing what its socket
    // cannot hold.
    if (sent == kAnswerBurst) next = std::chrono::steady_clock::now();
    if (sent >= kAnswerBurst) {
      next += kPacedInterval;
      std::this_thread::sleep_until(next);
    }
    if (run.stack->SendTo(run.queryRspSocket, datagrams[sent], requester) == ipx::kSocketError) {
      ipx::LastError();  // fetched and dropped: a failed send is not reported
    }
  }
}

// Sends the propagations that a datagram's changes queued, from the run's advertise socket.
// Called without InQ's lock; ends early when the run stops.
void SendPropagations(SAPEngine::Receiver& run, const std::vector<SAPEngine::Propagation>& propagations) {
  for (const SAPEngine::Propagation& propagation : propagations) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&propagation.packet),
                                              sizeof propagation.packet);
    for (const IPXAddress& to : propagation.to) {
      if (!run.running) return;
      if (run.stack->SendTo(run.advertiseSocket, bytes, to) == ipx::kSocketError) {
        ipx::LastError();  // fetched and dropped: a failed send is not reported
      }
    }
  }
}

}  // namespace

bool SAPEngine::ReceivePacket(Receiver& run) {
  std::uint8_t* const buffer = run.buffer;
  const int received = run.stack->Receive(run.advertiseSocket, std::span<std::uint8_t>(buffer, kReceiveBufferSize));
  if (received == ipx::kSocketError) {
    Log("[SAP] recvfrom err %d:connID=%X", ipx::LastError(), static_cast<unsigned>(run.advertiseSocket));
    run.stack->Close(run.advertiseSocket);
    return false;
  }
  if (received < static_cast<int>(ipx::kHeaderSize)) return true;
  const std::uint16_t ipxLength = GetBE16(buffer + 2);
  if (ipxLength == ipx::kHeaderSize || received < 32) return true;
  const std::uint16_t operation = GetBE16(buffer + 30);
  const int limit = static_cast<std::int16_t>(ipxLength - ipx::kHeaderSize) - 2;
  // Only bytes that both arrived and lie within the IPX length are looked at.
  const std::size_t held = std::min<std::size_t>(ipxLength, static_cast<std::size_t>(received));
  const bool isQuery = operation == kSapGeneralQuery || operation == kSapNearestQuery;
  const std::size_t entrySize = isQuery ? 2 : sizeof(SAPServerEntry);
  IPXAddress sender;
  std::memcpy(&sender, buffer + 18, sizeof sender);
  const bool broadcast = ipx::IsBroadcastNode(buffer + 10);

  std::vector<SAPAnswerDatagram>& answer = run.answer;
  answer.clear();
  std::vector<Propagation> propagations;
  ipx::Reach senderReach;
  {
    kernel::MutexLock lock(m_inqLock);
    if (!run.running) return true;  // stopped while this datagram waited: the lists are not ours now
    senderReach = run.stack->ReachOf(sender);
    const std::uint16_t from = m_stations.Hear(senderReach.station);
    for (int k = 0; k < static_cast<int>(kSapAnswerEntries) && 64 * k < limit; ++k) {
      const std::size_t offset = 32 + 64 * static_cast<std::size_t>(k);
      if (offset + entrySize > held) break;
      if (GetBE16(buffer + offset) != kSapServiceType) continue;
      if (isQuery) {
        // A real query asks once; the slots a datagram repeats are not more questions.
        ComposeAnswer(sender, operation, answer);
        break;
      }
      SAPServerEntry entry;
      std::memcpy(&entry, buffer + offset, sizeof entry);
      const bool down = GetBE16(entry.hops) == kHopsDown;
      if (operation == kSapGeneralResponse && broadcast) {
        SAPListNode* known = FindNodeByName(InQ, EntryName(entry));
        const bool serversHost = run.stack->ReachOf(entry.address).host == senderReach.host;
        if (down) {
          // A real withdrawal repeats its advertisement with hops 16, so it names the address
          // that InQ holds for the name; and it comes from the station that taught the server or
          // from the server's own host, where the agent that registered it runs. A client's
          // service of this agent is withdrawn by the client.
          if (known && known->packet.entry.address == entry.address && known->station != StationTable::kLocal &&
              ((from != StationTable::kNone && from == known->station) || serversHost)) {
            DeleteServer(InQ, entry, from);
          }
        } else if (known) {
          if (serversHost && known->packet.entry.address == entry.address) Reteach(*known, from);
        } else if (!EntryName(entry).empty() && !known &&
                   AdmitFrom(from, GetBE16(entry.hops) == kHopsAdvertise && SameMachine(entry.address, sender))) {
          AddServer(InQ, entry, from);
        }
      } else if ((operation == kSapGeneralResponse || operation == kSapNearestResponse) && !down) {
        LearnQueryResponse(entry, from, run.stack->ReachOf(entry.address).host == senderReach.host);
      }
    }
    propagations.swap(m_deferredPropagations);
  }
  if (kSapAnswerSize > run.nMaxDatagram) answer.clear();
  if (sizeof(SAPPacket) > run.nMaxDatagram) propagations.clear();
  // The answer holds InQ as it was; the lock is not held while it leaves, nor while the
  // changes this datagram made are passed on.
  if (!answer.empty()) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t granted = m_answerLimit.Grant(senderReach.station, senderReach.host, answer.size(), now);
    LogAnswer(operation == kSapNearestQuery ? "[SAP] Nearest QueryRsp to: " : "[SAP] General Query Rsp to: ", sender,
              granted, answer.size(), now);
    answer.resize(granted);
    if (!answer.empty()) SendAnswer(run, sender, answer);
    if (answer.capacity() > kKeptAnswerDatagrams) std::vector<SAPAnswerDatagram>().swap(answer);
  }
  SendPropagations(run, propagations);
  return true;
}

void SAPEngine::LogAnswer(const char* pszWhat, const IPXAddress& requester, std::size_t nSent, std::size_t nComposed,
                          std::chrono::steady_clock::time_point now) {
  AnswerLog& log = m_answerLog;
  if (now - log.tWindow >= kAnswerLogWindow) {
    if (log.nUnlogged > 0 || log.nCut > 0) {
      Log("[SAP] %u more answers (%u datagrams) sent without a line, %u answers cut by the answer limit "
          "(%u datagrams not sent) in the last %lld s",
          log.nUnlogged, log.nUnloggedDatagrams, log.nCut, log.nCutDatagrams,
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - log.tWindow).count()));
    }
    log = AnswerLog{};
    log.tWindow = now;
  }
  if (nSent < nComposed) {
    ++log.nCut;
    log.nCutDatagrams += static_cast<unsigned>(nComposed - nSent);
  }
  if (nSent == 0) return;
  if (log.nLogged < kLoggedAnswers) {
    ++log.nLogged;
    LogRequester(*this, pszWhat, requester);
  } else {
    ++log.nUnlogged;
    log.nUnloggedDatagrams += static_cast<unsigned>(nSent);
  }
}

void SAPEngine::ComposeAnswer(const IPXAddress& requester, std::uint16_t operation,
                              std::vector<SAPAnswerDatagram>& answer) {
  answer.clear();
  const SAPListNode* node = InQ.head;
  // A requester of the broadcast or zero node is no station: answering it would broadcast.
  if (!node || !NamesOneStation(requester)) return;
  const auto fresh = [&](std::uint16_t op) {
    PutBE16(answer.emplace_back().data(), op);  // the slots not filled stay zero
  };
  const auto slot = [&](std::size_t i) { return answer.back().data() + 2 + i * sizeof(SAPServerEntry); };
  if (operation == kSapNearestQuery) {
    fresh(kSapNearestResponse);
    std::memcpy(slot(0), &node->packet.entry, sizeof(SAPServerEntry));
    return;
  }
  answer.reserve((InQ.Count() + kSapAnswerEntries - 1) / kSapAnswerEntries);
  std::size_t filled = kSapAnswerEntries;
  for (; node; node = node->next) {
    if (filled == kSapAnswerEntries) {
      fresh(kSapGeneralResponse);
      filled = 0;
    }
    std::memcpy(slot(filled++), &node->packet.entry, sizeof(SAPServerEntry));
  }
}

void SAPEngine::LearnQueryResponse(const SAPServerEntry& entry, std::uint16_t from, bool bServersHost) {
  const std::string_view name = EntryName(entry);
  if (name.empty()) return;
  {
    kernel::MutexLock lock(m_answerLock);
    if (m_bQueryPending && NamesEqual(name, NameField(m_szPendingName))) {
      m_foundAddress = entry.address;
      m_bQueryPending = false;
      m_nAnswerFlag = 1;
      m_cvAnswer.notify_all();
    }
  }
  if (SAPListNode* known = FindNodeByName(InQ, name)) {
    if (bServersHost && known->packet.entry.address == entry.address) Reteach(*known, from);
    return;
  }
  if (!AdmitFrom(from, false)) return;
  Log("[SAP] %.*s @ %s query rsp,%d hop(s)", static_cast<int>(name.size()), name.data(),
      ipx::FormatAddress(entry.address).c_str(), static_cast<std::int16_t>(GetBE16(entry.hops)));
  if (!InQ.LinkWithoutId(entry)) {
    Log("[SAP] Out of memory on SAPClientListNode allocation!");
    return;
  }
  InQ.tail->station = from;
  m_stations.Taught(from);
}
