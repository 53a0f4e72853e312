// orsap-client: one request to the running agent per call, through the client library.
// Exit codes: 0 done, 1 carried out but failed or found nothing, 2 agent unreachable, not
// answering, or arguments wrong.

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/network_commands.h"
#include "client/orsap_client.h"
#include "orsap_version.h"
#include "platform/ipx/address_text.h"
#include "platform/ipx/ipx.h"
#include "platform/kernel/stop_signals.h"

namespace {

using client_cli::kExitDone;
using client_cli::kExitFailed;
using client_cli::kExitUnusable;
using client_cli::PrintAddress;
using client_cli::Unreachable;
// The longest time-out whose milliseconds a 32-bit count holds.
constexpr long long kMaxTimeoutSeconds = 4294967;

// The defaults and limits in this text are typed by hand: type 0575 and one hop are set at the
// start of main, and 0 to 546 for --size stands again in the option loop. Change both places
// together. The full text goes to standard output with exit code 0 because it was asked for; a
// wrong argument only gets a pointer to it.
constexpr char kUsage[] =
    "Usage: orsap-client [OPTIONS] REQUEST\n"
    "Drives the SAP agent of this session with one request.\n"
    "\n"
    "Requests:\n"
    "  register advertise NAME   advertise the service NAME at the address given by --network,\n"
    "                            --node and --socket; prints its id as \"result N\"\n"
    "  register query NAME       register as a resolver and resolve NAME\n"
    "  register KIND NAME        register with any other kind number\n"
    "  advertise ID              advertise the registered service ID again\n"
    "  deregister ID             withdraw registration ID; the agent then closes\n"
    "  resolve NAME              resolve NAME to an IPX address; without --network or --node the\n"
    "                            machine of the directed query is the station that names NAME\n"
    "                            to a general query of this program's own (--wait MS, default 1000)\n"
    "\n"
    "Network requests (IPX sockets of this program, on the segment that ipx.ini names):\n"
    "  serve NAME    open an IPX socket (--socket, default a dynamic one), advertise NAME at it\n"
    "                and echo every datagram to its sender, one line each; on SIGINT, SIGTERM\n"
    "                or SIGHUP deregister, which also ends the agent, as every\n"
    "                deregistration does\n"
    "  ping NAME     resolve NAME as resolve does and time datagrams to it and back\n"
    "                --count N (default 4), --size BYTES (0 to 546, default 64),\n"
    "                --interval MS (default 1000), --wait MS per reply (default 1000)\n"
    "  list          ask the segment for every server of --type, without the agent:\n"
    "                name, address, fewest hops, stations that named it; --wait MS (default 1000)\n"
    "\n"
    "A registration is what register makes: the agent holds at most ten for its whole life,\n"
    "and only deregister (which ends the agent) gives one back. resolve and ping use none where\n"
    "they can: they send QueryAddr, and register as a resolver only once per agent, when it\n"
    "does not take QueryAddr yet. register advertise and resolving a name the agent does not\n"
    "know wait for SAP answers: QUERYTIMEOUT seconds of [CLIENT] in ORSAP.INI (default 7) per\n"
    "query, twice for a name that nobody answers.\n"
    "\n"
    "Options for the entry (fields not given are zero):\n"
    "  --type HEX      service type, up to 4 hex digits (default 0575)\n"
    "  --network HEX8  network, up to 8 hex digits\n"
    "  --node HEX12    node, up to 12 hex digits\n"
    "  --socket HEX4   socket, up to 4 hex digits\n"
    "  --hops N        hops, 0 to 65535 (default 1)\n"
    "For register query and resolve, --network and --node name the machine that the directed\n"
    "query asks when no nearest server answers.\n"
    "Other options:\n"
    "  --timeout SECONDS  give up when the agent has not answered within SECONDS; without it\n"
    "                     the request waits as long as the agent runs\n"
    "  -h, --help      show this text\n"
    "  --version       show the version\n"
    "\n"
    "Output: \"result N\" for register, and \"address NNNNNNNN:NNNNNNNNNNNN:SSSS\" when a name\n"
    "was resolved. Exit code 0 when done, 1 when the request was carried out but failed or found\n"
    "nothing, 2 when no agent could be reached, it stopped answering or the arguments are wrong.\n";

// Gives back the exit code so that main can return the call directly. Every use in main comes
// before the channel is opened, so wrong arguments never reach the agent.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "orsap-client: %s\nTry 'orsap-client --help' for more information.\n", problem.c_str());
  return kExitUnusable;
}

