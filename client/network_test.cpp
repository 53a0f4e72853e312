// End to end, real processes: agents, serve, ping and list on the loopback segment, on a LAN of
// network namespaces and through a DOSBox relay. Every session has its own folders and segment.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipx/udp_station.h"
#include "testing/child_process.h"
#include "testing/dosbox_relay.h"
#include "testing/free_port.h"
#include "testing/netns.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;
using interop::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

// Upper limit for each wait on a child or a packet. The waits end as soon as their condition
// holds, so a passing run does not spend it; a slow machine merely uses more of it.
constexpr auto kBound = 30s;

// A file that does not exist yet gives an empty string, not an error, so a test can poll a child's
// output from the moment the child starts. The whole file is read again on each call.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the file holds the text; false at the bound or when the process has ended first.
bool WaitForText(const std::filesystem::path& file, const std::string& text, ChildProcess* process = nullptr) {
  // The output file keeps growing, so text written before this call matches too. With a null
  // process nothing but the bound can end the wait early.
  return testing_support::WaitForWhile([&] { return ReadFile(file).find(text) != std::string::npos; },
                                       [process] { return !process || process->Running(); }, kBound);
}

// Turns a wait status into a shell-style code: a normal exit with 2 gives 2, death by SIGINT (2)
// gives 128 + 2 = 130. A test that expects 0 after sending SIGINT or SIGTERM therefore also shows
// that the program handled the signal and did not die of it.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// One user's session: session and configuration folders of its own with an ipx.ini and an
// ORSAP.INI. Its programs run through env(1), so that they run the same inside a namespace.
class Session {
 public:
  // Lays out the folders that Program() names in the environment, and must have run before a
  // program of the session starts. The time-out is the agent's QUERYTIMEOUT in seconds; with 0 the
  // tests get their answers without that wait.
  Session(const std::string& ipxLines, int queryTimeout) {
    std::filesystem::create_directories(Root() / "run");
    // The XDG rules want the runtime folder to be accessible to its owner alone (mode 0700), and
    // programs may refuse it otherwise.
    std::filesystem::permissions(Root() / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(Root() / "config" / "ormel");
    // Stays empty. XDG_CONFIG_DIRS points here so that settings installed on the host cannot reach
    // a test.
    std::filesystem::create_directories(Root() / "system");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before any child can read it.
    std::ofstream(Root() / "config" / "ormel" / "ipx.ini") << "[IPX]\n" << ipxLines;
    std::ofstream(Root() / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=" << queryTimeout << "\n";
  }
  const std::filesystem::path& Root() const { return m_root.Path(); }
  std::filesystem::path Out(const std::string& name) const { return Root() / (name + ".out"); }

  std::vector<std::string> Program(const std::string& path, const std::vector<std::string>& args) const {
    // env takes the words with an equals sign as assignments and the first word without one as the
    // program, so the path has to come after the variables and before the arguments. The offscreen
    // platform lets a Qt program run without a display.
    std::vector<std::string> argv = {interop::FindProgram("env").string(),
                                     "XDG_RUNTIME_DIR=" + (Root() / "run").string(),
                                     "XDG_CONFIG_HOME=" + (Root() / "config").string(),
                                     "XDG_CONFIG_DIRS=" + (Root() / "system").string(),
                                     "QT_QPA_PLATFORM=offscreen", path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> Client(const std::vector<std::string>& args) const { return Program(ORSAP_CLIENT_PATH, args); }
  std::vector<std::string> Agent() const { return Program(ORSAP_SERVER_PATH, {}); }

  // True once the agent's window can be found in the session.
  bool AgentUp() const {
    // With the error code a missing folder gives an empty iteration and so false, where the other
    // overload would throw. That is the normal state until the agent has started.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Root() / "run" / "ormel", ec)) {
      if (e.path().extension() == ".title") return true;
    }
    return false;
  }
  // Gives up early when the agent exits. Subcommands that go through the agent come after this,
  // since without a running agent they end with exit code 2.
  bool WaitForAgent(ChildProcess& agent) const {
    return testing_support::WaitForWhile([this] { return AgentUp(); }, [&agent] { return agent.Running(); }, kBound);
  }

 private:
  // Initialised before the constructor's body, which already uses Root(). Tests declare the
  // Session ahead of its ChildProcess objects, so those are destroyed first, while the folder
  // object still lives.
  interop::TempFolder m_root{"orsap-net"};
};

// The code is compared directly with 0, 1 and 2, unlike the status from ChildProcess::Stop, which
// has to go through ExitCode. The output holds the error sentences as well as the results, in one
// string.
struct RunResult {
  int code;
  std::string output;
};

RunResult RunToEnd(const std::vector<std::string>& argv) {
  RunResult run{};
  run.code = interop::RunForAllOutput(argv, run.output);
  return run;
}

// A station of the test's own on a loopback segment: it hears the SAP broadcasts and can play
// a SAP server.
class Listener {
 public:
  // Order matters: the station starts first, then the socket is opened, bound to the SAP socket
  // 0x0452 and switched to delivering headers. A failure at any checked step leaves a nonzero
  // m_nError, which makes Ready() false.
  explicit Listener(std::uint16_t port) : m_port(port) {
    ipx::Settings settings;
    settings.port = port;
    m_station = std::make_unique<ipx::UdpStation>(settings);
    ipx::StartupInfo info;
    m_nError = m_station->Startup(0x0101, info);
    if (m_nError != 0) return;
    m_socket = m_station->Open();
    ipx::Address sap{};
    ipx::SetSocketNumber(sap, 0x0452);
    // Binding to the SAP socket is what lets the listener hear queries and advertisements. With
    // ReceiveHeader a packet arrives with its IPX header in front; the readers of Next() skip
    // kHeaderSize bytes or decode them for the source address.
    if (m_station->Bind(m_socket, sap) != 0 || m_station->SetOption(m_socket, ipx::Option::ReceiveHeader, true) != 0) {
      m_nError = ipx::LastError();
    }
  }
  ~Listener() { m_station->Cleanup(); }
  bool Ready() const { return m_nError == 0; }
  int Error() const { return m_nError; }
  std::uint16_t Port() const { return m_port; }

  // The next packet (header and data) that arrives within the bound; empty at the bound.
  Bytes Next(std::chrono::milliseconds bound = kBound) {
    // A time-out, a failed wait and a failed receive all give an empty vector, so callers can loop
    // until the result is empty. The 2048 bytes leave ample room for the largest datagram the
    // tests exchange, 30 bytes of header and 546 of data.
    ipx::SocketSet set;
    set.Add(m_socket);
    if (m_station->WaitReadableUntil(set, std::chrono::steady_clock::now() + bound) <= 0) return {};
    Bytes packet(2048);
    const int n = m_station->Receive(m_socket, packet);
    packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return packet;
  }
  // Waits for a single-entry response (the agent's advertisement or withdrawal) for the name
  // with those hops.
  bool AwaitResponse(const std::string& name, std::uint16_t hops) {
    // One deadline covers the whole search. A fresh bound for each packet would let steady
    // unrelated traffic prolong the wait without end. Packets that do not match are consumed, so
    // wait for hops 1 before hops 16: the other order would discard the advertisement.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin until the
      // deadline.
      const Bytes p = Next(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      // 66 bytes are a 2-byte operation and one 64-byte entry. This also skips the empty result of
      // a time-out and responses with more entries.
      if (p.size() != ipx::kHeaderSize + 66) continue;
      const std::uint8_t* d = p.data() + ipx::kHeaderSize;
      // Operation 2 is a response. The entry starts at offset 2 with the service type, which is
      // not compared; the name follows at 4 and the hop count at 64, high byte first. Hops 16, the
      // bytes 0 and 16, mean that the service is withdrawn.
      if (d[0] == 0 && d[1] == 2 && name == reinterpret_cast<const char*>(d + 4) && ((d[64] << 8) | d[65]) == hops) {
        return true;
      }
    }
    return false;
  }
  // The type is set before each send, so a packet sent earlier as type 2 does not change the next
  // one. Send results are not looked at: a datagram that fails to go out shows up as a missing
  // reply.
  void Send(const Bytes& data, const ipx::Address& to, std::uint8_t packetType = 0) {
    m_station->SetPacketType(m_socket, packetType);
    m_station->SendTo(m_socket, data, to);
  }

 private:
  std::unique_ptr<ipx::UdpStation> m_station;
  const std::uint16_t m_port;
  ipx::Socket m_socket = ipx::kInvalidSocket;
  // The first error of start-up or binding; 0 means that the listener can be used.
  int m_nError = 0;
};

// A listener on a segment of its own. The segment's port counts as taken only once the listener
// holds it, since another program may take a free port between its pick and its bind.
std::unique_ptr<Listener> ListenerOnNewSegment(int& error) {
  // A listener that could not start is destroyed at the end of its round, and the next round picks
  // another port. The error is written on failure alone, so callers set it to 0 first; a null
  // result leaves the last error for their message.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto listener = std::make_unique<Listener>(ipx::FreeLoopbackUdpPort());
    if (listener->Ready()) return listener;
    error = listener->Error();
  }
  return nullptr;
}

// A line for ipx.ini. Sessions and listeners given the same port share a segment, which is how the
// tests bring them together.
std::string LoopbackSegment(std::uint16_t port) { return "Port=" + std::to_string(port) + "\n"; }

// The address NNNNNNNN:NNNNNNNNNNNN:SSSS that serve printed in its first line; empty if none.
std::string ServedAddress(const std::filesystem::path& out) {
  // Takes the first " at " in the output, so the served name must not contain that text itself.
  // The 26 characters are 8 + 1 + 12 + 1 + 4, as in 00000000:000000000041:0001.
  const std::string text = ReadFile(out);
  const std::size_t at = text.find(" at ");
  // A line that is not fully written yet counts as no address.
  if (at == std::string::npos || text.size() < at + 4 + 26) return "";
  const std::string address = text.substr(at + 4, 26);
  for (std::size_t i = 0; i < address.size(); ++i) {
    // The colons belong at index 8, after the network, and 21, after the node. The check below
    // rejects a colon missing there as well as one anywhere else.
    const bool colon = i == 8 || i == 21;
    if (colon != (address[i] == ':') || (!colon && !std::isxdigit(static_cast<unsigned char>(address[i])))) return "";
  }
  return address;
}

// Fits pings with the default size of 64 that lose nothing. For count 3 it wants seq=0, 1 and 2
// and "3 datagrams sent, 3 received, 0% loss". The times vary, so just their labels are checked.
void ExpectReplies(const RunResult& ping, const std::string& address, int count) {
  EXPECT_EQ(ping.code, 0) << ping.output;
  EXPECT_NE(ping.output.find("address " + address + "\n"), std::string::npos) << ping.output;
  for (int seq = 0; seq < count; ++seq) {
    // The text " time=" right after the number keeps seq=1 from matching seq=10.
    EXPECT_NE(ping.output.find("64 bytes from " + address + ": seq=" + std::to_string(seq) + " time="), std::string::npos)
        << ping.output;
  }
  EXPECT_NE(ping.output.find(std::to_string(count) + " datagrams sent, " + std::to_string(count) + " received, 0% loss"),
            std::string::npos)
      << ping.output;
  EXPECT_NE(ping.output.find("rtt min/avg/max = "), std::string::npos) << ping.output;
}

// Follows one service through its whole life: agent up, service advertised, pinged, listed,
// interrupted, withdrawn, agent gone. The listener comes first because a broadcast sent before its
// socket exists would be lost to it.
TEST(NetworkCommands, ServePingAndListOnTheLoopbackSegmentAndAnInterruptedServeWithdraws) {
  int error = 0;
  const auto wire = ListenerOnNewSegment(error);
  ASSERT_TRUE(wire) << error;
  Session s(LoopbackSegment(wire->Port()), 0);
  ChildProcess agent, serve;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent)) << ReadFile(s.Out("agent"));
  ASSERT_TRUE(serve.Start(s.Client({"serve", "Printer"}), {}, s.Out("serve")));
  ASSERT_TRUE(WaitForText(s.Out("serve"), "serving \"Printer\" at ", &serve)) << ReadFile(s.Out("serve"));
  const std::string address = ServedAddress(s.Out("serve"));
  ASSERT_FALSE(address.empty()) << ReadFile(s.Out("serve"));
  // Hops 1 is the live advertisement; its counterpart with 16 is awaited after the interrupt.
  EXPECT_TRUE(wire->AwaitResponse("Printer", 1));

