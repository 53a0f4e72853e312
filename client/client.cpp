#include "client/orsap_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "channel/names.h"
#include "engine/sap.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/process_stat.h"
#include "platform/kernel/session.h"
#include "platform/kernel/shared_memory.h"
#include "platform/user/message.h"
#include "platform/user/window.h"

// The channel's state. The clients' mutex, a named object of the session beside the block,
// serialises every client thread of every process from writing the block to reading it back.
struct orsap_channel {
  kernel::NamedMutex clients;
  kernel::SharedMemory block;
  std::unique_ptr<user::WindowLink> window;
  std::uint32_t nMessage = 0;
  std::uint32_t nTimeout = 0;  // milliseconds; 0: no bound
  std::uint32_t nSyncMessage = 0;  // registered when first needed
};

namespace {

constexpr char kClientMutexName[] = "ORMELSAPClientMutex";

// Clients' notes about an agent process, kept past everything the agent reads or writes, so
// only clients look at them. A process id and its start time, so that a later agent with a
// reused id is not taken for the earlier one.
struct AgentNote {
  char magic[4];
  std::int32_t pid;
  std::uint64_t started;
};
// The agent process that takes QueryAddr requests.
constexpr std::size_t kResolverNote = 1008;
constexpr char kResolverMagic[4] = {'R', 'S', 'L', 'V'};
// The agent process that may still be carrying out a request whose client gave up: it writes
// the block when that request ends, so the next client waits for the end before it writes.
constexpr std::size_t kUnfinishedNote = 992;
constexpr char kUnfinishedMagic[4] = {'U', 'N', 'F', 'N'};
static_assert(kUnfinishedNote + sizeof(AgentNote) <= kResolverNote);
static_assert(kResolverNote + sizeof(AgentNote) <= channel::kBlockSize);
// A message the agent's window answers with 0 and nothing else. Its window handles one
// message at a time, so the answer comes once every request sent before it has ended.
constexpr char kSyncMessageName[] = "ORMELSAPClientSync";

// The start time of a process in clock ticks since boot; 0 when it cannot be read.
std::uint64_t ProcessStart(std::int32_t pid) {
  const std::optional<kernel::ProcessStat> stat = kernel::ReadProcessStat(pid);
  return stat ? stat->nStartTicks : 0;
}

AgentNote NoteFor(const user::WindowLink& window, const char (&magic)[4]) {
  AgentNote note{};
  std::memcpy(note.magic, magic, sizeof note.magic);
  note.pid = window.OwnerProcess();
  note.started = ProcessStart(note.pid);
  return note;
}

// The library's mark in the result field: the agent never writes it, so its survival tells
// that nothing was written.
constexpr std::int32_t kUnwritten = INT32_MIN;

SAPRequestBlock& BlockOf(const orsap_channel& channel) { return *static_cast<SAPRequestBlock*>(channel.block.Data()); }

unsigned char* NoteAt(const orsap_channel& channel, std::size_t offset) {
  return static_cast<unsigned char*>(channel.block.Data()) + offset;
}

void WriteEntry(SAPServerEntry& server, const orsap_entry& entry) {
  PutBE16(server.serviceType, entry.service_type);
  std::memcpy(server.name, entry.name, ORSAP_NAME_SIZE);
  std::memcpy(server.address.network, entry.network, sizeof server.address.network);
  std::memcpy(server.address.node, entry.node, sizeof server.address.node);
  PutBE16(server.address.socket, entry.socket);
  PutBE16(server.hops, entry.hops);
}

void ReadEntry(const SAPServerEntry& server, orsap_entry& entry) {
  entry.service_type = GetBE16(server.serviceType);
  std::memcpy(entry.name, server.name, ORSAP_NAME_SIZE);
  std::memcpy(entry.network, server.address.network, sizeof entry.network);
  std::memcpy(entry.node, server.address.node, sizeof entry.node);
  entry.socket = GetBE16(server.address.socket);
  entry.hops = GetBE16(server.hops);
}

// Decides, while a request waits, whether it waits on: as long as the agent's process runs and
// the channel's time-out, if any, has not passed.
class Patience {
 public:
  explicit Patience(const orsap_channel& channel) : m_window(*channel.window) {
    if (channel.nTimeout != 0) m_deadline = Clock::now() + std::chrono::milliseconds(channel.nTimeout);
  }

