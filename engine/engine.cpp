/*
 * Runs the life of the SAP engine: start opens two IPX sockets and a receiver thread, stop takes
 * them down in an order that wakes and ends that thread. Services live in two lists, InQ for what
 * has been learned and OutQ for what local clients advertise. A change to InQ is made under
 * m_inqLock and queues notices for other stations, which SendDeferredPropagations sends once the
 * lock is free. A resolution passes its name and answer between the threads through state under
 * m_answerLock. InQ nodes and the per-station counts in m_stations must change together, since
 * admission and eviction decide by those counts.
 */
#include "engine/engine.h"


#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "engine/inbound.h"
#include "engine/log_event.h"
#include "platform/ipx/address_text.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/thread_id.h"

namespace {

constexpr std::uint16_t kVersionWanted = 0x0101;
// How long Stop waits for the receiver before it leaves the thread to be joined later.
constexpr auto kStopBound = std::chrono::milliseconds(7000);
// Events of one kind that follow each other within this time are logged once, see LogBurst.
constexpr auto kRefusalQuiet = std::chrono::seconds(10);

// The added and deleted lines: list, name, network and node, then the change with the hops
// printed as a signed number.
void LogEntryChange(SAPEngine& engine, const SAPServerList& list, const SAPServerEntry& e,
                    const char* pszChange) {
  // pszChange is itself a format with one %d. The hops go through a signed 16-bit value, so 0xFFFF
  // prints as -1.
  char change[32];
  std::snprintf(change, sizeof change, pszChange, static_cast<std::int16_t>(GetBE16(e.hops)));
  const std::string_view name = EntryName(e);
  engine.Log("[SAP] %s, %.*s @ %s %s", list.Label(), static_cast<int>(name.size()), name.data(),
             ipx::FormatAddress(e.address).c_str(), change);
}

}  // namespace

// The thread shares ownership of its Receiver, which therefore outlives m_run when a stop gives up
// waiting. It also uses the engine itself, which is why the destructor joins every thread still
// left.
void SAPEngine::RunReceiver(std::shared_ptr<Receiver> run) {
  {
    // The thread publishes its id and then holds until StartReceiver resumes it, so the created
    // line is in the log before anything the receiver writes.
    kernel::MutexLock lock(run->m);
    run->nThreadId = kernel::CurrentThreadId();
    run->cv.notify_all();
    while (!run->bResumed) lock.Wait(run->cv);
  }
  for (;;) {
    if (!run->running) break;
    // The engine's set changes only as it starts and stops: it is copied again after a change,
    // not for every datagram.
    if (m_nReadSetVersion.load(std::memory_order_acquire) != run->nReadSetVersion) {
      // The set and its version are changed together under this lock, so the copy and the version
      // noted here belong to each other and a relaxed load is enough.
      kernel::MutexLock lock(m_engineLock);
      run->wanted = m_masterReadSet;
      run->nReadSetVersion = m_nReadSetVersion.load(std::memory_order_relaxed);
    }
    // The wait works on a copy, so wanted stays the full set whatever the wait does to its
    // argument.
    run->working = run->wanted;
    if (run->stack->WaitReadable(run->working) == ipx::kSocketError) {
      Log("[SAP] closing thread due to select rc=%d", ipx::LastError());
      break;
    }
    // A stop clears running before it closes the advertise socket, so a wait that wakes through
    // that close ends here instead of reading from a closed socket.
    if (!run->running) {
      Log("[SAP] closing thread due to socket close!");
      break;
    }
    if (!ReceivePacket(*run)) {
      Log("[SAP] closing thread due to socket error!");
      break;
    }
  }
  // Set as the last act of the thread: Stop waits for this flag, and JoinFinished joins a thread
  // only after seeing it.
  kernel::MutexLock lock(run->m);
  run->bEnded = true;
  run->cv.notify_all();
}

// Both lists log through a callback that holds this engine's address, so the engine must not be
// moved.
SAPEngine::SAPEngine(StackFactory factory, Logger logger)
    : m_factory(std::move(factory)),
      m_logger(std::move(logger)),
      InQ("InQ", [this](const char* pszLine) { LogLine(pszLine); }),
      OutQ("OutQ", [this](const char* pszLine) { LogLine(pszLine); }) {}

