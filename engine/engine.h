#pragma once
// The engine's state and its transport: start and stop, the two IPX sockets, the receiver
// thread and the one routine through which every packet leaves; and the engine's policy on its
// lists, which propagates every change of InQ.
//
// Threads: the window thread runs the client operations, StartEngine and StopEngine; the
// receiver thread runs the inbound handling. Shared state names its guard below.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/answer_limit.h"
#include "engine/sap.h"
#include "engine/server_list.h"
#include "engine/stations.h"
#include "platform/ipx/ipx.h"
#include "platform/kernel/result.h"
#include "platform/kernel/thread_safety.h"

// The results that clients see: StartEngine's start failures and what Register writes into
// the block or answers.
enum EngineResult : std::int32_t {
  kResultOk = 0,
  kResultUnknownKind = -1,  // a registration of a kind other than 1 or 3
  kResultFull = -3,         // ten registrations in force
  kResultNoNetwork = -4,    // the IPX layer did not start
  kResultNoSocket = -5,     // a socket did not open
  kResultNoBind = -6,       // a socket did not bind
  kResultRefused = -7,      // OutQ refused the entry: empty or advertised already
  kResultNoThread = -9,     // no receiver thread
};

// The most stations that one change is passed on to: stations invented on an attacker's own
// ports all count as senders, and a change must still cost a bounded number of sends.
inline constexpr std::size_t kMaxToldOfAChange = 256;

// What AddServer did with an entry.
enum class AddResult { Refused = -1, Added = 0, NoMemory = 1 };

// One datagram of an answer to a query.
using SAPAnswerDatagram = std::array<std::uint8_t, kSapAnswerSize>;

class SAPEngine {
 public:
  static constexpr std::size_t kDefaultMaxServers = 100000;

  using StackFactory = std::function<std::shared_ptr<ipx::Stack>()>;
  // Receives each formatted log line; the default hands it to LogEvent. It is called on either
  // thread and lives as long as the engine.
  using Logger = std::function<void(const char* pszLine)>;

  explicit SAPEngine(StackFactory factory = ipx::CreateConfiguredStack, Logger logger = {});
  // Ends a running engine without logging and waits for every receiver thread it started.
  ~SAPEngine();
  SAPEngine(const SAPEngine&) = delete;
  SAPEngine& operator=(const SAPEngine&) = delete;

  // One run of the receiver: what a receiver thread owns from one start to the next stop.
  struct Receiver;
  // A change of InQ to pass on: the packet and the machines it goes to.
  struct Propagation;

  // Any thread.
  void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  // The line "<text><address>" (see LogEventAddress); the text is a literal. Any thread.
  void LogAddress(const char* pszText, const IPXAddress& address);

  // The transport. Opens both sockets and starts the receiver: kResultOk, or kResultNoNetwork,
  // kResultNoSocket, kResultNoBind or kResultNoThread; a failed start releases what it had set
  // up. Window thread.
  int Start();
  // Closes the sockets, ends the receiver within a bound and frees both lists. An engine that is
  // not started is left as it is. Window thread.
  void Stop();
  // Fails when not sent: too long (kErrMessageSize), not started (kErrNotInitialised), or the
  // send failed; the error number is the socket layer's code.
  kernel::Result<void> SendPacket(ipx::Socket socket, const IPXAddress& destination, const void* data, std::size_t length);
  // Set while both sockets are ready; cleared at stop. Window thread.
  bool IsRunning() const;
  // The network and node of the current run's advertise socket. Window thread.
  IPXAddress OwnAddress() const { return m_ownAddress; }
  // The socket bound to the SAP socket number in this run, which the receiver reads. Window thread.
  ipx::Socket AdvertiseSocket() const { return m_advertiseSocket; }

  // The profile file that holds the query time-out; "ORSAP.INI" unless set. Window thread.
  void SetProfile(std::string strProfile) { m_strProfile = std::move(strProfile); }
  const std::string& Profile() const { return m_strProfile; }
  // The most servers that InQ takes from the network in this run (ORSAP.INI, [SERVER]
  // MAXSERVERS, read at each start). Window thread.
  std::size_t MaxServers() const { return m_nMaxServers; }
  // Registrations in force; a count down stops at 0. Window thread.
  std::int32_t Registrations() const { return m_nRegistrations; }
  void CountRegistration() { ++m_nRegistrations; }
  void CountDeregistration() {
    if (m_nRegistrations > 0) --m_nRegistrations;
  }

