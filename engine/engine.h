#pragma once
// The engine's state and its transport: start and stop, the two IPX sockets, the receiver
// thread and the one routine through which every packet leaves; and the engine's policy on its
// lists, which propagates every change of InQ.
//
// Threads: the window thread runs the client operations, StartEngine and StopEngine; the
// receiver thread runs the inbound handling. Shared state names its guard below.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/sap.h"
#include "engine/server_list.h"
#include "platform/ipx/ipx.h"
#include "platform/kernel/thread_safety.h"

enum class QueryKind;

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

// What AddServer did with an entry.
enum class AddResult { Refused = -1, Added = 0, NoMemory = 1 };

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

  // Any thread.
  void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  // Set while both sockets are ready; cleared at stop. Window thread.
  bool IsRunning() const;
  // The profile file that holds the query time-out; "ORSAP.INI" unless set. Window thread.
  void SetProfile(std::string strProfile) { m_strProfile = std::move(strProfile); }
  // Registrations in force. Window thread.
  std::int32_t Registrations() const { return m_nRegistrations; }
  // The network and node of the current run's advertise socket. Window thread.
  IPXAddress OwnAddress() const { return m_ownAddress; }
  // The most servers that InQ takes from the network in this run (ORSAP.INI, [SERVER]
  // MAXSERVERS, read at each start). Window thread.
  std::size_t MaxServers() const { return m_nMaxServers; }

  // Starts the resolution of a name: pending, no address found, no answer yet. Window thread.
  void BeginResolution(std::string_view name);
  // The hand-over of a resolution as it stands. Any thread.
  struct AnswerState {
    bool bPending;
    int nFlag;
    IPXAddress found;
  };
  AnswerState Answer();

  // Runs fn(InQ) under InQ's lock, as the receiver would. For tests and benchmarks.
  template <typename Fn>
  decltype(auto) WithInQ(Fn&& fn) {
    kernel::MutexLock lock(m_inqLock);
    return fn(InQ);
  }

  // One run of the receiver: what a receiver thread owns from one start to the next stop.
  struct Receiver;

 private:
  // The engine's own operations work on its state directly.
  friend int StartEngine(SAPEngine&);
  friend void StopEngine(SAPEngine&);
  friend bool StartReceiver(SAPEngine&);
  friend bool SendPacket(SAPEngine&, ipx::Socket, const IPXAddress&, const void*, std::size_t);
  friend AddResult AddServer(SAPEngine&, SAPServerList&, const SAPServerEntry&);
  friend bool DeleteServer(SAPEngine&, SAPServerList&, const SAPServerEntry&);
  friend void PropagateEntry(SAPEngine& engine, const SAPServerEntry& entry) REQUIRES(engine.m_inqLock);
  friend int Register(SAPEngine&, SAPRequestBlock*, int);
  friend bool Advertise(SAPEngine&, int);
  friend bool Withdraw(SAPEngine&, int);
  friend int Deregister(SAPEngine&, int);
  friend bool QueryAddr(SAPEngine&, SAPRequestBlock*);
  friend bool SendQuery(SAPEngine&, QueryKind, SAPRequestBlock*);
  friend bool WaitForAnswer(SAPEngine&, int);
  friend bool ReceivePacket(SAPEngine&, Receiver&);
  friend std::vector<std::array<std::uint8_t, kSapAnswerSize>> ComposeAnswer(SAPEngine& engine, const IPXAddress&,
                                                                             std::uint16_t)
      REQUIRES(engine.m_inqLock);
  friend void SendAnswer(SAPEngine&, Receiver&, ipx::Socket, const IPXAddress&, std::uint16_t,
                         const std::vector<std::array<std::uint8_t, kSapAnswerSize>>&);
  friend void LearnQueryResponse(SAPEngine& engine, const SAPServerEntry&) REQUIRES(engine.m_inqLock);
  struct Propagation;
  friend void SendPropagations(Receiver&, const std::vector<Propagation>&);

  static void RunReceiver(SAPEngine& engine, std::shared_ptr<Receiver> run);
  void LogLine(const char* pszLine);
  void ReleaseStart();
  void JoinFinished();
  bool BroadcastOutQNode(int id, std::uint16_t hops);
  // Ends the current resolution and returns its found address (zero when none came).
  IPXAddress EndResolution();
  // Whether InQ may take one more server from the network; the first refusal of a burst is
  // logged. The caller holds m_inqLock.
  bool AdmitLearntServer() REQUIRES(m_inqLock);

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

  // Held around the receiver's copy of the read set and around Advertise and Withdraw.
  kernel::Mutex m_engineLock;
  ipx::SocketSet m_masterReadSet GUARDED_BY(m_engineLock);

  // Every walk and change of InQ holds m_inqLock. OutQ is the window thread's alone.
  kernel::Mutex m_inqLock;
  SAPServerList InQ GUARDED_BY(m_inqLock);
  SAPServerList OutQ;
  // InQ's bound for what the network teaches; written by StartEngine before the receiver runs.
  std::size_t m_nMaxServers = kDefaultMaxServers;
  // The current burst of refusals, guarded by m_inqLock.
  bool m_bRefusing GUARDED_BY(m_inqLock) = false;
  // While the receiver handles a datagram, InQ's changes queue their propagation here, and the
  // receiver sends the queue once it has let go of InQ's lock: a change known to many machines
  // takes that many sends, which must not keep requests waiting for InQ.
  bool m_bDeferPropagation GUARDED_BY(m_inqLock) = false;
  std::vector<Propagation> m_deferredPropagations GUARDED_BY(m_inqLock);
  std::chrono::steady_clock::time_point m_tLastRefusal GUARDED_BY(m_inqLock){};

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

