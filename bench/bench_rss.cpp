// Memory of the real orsap-server per server learnt from the network: its resident set after
// learning 10,000, 50,000 and 100,000 advertised servers, against its own resident set once it
// has settled with its first 1,000, measured in the same run; and what each server costs
// beyond its 64-byte entry.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/orsap_client.h"
#include "engine/sap.h"
#include "platform/ipx/ipx.h"
#include "testing/free_port.h"
#include "testing/server_process.h"

namespace {

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      break;
    }
    in.ignore(4096, '\n');
  }
  return value;
}

// The InQ additions logged so far; reads only the lines that are new since the last call.
std::size_t CountAdded(testing_support::ServerProcess& server) {
  static std::size_t s_nAdded = 0;
  for (const auto& line : server.NewLines()) s_nAdded += line.find("[SAP] InQ, ") == 0;
  return s_nAdded;
}

}  // namespace

int main() {
  constexpr std::size_t kSettling = 1000;
  testing_support::ServerProcess server(0);
  std::uint16_t port = 0;
  {
    std::ifstream ini(server.ConfigFolder() / "ipx.ini");
    std::string line;
    while (std::getline(ini, line))
      if (line.rfind("Port=", 0) == 0) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  // One station teaches every server here; a station may hold a quarter of the table at most.
  std::ofstream(server.ConfigFolder() / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nMAXSERVERS=400000\n";
  if (!server.Start()) return 1;
  orsap_channel* channel = nullptr;
  if (orsap_open(&channel) != ORSAP_OK) return 1;
  orsap_entry own{};
  own.service_type = kSapServiceType;
  std::strcpy(own.name, "bench");
  own.node[0] = 127;
  own.node[3] = 1;
  own.node[5] = 1;
  std::int32_t id = -1;
  orsap_register(channel, ORSAP_KIND_ADVERTISE, &own, &id, nullptr);

  sockaddr_in sa{};
  const int fd = ipx::BoundLoopbackUdpSocket(sa);
  sockaddr_in to = sa;
  to.sin_port = htons(port);

  // Sends servers until nTarget have been sent, in batches that the agent takes in while the
  // test reads its lines, so that no datagram is dropped.
  std::size_t sent = 0;
  const auto teach = [&](std::size_t nTarget) {
    while (sent < nTarget) {
      for (int b = 0; b < 200 && sent < nTarget; ++b, ++sent) {
        std::uint8_t packet[ipx::kHeaderSize + kSapResponseSize] = {};
        ipx::Header h;
        h.length = sizeof packet;
        std::memset(h.destination.node, 0xFF, 6);
        ipx::SetSocketNumber(h.destination, kSapSocket);
        std::memcpy(h.source.node, &sa.sin_addr.s_addr, 4);
        std::memcpy(h.source.node + 4, &sa.sin_port, 2);
        ipx::SetSocketNumber(h.source, kSapSocket);
        ipx::EncodeHeader(h, packet);
        PutBE16(packet + ipx::kHeaderSize, kSapGeneralResponse);
        SAPServerEntry e{};
        PutBE16(e.serviceType, kSapServiceType);
        std::snprintf(e.name, kSapNameSize, "learnt-server-%zu", sent);
        std::memcpy(e.address.node, h.source.node, 6);
        PutBE16(e.address.socket, 0x8001);
        PutBE16(e.hops, 1);
        std::memcpy(packet + ipx::kHeaderSize + 2, &e, sizeof e);
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (CountAdded(server) < sent + 1 && std::chrono::steady_clock::now() < deadline) {
      }
    }
  };
  while (CountAdded(server) < 1) {
  }
  // The baseline is taken once the agent has settled: its window shows and first paints its
  // log after answering the first request, which may come before that, and what the paint
  // takes once is no server's.
  teach(kSettling);
  const std::size_t nBaseLearnt = CountAdded(server) - 1;
  const long base = RssKiB(server.Pid());
  std::printf("orsap-server resident set: %ld KiB with its own service and %zu servers learnt\n", base, nBaseLearnt);
  std::fflush(stdout);
  for (const std::size_t target : {10000u, 50000u, 100000u}) {
    teach(target);
    const std::size_t learnt = CountAdded(server) - 1;
    const long rss = RssKiB(server.Pid());
    const std::size_t grown = learnt - nBaseLearnt;
    const double perServer = grown ? static_cast<double>(rss - base) * 1024.0 / static_cast<double>(grown) : 0.0;
    std::printf("%7zu servers learnt: %7ld KiB resident, %6.1f KiB per thousand servers above the baseline, "
                "%5.1f bytes per server, %5.1f beyond its %zu-byte entry\n",
                learnt, rss, perServer * 1000.0 / 1024.0, perServer, perServer - static_cast<double>(sizeof(SAPServerEntry)),
                sizeof(SAPServerEntry));
    std::fflush(stdout);
  }
  ::close(fd);
  orsap_deregister(channel, id);
  server.WaitForExit();
  orsap_close(channel);
  return 0;
}