  // No pause between sends keeps the test short, while 10 s per reply keep a busy machine from
  // turning a late reply into a loss.
  ExpectReplies(RunToEnd(s.Client({"ping", "Printer", "--count", "3", "--interval", "0", "--wait", "10000"})), address, 3);
  const RunResult list = RunToEnd(s.Client({"list"}));
  EXPECT_EQ(list.code, 0);
  // The count is 1 although the test's own listener hears the query too: it sends no answer, so
  // the agent is the one station counted.
  EXPECT_NE(list.output.find("Printer " + address + " hops 1 stations 1\n"), std::string::npos) << list.output;
  // Matches across a line break, so serve must have logged at least two datagrams, the second line
  // starting with "from".
  ASSERT_TRUE(WaitForText(s.Out("serve"), "64 bytes\nfrom")) << ReadFile(s.Out("serve"));

  EXPECT_EQ(ExitCode(serve.Stop(SIGINT)), 0) << ReadFile(s.Out("serve"));
  EXPECT_TRUE(wire->AwaitResponse("Printer", 16));
  EXPECT_NE(ReadFile(s.Out("serve")).find("deregistered id 0\n"), std::string::npos) << ReadFile(s.Out("serve"));
  // A deregistration ends the agent.
  EXPECT_TRUE(WaitForText(s.Out("agent"), "[SAP] Deregistered:0")) << ReadFile(s.Out("agent"));
  // Signal 0 delivers nothing: the agent has to end by itself within the bound, as a result of the
  // deregistration.
  EXPECT_EQ(ExitCode(agent.Stop(0, kBound)), 0);
}