  // The list operations that are the engine's policy. The caller holds m_inqLock when the list
  // is the engine's InQ, whose changes are propagated; any other list is only changed and logged.
  // Refused: an empty or known name. NoMemory: logged by the list, and propagated all the same.
  // `station` taught the server (StationTable::kLocal: a client of this agent) and is not told.
  AddResult AddServer(SAPServerList& list, const SAPServerEntry& entry, std::uint16_t station = StationTable::kNone);
  // True for an empty name (nothing is done) or a removed one; false for an unknown name.
  // `quiet` sent the withdrawal and is not told.
  bool DeleteServer(SAPServerList& list, const SAPServerEntry& entry, std::uint16_t quiet = StationTable::kNone);
  // Adds a client's service to InQ and sends the change to the stations that are told of it once
  // InQ's lock is let go. A client's service is authoritative: a server of its name that the
  // network taught gives way to it. Window thread.
  void AddLocalServer(const SAPServerEntry& entry);
  // The address that InQ holds for the name, if it holds the name. Window thread.
  std::optional<IPXAddress> KnownAddress(std::string_view name);
  // Adds a client's service to OutQ: the id of its node, or none when OutQ refused it or had no
  // memory for it. Window thread.
  std::optional<std::int32_t> AddAdvertised(const SAPServerEntry& entry);
  // Broadcasts the OutQ node with that id with the hops, holding m_advertiseLock from its look-up
  // to the end of its send. False for a negative or unknown id. Window thread.
  bool BroadcastOutQNode(int id, std::uint16_t hops);

  // Starts the resolution of a name: pending, no address found, no answer yet. Window thread.
  void BeginResolution(std::string_view name);
  // The hand-over of a resolution as it stands. Any thread.
  struct AnswerState {
    bool bPending;
    int nFlag;
    IPXAddress found;
  };
  AnswerState Answer();
  // Ends the current resolution and returns its found address (zero when none came). Window thread.
  IPXAddress EndResolution();
  // Clears the answer flag before a query is sent. Window thread.
  void ClearAnswerFlag();
  // Waits until the answer flag is 1 or the deadline has passed; true when it is 1. Window thread.
  bool WaitForAnswerUntil(std::chrono::steady_clock::time_point deadline);

  // The inbound handling, on the receiver thread. Reads and handles one datagram. False after a
  // receive error (logged; the advertise socket is then closed and the receiver ends); true
  // otherwise.
  bool ReceivePacket(Receiver& run);
  // Takes a query response as the answer to a pending resolution and as a server to know.
  // `from` is the station that sent it. `bServersHost`: it came from the host of the server it
  // names.
  void LearnQueryResponse(const SAPServerEntry& entry, std::uint16_t from = StationTable::kNone,
                          bool bServersHost = false) REQUIRES(m_inqLock);

  // InQ's lock, named by the contracts of the operations that run under it.
  const kernel::Mutex& InQLock() const ORSAP_THREAD_ATTRIBUTE(lock_returned(m_inqLock)) { return m_inqLock; }
  // Runs fn(InQ) under InQ's lock, as the receiver would, then sends the changes it made to the
  // stations that are told of them. For tests and benchmarks; window thread.
  template <typename Fn>
  decltype(auto) WithInQ(Fn&& fn) {
    struct SendAfter {
      SAPEngine& engine;
      ~SendAfter() { engine.SendDeferredPropagations(); }
    } after{*this};
    kernel::MutexLock lock(m_inqLock);
    return fn(InQ);
  }
  // Records that the node's station has sent to this agent, as the receiver does for every
  // datagram, so that it is told of changes. The caller holds m_inqLock.
  void NoteSender(const IPXAddress& node);
  // Sends the changes of InQ that are queued, after InQ's lock. Window thread.
  void SendDeferredPropagations();

