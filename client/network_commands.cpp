#include "client/network_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/orsap_ipx.h"
#include "engine/sap.h"
#include "platform/ipx/address_text.h"
#include "platform/ipx/settings.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/session.h"
#include "platform/kernel/stop_signals.h"
#include "platform/kernel/text.h"

namespace client_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultWaitMs = 1000;
// The IPX packet type of an echo, which serve sends and never answers.
constexpr std::uint8_t kEchoPacketType = 2;

std::string FormatAddress(const std::uint8_t network[4], const std::uint8_t node[6], std::uint16_t socket) {
  ipx::Address address{};
  std::memcpy(address.network, network, sizeof address.network);
  std::memcpy(address.node, node, sizeof address.node);
  ipx::PutBE16(address.socket, socket);
  return ipx::FormatAddress(address, true).c_str();
}

std::string FormatAddress(const orsap_ipx_address& a) { return FormatAddress(a.network, a.node, a.socket); }

bool IsAll(const std::uint8_t* bytes, std::size_t n, std::uint8_t value) {
  return std::all_of(bytes, bytes + n, [value](std::uint8_t b) { return b == value; });
}

// A node that a unicast may go to: neither zero nor the broadcast node.
bool IsReachableNode(const std::uint8_t node[6]) { return !IsAll(node, 6, 0) && !IsAll(node, 6, 0xFF); }

int IpxFailure(const char* what, int code) {
  std::fprintf(stderr, "orsap-client: %s: %s\n", what, orsap_ipx_error_text(code));
  return kExitUnusable;
}

// Opens this program's station and one socket bound to the number (0: dynamic).
int OpenSocket(std::uint16_t number, orsap_ipx_socket& sock, orsap_ipx_address& own) {
  if (const int rc = orsap_ipx_startup(); rc != ORSAP_IPX_OK) {
    if (*orsap_ipx_startup_problem()) std::fprintf(stderr, "orsap-client: %s\n", orsap_ipx_startup_problem());
    return IpxFailure("The IPX station could not start", rc);
  }
  if (const int rc = orsap_ipx_open(&sock); rc != ORSAP_IPX_OK) return IpxFailure("No IPX socket could be opened", rc);
  if (const int rc = orsap_ipx_bind(sock, number); rc != ORSAP_IPX_OK) {
    return IpxFailure("The IPX socket could not be bound", rc);
  }
  if (const int rc = orsap_ipx_local_address(sock, &own); rc != ORSAP_IPX_OK) {
    return IpxFailure("The IPX socket's address could not be read", rc);
  }
  return kExitDone;
}

// Names come from the network: control characters would reach the terminal.
std::string Printable(const char* name, std::size_t n) {
  std::string storage;
  return std::string(kernel::ShownText(std::string_view(name, n), storage));
}

