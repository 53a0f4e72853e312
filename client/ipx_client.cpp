/*
 * A C interface to one IPX station shared by the whole program. Start-ups are counted: the first
 * loads the settings and brings the station up, later ones only raise the count, and the clean-up
 * that returns it to zero shuts the station down. Socket calls take a reference to the current
 * station, work on it without holding the lock, and turn its per-thread error into a status code.
 * Exceptions are stopped at this boundary, and addresses change between the C struct and the wire
 * form on their way through.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "client/orsap_ipx.h"
#include "platform/ipx/configured_station.h"
#include "platform/ipx/settings.h"
#include "platform/kernel/thread_safety.h"

namespace {

// The program's station and the count of start-ups in force, both guarded by g_mutex. Every
// call works on its own reference, so a clean-up in another thread never frees a station in use.
// A start-up brings the station up without the lock (a relay's registration may take seconds),
// marked by g_bStarting; a second start-up meanwhile waits for it on g_cvStarted.
kernel::Mutex g_mutex;
std::condition_variable g_cvStarted;
std::shared_ptr<ipx::Station> g_station GUARDED_BY(g_mutex);
// Above zero exactly while g_station is set, whenever the lock is free; both must change under one
// hold of the lock.
int g_nStartups GUARDED_BY(g_mutex) = 0;
bool g_bStarting GUARDED_BY(g_mutex) = false;
std::string g_strStartupProblem GUARDED_BY(g_mutex);  // of the last start-up that failed

// The transports deliver no packet larger than this.
constexpr std::size_t kMaxPacket = 2048;

// Null before the first start-up has ended well and after the last clean-up; callers report that
// as not initialised.
std::shared_ptr<ipx::Station> CurrentStation() {
  kernel::MutexLock lock(g_mutex);
  return g_station;
}

// The calling thread's error of the station's last failed operation.
int Failed() {
  // Must run on the thread whose call failed, before another station call. The fallback keeps a
  // failure from being reported as 0.
  const int error = ipx::LastError();
  return error != 0 ? error : ORSAP_IPX_E_NOT_READY;
}

// Network and node are byte arrays and are copied as they stand; only the socket number is a host
// integer that needs converting.
ipx::Address ToWire(const orsap_ipx_address& a) {
  ipx::Address out{};
  std::memcpy(out.network, a.network, 4);
  std::memcpy(out.node, a.node, 6);
  ipx::SetSocketNumber(out, a.socket);
  return out;
}

void FromWire(const ipx::Address& a, orsap_ipx_address& out) {
  std::memcpy(out.network, a.network, 4);
  std::memcpy(out.node, a.node, 6);
  out.socket = ipx::SocketNumber(a);
}

// Runs an entry point's body; whatever it throws (no memory, no thread) becomes the status
// given, since nothing may be thrown at a C caller.
template <typename Body>
int Guarded(int failure, Body&& body) noexcept {
  // Locks and station references held by the body are released during unwinding, before the status
  // is returned.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Brings a station up as the settings say. 0 and the station, or the error code.
int StartStation(std::shared_ptr<ipx::Station>& started, std::string& problem) {
  ipx::Settings settings;
  if (const int rc = ipx::LoadSettings(settings); rc != 0) return rc;
  std::shared_ptr<ipx::Station> station = ipx::CreateStation(settings);
  ipx::StartupInfo info;
  // The problem text must be copied out here, since the failed station is dropped on return. A
  // failure to load the settings leaves the text empty.
  if (const int rc = station->Startup(0x0101, info); rc != 0) {
    problem = station->StartupProblem();
    return rc;
  }
  started = std::move(station);
  return 0;
}

}  // namespace

extern "C" {

int orsap_ipx_startup(void) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [] {
    {
      kernel::MutexLock lock(g_mutex);
      while (g_bStarting) lock.Wait(g_cvStarted);
      // A waiter gets here after the other start-up has ended. If that one succeeded it only adds
      // to the count; if it failed the count is still 0 and the waiter makes its own attempt.
      if (g_nStartups > 0) {
        ++g_nStartups;
        return ORSAP_IPX_OK;
      }
      g_bStarting = true;
    }
    std::shared_ptr<ipx::Station> station;
    std::string problem;
    int rc = ORSAP_IPX_E_NO_BUFFERS;
    // An exception must not skip the lines below: g_bStarting would stay true and later start-ups
    // would wait forever. The preset rc then reports the failure.
    try {
      rc = StartStation(station, problem);
    } catch (...) {
    }
    kernel::MutexLock lock(g_mutex);
    g_bStarting = false;
    // Woken threads cannot go on until this lock is released, so they see the station and the
    // count already set.
    g_cvStarted.notify_all();
    // Done on success too, where the text is empty, so an earlier failure's text is cleared.
    g_strStartupProblem = std::move(problem);
    if (rc != 0) return rc;
    g_station = std::move(station);
    g_nStartups = 1;
    return ORSAP_IPX_OK;
  });
}

void orsap_ipx_cleanup(void) {
  Guarded(0, [] {
    std::shared_ptr<ipx::Station> station;
    {
      kernel::MutexLock lock(g_mutex);
      // With a count of 2 this leaves 1 and the station stays up; with 1 it goes on to shut down.
      // A surplus clean-up at 0 does nothing.
      if (g_nStartups == 0 || --g_nStartups > 0) return 0;
      // Moving empties g_station, so calls that begin from now on find no station.
      station = std::move(g_station);
    }
    // Runs without the lock, so other calls are not held up. Calls already under way keep the
    // object alive through their own references.
    station->Cleanup();
    return 0;
  });
}

int orsap_ipx_open(orsap_ipx_socket* sock) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    if (!sock) return ORSAP_IPX_E_FAULT;
    *sock = ORSAP_IPX_INVALID_SOCKET;
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    const ipx::Socket s = station->Open();
    if (s == ipx::kInvalidSocket) return Failed();
    // orsap_ipx_recv depends on the header option: it decodes a header at the front of each
    // packet.
    if (station->SetOption(s, ipx::Option::ReceiveHeader, true) != 0 ||
        station->SetOption(s, ipx::Option::Broadcast, true) != 0) {
      // Read before Close, which is a station call itself and could replace the error.
      const int error = Failed();
      station->Close(s);
      return error;
    }
    *sock = s;
    return ORSAP_IPX_OK;
  });
}

int orsap_ipx_bind(orsap_ipx_socket sock, uint16_t number) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    // Network and node stay zero; only the number is chosen by the caller, and 0 asks for a
    // dynamic one.
    ipx::Address address{};
    ipx::SetSocketNumber(address, number);
    return station->Bind(sock, address) == 0 ? ORSAP_IPX_OK : Failed();
  });
}

int orsap_ipx_local_address(orsap_ipx_socket sock, orsap_ipx_address* address) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    if (!address) return ORSAP_IPX_E_FAULT;
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    ipx::Address own{};
    if (station->GetLocalAddress(sock, own) != 0) return Failed();
    FromWire(own, *address);
    return ORSAP_IPX_OK;
  });
}

int orsap_ipx_set_packet_type(orsap_ipx_socket sock, uint8_t packet_type) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    return station->SetPacketType(sock, packet_type) == 0 ? ORSAP_IPX_OK : Failed();
  });
}

int orsap_ipx_send(orsap_ipx_socket sock, const orsap_ipx_address* to, const void* data, size_t size) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    // Null data is accepted with size 0, which sends an empty datagram.
    if (!to || (!data && size > 0)) return ORSAP_IPX_E_FAULT;
    if (size > ORSAP_IPX_MAX_DATA) return ORSAP_IPX_E_MESSAGE_SIZE;
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
    return station->SendTo(sock, bytes, ToWire(*to)) >= 0 ? ORSAP_IPX_OK : Failed();
  });
}

int orsap_ipx_recv(orsap_ipx_socket sock, void* buffer, size_t size, size_t* received, orsap_ipx_address* from,
                   uint8_t* packet_type) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    if ((!buffer && size > 0) || !received) return ORSAP_IPX_E_FAULT;
    *received = 0;
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    // Received into a local packet first, because the caller's buffer gets the data without the
    // header.
    std::uint8_t packet[kMaxPacket];
    const int n = station->Receive(sock, packet);
    if (n < 0) return Failed();
    ipx::Header header;
    // Every socket of this interface receives the header, which the station checked on arrival.
    if (!ipx::DecodeHeader(std::span<const std::uint8_t>(packet, static_cast<std::size_t>(n)), header)) {
      return ORSAP_IPX_E_NOT_READY;
    }
    // Relies on the header having been decoded: with n below kHeaderSize the unsigned subtraction
    // would wrap.
    const std::size_t length = static_cast<std::size_t>(n) - ipx::kHeaderSize;
    // A 9-byte datagram read into a 5-byte buffer stores 5, sets received to 5 and returns the
    // message size error. The sender and packet type are filled in even then, and the other 4
    // bytes are lost with the local packet.
    const std::size_t stored = std::min(length, size);
    if (stored > 0) std::memcpy(buffer, packet + ipx::kHeaderSize, stored);
    *received = stored;
    if (from) FromWire(header.source, *from);
    if (packet_type) *packet_type = header.packetType;
    return stored < length ? ORSAP_IPX_E_MESSAGE_SIZE : ORSAP_IPX_OK;
  });
}

int orsap_ipx_wait(orsap_ipx_socket sock, int timeout_ms, int* readable) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    if (!readable) return ORSAP_IPX_E_FAULT;
    *readable = 0;
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    ipx::SocketSet set;
    set.Add(sock);
    // A negative timeout waits without limit; 0 gives a deadline of now, which makes the call a
    // poll.
    const auto deadline = timeout_ms < 0 ? ipx::Station::kForever
                                         : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const int rc = station->WaitReadableUntil(set, deadline);
    // A timeout is no error: the call returns OK and readable stays 0.
    if (rc < 0) return Failed();
    *readable = rc > 0;
    return ORSAP_IPX_OK;
  });
}

int orsap_ipx_close(orsap_ipx_socket sock) {
  return Guarded(ORSAP_IPX_E_NO_BUFFERS, [&] {
    const auto station = CurrentStation();
    if (!station) return ORSAP_IPX_E_NOT_INITIALISED;
    return station->Close(sock) == 0 ? ORSAP_IPX_OK : Failed();
  });
}

const char* orsap_ipx_startup_problem(void) {
  // A copy for each thread, so a start-up elsewhere cannot change the text behind the returned
  // pointer. It holds until this thread calls again.
  thread_local std::string t_problem;
  try {
    kernel::MutexLock lock(g_mutex);
    t_problem = g_strStartupProblem;
  } catch (...) {
    t_problem.clear();
  }
  return t_problem.c_str();
}

// Returns string literals, so the pointer stays valid for good and is never null, even for an
// unknown code.
const char* orsap_ipx_error_text(int code) {
  switch (code) {
    case ORSAP_IPX_OK:
      return "No error.";
    case ORSAP_IPX_E_ACCESS:
      return "The socket may not send broadcasts.";
    case ORSAP_IPX_E_FAULT:
      return "A required pointer was null.";
    case ORSAP_IPX_E_INVALID:
      return "An argument or a setting of ipx.ini is not valid, or the socket is bound already.";
    case ORSAP_IPX_E_NOT_SOCKET:
      return "This is not an open IPX socket of this program.";
    case ORSAP_IPX_E_MESSAGE_SIZE:
      return "The datagram is larger than the data a send takes or than the buffer given.";
    case ORSAP_IPX_E_ADDRESS_IN_USE:
      return "Another socket of this station is bound to that socket number, or another program holds the "
             "segment's UDP port without sharing it.";
    case ORSAP_IPX_E_ADDRESS_NOT_AVAILABLE:
      return "The IPv4 address or broadcast address in ipx.ini cannot be used on this machine.";
    case ORSAP_IPX_E_NETWORK_DOWN:
      return "The IPX transport is down.";
    case ORSAP_IPX_E_NETWORK_UNREACHABLE:
      return "The relay server named in ipx.ini did not answer.";
    case ORSAP_IPX_E_NO_BUFFERS:
      return "No socket number or system resource is left.";
    case ORSAP_IPX_E_HOST_UNREACHABLE:
      return "The node is outside this station's segment.";
    case ORSAP_IPX_E_NOT_READY:
      return "The IPX transport cannot be used.";
    case ORSAP_IPX_E_NOT_INITIALISED:
      return "The IPX station is not started (orsap_ipx_startup).";
    default:
      return "Unknown IPX error.";
  }
}

}  // extern "C"
