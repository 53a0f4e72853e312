#pragma once
// The subcommands of orsap-client that meet the IPX network itself: serve, ping and list, and
// the resolution through the agent that ping and resolve share. Built only on the client
// library's two C interfaces. Main thread only; serve starts one thread of its own for signals.

#include <cstdint>
#include <optional>
#include <string>

#include "client/orsap_client.h"
#include "client/orsap_ipx.h"

namespace client_cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUnusable = 2;

struct NetworkOptions {
  std::uint16_t serviceType = 0x0575;
  std::optional<std::uint16_t> socket;  // serve: the socket to bind; dynamic when not given
  int count = 4;                        // ping: datagrams to send
  int size = 64;                        // ping: data bytes per datagram
  int intervalMs = 1000;                // ping: from one send to the next
  std::optional<int> waitMs;            // ping: per reply (default 1000); list: for answers (default 1000)
  std::uint32_t timeoutMs = 0;          // a request to the agent gives up after this; 0: never
  bool bMachineGiven = false;           // --network or --node named the directed query's machine
};

// The query time-out that the agent of this configuration waits per SAP query, in seconds.
int QueryTimeoutSeconds();

// Says on standard error, when it is a terminal, what the request waits for and how long.
void AnnounceWait(const std::string& what, long long seconds);

// Resolves the entry's name through the agent without using up a registration where it can
// (see orsap_resolve), announcing the wait, and closes the channel. Unless the options name the
// machine, the station that names the service in its answer to a general query of this
// program's own (waitMs, default 1000) becomes the machine that the agent's directed query
// asks. Prints the address found and gives exit code 0; otherwise says why and gives 1 or 2.
int ResolveAndPrint(orsap_channel* channel, orsap_entry& entry, const NetworkOptions& options);

// The first station on the segment whose answer to a general query for the type names the
// service, within waitMs; nothing when none does or the station cannot start.
std::optional<orsap_ipx_address> FindOnTheSegment(const std::string& name, std::uint16_t serviceType, int waitMs);

// Prints "address NNNNNNNN:NNNNNNNNNNNN:SSSS".
void PrintAddress(const orsap_entry& entry);

// A sentence on standard error for a status of the request library, naming the session folder
// where no agent was found; exit code 2.
int Unreachable(int status);

// orsap_open, except that a missing session folder means no agent and is not made.
int OpenChannel(orsap_channel** channel);

// Why the agent refused a registration of the name and kind, as far as this program can tell:
// the clause after "did not register NAME: ".
std::string RefusalCause(const std::string& name, std::int32_t kind);

int RunServe(const std::string& name, const NetworkOptions& options);
int RunPing(const std::string& name, const orsap_entry& hint, const NetworkOptions& options);
int RunList(const NetworkOptions& options);

}  // namespace client_cli
