/*
 * Runs DOSBox as a child process serving IPX over a loopback UDP port, and further DOSBox
 * processes as its clients. Start picks the port, launches the server and waits in AwaitAnswer
 * until a registration gets a reply. StartClient reuses that port, so it needs a Start that
 * succeeded. Both go through Launch, which gives each process its own configuration and output
 * file in the object's folder.
 */
#include "testing/dosbox_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/ipx/relay_station.h"

namespace interop {

namespace {

constexpr int kAttempts = 3;
constexpr auto kAnswerBound = std::chrono::seconds(30);
constexpr int kResendMs = 250;

}  // namespace

DosboxRelay::DosboxRelay() = default;

DosboxRelay::~DosboxRelay() { Stop(); }

void DosboxRelay::Stop() { m_server.Stop(SIGTERM); }

bool DosboxRelay::Launch(const std::string& name, const std::string& autoexec, ChildProcess& process) {
  const auto conf = Folder() / (name + ".conf");
  // The temporary stream closes at the end of this statement, so the configuration is complete on
  // disk before dosbox is started on it.
  std::ofstream(conf) << "[mixer]\nnosound=true\n[ipx]\nipx=true\n[autoexec]\n" << autoexec << "\n";
  const Environment env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", Folder().string()}};
  return process.Start({m_program.string(), "-conf", conf.string(), "-noconsole"}, env, Folder() / (name + ".out"));
}

bool DosboxRelay::Start(std::string& why) {
  m_program = FindProgram("dosbox");
  if (m_program.empty()) {
    m_bMissing = true;
    why = "dosbox is not installed (scripts/deps installs it)";
    return false;
  }
  if (Folder().empty()) {
    why = "no temporary folder for dosbox";
    return false;
  }
  // The port is released before dosbox binds it, so another process can take it in between; each
  // attempt therefore asks for a new one. A failed launch ends the loop at once.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    m_port = FreeLoopbackUdpPort();
    if (!Launch("relay", "ipxnet startserver " + std::to_string(m_port), m_server)) {
      why = "dosbox could not be started";
      return false;
    }
    if (AwaitAnswer(why)) return true;
    m_server.Stop(SIGTERM);
  }
  return false;
}

bool DosboxRelay::AwaitAnswer(std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(m_port);
  std::uint8_t registration[ipx::kHeaderSize];
  ipx::EncodeRegistration(registration);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  bool answered = false;
  // A datagram sent before dosbox listens is lost, so the registration is repeated after each
  // silent 250 ms. The loop also ends early if the child exits.
  while (!answered && std::chrono::steady_clock::now() < deadline && m_server.Running()) {
    ::sendto(fd, registration, sizeof registration, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kResendMs) <= 0) continue;
    std::uint8_t buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ipx::Header h;
    // The length test must come first: it also rejects the -1 of a failed recv, which the cast
    // would turn into a huge span.
    answered = n >= static_cast<ssize_t>(ipx::kHeaderSize) &&
               ipx::DecodeHeader(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), h) &&
               ipx::SocketNumber(h.destination) == ipx::kRelaySocket;
  }
  ::close(fd);
  if (!answered) why = "dosbox did not answer a registration on port " + std::to_string(m_port) + " (see " + (Folder() / "relay.out").string() + ")";
  return answered;
}

bool DosboxRelay::StartClient(const std::string& commands, ChildProcess& client, std::string& why) {
  if (!Launch("client" + std::to_string(++m_clients), "ipxnet connect 127.0.0.1 " + std::to_string(m_port) + "\n" + commands, client)) {
    why = "dosbox could not be started";
    return false;
  }
  return true;
}

}  // namespace interop