// A short form of Stop for an engine destroyed while running: logging is off, nothing is
// withdrawn, and the joins have no time bound because the threads use this object.
SAPEngine::~SAPEngine() {
  m_bLogging = false;
  if (m_run) {
    m_stack->Close(m_queryRspSocket);
    {
      kernel::MutexLock lock(m_inqLock);
      // Running goes false under m_inqLock, here and in Stop, so a thread that holds the lock does
      // not see it change halfway through its work.
      m_run->running = false;
    }
    m_stack->Close(m_advertiseSocket);
    m_lingering.push_back(std::move(m_run));
    // The receiver may still be finishing; it keeps the stack object alive through its own pointer
    // until the join below.
    m_stack->Cleanup();
  }
  for (auto& run : m_lingering) {
    if (run->thread.joinable()) run->thread.join();
  }
}

void SAPEngine::Log(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const engine::FormattedLine line = engine::FormatLineV(pszFormat, args);
  va_end(args);
  LogLine(line.text);
}

void SAPEngine::LogAddress(const char* pszText, const IPXAddress& address) {
  if (!m_bLogging) return;
  if (m_logger) {
    m_logger(engine::FormatAddressLine(pszText, address).c_str());
  } else {
    LogEventAddress(0, pszText, address);
  }
}

void SAPEngine::LogLine(const char* pszLine) {
  if (!m_bLogging) return;
  if (m_logger) {
    m_logger(pszLine);
  } else {
    LogEvent(0, pszLine);
  }
}

// Opens the window in which an answer may be taken: the wanted name is stored for comparison, and
// flag and address of an earlier resolution are cleared in the same hold of the lock.
void SAPEngine::BeginResolution(std::string_view name) {
  kernel::MutexLock lock(m_answerLock);
  std::memset(m_szPendingName, 0, sizeof m_szPendingName);
  // The field is zeroed first, so a short name is padded; a name that fills it has no terminating
  // zero.
  std::memcpy(m_szPendingName, name.data(), std::min(name.size(), sizeof m_szPendingName));
  m_bQueryPending = true;
  m_foundAddress = IPXAddress{};
  m_nAnswerFlag = 0;
}

// Takes the address and closes the window in one hold of the lock, so no answer can land between
// the two and be lost or left over.
IPXAddress SAPEngine::EndResolution() {
  kernel::MutexLock lock(m_answerLock);
  const IPXAddress found = m_foundAddress;
  m_bQueryPending = false;
  m_foundAddress = IPXAddress{};
  return found;
}

SAPEngine::AnswerState SAPEngine::Answer() {
  kernel::MutexLock lock(m_answerLock);
  return {m_bQueryPending, m_nAnswerFlag, m_foundAddress};
}

void SAPEngine::ClearAnswerFlag() {
  kernel::MutexLock lock(m_answerLock);
  m_nAnswerFlag = 0;
}

bool SAPEngine::WaitForAnswerUntil(std::chrono::steady_clock::time_point deadline) {
  // The loop looks at the flag again after each wake, so a spurious one does no harm. The result
  // comes from the flag and not from the wait, so an answer that arrives right at the deadline
  // still counts.
  kernel::MutexLock lock(m_answerLock);
  // A deadline already past is not waited for: the timed wait would still go to the kernel.
  while (m_nAnswerFlag != 1 && std::chrono::steady_clock::now() < deadline) {
    if (!lock.WaitUntil(m_cvAnswer, deadline)) break;
  }
  return m_nAnswerFlag == 1;
}

// Returns a copy, since the node may be removed as soon as the lock is released.
std::optional<IPXAddress> SAPEngine::KnownAddress(std::string_view name) {
  kernel::MutexLock lock(m_inqLock);
  if (const SAPListNode* node = FindNodeByName(InQ, name)) return node->packet.entry.address;
  return std::nullopt;
}

bool SAPEngine::IsRunning() const { return m_run && m_run->running; }

