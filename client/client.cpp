#include "client/orsap_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "channel/names.h"
#include "platform/kernel/named_mutex.h"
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
};

namespace {

constexpr char kClientMutexName[] = "ORMELSAPClientMutex";

// Offsets of the request block.
constexpr std::size_t kResult = 0;
constexpr std::size_t kType = 6;
constexpr std::size_t kName = 8;
constexpr std::size_t kNetwork = 56;
constexpr std::size_t kNode = 60;
constexpr std::size_t kSocket = 66;
constexpr std::size_t kHops = 68;
constexpr std::size_t kAddressSize = 12;

// The clients' note of the agent process that takes QueryAddr requests: past everything the
// agent reads or writes, so only clients look at it. A process id and its start time, so that
// a later agent with a reused id is not taken for the earlier one.
constexpr std::size_t kResolverNote = 1008;
constexpr char kResolverMagic[4] = {'R', 'S', 'L', 'V'};
struct ResolverNote {
  char magic[4];
  std::int32_t pid;
  std::uint64_t started;
};
static_assert(kResolverNote + sizeof(ResolverNote) <= channel::kBlockSize);

// The start time of a process in clock ticks since boot; 0 when it cannot be read.
std::uint64_t ProcessStart(std::int32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The command name may hold spaces and parentheses; the third field starts after the last ')'.
  const char* p = std::strrchr(text, ')');
  for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
  return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

ResolverNote NoteFor(const user::WindowLink& window) {
  ResolverNote note{};
  std::memcpy(note.magic, kResolverMagic, sizeof note.magic);
  note.pid = window.OwnerProcess();
  note.started = ProcessStart(note.pid);
  return note;
}

// The library's mark in the result field: the agent never writes it, so its survival tells
// that nothing was written.
constexpr std::int32_t kUnwritten = INT32_MIN;

void PutBE16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

std::uint16_t GetBE16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void WriteEntry(unsigned char* block, const orsap_entry& entry) {
  PutBE16(block + kType, entry.service_type);
  std::memcpy(block + kName, entry.name, ORSAP_NAME_SIZE);
  std::memcpy(block + kNetwork, entry.network, 4);
  std::memcpy(block + kNode, entry.node, 6);
  PutBE16(block + kSocket, entry.socket);
  PutBE16(block + kHops, entry.hops);
}

void ReadEntry(const unsigned char* block, orsap_entry& entry) {
  entry.service_type = GetBE16(block + kType);
  std::memcpy(entry.name, block + kName, ORSAP_NAME_SIZE);
  std::memcpy(entry.network, block + kNetwork, 4);
  std::memcpy(entry.node, block + kNode, 6);
  entry.socket = GetBE16(block + kSocket);
  entry.hops = GetBE16(block + kHops);
}

}  // namespace

extern "C" {

int orsap_open(orsap_channel** channel) {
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
}

void orsap_close(orsap_channel* channel) { delete channel; }

int orsap_request(orsap_channel* channel, uint32_t code, int32_t value, orsap_entry* entry, orsap_reply* reply) {
  if (!channel) return ORSAP_E_ARGUMENT;
  if (!channel->clients.Lock()) return ORSAP_E_LOCK;
  auto* block = static_cast<unsigned char*>(channel->block.Data());
  if (entry) WriteEntry(block, *entry);
  std::memcpy(block + kResult, &kUnwritten, sizeof kUnwritten);
  unsigned char before[kAddressSize];
  std::memcpy(before, block + kNetwork, kAddressSize);

  const auto answer = channel->window->Send(channel->nMessage, code, value);

  std::int32_t result = 0;
  std::memcpy(&result, block + kResult, sizeof result);
  const bool changed = std::memcmp(before, block + kNetwork, kAddressSize) != 0;
  if (entry) ReadEntry(block, *entry);
  // The agent sets its query flag on every Register of kind 3 it handles, refused or not.
  if (answer && *answer == 1 && code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_QUERY_ADDR) {
    const ResolverNote note = NoteFor(*channel->window);
    if (note.pid > 0) std::memcpy(block + kResolverNote, &note, sizeof note);
  }
  channel->clients.Unlock();

  if (!answer) return ORSAP_E_GONE;
  if (reply) {
    reply->message_result = *answer;
    reply->result = result;
    reply->result_written = result != kUnwritten;
    reply->address_changed = changed;
  }
  return *answer == 0 ? ORSAP_E_NO_BLOCK : ORSAP_OK;
}

int orsap_register(orsap_channel* channel, int32_t kind, orsap_entry* entry, int32_t* result, int* written) {
  if (!entry) return ORSAP_E_ARGUMENT;
  orsap_reply reply{};
  const int status = orsap_request(channel, ORSAP_REQUEST_REGISTER, kind, entry, &reply);
  if (result) *result = reply.result_written ? reply.result : 0;
  if (written) *written = reply.result_written;
  return status;
}

int orsap_advertise(orsap_channel* channel, int32_t id) {
  return orsap_request(channel, ORSAP_REQUEST_ADVERTISE, id, nullptr, nullptr);
}

int orsap_deregister(orsap_channel* channel, int32_t id) {
  return orsap_request(channel, ORSAP_REQUEST_DEREGISTER, id, nullptr, nullptr);
}

int orsap_query_addr(orsap_channel* channel, orsap_entry* entry, int* found) {
  if (!entry) return ORSAP_E_ARGUMENT;
  orsap_reply reply{};
  const int status = orsap_request(channel, ORSAP_REQUEST_QUERY_ADDR, 0, entry, &reply);
  if (found) *found = reply.address_changed;
  return status;
}

int orsap_resolve(orsap_channel* channel, orsap_entry* entry, int* found, int* registered) {
  if (!channel || !entry) return ORSAP_E_ARGUMENT;
  if (registered) *registered = 0;
  if (!channel->clients.Lock()) return ORSAP_E_LOCK;
  ResolverNote stored{};
  std::memcpy(&stored, static_cast<const unsigned char*>(channel->block.Data()) + kResolverNote, sizeof stored);
  channel->clients.Unlock();
  const ResolverNote current = NoteFor(*channel->window);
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
    default:
      return "Unknown status.";
  }
}

}  // extern "C"