// Everything one receiver thread uses. The thread holds it, so a receiver that outlives a stop
// never touches what a later start set up.
// A change of InQ to pass on: the packet and the machines it goes to.
struct SAPEngine::Propagation {
  SAPPacket packet;
  std::vector<IPXAddress> to;
};

struct SAPEngine::Receiver {
  std::shared_ptr<ipx::Stack> stack;
  ipx::Socket advertiseSocket = ipx::kInvalidSocket;
  ipx::Socket queryRspSocket = ipx::kInvalidSocket;
  std::uint16_t nMaxDatagram = 0;
  std::atomic<bool> running{false};  // cleared under the engine's m_inqLock
  ipx::SocketSet working;            // the receiver thread's own
  std::uint8_t buffer[kReceiveBufferSize] = {};  // the receiver thread's own
  kernel::Mutex m;
  std::condition_variable cv;
  long nThreadId GUARDED_BY(m) = 0;
  bool bResumed GUARDED_BY(m) = false;
  bool bEnded GUARDED_BY(m) = false;
  std::thread thread;
};

// kResultOk, or kResultNoNetwork, kResultNoSocket, kResultNoBind or kResultNoThread. A failed
// start releases what it had set up.
int StartEngine(SAPEngine& engine);
// Ends the run: closes the sockets, ends the receiver within a bound and frees both lists. An
// engine that is not started is left as it is.
void StopEngine(SAPEngine& engine);
[[nodiscard]] bool StartReceiver(SAPEngine& engine);
// False when not sent: too long, not started, or the send failed.
bool SendPacket(SAPEngine& engine, ipx::Socket socket, const IPXAddress& destination, const void* data,
               std::size_t length);

// The list operations that are the engine's policy. The caller holds m_inqLock when the list
// is the engine's InQ, whose changes are propagated; any other list is only changed and logged.
// Refused: an empty or known name. NoMemory: logged by the list, and propagated all the same.
AddResult AddServer(SAPEngine& engine, SAPServerList& list, const SAPServerEntry& entry);
// True for an empty name (nothing is done) or a removed one; false for an unknown name.
bool DeleteServer(SAPEngine& engine, SAPServerList& list, const SAPServerEntry& entry);
// Sends the entry to every known server of InQ on another machine (while the receiver handles
// a datagram: queues it, to be sent after). The caller holds m_inqLock.
void PropagateEntry(SAPEngine& engine, const SAPServerEntry& entry) REQUIRES(engine.m_inqLock);

// The process-wide engine that the request channel drives. It lives until the process ends.
SAPEngine& TheEngine();

int StartEngine();
void StopEngine();