// Undoes a start that failed at any step. Sockets not reached yet are still kInvalidSocket and are
// skipped, which relies on Stop and this method resetting both.
void SAPEngine::ReleaseStart() {
  if (m_stack) {
    if (m_queryRspSocket != ipx::kInvalidSocket) m_stack->Close(m_queryRspSocket);
    if (m_advertiseSocket != ipx::kInvalidSocket) m_stack->Close(m_advertiseSocket);
    m_stack->Cleanup();
  }
  m_queryRspSocket = m_advertiseSocket = ipx::kInvalidSocket;
  m_run.reset();
  kernel::MutexLock lock(m_engineLock);
  m_masterReadSet.Clear();
  m_nReadSetVersion.fetch_add(1, std::memory_order_release);
}

// Collects threads that outlasted an earlier Stop. Those that have not ended stay in the list, so
// this call does not wait for a busy receiver.
void SAPEngine::JoinFinished() {
  std::erase_if(m_lingering, [](const std::shared_ptr<Receiver>& run) {
    {
      kernel::MutexLock lock(run->m);
      if (!run->bEnded) return false;
    }
    run->thread.join();
    return true;
  });
}

namespace {

// The result that clients see for the step of a start that failed, named by its call.
int StartFailure(const kernel::Error& error) {
  // These strings must match the operation names given where the errors are made, in
  // StartTransport, OpenAndBind and StartReceiver; a renamed one would fall through to
  // kResultNoThread, which is meant for CreateThread.
  const std::string_view operation = error.operation;
  if (operation == "WSAStartup") return kResultNoNetwork;
  if (operation == "socket") return kResultNoSocket;
  if (operation == "bind") return kResultNoBind;
  return kResultNoThread;
}

}  // namespace

// Each start gets a new stack from the factory, so a receiver that lingers from an earlier run
// keeps its own.
int SAPEngine::Start() {
  JoinFinished();
  m_stack = m_factory();
  if (const kernel::Result<void> started = StartTransport(); !started) {
    ReleaseStart();
    return StartFailure(started.error());
  }
  return kResultOk;
}

// The socket is written to s before the bind, so that ReleaseStart can close it when the bind
// fails.
kernel::Result<void> SAPEngine::OpenAndBind(ipx::Socket& s, std::uint16_t number, const char* pszName) {
  s = m_stack->Open();
  if (s == ipx::kInvalidSocket) {
    // The error number is taken before Log runs, as later calls may replace it.
    const kernel::Error error{ipx::LastError(), "socket"};
    Log("[SAP] open %s socket 0x%X failed,rc=%d", pszName, static_cast<unsigned>(s), error.number);
    return error;
  }
  IPXAddress any{};
  PutBE16(any.socket, number);
  if (m_stack->Bind(s, any) == ipx::kSocketError) {
    const kernel::Error error{ipx::LastError(), "bind"};
    Log("[SAP] bind %s socket 0x%X failed,rc=%d", pszName, static_cast<unsigned>(s), error.number);
    return error;
  }
  return {};
}