// An agent answers a nearest query with its first service only: a second service of it is found
// by the station that names it to a general query, which the agent's directed query then asks.
TEST(NetworkCommands, EveryNameThatListShowsIsResolvedAndPinged) {
  int error = 0;
  const auto wire = ListenerOnNewSegment(error);
  ASSERT_TRUE(wire) << error;
  // Both sessions use the same port and so the same segment, but separate folders and agents. The
  // second agent gets 2 s per query, time for the first one's answers to reach it.
  Session first(LoopbackSegment(wire->Port()), 0), second(LoopbackSegment(wire->Port()), 2);
  ChildProcess agent, printer, printer2, otherAgent;
  ASSERT_TRUE(agent.Start(first.Agent(), {}, first.Out("agent")));
  ASSERT_TRUE(first.WaitForAgent(agent)) << ReadFile(first.Out("agent"));
  ASSERT_TRUE(printer.Start(first.Client({"serve", "Printer"}), {}, first.Out("printer")));
  ASSERT_TRUE(WaitForText(first.Out("printer"), "serving", &printer)) << ReadFile(first.Out("printer"));
  ASSERT_TRUE(printer2.Start(first.Client({"serve", "Printer2"}), {}, first.Out("printer2")));
  ASSERT_TRUE(WaitForText(first.Out("printer2"), "serving", &printer2)) << ReadFile(first.Out("printer2"));
  const std::string address = ServedAddress(first.Out("printer2"));

  // Started after both services are registered, so what the second session knows of them comes
  // from its queries on the segment.
  ASSERT_TRUE(otherAgent.Start(second.Agent(), {}, second.Out("agent")));
  ASSERT_TRUE(second.WaitForAgent(otherAgent)) << ReadFile(second.Out("agent"));
  const RunResult list = RunToEnd(second.Client({"list"}));
  // Ends after the hops on purpose and leaves the number of stations open.
  EXPECT_NE(list.output.find("Printer2 " + address + " hops 1 "), std::string::npos) << list.output;
  ExpectReplies(RunToEnd(second.Client({"ping", "Printer2", "--count", "1", "--wait", "10000"})), address, 1);
  // Compared as a whole: without a terminal, resolve prints the address line and nothing else, not
  // even the announcement of the wait.
  EXPECT_EQ(RunToEnd(second.Client({"resolve", "Printer2"})).output, "address " + address + "\n");
  EXPECT_EQ(ExitCode(printer2.Stop(SIGINT)), 0);
  ::kill(printer.Pid(), SIGKILL);
}