  bool KeepWaiting() {
    const auto now = Clock::now();
    switch (m_window.Peer()) {
      case user::PeerState::Gone:
        m_nStatus = ORSAP_E_GONE;
        return false;
      case user::PeerState::Stopped:
        // A stop of a moment (job control, a debugger's step) is waited out.
        if (!m_stoppedSince) m_stoppedSince = now;
        if (now - *m_stoppedSince >= kStoppedLongEnough) {
          m_nStatus = ORSAP_E_STOPPED;
          return false;
        }
        break;
      case user::PeerState::Running:
        m_stoppedSince.reset();
        break;
    }
    if (m_deadline && now >= *m_deadline) {
      m_nStatus = ORSAP_E_TIMEOUT;
      return false;
    }
    return true;
  }
  // Why the request stopped waiting.
  int Status() const { return m_nStatus; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kStoppedLongEnough = std::chrono::seconds(1);

  const user::WindowLink& m_window;
  std::optional<Clock::time_point> m_deadline;
  std::optional<Clock::time_point> m_stoppedSince;
  int m_nStatus = ORSAP_E_GONE;
};

// Takes the clients' lock, waiting while the patience lasts.
int LockClients(orsap_channel& channel, Patience& patience) {
  constexpr std::uint32_t kSliceMilliseconds = 100;
  for (;;) {
    switch (channel.clients.LockFor(kSliceMilliseconds)) {
      case kernel::NamedMutex::LockResult::Locked:
        return ORSAP_OK;
      case kernel::NamedMutex::LockResult::Failed:
        return ORSAP_E_LOCK;
      case kernel::NamedMutex::LockResult::TimedOut:
        if (!patience.KeepWaiting()) return patience.Status();
        break;
    }
  }
}

// With the clients' lock held: when a client gave up on a request of this agent process, waits
// until the agent has ended it, while the patience lasts, and clears the note.
int WaitForUnfinished(orsap_channel& channel, Patience& patience) {
  AgentNote note{};
  std::memcpy(&note, NoteAt(channel, kUnfinishedNote), sizeof note);
  if (std::memcmp(note.magic, kUnfinishedMagic, sizeof note.magic) != 0) return ORSAP_OK;
  const AgentNote current = NoteFor(*channel.window, kUnfinishedMagic);
  if (std::memcmp(&note, &current, sizeof note) == 0) {
    if (channel.nSyncMessage == 0) channel.nSyncMessage = user::RegisterWindowMessage(kSyncMessageName);
    if (channel.nSyncMessage == 0) return ORSAP_E_MESSAGE;
    if (!channel.window->Send(channel.nSyncMessage, 0, 0, [&] { return patience.KeepWaiting(); }))
      return patience.Status();
  }
  std::memset(NoteAt(channel, kUnfinishedNote), 0, sizeof note);
  return ORSAP_OK;
}

// Runs an entry point's body; whatever it throws (no memory, say) becomes ORSAP_E_RESOURCES,
// since nothing may be thrown at a C caller.
template <typename Body>
int Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ORSAP_E_RESOURCES;
  }
}

// Holds the clients' lock taken until it goes, also when the request is left by an exception.
class ClientsLocked {
 public:
  explicit ClientsLocked(kernel::NamedMutex& clients) : m_clients(clients) {}
  ~ClientsLocked() { m_clients.Unlock(); }
  ClientsLocked(const ClientsLocked&) = delete;
  ClientsLocked& operator=(const ClientsLocked&) = delete;