kernel::Result<void> SAPEngine::StartTransport() {
  ipx::Stack& stack = *m_stack;
  ipx::StartupInfo info;
  // The line below is logged for a failed startup as well, with its code, before the result is
  // tested.
  const int rc = stack.Startup(kVersionWanted, info);
  Log("[SAP] WSAStartup:rc=%d ver req=%0x.%0x high=%0x.%0x agree=%0x.%0x IP framesize=%d", rc, 1, 1, info.highMajor,
      info.highMinor, info.major, info.minor, info.maxDatagram);
  // Named before the result is looked at, so that a relay that did not answer is named too.
  if (const std::string transport = stack.Description(); !transport.empty()) Log("[SAP] %s", transport.c_str());
  if (rc != 0) {
    if (const std::string problem = stack.StartupProblem(); !problem.empty()) Log("[SAP] %s", problem.c_str());
    return kernel::Error{rc, "WSAStartup"};
  }
  m_nMaxDatagram = info.maxDatagram;
  const int maxServers =
      kernel::GetPrivateProfileInt("SERVER", "MAXSERVERS", static_cast<int>(kDefaultMaxServers), m_strProfile);
  // Zero or a negative setting falls back to the default, so the limit is at least 1 wherever it
  // is divided or compared, provided the default is.
  m_nMaxServers = maxServers > 0 ? static_cast<std::size_t>(maxServers) : kDefaultMaxServers;
  // One source draws out at most this many answer datagrams a second once its burst is spent:
  // an ordinary answer's worth per station, and beyond that two whole answers at the bound per host.
  const int answerRate = kernel::GetPrivateProfileInt("SERVER", "ANSWERRATE", 1024, m_strProfile);
  // Division rounded up: if 7 entries went into a datagram, 1000 servers would need (1000 + 6) / 7
  // = 143. Twice that, 286, is the long burst asked for, but at a rate of 1024 Configure raises a
  // host's burst to the station's, at least 2048.
  const std::size_t wholeAnswer = (m_nMaxServers + kSapAnswerEntries - 1) / kSapAnswerEntries;
  m_answerLimit.Configure(answerRate > 0 ? answerRate : 1024, kSapOrdinaryAnswer,
                          2.0 * static_cast<double>(wholeAnswer));
  m_answerLog = {};
  {
    kernel::MutexLock lock(m_inqLock);
    // A new run logs its first refusal, share or eviction line at once, however recent the last
    // one of the previous run was.
    m_bRefusing = m_bSharing = m_bEvicting = false;
    m_stations.Clear();
  }

  if (kernel::Result<void> opened = OpenAndBind(m_queryRspSocket, 0, "queryrsp"); !opened) return opened;
  stack.SetOption(m_queryRspSocket, ipx::Option::ReceiveHeader, true);
  if (kernel::Result<void> opened = OpenAndBind(m_advertiseSocket, kSapSocket, "advertise"); !opened) return opened;
  IPXAddress bound{};
  // Preset with the number just bound; the call below supplies the network and node.
  PutBE16(bound.socket, kSapSocket);
  stack.GetLocalAddress(m_advertiseSocket, bound);
  // The socket number stays zero: the address is there to recognise this machine, as
  // PropagateEntry does.
  m_ownAddress = IPXAddress{};
  std::memcpy(m_ownAddress.network, bound.network, 4);
  std::memcpy(m_ownAddress.node, bound.node, 6);
  stack.SetOption(m_advertiseSocket, ipx::Option::ReceiveHeader, true);
  // Advertisements, withdrawals and broadcast queries all leave from this socket.
  stack.SetOption(m_advertiseSocket, ipx::Option::Broadcast, true);
  Log("[SAP] advertise socket 0x%X opened:bound to %s", static_cast<unsigned>(m_advertiseSocket),
      ipx::FormatAddress(bound).c_str());

  // The receiver gets its own copies of the sockets and a share in the stack, so a lingering one
  // does not pick up those of the next run.
  auto run = std::make_shared<Receiver>();
  run->stack = m_stack;
  run->advertiseSocket = m_advertiseSocket;
  run->queryRspSocket = m_queryRspSocket;
  run->nMaxDatagram = m_nMaxDatagram;
  run->running = true;
  m_run = run;
  return StartReceiver();
}

kernel::Result<void> SAPEngine::StartReceiver() {
  const std::shared_ptr<Receiver> run = m_run;
  {
    kernel::MutexLock lock(m_engineLock);
    // The advertise socket alone is waited on; the query response socket is not in the set.
    if (m_masterReadSet.Count() < ipx::SocketSet::kCapacity) m_masterReadSet.Add(run->advertiseSocket);
    m_nReadSetVersion.fetch_add(1, std::memory_order_release);
  }
  try {
    // std::thread reports failure by an exception; it is turned into an error here so that Start
    // can release the sockets like after any other failed step.
    run->thread = std::thread(&SAPEngine::RunReceiver, this, run);
  } catch (const std::system_error& e) {
    Log("[SAP] create thread failed");
    return kernel::Error{e.code().value(), "CreateThread"};
  }
  long threadId = 0;
  {
    // A zero id means that the thread has not reported yet.
    kernel::MutexLock lock(run->m);
    while (run->nThreadId == 0) lock.Wait(run->cv);
    threadId = run->nThreadId;
  }
  Log("[SAP] created threadID=%lX", threadId);
  kernel::MutexLock lock(run->m);
  run->bResumed = true;
  run->cv.notify_all();
  return {};
}