 private:
  // The steps of Start; a failure names the call of the step that failed (see StartFailure in
  // engine.cpp) with the socket layer's error code.
  kernel::Result<void> StartTransport();
  kernel::Result<void> OpenAndBind(ipx::Socket& s, std::uint16_t number, const char* pszName);
  [[nodiscard]] kernel::Result<void> StartReceiver();
  // Queues the entry for every station that has sent to this agent and runs a known server on a
  // machine other than the entry's and the agent's, once per station; `quiet` (a station index,
  // or StationTable::kNone) is told nothing, as it sent the change. Whoever changed InQ sends the
  // queue after letting go of m_inqLock.
  void PropagateEntry(const SAPServerEntry& entry, std::uint16_t quiet) REQUIRES(m_inqLock);
  // The receiver thread's loop; the thread holds its run.
  void RunReceiver(std::shared_ptr<Receiver> run);
  // Fills answer, emptied first, with the datagrams that answer a general (1) or nearest (3)
  // query from InQ as it is now: none when InQ is empty or the requester names no single station.
  void ComposeAnswer(const IPXAddress& requester, std::uint16_t operation, std::vector<SAPAnswerDatagram>& answer)
      REQUIRES(m_inqLock);
  // Gives an answer its line, at most a few per window; the others, and the answers that the
  // answer limit cut, are counted in one summary line when the next window begins. Receiver thread.
  void LogAnswer(const char* pszWhat, const IPXAddress& requester, std::size_t nSent, std::size_t nComposed,
                 std::chrono::steady_clock::time_point now);
  void LogLine(const char* pszLine);
  void ReleaseStart();
  void JoinFinished();
  // Whether InQ takes a server that the station teaches: within the station's share and the
  // bound, or, for a server advertised by its own station, by dropping one server of the
  // station that taught the most. The caller holds m_inqLock.
  bool AdmitFrom(std::uint16_t station, bool bOwnStation) REQUIRES(m_inqLock);
  // Makes the station the one that taught the node: a station of the server's own host that
  // repeats what another taught takes the teaching over, so that the other cannot withdraw it.
  void Reteach(SAPListNode& node, std::uint16_t station) REQUIRES(m_inqLock);
  // Drops one server that the station taught, without passing it on.
  bool EvictOneOf(std::uint16_t station) REQUIRES(m_inqLock);
  // The station a node of InQ names as the one it was taught by.
  std::uint16_t StationOf(const IPXAddress& node) REQUIRES(m_inqLock);
  // Gives a refusal or a making of room a line, once per burst.
  void LogBurst(bool& bInBurst, std::chrono::steady_clock::time_point& tLast, const char* pszLine)
      REQUIRES(m_inqLock);

  const StackFactory m_factory;
  const Logger m_logger;
  std::atomic<bool> m_bLogging{true};  // cleared by the destructor: a stop it makes is silent

  std::string m_strProfile = "ORSAP.INI";  // window thread only
  std::int32_t m_nRegistrations = 0;       // window thread only

  // The transport of the current run, window thread only. A receiver reads the copies in its
  // own Receiver, which no later start or stop changes.
  std::uint16_t m_nMaxDatagram = 0;
  ipx::Socket m_queryRspSocket = ipx::kInvalidSocket;
  ipx::Socket m_advertiseSocket = ipx::kInvalidSocket;
  IPXAddress m_ownAddress{};
  std::shared_ptr<ipx::Stack> m_stack;

  // Held around the receiver's copy of the read set.
  kernel::Mutex m_engineLock;
  ipx::SocketSet m_masterReadSet GUARDED_BY(m_engineLock);
  // Counts the changes of m_masterReadSet, so that a receiver copies it only after one.
  std::atomic<std::uint64_t> m_nReadSetVersion{0};
  // Held by Advertise and Withdraw from the look-up of their OutQ node to the end of its send,
  // so that the two never interleave; the receiver never waits for it.
  kernel::Mutex m_advertiseLock;