// The signal falls into the time between serve's request and the agent's answer. The registration
// still goes through, so serve has to take it back before it exits.
TEST(NetworkCommands, ASignalDuringTheRegistrationStillLeavesNothingAdvertised) {
  int error = 0;
  const auto wire = ListenerOnNewSegment(error);
  ASSERT_TRUE(wire) << error;
  // A time-out of 2 s holds that moment open long enough for the signal to land in it.
  Session s(LoopbackSegment(wire->Port()), 2);
  ChildProcess agent, serve;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent));
  ASSERT_TRUE(serve.Start(s.Client({"serve", "Printer"}), {}, s.Out("serve")));
  // The agent waits its query time-out before it answers; the signal comes meanwhile.
  ASSERT_TRUE(WaitForText(s.Out("agent"), "[SAP] Sending general query!", &agent)) << ReadFile(s.Out("agent"));
  ::kill(serve.Pid(), SIGTERM);
  // Advertisement first, then withdrawal: the two waits must stand in this order, because the
  // first one discards what it does not look for.
  EXPECT_TRUE(wire->AwaitResponse("Printer", 1));
  EXPECT_TRUE(wire->AwaitResponse("Printer", 16));
  // The signal has been sent already, so this just waits for the exit; code 0 shows an orderly end
  // and not death by SIGTERM.
  EXPECT_EQ(ExitCode(serve.Stop(0, kBound)), 0) << ReadFile(s.Out("serve"));
  EXPECT_TRUE(WaitForText(s.Out("agent"), "[SAP] Deregistered:0")) << ReadFile(s.Out("agent"));
}