// Closing the advertise socket wakes the receiver, and clearing running beforehand tells it why.
// The lists are freed after the wait, and the stack is let go last because the steps before it
// still use it.
void SAPEngine::Stop() {
  if (!m_stack) return;
  // With m_run moved out, IsRunning is false from here on, even while the receiver is still
  // ending.
  std::shared_ptr<Receiver> run = std::move(m_run);
  ipx::Stack& stack = *m_stack;
  stack.Close(m_queryRspSocket);
  {
    kernel::MutexLock lock(m_inqLock);
    if (run) run->running = false;
  }
  stack.Close(m_advertiseSocket);
  if (run) {
    bool ended = false;
    {
      const auto deadline = std::chrono::steady_clock::now() + kStopBound;
      kernel::MutexLock lock(run->m);
      // Ends when the receiver reports or the time is up; the flag is read once more below, so an
      // end right at the deadline is not missed.
      while (!run->bEnded && lock.WaitUntil(run->cv, deadline)) {
      }
      ended = run->bEnded;
    }
    if (ended) {
      run->thread.join();
    } else {
      // Joined by a later Start once it has ended, or by the destructor.
      m_lingering.push_back(std::move(run));
    }
  }
  {
    // The lock is needed even now, since a receiver that missed the deadline may still be at work.
    // The station counts go with the list they count, and notices not sent yet are dropped.
    kernel::MutexLock lock(m_inqLock);
    FreeList(InQ);
    m_stations.Clear();
    m_deferredPropagations.clear();
  }
  FreeList(OutQ);
  {
    kernel::MutexLock lock(m_engineLock);
    m_masterReadSet.Clear();
    m_nReadSetVersion.fetch_add(1, std::memory_order_release);
  }
  stack.Cleanup();
  m_queryRspSocket = m_advertiseSocket = ipx::kInvalidSocket;
  m_stack.reset();
}

kernel::Result<void> SAPEngine::SendPacket(ipx::Socket socket, const IPXAddress& destination, const void* data,
                                           std::size_t length) {
  if (!m_stack) return kernel::Error{ipx::kErrNotInitialised, "sendto"};
  // A packet over the transport's limit is refused whole, not cut.
  if (length > m_nMaxDatagram) return kernel::Error{ipx::kErrMessageSize, "sendto"};
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), length);
  // Every caller drops a failed send: it is not reported.
  if (m_stack->SendTo(socket, bytes, destination) == ipx::kSocketError) return kernel::Error{ipx::LastError(), "sendto"};
  return {};
}

// Names are unique within a list: an empty or known name is refused without a log line. For InQ
// the caller holds m_inqLock and must call SendDeferredPropagations after releasing it, or the
// change waits in the queue.
AddResult SAPEngine::AddServer(SAPServerList& list, const SAPServerEntry& entry, std::uint16_t station) {
  const std::string_view name = EntryName(entry);
  if (name.empty() || FindNodeByName(list, name)) return AddResult::Refused;
  LogEntryChange(*this, list, entry, "added,%d hop(s)");
  const bool appended = AppendNode(list, entry);
  if (&list == &InQ) {
    m_inqLock.AssertHeld();  // the caller's contract for InQ
    if (appended) {
      // AppendNode has just put the new node at the tail. Its teacher is noted in the node and
      // counted in m_stations, to be counted down when the node goes.
      InQ.tail->station = station;
      m_stations.Taught(station);
    }
    PropagateEntry(entry, station);
  }
  return appended ? AddResult::Added : AddResult::NoMemory;
}

// An empty name counts as done, an unknown one as failed. The entry passed in, not the stored one,
// is logged and sent on, so it must already carry the hops that mark it as down.
bool SAPEngine::DeleteServer(SAPServerList& list, const SAPServerEntry& entry, std::uint16_t quiet) {
  const std::string_view name = EntryName(entry);
  if (name.empty()) return true;
  const SAPListNode* node = FindNodeByName(list, name);
  if (!node) return false;
  // Read now because RemoveNode takes the node away, and the count of its teacher is still to be
  // lowered.
  const std::uint16_t station = node->station;
  LogEntryChange(*this, list, entry, "deleted,%d hops");
  if (!RemoveNode(list, entry)) return false;
  if (&list == &InQ) {
    m_inqLock.AssertHeld();  // the caller's contract for InQ
    m_stations.Untaught(station);
    PropagateEntry(entry, quiet);
  }
  return true;
}

