/*
 * Passes calls through to the wrapped station and does work of its own only on the send path. A
 * send that the station accepts is appended to the list with its source address, and SentSoFar
 * copies the list out under the same mutex.
 */
#include "testing/recording_stack.h"

namespace interop {

std::vector<RecordingStack::Sent> RecordingStack::SentSoFar() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

int RecordingStack::Startup(std::uint16_t requestedVersion, ipx::StartupInfo& info) {
  return m_inner->Startup(requestedVersion, info);
}
void RecordingStack::Cleanup() { m_inner->Cleanup(); }
ipx::Socket RecordingStack::Open() { return m_inner->Open(); }
int RecordingStack::Bind(ipx::Socket s, const ipx::Address& address) { return m_inner->Bind(s, address); }
int RecordingStack::GetLocalAddress(ipx::Socket s, ipx::Address& address) { return m_inner->GetLocalAddress(s, address); }
int RecordingStack::SetOption(ipx::Socket s, ipx::Option option, bool on) { return m_inner->SetOption(s, option, on); }
int RecordingStack::WaitReadable(ipx::SocketSet& set) { return m_inner->WaitReadable(set); }
int RecordingStack::Receive(ipx::Socket s, std::span<std::uint8_t> buffer) { return m_inner->Receive(s, buffer); }
int RecordingStack::Close(ipx::Socket s) { return m_inner->Close(s); }

int RecordingStack::SendTo(ipx::Socket s, std::span<const std::uint8_t> data, const ipx::Address& destination) {
  Sent sent{{}, destination, {data.begin(), data.end()}};
  const int rc = m_inner->SendTo(s, data, destination);
  if (rc == ipx::kSocketError) return rc;
  // The address query below may set the last error itself, so the value the send left is kept and
  // put back: a caller sees what it would without the recorder.
  const int error = ipx::LastError();
  m_inner->GetLocalAddress(s, sent.source);  // after the send, which binds an unbound socket
  ipx::SetLastError(error);
  // The lock covers the append, not the send, so with several sending threads the record's order
  // may differ from the order of the sends.
  std::lock_guard lock(m_mutex);
  m_sent.push_back(std::move(sent));
  return rc;
}

}  // namespace interop
