// Round trip of a 64-byte datagram from a client program's IPX socket to `orsap-client serve`
// and back on the loopback segment, against a bare UDP round trip of the same size to an echo
// in another process, in the same run. Both echoes run in processes of their own, as a client
// meets them.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <filesystem>
#include <fstream>

#include "bench/bench_report.h"
#include "client/orsap_ipx.h"
#include "testing/server_process.h"

namespace {

constexpr std::size_t kSize = 64;
constexpr int kReplyBoundMs = 5000;

orsap_ipx_address g_serve{};

void BM_BareUdpRoundTrip(benchmark::State& state) {
  const int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ::bind(echo, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::getsockname(echo, reinterpret_cast<sockaddr*>(&at), &len);
  const pid_t child = ::fork();
  if (child == 0) {
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = ::recvfrom(echo, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n <= 0) ::_exit(0);
      ::sendto(echo, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }
  ::close(echo);
  char data[kSize] = {};
  char reply[2048];
  for (auto _ : state) {
    pollfd p{client, POLLIN, 0};
    if (::sendto(client, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) != sizeof data ||
        ::poll(&p, 1, kReplyBoundMs) != 1 || ::recv(client, reply, sizeof reply, 0) != sizeof data) {
      state.SkipWithError("no echo");
      break;
    }
  }
  ::close(client);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

void BM_IpxServeRoundTrip(benchmark::State& state) {
  orsap_ipx_socket sock = ORSAP_IPX_INVALID_SOCKET;
  if (orsap_ipx_open(&sock) != ORSAP_IPX_OK || orsap_ipx_bind(sock, 0) != ORSAP_IPX_OK) {
    state.SkipWithError("no IPX socket");
    return;
  }
  char data[kSize] = {};
  char reply[ORSAP_IPX_MAX_DATA];
  for (auto _ : state) {
    int readable = 0;
    std::size_t n = 0;
    if (orsap_ipx_send(sock, &g_serve, data, sizeof data) != ORSAP_IPX_OK ||
        orsap_ipx_wait(sock, kReplyBoundMs, &readable) != ORSAP_IPX_OK || !readable ||
        orsap_ipx_recv(sock, reply, sizeof reply, &n, nullptr, nullptr) != ORSAP_IPX_OK || n != sizeof data) {
      state.SkipWithError("no echo");
      break;
    }
  }
  orsap_ipx_close(sock);
}

// Starts serve with its output in a file and reads the address it announces in its first line.
pid_t StartServe(const std::filesystem::path& output) {
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl(ORSAP_CLIENT_PATH, ORSAP_CLIENT_PATH, "serve", "Bench Echo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out);
  std::string line;
  testing_support::WaitFor([&] {
    std::ifstream in(output);
    return std::getline(in, line) && in.good();
  });
  // "serving "NAME" at NNNNNNNN:NNNNNNNNNNNN:SSSS, id N"
  const std::size_t at = line.find(" at ");
  if (at == std::string::npos || line.size() < at + 4 + 26) return -1;
  const std::string digits = line.substr(at + 4, 8) + line.substr(at + 13, 12);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto byte = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    (i < 4 ? g_serve.network[i] : g_serve.node[i - 4]) = byte;
  }
  g_serve.socket = static_cast<std::uint16_t>(std::stoul(line.substr(at + 26, 4), nullptr, 16));
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::ServerProcess server;
  if (!server.Start(false)) {
    std::fprintf(stderr, "bench_ipx_echo: the agent did not start.\n");
    return 1;
  }
  const pid_t serve = StartServe(server.SessionFolder().parent_path() / "serve.out");
  if (serve <= 0 || orsap_ipx_startup() != ORSAP_IPX_OK) {
    std::fprintf(stderr, "bench_ipx_echo: serve or the IPX station did not start.\n");
    return 1;
  }
  // Repeated in random interleaving and compared by their medians, since a round trip between
  // processes depends on how busy the machine is at the moment.
  for (const auto& [name, function] : {std::pair{"BM_BareUdpRoundTrip", &BM_BareUdpRoundTrip},
                                       std::pair{"BM_IpxServeRoundTrip", &BM_IpxServeRoundTrip}}) {
    benchmark::RegisterBenchmark(name, function)->UseRealTime()->Repetitions(10)->MinTime(0.2)->ReportAggregatesOnly(true);
  }
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args = {argv[0], interleave};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const int rc = benchreport::RunAndCompare(
      static_cast<int>(args.size()), args.data(),
      {{"BM_IpxServeRoundTrip/min_time:0.200/repeats:10/real_time_median",
        "BM_BareUdpRoundTrip/min_time:0.200/repeats:10/real_time_median", "real_time",
        "64-byte round trip to serve vs bare UDP (target <= 1.5)"}});
  orsap_ipx_cleanup();
  ::kill(serve, SIGINT);
  ::waitpid(serve, nullptr, 0);
  server.WaitForExit();
  return rc;
}
