#pragma once
// IPX datagram sockets. One Stack is one IPX station: its sockets share the station's network
// and node. Every operation may be called from any thread; WaitReadable blocks its caller until
// a socket of the set is readable or closed. Errors are reported as codes through LastError().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ipx {

// Network (4 bytes), node (6 bytes), socket (2 bytes, big-endian), all in wire form.
struct Address {
  std::uint8_t network[4];
  std::uint8_t node[6];
  std::uint8_t socket[2];
};
static_assert(sizeof(Address) == 12);

// The big-endian 16-bit numbers of every IPX and SAP record.
inline std::uint16_t GetBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline void PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

bool operator==(const Address& a, const Address& b);
std::uint16_t SocketNumber(const Address& a);
void SetSocketNumber(Address& a, std::uint16_t number);
bool IsBroadcastNode(const std::uint8_t node[6]);

// The 30-byte IPX header that travels in front of every packet.
inline constexpr std::size_t kHeaderSize = 30;
inline constexpr std::uint16_t kNoChecksum = 0xFFFF;

struct Header {
  std::uint16_t checksum = kNoChecksum;
  std::uint16_t length = 0;  // header plus data
  std::uint8_t transportControl = 0;
  std::uint8_t packetType = 0;
  Address destination{};
  Address source{};
};

void EncodeHeader(const Header& header, std::uint8_t out[kHeaderSize]);
// False when fewer than 30 bytes are given.
bool DecodeHeader(std::span<const std::uint8_t> bytes, Header& header);
// Checksum FFFF and a length from 30 up to the bytes received.
bool IsWellFormed(std::span<const std::uint8_t> packet);

// Error codes, numbered as IPX socket layers traditionally number them.
enum Error : int {
  kErrInterrupted = 10004,
  kErrAccess = 10013,
  kErrFault = 10014,
  kErrInvalid = 10022,
  kErrNotSocket = 10038,
  kErrMessageSize = 10040,
  kErrAddressInUse = 10048,
  kErrAddressNotAvailable = 10049,
  kErrNetworkDown = 10050,
  kErrNetworkUnreachable = 10051,
  kErrNoBuffers = 10055,
  kErrHostUnreachable = 10065,
  kErrSystemNotReady = 10091,
  kErrNotInitialised = 10093,
};

// The error of the calling thread's last failed operation.
int LastError();
void SetLastError(int error);

using Socket = std::int32_t;
inline constexpr Socket kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

enum class Option { ReceiveHeader, Broadcast };

struct StartupInfo {
  std::uint8_t highMajor = 0, highMinor = 0;  // the highest version the layer supports
  std::uint8_t major = 0, minor = 0;          // the version agreed
  std::uint16_t maxDatagram = 0;              // the largest data a send takes
};

// A set of up to 64 sockets, for WaitReadable.
class SocketSet {
 public:
  static constexpr std::size_t kCapacity = 64;
  std::size_t Count() const { return m_nCount; }
  bool Contains(Socket s) const;
  // False when the set is full or already holds the socket.
  bool Add(Socket s);
  void Remove(Socket s);
  void Clear() { m_nCount = 0; }
  Socket At(std::size_t i) const { return m_sockets[i]; }

 private:
  std::size_t m_nCount = 0;
  Socket m_sockets[kCapacity] = {};
};

// Where a node is reached on a transport. Nodes with the same station are one destination: a
// send to either goes to the same place. The host is what a receiver can check a datagram's
// origin against; every station of one host shares it.
struct Reach {
  Address station{};
  Address host{};
};

class Stack {
 public:
  virtual ~Stack() = default;

  // Where sends to the node go. By default every network and node is a station and a host of
  // its own. Any thread, started or not.
  virtual Reach ReachOf(const Address& node) const;

  // 0, or an error code (the settings could not be used, the network is unreachable).
  virtual int Startup(std::uint16_t requestedVersion, StartupInfo& info) = 0;
  // What the code of the last failed Startup cannot say, as a sentence (which UDP port another
  // program holds, and whose it is where the system tells); empty when there is nothing more.
  virtual std::string StartupProblem() const { return {}; }
  virtual void Cleanup() = 0;

  virtual Socket Open() = 0;
  // Binds to a socket number (0 picks a dynamic one). The network and node must be zero or the
  // station's own. 0 or kSocketError.
  virtual int Bind(Socket s, const Address& address) = 0;
  virtual int GetLocalAddress(Socket s, Address& address) = 0;
  virtual int SetOption(Socket s, Option option, bool on) = 0;
  // Blocks until a socket of the set is readable or has been closed; reduces the set to those
  // and returns their count, or kSocketError (a socket of the set was already closed).
  virtual int WaitReadable(SocketSet& set) = 0;
  // One datagram into the buffer (the IPX header first when ReceiveHeader is on), cut to the
  // buffer's size. The byte count, or kSocketError. Blocks while none is queued.
  virtual int Receive(Socket s, std::span<std::uint8_t> buffer) = 0;
  // Sends the data with an IPX header to the destination. The byte count, or kSocketError.
  virtual int SendTo(Socket s, std::span<const std::uint8_t> data, const Address& destination) = 0;
  // Ends every wait on the socket at once.
  virtual int Close(Socket s) = 0;
  // One line that names the transport and its addresses; empty where there is nothing to name.
  virtual std::string Description() const { return {}; }
};

// The station of this program as ipx.ini in the configuration folder describes it, read now.
// Settings that cannot be used give a station whose Startup fails with the error code.
std::shared_ptr<Stack> CreateConfiguredStack();

}  // namespace ipx
