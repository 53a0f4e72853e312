/*
 * Builds the program's station from its settings. CreateConfiguredStack gives back a stack in
 * either case: a load error is kept in an UnusableStack and comes out at Startup, while good
 * settings go to CreateStation. That one picks the transport and sets the description before
 * handing the station on.
 */
#include "platform/ipx/configured_station.h"
#include "platform/ipx/ipx.h"
#include "platform/ipx/relay_station.h"
#include "platform/ipx/settings.h"
#include "platform/ipx/udp_station.h"

namespace ipx {

namespace {

// Stands in for a station that cannot come up: its start-up reports why.
class UnusableStack final : public Stack {
 public:
  explicit UnusableStack(int error) : m_error(error) {}
  int Startup(std::uint16_t, StartupInfo& info) override {
    // The info is filled in although the start fails: version 1.1 as both highest and agreed.
    info = StartupInfo{1, 1, 1, 1, Station::kMaxDatagram};
    return m_error;
  }
  void Cleanup() override {}
  Socket Open() override { return Fail(kInvalidSocket); }
  int Bind(Socket, const Address&) override { return Fail(kSocketError); }
  int GetLocalAddress(Socket, Address&) override { return Fail(kSocketError); }
  int SetOption(Socket, Option, bool) override { return Fail(kSocketError); }
  int WaitReadable(SocketSet&) override { return Fail(kSocketError); }
  int Receive(Socket, std::span<std::uint8_t>) override { return Fail(kSocketError); }
  int SendTo(Socket, std::span<const std::uint8_t>, const Address&) override { return Fail(kSocketError); }
  int Close(Socket) override { return Fail(kSocketError); }

 private:
  // Records the error for the calling thread and passes the result through, so Open can fail with
  // kInvalidSocket and the others with kSocketError.
  int Fail(int result) const {
    SetLastError(kErrNotInitialised);
    return result;
  }
  const int m_error;
};

}  // namespace

std::shared_ptr<Station> CreateStation(const Settings& settings) {
  std::shared_ptr<Station> station;
  if (settings.transport == Settings::Transport::Relay) {
    station = std::make_shared<RelayStation>(settings);
  } else {
    // Any transport other than Relay ends up here.
    station = std::make_shared<UdpStation>(settings);
  }
  station->SetDescription(Describe(settings));
  return station;
}

std::shared_ptr<Stack> CreateConfiguredStack() {
  Settings settings;
  if (const int rc = LoadSettings(settings); rc != 0) return std::make_shared<UnusableStack>(rc);
  return CreateStation(settings);
}

}  // namespace ipx