// Waits for one datagram until the deadline; false at the deadline. A datagram that cannot be
// taken whole is passed over.
bool ReceiveBefore(orsap_ipx_socket sock, Clock::time_point deadline, std::uint8_t (&buffer)[ORSAP_IPX_MAX_DATA],
                   std::size_t& n, orsap_ipx_address& from) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int readable = 0;
    if (left <= 0 || orsap_ipx_wait(sock, static_cast<int>(left), &readable) != ORSAP_IPX_OK || !readable) return false;
    if (orsap_ipx_recv(sock, buffer, sizeof buffer, &n, &from, nullptr) == ORSAP_IPX_OK) return true;
  }
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int QueryTimeoutSeconds() { return kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"); }

void AnnounceWait(const std::string& what, long long seconds) {
  if (!::isatty(STDERR_FILENO)) return;
  std::fprintf(stderr, "orsap-client: %s; this takes up to %lld s (QUERYTIMEOUT in ORSAP.INI)...\n", what.c_str(),
               std::max(seconds, 0LL));
}

int ResolveAndPrint(orsap_channel* channel, orsap_entry& entry, const NetworkOptions& options) {
  int found = 0;
  const std::string name(entry.name, strnlen(entry.name, ORSAP_NAME_SIZE));
  if (!options.bMachineGiven && !name.empty()) {
    // The agent's nearest query is answered with each responder's first service only; a station
    // that names the service in its answer to a general query is the machine to ask directly.
    if (const auto station = FindOnTheSegment(name, entry.service_type, options.waitMs.value_or(kDefaultWaitMs))) {
      std::memcpy(entry.network, station->network, sizeof entry.network);
      std::memcpy(entry.node, station->node, sizeof entry.node);
    }
  }
  AnnounceWait("Resolving \"" + name + "\": the agent asks the network when it does not know the name",
               2LL * QueryTimeoutSeconds());
  const int status = orsap_resolve(channel, &entry, &found, nullptr);
  orsap_close(channel);
  if (status != ORSAP_OK) return Unreachable(status);
  if (!found) {
    std::fprintf(stderr, "orsap-client: No address was found for \"%s\".\n", name.c_str());
    return kExitFailed;
  }
  PrintAddress(entry);
  return kExitDone;
}

void PrintAddress(const orsap_entry& entry) {
  std::printf("address %s\n", FormatAddress(entry.network, entry.node, entry.socket).c_str());
}

int Unreachable(int status) {
  if (status == ORSAP_E_NO_AGENT || status == ORSAP_E_SESSION) {
    std::string text = orsap_status_text(status);
    if (!text.empty() && text.back() == '.') text.pop_back();
    std::fprintf(stderr, "orsap-client: %s (the session folder %s).\n", text.c_str(), kernel::SessionFolderPath().c_str());
    return kExitUnusable;
  }
  std::fprintf(stderr, "orsap-client: %s\n", orsap_status_text(status));
  return kExitUnusable;
}

int OpenChannel(orsap_channel** channel) {
  *channel = nullptr;
  // Looking must not make the folder: an agent that starts later makes it as its own.
  struct stat st {};
  if (::stat(kernel::SessionFolderPath().c_str(), &st) != 0 && errno == ENOENT) return ORSAP_E_NO_AGENT;
  return orsap_open(channel);
}

std::string RefusalCause(const std::string& name, std::int32_t kind) {
  if (name.empty()) return "the name is empty";
  // The engine reads ipx.ini when it starts; what of it cannot be used is named above.
  if (ipx::Settings settings; ipx::LoadSettings(settings) != 0) {
    return "its engine cannot start, as the IPX settings named above cannot be used (unless it runs already: then "
           "ten registrations are in force" +
           std::string(kind == ORSAP_KIND_ADVERTISE ? " or the name is advertised already)" : ")");
  }
  if (kind == ORSAP_KIND_ADVERTISE) {
    return "ten registrations are in force, the name is advertised already, or the engine failed to start (the "
           "agent's log says which)";
  }
  return "ten registrations are in force, or the engine failed to start (the agent's log says which)";
}

// serve: the signal thread only records the signal and closes the socket, which ends the main
// thread's receive; the main thread deregisters. SIGINT, SIGTERM and SIGHUP are blocked in every
// thread from the start, so a signal during registration waits until the registration has ended.
int RunServe(const std::string& name, const NetworkOptions& options) {
  // A closed terminal, too, must not leave the service advertised.
  kernel::HoldStopRequests();

  orsap_ipx_socket sock = ORSAP_IPX_INVALID_SOCKET;
  orsap_ipx_address own{};
  if (const int rc = OpenSocket(options.socket.value_or(0), sock, own); rc != kExitDone) return rc;
  // Echoes go out as echo packets, and an echo packet is never echoed, so that two servers a
  // forged datagram sets on each other answer once and stop.
  orsap_ipx_set_packet_type(sock, kEchoPacketType);

  static std::atomic<bool> s_bStop{false};
  std::thread([sock] {
    static_cast<void>(kernel::WaitForStopRequest());
    s_bStop = true;
    orsap_ipx_close(sock);
  }).detach();

  orsap_channel* channel = nullptr;
  if (const int status = OpenChannel(&channel); status != ORSAP_OK) return Unreachable(status);
  orsap_set_timeout(channel, options.timeoutMs);
  orsap_entry entry{};
  entry.service_type = options.serviceType;
  std::memcpy(entry.name, name.data(), name.size());
  std::memcpy(entry.network, own.network, 4);
  std::memcpy(entry.node, own.node, 6);
  entry.socket = own.socket;
  entry.hops = 1;
  AnnounceWait("Registering \"" + name + "\": the agent waits for answers to its general query",
               QueryTimeoutSeconds());
  std::int32_t id = 0;
  int written = 0;
  if (const int status = orsap_register(channel, ORSAP_KIND_ADVERTISE, &entry, &id, &written); status != ORSAP_OK) {
    orsap_close(channel);
    return Unreachable(status);
  }
  if (!written) {
    orsap_close(channel);
    std::fprintf(stderr, "orsap-client: The agent did not register \"%s\": %s.\n", name.c_str(),
                 RefusalCause(name, ORSAP_KIND_ADVERTISE).c_str());
    return kExitFailed;
  }
  std::printf("serving \"%s\" at %s, id %d\n", name.c_str(), FormatAddress(own).c_str(), static_cast<int>(id));
  std::fflush(stdout);

  std::uint8_t buffer[ORSAP_IPX_MAX_DATA];
  while (!s_bStop) {
    std::size_t n = 0;
    orsap_ipx_address from{};
    std::uint8_t packetType = 0;
    const int rc = orsap_ipx_recv(sock, buffer, sizeof buffer, &n, &from, &packetType);
    if (rc == ORSAP_IPX_E_NOT_SOCKET) break;
    if (rc != ORSAP_IPX_OK) continue;
    // An echo to a zero or broadcast source would answer nobody, or everybody.
    const bool bEcho = IsReachableNode(from.node) && packetType != kEchoPacketType;
    if (bEcho) orsap_ipx_send(sock, &from, buffer, n);
    std::printf("from %s %zu bytes%s\n", FormatAddress(from).c_str(), n, bEcho ? "" : " (not echoed)");
    std::fflush(stdout);
  }

  const int status = orsap_deregister(channel, id);
  orsap_close(channel);
  orsap_ipx_cleanup();
  if (status != ORSAP_OK) return Unreachable(status);
  std::printf("deregistered id %d\n", static_cast<int>(id));
  return kExitDone;
}

int RunPing(const std::string& name, const orsap_entry& hint, const NetworkOptions& options) {
  orsap_entry entry = hint;
  std::memcpy(entry.name, name.data(), name.size());
  orsap_channel* channel = nullptr;
  if (const int status = OpenChannel(&channel); status != ORSAP_OK) return Unreachable(status);
  orsap_set_timeout(channel, options.timeoutMs);
  if (const int rc = ResolveAndPrint(channel, entry, options); rc != kExitDone) return rc;
  if (!IsReachableNode(entry.node)) {
    std::fprintf(stderr, "orsap-client: \"%s\" is advertised at a node that nothing can be sent to.\n", name.c_str());
    return kExitFailed;
  }
  orsap_ipx_address target{};
  std::memcpy(target.network, entry.network, 4);
  std::memcpy(target.node, entry.node, 6);
  target.socket = entry.socket;

  orsap_ipx_socket sock = ORSAP_IPX_INVALID_SOCKET;
  orsap_ipx_address own{};
  if (const int rc = OpenSocket(0, sock, own); rc != kExitDone) return rc;
  const int waitMs = options.waitMs.value_or(kDefaultWaitMs);
  const auto size = static_cast<std::size_t>(options.size);
  // Each datagram's bytes depend on its sequence number and this run, so that a reply is
  // matched to its datagram and strays are not counted.
  const auto token = static_cast<std::uint8_t>(::getpid() ^ Clock::now().time_since_epoch().count());
  auto payload = [&](int seq) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k) {
      bytes[k] = static_cast<std::uint8_t>(token + 31 * static_cast<unsigned>(seq) + 7 * k);
    }
    for (std::size_t k = 0; k < 4 && k < size; ++k) bytes[k] = static_cast<std::uint8_t>(seq >> (24 - 8 * k));
    return bytes;
  };

  int nReceived = 0;
  double minMs = 0, maxMs = 0, sumMs = 0;
  std::uint8_t buffer[ORSAP_IPX_MAX_DATA];
  for (int seq = 0; seq < options.count; ++seq) {
    const std::vector<std::uint8_t> sent = payload(seq);
    const auto start = Clock::now();
    if (const int rc = orsap_ipx_send(sock, &target, sent.data(), sent.size()); rc != ORSAP_IPX_OK) {
      std::fprintf(stderr, "orsap-client: seq=%d not sent: %s\n", seq, orsap_ipx_error_text(rc));
    } else {
      const auto deadline = start + std::chrono::milliseconds(waitMs);
      std::size_t n = 0;
      orsap_ipx_address from{};
      while (ReceiveBefore(sock, deadline, buffer, n, from)) {
        const auto arrived = Clock::now();
        if (std::memcmp(from.node, target.node, 6) != 0 || from.socket != target.socket || n != sent.size() ||
            !std::equal(sent.begin(), sent.end(), buffer)) {
          continue;
        }
        const double ms = Milliseconds(arrived - start);
        minMs = nReceived == 0 ? ms : std::min(minMs, ms);
        maxMs = std::max(maxMs, ms);
        sumMs += ms;
        ++nReceived;
        std::printf("%zu bytes from %s: seq=%d time=%.3f ms\n", n, FormatAddress(from).c_str(), seq, ms);
        std::fflush(stdout);
        break;
      }
    }
    if (seq + 1 < options.count) {
      const auto next = start + std::chrono::milliseconds(options.intervalMs);
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  orsap_ipx_cleanup();

  const int loss = (options.count - nReceived) * 100 / options.count;
  std::printf("--- %s ping statistics ---\n", name.c_str());
  std::printf("%d datagrams sent, %d received, %d%% loss\n", options.count, nReceived, loss);
  if (nReceived > 0) std::printf("rtt min/avg/max = %.3f/%.3f/%.3f ms\n", minMs, sumMs / nReceived, maxMs);
  return nReceived > 0 ? kExitDone : kExitFailed;
}

namespace {

// One server that a general response named, as the wire has it.
struct Answer {
  const orsap_ipx_address& station;  // who answered
  const SAPServerEntry& entry;
  std::string_view name;
};

// Broadcasts one general query for the service type from the socket and hands each server that
// a general response names (the type asked for, a name, fewer than 16 hops) to onAnswer until
// the deadline, or until onAnswer returns false. 0, or the exit code of a failed send.
template <typename OnAnswer>
int AskTheSegment(orsap_ipx_socket sock, std::uint16_t serviceType, Clock::time_point deadline, OnAnswer onAnswer) {
  std::uint8_t query[kSapQuerySize];
  PutBE16(query, kSapGeneralQuery);
  PutBE16(query + 2, serviceType);
  orsap_ipx_address everyone{};
  std::memset(everyone.node, 0xFF, sizeof everyone.node);
  everyone.socket = kSapSocket;
  if (const int rc = orsap_ipx_send(sock, &everyone, query, sizeof query); rc != ORSAP_IPX_OK) {
    return IpxFailure("The query could not be sent", rc);
  }
  std::uint8_t buffer[ORSAP_IPX_MAX_DATA];
  std::size_t n = 0;
  orsap_ipx_address from{};
  while (ReceiveBefore(sock, deadline, buffer, n, from)) {
    // A general response is the operation and whole entries; anything else is not an answer.
    constexpr std::size_t kEntrySize = sizeof(SAPServerEntry);
    if (n < 2 + kEntrySize || (n - 2) % kEntrySize != 0 || GetBE16(buffer) != kSapGeneralResponse) continue;
    for (std::size_t off = 2; off < n; off += kEntrySize) {
      SAPServerEntry entry;
      std::memcpy(&entry, buffer + off, kEntrySize);
      const std::string_view name = EntryName(entry);
      if (GetBE16(entry.serviceType) != serviceType || name.empty() || name.size() == kSapNameSize ||
          GetBE16(entry.hops) >= kHopsDown) {
        continue;
      }
      if (!onAnswer(Answer{from, entry, name})) return kExitDone;
    }
  }
  return kExitDone;
}

}  // namespace

std::optional<orsap_ipx_address> FindOnTheSegment(const std::string& name, std::uint16_t serviceType, int waitMs) {
  orsap_ipx_socket sock = ORSAP_IPX_INVALID_SOCKET;
  orsap_ipx_address own{};
  if (OpenSocket(0, sock, own) != kExitDone) {
    orsap_ipx_cleanup();
    return std::nullopt;
  }
  std::optional<orsap_ipx_address> station;
  AskTheSegment(sock, serviceType, Clock::now() + std::chrono::milliseconds(waitMs), [&](const Answer& answer) {
    if (answer.name != name || !IsReachableNode(answer.station.node)) return true;
    station = answer.station;
    return false;
  });
  orsap_ipx_close(sock);
  orsap_ipx_cleanup();
  return station;
}

int RunList(const NetworkOptions& options) {
  orsap_ipx_socket sock = ORSAP_IPX_INVALID_SOCKET;
  orsap_ipx_address own{};
  if (const int rc = OpenSocket(0, sock, own); rc != kExitDone) return rc;

  struct Heard {
    std::uint16_t hops = kHopsDown;
    std::set<std::string> stations;
  };
  // Keyed by name, then network, node and socket: one line per distinct server. What a segment
  // can make the list hold is bounded, as the agent's known servers are: answers beyond the
  // bound (a flood of made-up names or stations) are not counted.
  constexpr std::size_t kMostHeard = 100000;  // pairs of a server and a station that named it
  std::map<std::tuple<std::string, std::string>, Heard> servers;
  std::size_t nHeard = 0;
  bool bTooMany = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.waitMs.value_or(kDefaultWaitMs));
  const int rc = AskTheSegment(sock, options.serviceType, deadline, [&](const Answer& answer) {
    const std::string station(reinterpret_cast<const char*>(answer.station.network), 10);
    const IPXAddress& a = answer.entry.address;
    std::tuple<std::string, std::string> key{Printable(answer.name.data(), answer.name.size()),
                                             FormatAddress(a.network, a.node, GetBE16(a.socket))};
    auto known = servers.find(key);
    if (known == servers.end() || !known->second.stations.contains(station)) {
      if (nHeard == kMostHeard) {
        bTooMany = true;
        return true;
      }
      ++nHeard;
    }
    Heard& heard = known != servers.end() ? known->second : servers[std::move(key)];
    heard.hops = std::min(heard.hops, GetBE16(answer.entry.hops));
    heard.stations.insert(station);
    return true;
  });
  orsap_ipx_cleanup();
  if (rc != kExitDone) return rc;
  for (const auto& [key, heard] : servers) {
    std::printf("%s %s hops %u stations %zu\n", std::get<0>(key).c_str(), std::get<1>(key).c_str(),
                static_cast<unsigned>(heard.hops), heard.stations.size());
  }
  if (servers.empty()) {
    std::fprintf(stderr, "orsap-client: No server of type %04X answered.\n", static_cast<unsigned>(options.serviceType));
  }
  if (bTooMany) {
    std::fprintf(stderr, "orsap-client: More than %zu servers and stations answered; the rest are not listed.\n",
                 kMostHeard);
  }
  return kExitDone;
}

}  // namespace client_cli