// Chooses who hears of a change and queues the packet; nothing is sent here because the caller
// holds m_inqLock. The station given as quiet is left out.
void SAPEngine::PropagateEntry(const SAPServerEntry& entry, std::uint16_t quiet) {
  if (!m_stack) return;
  SAPPacket packet{};
  PutBE16(packet.operation, kSapGeneralResponse);
  packet.entry = entry;
  const IPXAddress own = m_ownAddress;
  Propagation propagation{packet, {}};
  // Each change has its own serial. MarkTold refuses a station already marked with it, so two
  // machines reached through one station cost one send.
  const std::uint32_t serial = ++m_nChangeSerial;
  // Once per station that has sent to this agent: machines that an entry merely names may all
  // lead to one destination, or to none that is a station at all.
  for (const IPXAddress& machine : InQ.Machines()) {
    // Skips the machine that the entry is about, this agent itself, and addresses that name no
    // single station.
    if (SameMachine(machine, entry.address) || SameMachine(machine, own) || !NamesOneStation(machine)) continue;
    const std::uint16_t station = m_stations.Find(m_stack->ReachOf(machine).station);
    if (station == StationTable::kNone || station == quiet || !m_stations.MarkTold(station, serial)) continue;
    propagation.to.push_back(machine);
    // Stations that an attacker invents on ports of its own host have all sent; the number of
    // sends a change may cost is bounded all the same. Every station hears broadcasts itself.
    if (propagation.to.size() == kMaxToldOfAChange) break;
  }
  if (!propagation.to.empty()) m_deferredPropagations.push_back(std::move(propagation));
}

void SAPEngine::AddLocalServer(const SAPServerEntry& entry) {
  {
    kernel::MutexLock lock(m_inqLock);
    // AddServer would refuse a name that InQ already has from another station, so that entry is
    // first withdrawn with 16 hops and the local one takes its place. A name that is already local
    // is left as it is.
    if (const SAPListNode* known = FindNodeByName(InQ, EntryName(entry));
        known && known->station != StationTable::kLocal) {
      // A copy, because deleting removes the node that known points to.
      SAPServerEntry withdrawn = known->packet.entry;
      PutBE16(withdrawn.hops, kHopsDown);
      DeleteServer(InQ, withdrawn);
    }
    AddServer(InQ, entry, StationTable::kLocal);
  }
  // Outside the block above, since this call takes m_inqLock itself.
  SendDeferredPropagations();
}

std::optional<std::int32_t> SAPEngine::AddAdvertised(const SAPServerEntry& entry) {
  if (AddServer(OutQ, entry) != AddResult::Added) return std::nullopt;
  // The node just added is the tail, so its id is the one to report.
  return OutQ.tail->id;
}

bool SAPEngine::BroadcastOutQNode(int id, std::uint16_t hops) {
  if (id < 0) return false;
  kernel::MutexLock lock(m_advertiseLock);
  SAPListNode* node = FindNodeById(OutQ, id);
  if (!node) return false;
  PutBE16(node->packet.operation, kSapGeneralResponse);
  // The hops are written into the stored node, which keeps them after the send: a withdrawn
  // service stays in OutQ with 16 until it is advertised again or the list is freed.
  PutBE16(node->packet.entry.hops, hops);
  // The packet is the list's own node, so the lock is held until the send returns.
  SendPacket(m_advertiseSocket, BroadcastAddress(), &node->packet, sizeof node->packet);
  if (hops == kHopsAdvertise) {
    const std::string_view name = EntryName(node->packet.entry);
    Log("[SAP] Advertise:%.*s", static_cast<int>(name.size()), name.data());
  }
  return true;
}

// Makes the sender's station known to m_stations; PropagateEntry leaves out stations that Find
// does not know.
void SAPEngine::NoteSender(const IPXAddress& node) {
  m_inqLock.AssertHeld();
  if (m_stack) m_stations.Hear(m_stack->ReachOf(node).station);
}

std::uint16_t SAPEngine::StationOf(const IPXAddress& node) {
  return m_stack ? m_stations.Find(m_stack->ReachOf(node).station) : StationTable::kNone;
}

void SAPEngine::SendDeferredPropagations() {
  std::vector<Propagation> propagations;
  {
    kernel::MutexLock lock(m_inqLock);
    // The swap empties the queue and lets the sends run without the lock, so a slow send does not
    // hold up the receiver's work on InQ.
    propagations.swap(m_deferredPropagations);
  }
  for (const Propagation& propagation : propagations) {
    for (const IPXAddress& to : propagation.to)
      SendPacket(m_advertiseSocket, to, &propagation.packet, sizeof propagation.packet);
  }
}

