#pragma once
// A LAN of hosts for tests, made of network namespaces: each host has an interface eth0 with an
// address of 10.77.0.0/24 (host i has 10.77.0.(i+1)) and a loopback interface, and every eth0
// is joined to one bridge that sits in a namespace of its own. The namespaces have no name in
// the file system: each lives as long as the holding process that the LAN starts for it, and
// those processes die with the thread that started them, so nothing outlives the test even when
// it crashes. Nothing of the machine's own network is touched. Making namespaces needs root;
// Start says when they cannot be made, and tests then skip. One thread per object.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace interop {

class NetnsLan {
 public:
  NetnsLan() = default;
  // Removes every namespace, bridge and interface; processes still running in a host keep only
  // their own host alive until they end.
  ~NetnsLan();
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;

  // Makes the hosts (1 to 200). False with the reason when it cannot; Unavailable() then tells
  // whether this machine cannot make namespaces at all (no root, no ip or nsenter, no bridge or
  // veth in the kernel), which is a reason to skip rather than to fail.
  bool Start(int hosts, std::string& why);
  bool Unavailable() const { return m_bUnavailable; }
  // Removes everything now; Start may be called again afterwards.
  void Stop();

  int Hosts() const { return static_cast<int>(m_hosts.size()); }
  // The host's IPv4 address, dotted, e.g. "10.77.0.1" for host 0.
  static std::string Address(int host);
  static std::string Broadcast() { return "10.77.0.255"; }

  // Makes the folders of a host's agent under folder, with its IPX settings for the host and
  // the port, and returns the environment that points the agent at them.
  static Environment PrepareHost(int host, const std::filesystem::path& folder, std::uint16_t port);
  static constexpr const char* kInterface = "eth0";

  // The argument vector that runs argv inside the host; for ChildProcess and RunForOutput.
  std::vector<std::string> InHost(int host, const std::vector<std::string>& argv) const;
  // Starts a program inside the host, as ChildProcess::Start does.
  bool StartIn(int host, const std::vector<std::string>& argv, const Environment& env,
               const std::filesystem::path& output, ChildProcess& process) const;
  // Runs a program inside the host to its end: its exit status (-1 when it could not run), its
  // standard output and error together in output.
  int RunIn(int host, const std::vector<std::string>& argv, std::string& output) const;
  // The host's namespace file, for a thread of the test to enter with setns(2).
  std::string NamespacePath(int host) const;

 private:
  struct Holder {
    pid_t pid = -1;
  };
  bool Spawn(Holder& holder, std::string& why);
  int RunInNamespace(pid_t holder, const std::vector<std::string>& argv, std::string& output) const;
  bool Configure(std::string& why);

  std::string m_nsenter;
  std::string m_ip;
  Holder m_switch;
  std::vector<Holder> m_hosts;
  bool m_bUnavailable = false;
};

}  // namespace interop