// Sends malformed datagrams first and valid ones afterwards to the same serve process, so the
// echoes also prove that it survived the junk.
TEST(NetworkCommands, ServeEchoesOrDropsWhateverArrives) {
  int error = 0;
  const auto listener = ListenerOnNewSegment(error);
  ASSERT_TRUE(listener) << error;
  Listener& peer = *listener;
  Session s(LoopbackSegment(peer.Port()), 0);
  ChildProcess agent, serve;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent));
  // The socket is given in hexadecimal: the served address ends in 4567 and the test sends to
  // 0x4567.
  ASSERT_TRUE(serve.Start(s.Client({"serve", "Echo", "--socket", "4567"}), {}, s.Out("serve")));
  ASSERT_TRUE(WaitForText(s.Out("serve"), "serving", &serve)) << ReadFile(s.Out("serve"));
  const std::string text = ServedAddress(s.Out("serve"));
  ASSERT_EQ(text.substr(text.size() - 4), "4567");
  ipx::Address to{};
  // The node starts at character 9, after eight network digits and a colon, with two digits per
  // byte. The network stays zero.
  for (std::size_t i = 0; i < 6; ++i) to.node[i] = static_cast<std::uint8_t>(std::stoul(text.substr(9 + 2 * i, 2), nullptr, 16));
  ipx::SetSocketNumber(to, 0x4567);

  // Junk straight at serve's UDP port: not IPX at all, bad checksum, a length that lies, and
  // a source node that would make an echo a broadcast.
  const int raw = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in udp{};
  udp.sin_family = AF_INET;
  // A station's node is its IPv4 address in 4 bytes followed by its UDP port in 2, both in network
  // byte order. They can be copied into the socket address as they are, without htonl or htons.
  std::memcpy(&udp.sin_addr.s_addr, to.node, 4);
  std::memcpy(&udp.sin_port, to.node + 4, 2);
  // Builds a 38-byte datagram, 30 of header and 8 of data, whose header may claim something else.
  // Checksum 0xFFFF is the IPX mark for no checksum, so with length 38 just the source remains to
  // be wrong.
  auto header = [&](std::uint16_t length, std::uint16_t checksum, bool broadcastSource) {
    Bytes h(ipx::kHeaderSize + 8, 0x41);
    ipx::Header fields;
    fields.checksum = checksum;
    fields.length = length;
    fields.destination = to;
    if (broadcastSource) std::memset(fields.source.node, 0xFF, 6);
    ipx::EncodeHeader(fields, h.data());
    return h;
  };
  // In order: nothing at all, one byte less than a header, a wrong checksum, 900 bytes claimed
  // where 38 arrive, a broadcast source, and 1500 bytes whose header claims a length of 0xFFFF =
  // 65535.
  const std::vector<Bytes> junk = {Bytes{}, Bytes(29, 0xFF), header(38, 0x1234, false), header(900, 0xFFFF, false),
                                   header(38, 0xFFFF, true), Bytes(1500, 0xFF)};
  for (const Bytes& j : junk) ::sendto(raw, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&udp), sizeof udp);
  ::close(raw);

  // Datagrams of every size come back as they went.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{546}}) {
    Bytes data(size);
    // A pattern that depends on position and size, so shifted or cut data does not compare equal.
    // For size 546 the first bytes are 34 and 71 (546 mod 256, then 37 more).
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + size);
    // The listener also hears broadcasts on its SAP socket; only the echo counts here.
    peer.Send(data, to);
    bool bEchoed = false;
    // Packets from other sources are passed over. The loop ends at the first packet from serve, or
    // once the segment has been silent for the whole bound.
    for (Bytes p = peer.Next(); !p.empty(); p = peer.Next()) {
      ipx::Header h;
      if (!ipx::DecodeHeader(p, h) || !(h.source == to)) continue;
      bEchoed = Bytes(p.begin() + ipx::kHeaderSize, p.end()) == data;
      // The request went out with type 0, so the 2 is set by serve itself and not copied from the
      // request.
      EXPECT_EQ(h.packetType, 2) << "an echo goes out as an echo packet";
      break;
    }
    EXPECT_TRUE(bEchoed) << size;
  }
  // serve echoes first and prints afterwards.
  EXPECT_TRUE(WaitForText(s.Out("serve"), " 546 bytes\n", &serve)) << ReadFile(s.Out("serve"));
  // An echo packet is never answered: two servers that a forged source sets on each other
  // would otherwise echo each other for ever.
  peer.Send(Bytes(7, 0x42), to, 2);
  // The datagram is still logged, and the remark in its line tells it from one that was answered.
  EXPECT_TRUE(WaitForText(s.Out("serve"), " 7 bytes (not echoed)\n", &serve)) << ReadFile(s.Out("serve"));
  const std::string out = ReadFile(s.Out("serve"));
  // The log is read after the later datagrams have appeared in it. A line with 900 would mean that
  // the false length was believed.
  EXPECT_EQ(out.find(" 900 "), std::string::npos) << out;
  EXPECT_EQ(ExitCode(serve.Stop(SIGINT)), 0) << out;
}

// The test's two stations play the SAP servers themselves, with no agent running, and mix good
// entries with bad ones. The output is compared as a whole, so a single bad entry that got through
// would fail it.
TEST(NetworkCommands, ListShowsEachServerOnceAndIgnoresAnswersThatAreNotWellFormed) {
  int error = 0;
  const auto listener = ListenerOnNewSegment(error);
  ASSERT_TRUE(listener) << error;
  Listener& first = *listener;
  // A second station on the same port, so that the same name can be reported by two different
  // stations.
  Listener second(first.Port());
  ASSERT_TRUE(second.Ready()) << second.Error();
  Session s(LoopbackSegment(first.Port()), 0);
  ChildProcess list;
  // The 3 s are the time in which list collects answers. The queries must be read and the replies
  // below sent within it.
  ASSERT_TRUE(list.Start(s.Client({"list", "--wait", "3000"}), {}, s.Out("list")));

  // Both stations hear the general query and take the querier's address from it.
  ipx::Address querier{};
  for (Listener* station : {&first, &second}) {
    const Bytes q = station->Next();
    ASSERT_EQ(q.size(), ipx::kHeaderSize + 4);
    // Operation 1, a general query, for the default type 0x0575, high byte first.
    EXPECT_EQ(Bytes(q.begin() + ipx::kHeaderSize, q.end()), (Bytes{0, 1, 0x05, 0x75}));
    ipx::Header h;
    ASSERT_TRUE(ipx::DecodeHeader(q, h));
    querier = h.source;
  }
  // One 64-byte SAP entry: type at 0, name at 2 to 49, network at 50, node at 54, socket at 60 and
  // hops at 62. "Alpha" starts with 0x41, so its node becomes 000000000041; the socket is 0001.
  auto entry = [](const std::string& name, std::uint16_t hops, std::uint16_t type = 0x0575) {
    Bytes e(64, 0);
    e[0] = static_cast<std::uint8_t>(type >> 8);
    e[1] = static_cast<std::uint8_t>(type);
    // At most 48 bytes are copied. A name of exactly 48 fills the field and leaves no terminating
    // zero.
    std::memcpy(e.data() + 2, name.data(), std::min<std::size_t>(name.size(), 48));
    e[50 + 4 + 5] = static_cast<std::uint8_t>(name[0]);  // a node of its own per name
    e[61] = 1;
    e[63] = static_cast<std::uint8_t>(hops);
    e[62] = static_cast<std::uint8_t>(hops >> 8);
    return e;
  };
  // Pads the response with zeroed entries up to the number of slots. The default 7 gives 2 + 7 *
  // 64 = 450 bytes, so list also has to pass over empty slots.
  auto answer = [](std::uint16_t operation, const std::vector<Bytes>& entries, std::size_t slots = 7) {
    Bytes a = {static_cast<std::uint8_t>(operation >> 8), static_cast<std::uint8_t>(operation)};
    for (const Bytes& e : entries) a.insert(a.end(), e.begin(), e.end());
    a.resize(2 + 64 * std::max(slots, entries.size()), 0);
    return a;
  };
  // The third name carries control characters that a terminal might obey. The literal is split
  // after \x9b because the following 2 would otherwise be read as part of the hex escape.
  first.Send(answer(2, {entry("Alpha", 2), entry("Beta", 1), entry("C\x9b" "2J\xc2\x9b" "K\x1b", 1)}), querier);
  // Alpha comes again with fewer hops: it must be listed once, with hops 1 and stations 2. The
  // others must not appear: hops 16 means unreachable, one name is empty, one type was not asked
  // for, and the 48 X have no terminator.
  second.Send(answer(2, {entry("Alpha", 1), entry("Gone", 16), entry("", 1), entry("Other", 1, 0x0004),
                         entry(std::string(48, 'X'), 1)}),
              querier);
  // A single entry of 66 bytes cut to 65, so its last hop byte is missing.
  Bytes truncated = answer(2, {entry("Cut", 1)}, 1);
  truncated.resize(truncated.size() - 1);
  second.Send(truncated, querier);
  // Operation 4 answers a nearest query, not the general one that list sent, so its entry must not
  // be listed.
  second.Send(answer(4, {entry("Nearest", 1)}, 1), querier);
  second.Send(Bytes{0, 2, 0}, querier);

  EXPECT_EQ(ExitCode(list.Stop(0, kBound)), 0);
  // In the third name the byte 9B, the pair C2 9B and the byte 1B each become one question mark,
  // which gives C?2J?K?.
  EXPECT_EQ(ReadFile(s.Out("list")),
            "Alpha 00000000:000000000041:0001 hops 1 stations 2\n"
            "Beta 00000000:000000000042:0001 hops 1 stations 1\n"
            "C?2J?K? 00000000:000000000043:0001 hops 1 stations 1\n");
}

