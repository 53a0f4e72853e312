/*
 * Runs dumpcap on the loopback interface as a child process and afterwards has tshark turn its
 * file into rows of named fields. The order is Start, the traffic, Finish, Decode: Start sets the
 * program paths, the file and the ports that the later steps read. A datagram sent to a socket of
 * the object's own closes the traffic, and once tshark finds it in the file, the capture is
 * stopped.
 */
#include "testing/loopback_capture.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/free_port.h"
#include "testing/wait.h"

namespace interop {

namespace {

constexpr auto kBound = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
const char kMarker[] = "orsap capture marker";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty parts are kept, because the position of a value tells its field: "a||b" gives "a", "" and
// "b". At the last part end is npos, and substr cuts the oversized count to what is left.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

LoopbackCapture::LoopbackCapture() = default;

LoopbackCapture::~LoopbackCapture() {
  m_capture.Stop(SIGINT);
  if (m_markerFd >= 0) ::close(m_markerFd);
}

bool LoopbackCapture::Start(const std::vector<std::uint16_t>& ports, std::string& why,
                            const std::vector<std::uint16_t>& sentFrom) {
  m_dumpcap = FindProgram("dumpcap");
  m_tshark = FindProgram("tshark");
  if (m_dumpcap.empty() || m_tshark.empty()) {
    why = "dumpcap or tshark is not installed (scripts/deps installs tshark)";
    return false;
  }
  // Decode needs both kinds of port, while the capture filter below takes a sentFrom port only as
  // the source, so replies to it stay out unless another clause takes them.
  m_ports = ports;
  m_ports.insert(m_ports.end(), sentFrom.begin(), sentFrom.end());
  // A socket that sends to itself marks the end of the traffic in the capture.
  sockaddr_in sa{};
  m_markerFd = ipx::BoundLoopbackUdpSocket(sa);
  m_markerPort = ntohs(sa.sin_port);

  std::string filter = "udp port " + std::to_string(m_markerPort);
  for (const std::uint16_t port : ports) filter += " or udp port " + std::to_string(port);
  for (const std::uint16_t port : sentFrom) filter += " or udp src port " + std::to_string(port);
  m_file = m_folder.Path() / "capture.pcapng";
  const auto log = m_folder.Path() / "dumpcap.out";
  if (!m_capture.Start({m_dumpcap.string(), "-i", "lo", "-f", filter, "-w", m_file.string()}, {}, log)) {
    why = "dumpcap could not be started";
    return false;
  }
  // dumpcap names its file once the interface is open; before that nothing is captured.
  if (!testing_support::WaitForWhile([&] { return ReadFile(log).find("File:") != std::string::npos; },
                                     [this] { return m_capture.Running(); }, kBound,
                                     kPollInterval)) {
    m_capture.Stop(SIGINT);
    why = "capturing on lo is not permitted here: " + ReadFile(log);
    return false;
  }
  return true;
}

// Reads the file while dumpcap may still be writing it, so the exit status is ignored and a
// printed frame number is what proves that the marker has arrived.
bool LoopbackCapture::SeenMarker() const {
  std::string out;
  RunForOutput({m_tshark.string(), "-r", m_file.string(), "-Y", "udp.dstport == " + std::to_string(m_markerPort), "-T",
                "fields", "-e", "frame.number"},
               out);
  return !out.empty();
}

// The marker leaves after the test's traffic on the same interface, so finding it in the file
// means the earlier packets are there too. The wait ends early if dumpcap exits.
bool LoopbackCapture::Finish(std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(m_markerPort);
  ::sendto(m_markerFd, kMarker, sizeof kMarker, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (!testing_support::WaitForWhile([this] { return SeenMarker(); }, [this] { return m_capture.Running(); }, kBound,
                                     kPollInterval)) {
    why = "the capture did not record its end marker";
    return false;
  }
  m_capture.Stop(SIGINT);
  return true;
}

std::vector<LoopbackCapture::Row> LoopbackCapture::Decode(const std::string& filter, const std::vector<std::string>& fields,
                                                          std::string& why) const {
  std::vector<std::string> argv = {m_tshark.string(), "-r", m_file.string()};
  for (const std::uint16_t port : m_ports) {
    argv.push_back("-d");
    argv.push_back("udp.port==" + std::to_string(port) + ",ipx");
  }
  for (const char* a : {"-Y", filter.c_str(), "-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,"}) argv.push_back(a);
  for (const std::string& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  std::string out;
  std::vector<Row> rows;
  // An empty result has two meanings: here why is set, but a filter that matches no packet also
  // gives no rows and leaves why as it was.
  if (RunForOutput(argv, out) != 0) {
    why = "tshark could not read the capture";
    return rows;
  }
  for (const std::string& line : Split(out, '\n')) {
    // The output ends with a newline, so Split gives an empty last part.
    if (line.empty()) continue;
    const auto values = Split(line, '|');
    Row row;
    for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) row[fields[i]] = values[i];
    rows.push_back(row);
  }
  return rows;
}

}  // namespace interop
