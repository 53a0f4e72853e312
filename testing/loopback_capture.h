#pragma once
// A capture of UDP traffic on the loopback interface with dumpcap, decoded afterwards with
// tshark as IPX on the given ports. One thread per object.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace interop {

class LoopbackCapture {
 public:
  LoopbackCapture();
  ~LoopbackCapture();

  // Starts capturing the UDP ports, and what is sent from the sentFrom ports, and waits until
  // the capture runs. False with the reason when it cannot (no dumpcap or tshark, or capturing
  // is not permitted here).
  bool Start(const std::vector<std::uint16_t>& ports, std::string& why, const std::vector<std::uint16_t>& sentFrom = {});
  // Waits until everything sent so far is in the file, then ends the capture.
  bool Finish(std::string& why);

  // One decoded packet: field name to its value (several values of a packet joined by commas).
  using Row = std::map<std::string, std::string>;
  // Every packet that the display filter takes, with the fields asked for, in capture order.
  std::vector<Row> Decode(const std::string& filter, const std::vector<std::string>& fields, std::string& why) const;

 private:
  bool SeenMarker() const;

  TempFolder m_folder{"orsap-capture"};
  std::filesystem::path m_dumpcap, m_tshark, m_file;
  std::vector<std::uint16_t> m_ports;
  int m_markerFd = -1;
  std::uint16_t m_markerPort = 0;
  ChildProcess m_capture;
};

}  // namespace interop