// The client's own station names what of ipx.ini it cannot use.
TEST(NetworkCommands, SettingsThatCannotBeUsedAreNamedByTheClient) {
  // A comment after a value is read as part of the value, so the first line holds no usable port
  // and list ends with code 2. The unknown key is merely reported.
  Session s("Port=10213 ; the default\nSpeed=fast\n", 0);
  const RunResult list = RunToEnd(s.Client({"list"}));
  EXPECT_EQ(list.code, 2);
  const std::string file = (s.Root() / "config" / "ormel" / "ipx.ini").string();
  EXPECT_NE(list.output.find("Settings file " + file + ": Port=10213 ; the default cannot be used: not a port, 1 to "
                             "65535 (a comment needs a line of its own)\n"),
            std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("Settings file " + file + ": the key Speed of [IPX] is not known and is ignored\n"),
            std::string::npos)
      << list.output;
}

// An empty segment is a valid result and not a failure, hence code 0. With a wait of 0 list ends
// without giving anyone time to answer; it needs no agent.
TEST(NetworkCommands, ListWithNobodyAnsweringStillSucceeds) {
  Session s(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 0);
  const RunResult list = RunToEnd(s.Client({"list", "--wait", "0"}));
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.output, "orsap-client: No server of type 0575 answered.\n");
}

// No agent is started, so a refusal for a name or an option must come before the agent is looked
// for. The plain "ping P" gets past those checks and meets the missing agent.
TEST(NetworkCommands, BadCommandLinesAreRefusedWithASentence) {
  Session s(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 0);
  // One character over the limit of 47; with its terminating zero a name of 47 just fills the 48
  // bytes of a SAP entry.
  const std::string longName(48, 'N');
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"serve", longName}, 2, "The name is longer than 47 characters."},
      {{"ping", longName}, 2, "The name is longer than 47 characters."},
      {{"resolve", longName}, 2, "The name is longer than 47 characters."},
      {{"serve", ""}, 2, "The name is empty."},
      {{"ping", "P", "--size", "547"}, 2, "The value \"547\" of --size is not valid: it takes a whole number from 0 to 546."},
      {{"ping", "P", "--count", "0"}, 2, "The value \"0\" of --count is not valid: it takes a whole number from 1 to"},
      {{"list", "extra"}, 2, "list takes no further words."},
      {{"ping", "P"}, 2, "No agent is running in this session (the session folder "},
      {{"-h"}, 0, "Usage: orsap-client"},
      {{"--help"}, 0, "holds at most ten"},
  };
  // The expected sentence may stand anywhere in the output, so the folder name and the upper limit
  // of --count can be left out of the table.
  for (const auto& c : cases) {
    const RunResult run = RunToEnd(s.Client(c.args));
    EXPECT_EQ(run.code, c.code) << c.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args[0] << ": " << run.output;
  }
}

