#pragma once
// A real IPX relay server for the interop tests: Debian's DOSBox, headless, running
// "ipxnet startserver" on a free loopback UDP port. One thread per object.

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/free_port.h"

namespace interop {

using ipx::FreeLoopbackUdpPort;


class DosboxRelay {
 public:
  DosboxRelay();
  ~DosboxRelay();

  // Starts the relay and waits (with a generous bound) until it answers a registration. False
  // with the reason when it cannot; Missing() then tells whether there is no dosbox at all.
  bool Start(std::string& why);
  bool Missing() const { return m_bMissing; }
  // Ends the relay, as a server that goes away.
  void Stop();

  std::uint16_t Port() const { return m_port; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
  // The dosbox configuration and output folder.
  const std::filesystem::path& Folder() const { return m_folder.Path(); }

  // Starts another dosbox that connects to this relay as an emulated station and runs the DOS
  // commands given after the connect.
  bool StartClient(const std::string& commands, ChildProcess& client, std::string& why);

 private:
  bool Launch(const std::string& name, const std::string& autoexec, ChildProcess& process);
  bool AwaitAnswer(std::string& why);

  TempFolder m_folder{"orsap-dosbox"};
  std::filesystem::path m_program;
  ChildProcess m_server;
  std::uint16_t m_port = 0;
  int m_clients = 0;
  bool m_bMissing = false;
};

}  // namespace interop