// Up to nDigits hex digits into nDigits/2 bytes, big-endian, padded with zeros on the left.
bool ParseHex(std::string_view text, std::size_t nDigits, std::uint8_t* out) {
  // The digit limit also bounds the value: the longest field here has 12 digits, which the 64-bit
  // number holds. On failure the output bytes stay as they were.
  if (text.empty() || text.size() > nDigits) return false;
  std::uint64_t value = 0;
  const char* const last = text.data() + text.size();
  // The parse ends at the first character that is no hex digit, so the comparison with the end of
  // the text turns down "12G4" and also "0x12", since no prefix is taken.
  if (const auto [end, ec] = std::from_chars(text.data(), last, value, 16); ec != std::errc() || end != last) {
    return false;
  }
  // Fills from the last byte back, taking the lowest eight bits each time. "1F" for an 8-digit
  // field becomes 00 00 00 1F, so short input gets its zeros on the left.
  for (std::size_t i = nDigits / 2; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value);
  return true;
}

// Goes through big-endian bytes back to a number in host order, the form in which orsap_entry
// holds its type and socket: "575" becomes the bytes 05 75, then 0x0575.
bool ParseHex16(std::string_view text, std::uint16_t& out) {
  std::uint8_t bytes[2];
  if (!ParseHex(text, 4, bytes)) return false;
  out = ipx::GetBE16(bytes);
  return true;
}

bool ParseLong(const std::string& text, long long nMin, long long nMax, long long& out) {
  // Without this test an empty text would count as 0, because strtoll converts nothing and leaves
  // the end pointer on the closing NUL.
  if (text.empty()) return false;
  // strtoll tells of overflow through errno and never clears it, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A character left over, as in "5x", or a text with no digits leaves the end pointer short of
  // the NUL. The output is written only after every test, so callers keep their starting value on
  // failure.
  if (errno != 0 || *end != '\0' || value < nMin || value > nMax) return false;
  out = value;
  return true;
}

// Worded to finish the sentence "it takes ...". Callers pass the same bounds as to the parser; the
// two must stay equal for the message to be true.
std::string Range(long long nMin, long long nMax) {
  return "a whole number from " + std::to_string(nMin) + " to " + std::to_string(nMax);
}

// The sentence for words beyond those a request takes.
int TooManyWords(const std::vector<std::string>& words, std::size_t nTaken) {
  // The count includes the request word itself: for "resolve A B" it is 2, the text says "1
  // argument" and the word named is B. There must be more words than that count, or the index runs
  // past the end.
  return Usage(words[0] + " takes " + std::to_string(nTaken - 1) + (nTaken == 2 ? " argument" : " arguments") +
               "; \"" + words[nTaken] + "\" is one too many.");
}

bool ParseCount(const std::string& text, long long nMin, long long nMax, int& out) {
  long long value = 0;
  if (!ParseLong(text, nMin, nMax, value)) return false;
  // The cast loses nothing as long as the caller's bounds fit an int; the largest one used here is
  // 3600000.
  out = static_cast<int>(value);
  return true;
}

// Zero means that no stop was held. The signal thread writes it and main reads it after the
// request, hence the atomic.
std::atomic<int> s_nHeldSignal{0};

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; a thread of its own notes the first one and
// says what happens, and ends the program at the second.
void HoldStopSignals() {
  // Has to come before the thread starts: a new thread inherits the signal mask of the one that
  // creates it.
  kernel::HoldStopRequests();
  // Detached, because the thread may wait for a signal that never comes; joining it would keep the
  // program from ending.
  std::thread([] {
    const int signal = kernel::WaitForStopRequest();
    if (signal == 0) return;
    // Stored before the note is written, so main finds the signal even if the agent's answer
    // arrives meanwhile.
    s_nHeldSignal = signal;
    static constexpr char kNote[] =
        "orsap-client: the agent carries the registration out; its id follows when it answers (again to leave "
        "without it).\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    // Main may still be blocked in its request, so this ends the whole process without waiting for
    // it or flushing stdio. The exit code is 128 plus the signal's number, 130 for SIGINT.
    if (const int second = kernel::WaitForStopRequest(); second != 0) ::_exit(128 + second);
  }).detach();
}