// Fills the agent with its ten registrations first, so that a resolution cannot get one of its
// own, and then resolves all ten names.
TEST(NetworkCommands, ResolvingUsesAtMostOneRegistrationEvenWhenTenAreInForce) {
  Session s(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 0);
  ChildProcess agent;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent));
  // Svc0 to Svc9 get the nodes 0000000000A0 to 0000000000A9, so each answer can be traced to its
  // name. Giving a node also keeps the warning away.
  for (int i = 0; i < 10; ++i) {
    const RunResult r = RunToEnd(
        s.Client({"register", "advertise", "Svc" + std::to_string(i), "--node", "0000000000A" + std::to_string(i)}));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  }
  const RunResult full = RunToEnd(s.Client({"register", "advertise", "NoNode"}));
  EXPECT_EQ(full.code, 1) << full.output;
  // The eleventh registration is refused, yet every resolution works and the agent counts only
  // the first, refused, resolver registration.
  for (int i = 0; i < 12; ++i) {
    // Twelve rounds over ten names: i = 10 and 11 ask for Svc0 and Svc1 a second time.
    const RunResult r = RunToEnd(s.Client({"resolve", "Svc" + std::to_string(i % 10)}));
    EXPECT_EQ(r.code, 0) << r.output;
    // No socket was given at registration, so it comes back as 0000.
    EXPECT_EQ(r.output, "address 00000000:0000000000A" + std::to_string(i % 10) + ":0000\n");
  }
  const std::string log = ReadFile(s.Out("agent"));
  std::size_t registrations = 0;
  // Counts the matches in the log; searching on from one past the last match keeps it from being
  // found again.
  for (std::size_t at = log.find("[SAP] Register QueryAddr"); at != std::string::npos;
       at = log.find("[SAP] Register QueryAddr", at + 1)) {
    ++registrations;
  }
  EXPECT_EQ(registrations, 0u) << log;  // the refused one is not logged
  // A name that nobody registered gives code 1, the failure of a request that did reach an agent.
  EXPECT_EQ(RunToEnd(s.Client({"resolve", "Nobody"})).code, 1);
}

