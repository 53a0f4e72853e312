// A request block with any code and value through the frame's request handler, the engine
// behind it on an IPX segment of the fuzzer's own: a free loopback port, every address that the
// block names turned to a socket that only swallows, so nothing reaches another program.
//
// Input: request code (4 bytes), value (4 bytes), then the first 70 bytes of the block.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "channel/main_frame.h"
#include "channel/names.h"
#include "testing/free_port.h"

namespace {

struct Harness {
  Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orsap-fuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "config" / "ormel");
    std::filesystem::create_directories(root / "system");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(root / "config" / "ormel" / "ipx.ini") << "[IPX]\nPort=" << ipx::FreeLoopbackUdpPort() << "\n";
    std::ofstream(root / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n";

    sockaddr_in sa{};
    sink = ipx::BoundLoopbackUdpSocket(sa);
    std::memcpy(sinkNode, &sa.sin_addr.s_addr, 4);
    std::memcpy(sinkNode + 4, &sa.sin_port, 2);

    static int argc = 1;
    static char name[] = "request_block_fuzz";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    frame = new CMainFrame;
    if (!frame->Create(channel::kServerTitle) || !block.Open(channel::kBlockName, channel::kBlockSize)) std::abort();
  }

  // Drains what the engine sent to the sink, so its buffer never fills.
  void Drain() const {
    char buffer[2048];
    while (::recv(sink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  std::filesystem::path root;
  int sink = -1;
  std::uint8_t sinkNode[6] = {};
  QApplication* app = nullptr;
  CMainFrame* frame = nullptr;
  kernel::SharedMemory block;
};

std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* const h = new Harness;  // kept to the end: the engine's receiver may still run
  if (size < 8) return 0;
  const std::uint32_t code = Read32(data) % 6;  // the four requests and two unknown codes
  const auto value = static_cast<std::int32_t>(Read32(data + 4));
  auto* bytes = static_cast<std::uint8_t*>(h->block.Data());
  const std::size_t n = std::min<std::size_t>(size - 8, 70);
  std::memcpy(bytes, data + 8, n);
  // The entry's node (block offsets 60 to 65) is where propagation and the directed query go.
  std::memcpy(bytes + 60, h->sinkNode, sizeof h->sinkNode);
  h->frame->SendMessage(g_nServerMessage, code, value);
  // A Deregister posts the frame's close; the fuzzer keeps the frame, so the close is dropped.
  QCoreApplication::removePostedEvents(nullptr);
  h->Drain();
  return 0;
}