// What a request to the agent left, on standard output and standard error; the exit code.
int Finish(int status, std::uint32_t code, std::int32_t value, const orsap_reply& reply, const orsap_entry& entry,
           const std::string& name) {
  if (status != ORSAP_OK) return Unreachable(status);
  const bool bResolving = code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_QUERY_ADDR;
  if (code == ORSAP_REQUEST_REGISTER) {
    // A completed exchange is not yet a registration: the agent leaves the result field unwritten
    // when it refuses, so this flag decides, not the value of the result.
    if (!reply.result_written) {
      std::fprintf(stderr, "orsap-client: The agent did not register \"%s\": %s.\n", name.c_str(),
                   client_cli::RefusalCause(name, value).c_str());
      return kExitFailed;
    }
    std::printf("result %" PRId32 "\n", reply.result);
    // The result is already on standard output because the registration does count. "register 7 X"
    // prints "result -1", then this explanation, and exits with 1.
    if (!bResolving && reply.result < 0) {
      std::fprintf(stderr,
                   "orsap-client: The agent counted the registration but reported %" PRId32
                   ": the kind %" PRId32 " is neither advertise (1) nor query (3).\n",
                   reply.result, value);
      return kExitFailed;
    }
  }
  if (code == ORSAP_REQUEST_ADVERTISE) std::printf("advertise id %" PRId32 ": the agent handled the request\n", value);
  if (bResolving) {
    // For a resolver the result 0 says only that the registration counted. Whether a name was
    // found shows in the address alone, so "result 0" can be followed by exit code 1.
    if (!reply.address_changed) {
      std::fprintf(stderr, "orsap-client: No address was found for \"%s\".\n", name.c_str());
      return kExitFailed;
    }
    PrintAddress(entry);
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  // The zeros matter: they end the name, which is copied in without its NUL, and an address left
  // at zero is what lets orsap_request tell a found zero address from none.
  orsap_entry entry{};
  entry.service_type = 0x0575;
  entry.hops = 1;
  client_cli::NetworkOptions network;
  bool bNodeGiven = false;
  std::vector<std::string> words;
  bool bOptionsEnd = false;
  // Options and words may come in any order, and a repeated option replaces the earlier value.
  // Nothing is acted on until the whole line is read, except help, version and errors.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!bOptionsEnd && arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    // A word of one dash and a letter is an option this program does not have; "-5" is a number.
    if (!bOptionsEnd && arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      if (arg == "-v" || arg == "-V") return Usage("Unknown option " + arg + "; the version is shown by --version.");
      return Usage("Unknown option " + arg + ".");
    }
    // Takes a lone "-", numbers such as "-5" and everything after "--" as words. A name that
    // begins with a dash therefore needs "--" before it.
    if (bOptionsEnd || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      bOptionsEnd = true;
      continue;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    // The comparison is the exit code: 0 when the line was written, 1 when puts failed.
    if (arg == "--version") return std::puts("orsap-client " ORSAP_VERSION) == EOF;
    // A new option must be added both here and to the chain below. The chain's last branch takes
    // whatever passes this list as --hops.
    if (arg != "--type" && arg != "--network" && arg != "--node" && arg != "--socket" && arg != "--hops" &&
        arg != "--count" && arg != "--size" && arg != "--interval" && arg != "--wait" && arg != "--timeout")
      return Usage("Unknown option " + arg + ".");
    if (i + 1 >= argc) return Usage("The option " + arg + " needs a value.");
    // The next argument is taken whatever it looks like, so "--count --size" fails with "--size"
    // as an invalid count.
    const std::string value = argv[++i];
    bool ok;
    std::string range;  // what the option takes, for the sentence of a value it cannot take
    if (arg == "--type") {
      ok = ParseHex16(value, entry.service_type);
      range = "up to 4 hex digits";
    } else if (arg == "--network") {
      ok = ParseHex(value, 8, entry.network);
      network.bMachineGiven = true;
      range = "up to 8 hex digits";
    } else if (arg == "--node") {
      ok = ParseHex(value, 12, entry.node);
      // Notes that the option was present, not that it is nonzero: "--node 0" also silences the
      // warning about advertising at node 0.
      bNodeGiven = true;
      network.bMachineGiven = true;
      range = "up to 12 hex digits";
    } else if (arg == "--socket") {
      ok = ParseHex16(value, entry.socket);
      // Kept twice: the entry goes to the agent, the network options go to serve, ping and list.
      network.socket = entry.socket;
      range = "up to 4 hex digits";
    } else if (arg == "--count") {
      ok = ParseCount(value, 1, 1000000, network.count);
      range = Range(1, 1000000);
    } else if (arg == "--size") {
      ok = ParseCount(value, 0, 546, network.size);
      range = Range(0, 546);
    } else if (arg == "--interval") {
      ok = ParseCount(value, 0, 3600000, network.intervalMs);
      range = Range(0, 3600000);
    } else if (arg == "--wait") {
      int ms = 0;
      ok = ParseCount(value, 0, 3600000, ms);
      network.waitMs = ms;
      range = Range(0, 3600000);
    } else if (arg == "--timeout") {
      long long seconds = 0;
      ok = ParseLong(value, 1, kMaxTimeoutSeconds, seconds);
      // The upper bound keeps the product within 32 bits: 4294967 seconds give 4294967000, below
      // 4294967295. The lower bound is 1 because 0 milliseconds would mean no time-out at all.
      network.timeoutMs = static_cast<std::uint32_t>(seconds * 1000);
      range = Range(1, kMaxTimeoutSeconds);
    } else {
      long long hops = 0;
      ok = ParseLong(value, 0, 65535, hops);
      entry.hops = static_cast<std::uint16_t>(hops);
      range = Range(0, 65535);
    }
    if (!ok) return Usage("The value \"" + value + "\" of " + arg + " is not valid: it takes " + range + ".");
  }
  if (words.empty()) return Usage("No request given.");

  const std::string& request = words[0];
  std::uint32_t code = 0;
  std::int32_t value = 0;
  std::string name;
  auto takeName = [&](const std::string& text) {
    // At most 47 bytes, so that the zeroed entry keeps a NUL at the end. Call it once per entry: a
    // shorter second name would leave the tail of the first behind it.
    if (text.size() >= ORSAP_NAME_SIZE) return false;
    name = text;
    std::memcpy(entry.name, text.c_str(), text.size());
    return true;
  };
  const char* nameTooLong = "The name is longer than 47 characters.";
  if (request == "register") {
    if (words.size() < 3) return Usage("register needs a kind and a name.");
    if (words.size() > 3) return TooManyWords(words, 3);
    long long kind = 0;
    if (words[1] == "advertise") {
      kind = ORSAP_KIND_ADVERTISE;
    } else if (words[1] == "query") {
      kind = ORSAP_KIND_QUERY_ADDR;
    } else if (!ParseLong(words[1], INT32_MIN, INT32_MAX, kind)) {
      return Usage("The kind \"" + words[1] + "\" is neither advertise, query nor a number.");
    }
    if (!takeName(words[2])) return Usage(nameTooLong);
    code = ORSAP_REQUEST_REGISTER;
    // The bounds of the parse make this cast exact. From here only the number counts, so "register
    // 3 NAME" behaves just as "register query NAME".
    value = static_cast<std::int32_t>(kind);
  } else if (request == "advertise" || request == "deregister") {
    long long id = 0;
    if (words.size() < 2) return Usage(request + " needs an id.");
    if (words.size() > 2) return TooManyWords(words, 2);
    if (!ParseLong(words[1], INT32_MIN, INT32_MAX, id)) {
      return Usage("The id \"" + words[1] + "\" is not valid: it takes " + Range(INT32_MIN, INT32_MAX) + ".");
    }
    code = request == "advertise" ? ORSAP_REQUEST_ADVERTISE : ORSAP_REQUEST_DEREGISTER;
    value = static_cast<std::int32_t>(id);
  } else if (request == "resolve") {
    if (words.size() < 2) return Usage("resolve needs a name.");
    if (words.size() > 2) return TooManyWords(words, 2);
    if (!takeName(words[1])) return Usage(nameTooLong);
    // Serves below only to pick the branch to ResolveAndPrint; main's own orsap_request never
    // sends this code.
    code = ORSAP_REQUEST_QUERY_ADDR;
  } else if (request == "serve" || request == "ping") {
    if (words.size() < 2) return Usage(request + " needs a name.");
    if (words.size() > 2) return TooManyWords(words, 2);
    if (!takeName(words[1])) return Usage(nameTooLong);
    if (name.empty()) return Usage("The name is empty.");
    // Copied only now, after the option loop, so a --type that follows the request word counts
    // too.
    network.serviceType = entry.service_type;
    return request == "serve" ? client_cli::RunServe(name, network) : client_cli::RunPing(name, entry, network);
  } else if (request == "list") {
    if (words.size() != 1) return Usage("list takes no further words.");
    network.serviceType = entry.service_type;
    return client_cli::RunList(network);
  } else {
    return Usage("Unknown request \"" + request + "\".");
  }

  orsap_channel* channel = nullptr;
  int status = client_cli::OpenChannel(&channel);
  if (status != ORSAP_OK) return Unreachable(status);
  // Set before any request so that it also bounds those of ResolveAndPrint; 0 leaves the wait
  // unbounded.
  orsap_set_timeout(channel, network.timeoutMs);
  // Leaves before stop signals are held and before Finish, which serve only the requests that
  // follow.
  if (code == ORSAP_REQUEST_QUERY_ADDR) return client_cli::ResolveAndPrint(channel, entry, network);
  const bool bResolving = code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_QUERY_ADDR;
  if (code == ORSAP_REQUEST_REGISTER && value == ORSAP_KIND_ADVERTISE) {
    // Only a warning; the registration is still sent.
    if (!bNodeGiven) {
      std::fprintf(stderr,
                   "orsap-client: warning: no --node was given, so \"%s\" is advertised at node 0, which nobody "
                   "can reach; 'orsap-client serve NAME' advertises a socket of its own and answers on it.\n",
                   name.c_str());
    }
    client_cli::AnnounceWait("Registering \"" + name + "\": the agent waits for answers to its general query",
                             client_cli::QueryTimeoutSeconds());
  } else if (bResolving) {
    // Twice the time-out, since a name that nobody answers costs two queries: 14 seconds with the
    // default of 7. An advertisement above waits for one. The long long factor keeps the product
    // from overflowing an int.
    client_cli::AnnounceWait("Resolving \"" + name + "\": the agent asks the network when it does not know the name",
                             2LL * client_cli::QueryTimeoutSeconds());
  }
  // The agent carries a registration out to its end whatever happens here, so a stop waits
  // for its id: the first Ctrl-C says so, a second one leaves without it.
  if (code == ORSAP_REQUEST_REGISTER) HoldStopSignals();
  orsap_reply reply{};
  // Advertise and deregister need only the id, so they pass no entry and leave the one in the
  // block alone. For a register the entry is also the output: a resolved address comes back in it.
  const bool bWithEntry = code == ORSAP_REQUEST_REGISTER;
  status = orsap_request(channel, code, value, bWithEntry ? &entry : nullptr, &reply);
  orsap_close(channel);
  const int nExit = Finish(status, code, value, reply, entry, name);
  // Flushed by hand because an end by signal skips the flush of a normal exit; with standard
  // output in a pipe, the id that the stop waited for would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  // A held stop takes precedence over the request's own exit code, which is returned only when no
  // signal came.
  if (const int held = s_nHeldSignal.load(); held != 0) kernel::EndByStopRequest(held);
  return nExit;
}