// Every event moves tLast, logged or not, so a steady stream gives one line. With a quiet time of
// 10 seconds, events at 0, 8 and 16 seconds log once, and one at 27 logs again.
void SAPEngine::LogBurst(bool& bInBurst, std::chrono::steady_clock::time_point& tLast, const char* pszLine) {
  const auto now = std::chrono::steady_clock::now();
  // A burst ends after a quiet spell without its kind of event.
  if (!bInBurst || now - tLast > kRefusalQuiet) Log("%s", pszLine);
  bInBurst = true;
  tLast = now;
}

bool SAPEngine::AdmitFrom(std::uint16_t station, bool bOwnStation) {
  // No station holds more than a quarter of the table, so that others always have room.
  const std::size_t share = std::max<std::size_t>(1, m_nMaxServers / 4);
  const bool overShare = station != StationTable::kLocal && m_stations.TaughtBy(station) >= share;
  if (!overShare && InQ.Count() < m_nMaxServers) {
    // Room again ends the burst of refusals, so the next time the table fills is logged at once.
    m_bRefusing = false;
    return true;
  }
  if (bOwnStation) {
    // A server that its own station advertises always finds room: the station that taught the
    // most gives up one server; over its share, the station gives up one of its own.
    const std::uint16_t top = overShare ? station : m_stations.TopTeacher();
    // Local services are not evicted. When nothing can be evicted, the new server is refused below
    // like any other.
    if (top != StationTable::kLocal && EvictOneOf(top)) {
      LogBurst(m_bEvicting, m_tLastEviction,
               "[SAP] InQ is full: servers of the station that taught the most make room for servers that "
               "their own station advertises");
      return true;
    }
  }
  if (overShare) {
    char line[128];
    std::snprintf(line, sizeof line, "[SAP] InQ: a station holds its share of %zu servers: its new servers are refused",
                  share);
    LogBurst(m_bSharing, m_tLastShare, line);
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "[SAP] InQ holds its limit of %zu servers: new servers are refused", m_nMaxServers);
    LogBurst(m_bRefusing, m_tLastRefusal, line);
  }
  return false;
}

// Moves the credit for a known server to the station that now reports it, keeping both counts
// equal to the nodes they stand for. Local entries keep their mark, and an unknown station takes
// nothing over.
void SAPEngine::Reteach(SAPListNode& node, std::uint16_t station) {
  if (node.station == StationTable::kLocal || node.station == station || station == StationTable::kNone) return;
  m_stations.Untaught(node.station);
  m_stations.Taught(station);
  node.station = station;
}

bool SAPEngine::EvictOneOf(std::uint16_t station) {
  if (m_stations.TaughtBy(station) == 0) return false;
  // The search goes on where the last one stopped, so that evicting a station's servers one
  // after another walks InQ about once rather than once per eviction.
  SAPListNode* const start = InQ.ResumePoint() ? InQ.ResumePoint() : InQ.head;
  SAPListNode* node = start;
  // Walks the list as a ring, from the tail on to the head, and gives up on coming back to the
  // start. With A, B, C and a start at C, the order is C, A, B. An empty list leaves node null at
  // once.
  while (node && node->station != station) {
    node = node->next ? node->next : InQ.head;
    if (node == start) node = nullptr;
  }
  if (!node) return false;
  // Set while the node still exists. After the tail, next is null and the following search begins
  // at the head.
  InQ.SetResumePoint(node->next);
  // A copy, so that RemoveNode does not work from data inside the node it removes. DeleteServer is
  // not used here: an eviction writes no deleted line and tells no station that the service is
  // down.
  const SAPServerEntry entry = node->packet.entry;
  if (!RemoveNode(InQ, entry)) return false;
  m_stations.Untaught(station);
  return true;
}

SAPEngine& TheEngine() {
  static SAPEngine* const engine = new SAPEngine();  // never destroyed: the receiver may still run at exit
  return *engine;
}

int StartEngine() { return StartEngine(TheEngine()); }
void StopEngine() { StopEngine(TheEngine()); }