// A missing node is worth a warning but does not stop the registration, which still gives result 0
// and exit code 0.
TEST(NetworkCommands, AnAdvertisementWithoutANodeWarns) {
  Session s(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 0);
  ChildProcess agent;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent));
  const RunResult r = RunToEnd(s.Client({"register", "advertise", "Nowhere"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("result 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("warning: no --node was given"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("serve NAME"), std::string::npos) << r.output;
  // Said before the wait for the agent's answer, not after it.
  EXPECT_LT(r.output.find("warning: no --node was given"), r.output.find("result 0\n")) << r.output;
  // The first resolution registers once; later ones use QueryAddr.
  ASSERT_EQ(RunToEnd(s.Client({"register", "advertise", "Somewhere", "--node", "1"})).code, 0);
  EXPECT_EQ(RunToEnd(s.Client({"resolve", "Somewhere"})).code, 0);
  EXPECT_EQ(RunToEnd(s.Client({"resolve", "Somewhere"})).code, 0);
  // Waits, since the agent's log may trail behind the answer that the client already has.
  EXPECT_TRUE(WaitForText(s.Out("agent"), "[SAP] Register QueryAddr:Somewhere"));
  const std::string log = ReadFile(s.Out("agent"));
  // Looks for a second match behind the first: two resolutions of one name may leave a single
  // registration in the log.
  EXPECT_EQ(log.find("[SAP] Register QueryAddr", log.find("[SAP] Register QueryAddr") + 1), std::string::npos) << log;
}

// The announcement depends on standard error being a terminal, so the client runs once under
// script(1) and once with its output captured directly.
TEST(NetworkCommands, ARequestThatWaitsSaysSoOnATerminal) {
  const auto script = interop::FindProgram("script");
  if (script.empty()) GTEST_SKIP() << "script(1) of util-linux is missing";
  Session s(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 1);
  ChildProcess agent;
  ASSERT_TRUE(agent.Start(s.Agent(), {}, s.Out("agent")));
  ASSERT_TRUE(s.WaitForAgent(agent));
  std::string command;
  // script takes one shell command line, so each word is put in single quotes. That holds as long
  // as no word contains a single quote itself.
  for (const std::string& word : s.Client({"register", "advertise", "Terminal", "--node", "1"})) command += "'" + word + "' ";
  // script(1) gives the client a terminal; without one nothing is announced.
  const RunResult onTerminal = RunToEnd({script.string(), "-qec", command, "/dev/null"});
  EXPECT_EQ(onTerminal.code, 0) << onTerminal.output;
  EXPECT_NE(onTerminal.output.find("Registering \"Terminal\": the agent waits for answers to its general query; "
                                   "this takes up to 1 s (QUERYTIMEOUT in ORSAP.INI)..."),
            std::string::npos)
      << onTerminal.output;
  const RunResult plain = RunToEnd(s.Client({"resolve", "Terminal"}));
  EXPECT_EQ(plain.output, "address 00000000:000000000001:0000\n");

  // The longest time-out a profile can hold, twice for a resolution, is said as it is.
  Session longest(LoopbackSegment(ipx::FreeLoopbackUdpPort()), 2147483647);
  ChildProcess patient;
  ASSERT_TRUE(patient.Start(longest.Agent(), {}, longest.Out("agent")));
  ASSERT_TRUE(longest.WaitForAgent(patient));
  command.clear();
  // The --timeout lets the client give up soon instead of waiting for the agent. Its exit code is
  // therefore of no interest here, just the announcement made before the wait.
  for (const std::string& word : longest.Client({"--timeout", "1", "resolve", "Nobody"})) command += "'" + word + "' ";
  const RunResult given = RunToEnd({script.string(), "-qec", command, "/dev/null"});
  EXPECT_NE(given.output.find("this takes up to 4294967294 s"), std::string::npos) << given.output;
}

// Two hosts of a LAN, each with an agent of its own: serve on one, ping and list on the other.
TEST(NetworkCommands, ServeOnOneHostIsPingedAndListedFromAnother) {
  interop::NetnsLan lan;
  std::string why;
  // A machine that cannot provide network namespaces skips the test; any other failure to build
  // the LAN fails it.
  if (!lan.Start(2, why)) {
    if (lan.Unavailable()) GTEST_SKIP() << why;
    FAIL() << why;
  }
  const std::uint16_t port = ipx::FreeLoopbackUdpPort();
  // Both hosts get the same port and broadcast address, which makes them one segment, and differ
  // in their own address alone.
  auto segment = [&](int host) {
    return "Address=" + interop::NetnsLan::Address(host) + "\nBroadcast=" + interop::NetnsLan::Broadcast() +
           "\nPort=" + std::to_string(port) + "\n";
  };
  Session s0(segment(0), 1), s1(segment(1), 1);
  ChildProcess agent0, agent1, serve;
  // The programs run inside a host's namespace, but their output files lie in the session folder,
  // where the test reads them from outside.
  ASSERT_TRUE(lan.StartIn(0, s0.Agent(), {}, s0.Out("agent"), agent0));
  ASSERT_TRUE(lan.StartIn(1, s1.Agent(), {}, s1.Out("agent"), agent1));
  ASSERT_TRUE(s0.WaitForAgent(agent0) && s1.WaitForAgent(agent1));
  ASSERT_TRUE(lan.StartIn(0, s0.Client({"serve", "Printer"}), {}, s0.Out("serve"), serve));
  ASSERT_TRUE(WaitForText(s0.Out("serve"), "serving", &serve)) << ReadFile(s0.Out("serve"));
  const std::string address = ServedAddress(s0.Out("serve"));
  // The first four node bytes are the host's IPv4 address in hexadecimal: 10 is 0A, 77 is 4D, 0 is
  // 00 and 1 is 01.
  EXPECT_EQ(address.substr(9, 8), "0A4D0001") << address;  // 10.77.0.1

  RunResult ping{};
  ping.code = lan.RunIn(1, s1.Client({"ping", "Printer", "--count", "3", "--interval", "0", "--wait", "10000"}), ping.output);
  ExpectReplies(ping, address, 3);
  RunResult list{};
  list.code = lan.RunIn(1, s1.Client({"list"}), list.output);
  EXPECT_EQ(list.code, 0);
  // The number of stations is left open here; the name, address and hops are what must cross the
  // LAN.
  EXPECT_NE(list.output.find("Printer " + address + " hops 1 stations "), std::string::npos) << list.output;
  EXPECT_EQ(ExitCode(serve.Stop(SIGINT)), 0) << ReadFile(s0.Out("serve"));
}

// The same through a real relay: two sessions on one machine whose stations meet at DOSBox.
TEST(NetworkCommands, ServeIsPingedAndListedThroughADosboxRelay) {
  // Declared ahead of the sessions and processes, so it is destroyed after them and the stations
  // do not lose their relay first.
  interop::DosboxRelay relay;
  std::string why;
  if (!relay.Start(why)) {
    if (relay.Missing()) GTEST_SKIP() << why;
    FAIL() << why;
  }
  // Both sessions name the same relay endpoint, which takes the place of a shared port and
  // broadcast address.
  const std::string segment = "Transport=relay\nServer=" + relay.Endpoint() + "\n";
  Session s0(segment, 1), s1(segment, 1);
  ChildProcess agent0, agent1, serve;
  ASSERT_TRUE(agent0.Start(s0.Agent(), {}, s0.Out("agent")));
  ASSERT_TRUE(agent1.Start(s1.Agent(), {}, s1.Out("agent")));
  ASSERT_TRUE(s0.WaitForAgent(agent0) && s1.WaitForAgent(agent1));
  ASSERT_TRUE(serve.Start(s0.Client({"serve", "Printer"}), {}, s0.Out("serve")));
  ASSERT_TRUE(WaitForText(s0.Out("serve"), "serving", &serve)) << ReadFile(s0.Out("serve"));
  const std::string address = ServedAddress(s0.Out("serve"));

  ExpectReplies(RunToEnd(s1.Client({"ping", "Printer", "--count", "3", "--interval", "0", "--wait", "10000"})), address, 3);
  const RunResult list = RunToEnd(s1.Client({"list"}));
  EXPECT_NE(list.output.find("Printer " + address + " hops 1 stations "), std::string::npos) << list.output;
  EXPECT_EQ(ExitCode(serve.Stop(SIGINT)), 0) << ReadFile(s0.Out("serve"));
}

}  // namespace