  // Every walk and change of InQ holds m_inqLock. OutQ is the window thread's alone.
  kernel::Mutex m_inqLock;
  SAPServerList InQ GUARDED_BY(m_inqLock);
  SAPServerList OutQ;
  // InQ's bound for what the network teaches; written by StartEngine before the receiver runs.
  std::size_t m_nMaxServers = kDefaultMaxServers;
  // The current burst of refusals, guarded by m_inqLock.
  bool m_bRefusing GUARDED_BY(m_inqLock) = false;
  // InQ's changes queue their propagation here, and whoever made them sends the queue once it
  // has let go of InQ's lock: a change known to many stations takes that many sends, which must
  // not keep requests or datagrams waiting for InQ.
  std::vector<Propagation> m_deferredPropagations GUARDED_BY(m_inqLock);
  std::chrono::steady_clock::time_point m_tLastRefusal GUARDED_BY(m_inqLock){};
  // The stations that have sent, and which of them taught each server (the nodes' station).
  StationTable m_stations GUARDED_BY(m_inqLock);
  std::uint32_t m_nChangeSerial GUARDED_BY(m_inqLock) = 0;
  bool m_bSharing GUARDED_BY(m_inqLock) = false;
  std::chrono::steady_clock::time_point m_tLastShare GUARDED_BY(m_inqLock){};
  bool m_bEvicting GUARDED_BY(m_inqLock) = false;
  std::chrono::steady_clock::time_point m_tLastEviction GUARDED_BY(m_inqLock){};
  // What one source may draw out in answers (ORSAP.INI, [SERVER] ANSWERRATE, datagrams per
  // second, read at each start). The receiver's alone once it runs.
  AnswerLimit m_answerLimit;
  struct AnswerLog {
    std::chrono::steady_clock::time_point tWindow{};
    unsigned nLogged = 0, nUnlogged = 0, nUnloggedDatagrams = 0, nCut = 0, nCutDatagrams = 0;
  } m_answerLog;  // the receiver's alone

  // The hand-over of a resolution's result. The receiver writes the found address, then clears
  // the pending name, then sets the flag and signals.
  kernel::Mutex m_answerLock;
  std::condition_variable m_cvAnswer;
  bool m_bQueryPending GUARDED_BY(m_answerLock) = false;
  char m_szPendingName[kSapNameSize] GUARDED_BY(m_answerLock) = {};
  IPXAddress m_foundAddress GUARDED_BY(m_answerLock){};
  int m_nAnswerFlag GUARDED_BY(m_answerLock) = 0;

  std::shared_ptr<Receiver> m_run;                     // window thread only
  std::vector<std::shared_ptr<Receiver>> m_lingering;  // receivers that outlived a stop
};

struct SAPEngine::Propagation {
  SAPPacket packet;
  std::vector<IPXAddress> to;
};

// Everything one receiver thread uses. The thread holds it, so a receiver that outlives a stop
// never touches what a later start set up.
struct SAPEngine::Receiver {
  std::shared_ptr<ipx::Stack> stack;
  ipx::Socket advertiseSocket = ipx::kInvalidSocket;
  ipx::Socket queryRspSocket = ipx::kInvalidSocket;
  std::uint16_t nMaxDatagram = 0;
  std::atomic<bool> running{false};  // cleared under the engine's m_inqLock
  ipx::SocketSet working;            // the receiver thread's own
  // The receiver thread's own: the engine's read set as last copied, and its version then.
  ipx::SocketSet wanted;
  std::uint64_t nReadSetVersion = ~std::uint64_t{0};
  // The receiver thread's own: the answer being sent, whose storage the next one reuses.
  std::vector<SAPAnswerDatagram> answer;
  std::uint8_t buffer[kReceiveBufferSize] = {};  // the receiver thread's own
  kernel::Mutex m;
  std::condition_variable cv;
  long nThreadId GUARDED_BY(m) = 0;
  bool bResumed GUARDED_BY(m) = false;
  bool bEnded GUARDED_BY(m) = false;
  std::thread thread;
};

// The engine's operations by the names that callers know; each calls the engine's own.
inline int StartEngine(SAPEngine& engine) { return engine.Start(); }
inline void StopEngine(SAPEngine& engine) { engine.Stop(); }
inline kernel::Result<void> SendPacket(SAPEngine& engine, ipx::Socket socket, const IPXAddress& destination,
                                       const void* data, std::size_t length) {
  return engine.SendPacket(socket, destination, data, length);
}

inline AddResult AddServer(SAPEngine& engine, SAPServerList& list, const SAPServerEntry& entry,
                           std::uint16_t station = StationTable::kNone) {
  return engine.AddServer(list, entry, station);
}
inline bool DeleteServer(SAPEngine& engine, SAPServerList& list, const SAPServerEntry& entry,
                         std::uint16_t quiet = StationTable::kNone) {
  return engine.DeleteServer(list, entry, quiet);
}

// The process-wide engine that the request channel drives. It lives until the process ends.
SAPEngine& TheEngine();

int StartEngine();
void StopEngine();