 private:
  kernel::NamedMutex& m_clients;
};

}  // namespace

extern "C" {

int orsap_open(orsap_channel** channel) {
  return Guarded([&] {
    if (!channel) return ORSAP_E_ARGUMENT;
    *channel = nullptr;
    if (!kernel::SessionFolder()) return ORSAP_E_SESSION;
    auto opened = std::make_unique<orsap_channel>();
    opened->window = user::WindowLink::Find(channel::kServerTitle);
    if (!opened->window) return ORSAP_E_NO_AGENT;
    if (!opened->block.Open(channel::kBlockName, channel::kBlockSize)) return ORSAP_E_NO_BLOCK;
    opened->nMessage = user::RegisterWindowMessage(channel::kRequestMessageName);
    if (opened->nMessage == 0) return ORSAP_E_MESSAGE;
    if (!opened->clients.Create(kClientMutexName)) return ORSAP_E_LOCK;
    *channel = opened.release();
    return ORSAP_OK;
  });
}

void orsap_close(orsap_channel* channel) {
  Guarded([&] {
    delete channel;
    return ORSAP_OK;
  });
}

int orsap_set_timeout(orsap_channel* channel, uint32_t milliseconds) {
  return Guarded([&] {
    if (!channel) return ORSAP_E_ARGUMENT;
    channel->nTimeout = milliseconds;
    return ORSAP_OK;
  });
}

// For a resolution, an entry whose address is all zero goes into the block with every address
// byte set instead, so that a zero address found changes the bytes and is told from none; the
// entry gets its zero address back when nothing was found. Neither address names one station,
// so the agent treats both alike.
int orsap_request(orsap_channel* channel, uint32_t code, int32_t value, orsap_entry* entry, orsap_reply* reply) {
  return Guarded([&] {
    if (!channel) return ORSAP_E_ARGUMENT;
    const bool bMarkZeroAddress = code == ORSAP_REQUEST_QUERY_ADDR ||
                                  (code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_QUERY_ADDR);
    Patience patience(*channel);
    if (const int locked = LockClients(*channel, patience); locked != ORSAP_OK) return locked;
    std::optional<std::int32_t> answer;
    std::int32_t result = 0;
    bool changed = false;
    {
      // Released on every way out of the block, an exception's too.
      const ClientsLocked held(channel->clients);
      if (const int waited = WaitForUnfinished(*channel, patience); waited != ORSAP_OK) return waited;
      SAPRequestBlock& block = BlockOf(*channel);
      if (entry) WriteEntry(block.server, *entry);
      const bool bMarked = entry && bMarkZeroAddress && block.server.address == IPXAddress{};
      if (bMarked) std::memset(&block.server.address, 0xFF, sizeof block.server.address);
      block.result = kUnwritten;
      const IPXAddress before = block.server.address;

      answer = channel->window->Send(channel->nMessage, code, value, [&] { return patience.KeepWaiting(); });

      result = block.result;
      changed = std::memcmp(&before, &block.server.address, sizeof before) != 0;
      if (bMarked && !changed) block.server.address = IPXAddress{};
      if (entry) ReadEntry(block.server, *entry);
      // The agent sets its query flag on every Register of kind 3 it handles, refused or not.
      if (answer && *answer == 1 && code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_QUERY_ADDR) {
        const AgentNote note = NoteFor(*channel->window, kResolverMagic);
        if (note.pid > 0) std::memcpy(NoteAt(*channel, kResolverNote), &note, sizeof note);
      }
      // An agent that still runs may still carry out the request given up.
      if (!answer && patience.Status() != ORSAP_E_GONE) {
        const AgentNote note = NoteFor(*channel->window, kUnfinishedMagic);
        if (note.pid > 0) std::memcpy(NoteAt(*channel, kUnfinishedNote), &note, sizeof note);
      }
    }

    if (!answer) return patience.Status();
    if (reply) {
      reply->message_result = *answer;
      reply->result = result;
      reply->result_written = result != kUnwritten;
      reply->address_changed = changed;
    }
    return *answer == 0 ? ORSAP_E_NO_BLOCK : ORSAP_OK;
  });
}

int orsap_register(orsap_channel* channel, int32_t kind, orsap_entry* entry, int32_t* result, int* written) {
  return Guarded([&] {
    if (!entry) return ORSAP_E_ARGUMENT;
    orsap_reply reply{};
    const int status = orsap_request(channel, ORSAP_REQUEST_REGISTER, kind, entry, &reply);
    if (result) *result = reply.result_written ? reply.result : 0;
    if (written) *written = reply.result_written;
    return status;
  });
}

int orsap_advertise(orsap_channel* channel, int32_t id) {
  return Guarded([&] {
    return orsap_request(channel, ORSAP_REQUEST_ADVERTISE, id, nullptr, nullptr);
  });
}

int orsap_deregister(orsap_channel* channel, int32_t id) {
  return Guarded([&] {
    return orsap_request(channel, ORSAP_REQUEST_DEREGISTER, id, nullptr, nullptr);
  });
}

int orsap_query_addr(orsap_channel* channel, orsap_entry* entry, int* found) {
  return Guarded([&] {
    if (!entry) return ORSAP_E_ARGUMENT;
    orsap_reply reply{};
    const int status = orsap_request(channel, ORSAP_REQUEST_QUERY_ADDR, 0, entry, &reply);
    if (found) *found = reply.address_changed;
    return status;
  });
}

int orsap_resolve(orsap_channel* channel, orsap_entry* entry, int* found, int* registered) {
  return Guarded([&] {
    if (!channel || !entry) return ORSAP_E_ARGUMENT;
    if (registered) *registered = 0;
    // Read without the clients' lock: a note torn by a writer at that moment only costs one more
    // registration.
    AgentNote stored{};
    std::memcpy(&stored, NoteAt(*channel, kResolverNote), sizeof stored);
    const AgentNote current = NoteFor(*channel->window, kResolverMagic);
    const bool bTakesQueries = current.pid > 0 && std::memcmp(&stored, &current, sizeof stored) == 0;
    if (bTakesQueries) return orsap_query_addr(channel, entry, found);

    orsap_reply reply{};
    const int status = orsap_request(channel, ORSAP_REQUEST_REGISTER, ORSAP_KIND_QUERY_ADDR, entry, &reply);
    if (status != ORSAP_OK) return status;
    if (registered) *registered = reply.result_written;
    if (reply.result_written) {
      if (found) *found = reply.address_changed;
      return ORSAP_OK;
    }
    return orsap_query_addr(channel, entry, found);
  });
}

const char* orsap_status_text(int status) {
  switch (status) {
    case ORSAP_OK:
      return "The request was handled.";
    case ORSAP_E_ARGUMENT:
      return "A required argument was missing.";
    case ORSAP_E_SESSION:
      return "The session folder cannot be used: it is missing, not a folder, or open to other users.";
    case ORSAP_E_NO_AGENT:
      return "No agent is running in this session.";
    case ORSAP_E_MESSAGE:
      return "The request message could not be registered.";
    case ORSAP_E_GONE:
      return "The agent went away before it answered.";
    case ORSAP_E_NO_BLOCK:
      return "The agent has no request block, so it carried out nothing.";
    case ORSAP_E_LOCK:
      return "The lock that keeps clients off the request block at once could not be had.";
    case ORSAP_E_STOPPED:
      return "The agent stopped answering: its process is stopped.";
    case ORSAP_E_TIMEOUT:
      return "The agent did not answer within the time allowed.";
    case ORSAP_E_RESOURCES:
      return "The client library ran out of memory or another system resource.";
    default:
      return "Unknown status.";
  }
}

}  // extern "C"
