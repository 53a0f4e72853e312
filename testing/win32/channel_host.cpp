// For tests of the Windows build while its window library has no Win32 backend: the request
// channel's objects, exactly named, over the real engine. A hidden top-level window titled as the
// agent's takes the registered request message; the shared block and the pulsed event are the
// system's. Each request runs one engine operation and pulses the event, as the agent's frame
// does, and a Deregister ends the program with 0. A second instance, or one started while a
// window of that title exists, ends at once with -1. Every log line goes to standard error unless
// ORSAP_HOST_QUIET is set.

#include <cstdio>
#include <cstdlib>

#include "channel/names.h"
#include "engine/client_ops.h"
#include "engine/log_event.h"
#include "platform/kernel/named_event.h"
#include "platform/kernel/session.h"
#include "platform/kernel/shared_memory.h"
#include "platform/user/instance_lock.h"
#include "platform/user/message.h"
#include "platform/user/window.h"

#include <windows.h>

#undef FindWindow
#undef RegisterWindowMessage

int main() {
  // The agent's start makes the session folder, where clients look for it first.
  if (!kernel::SessionFolder()) return 1;
  user::InstanceLock instance;
  if (!instance.TryAcquire("orsap-server") || user::FindWindow(channel::kServerTitle)) return -1;

  // Benchmarks measure the channel without the cost of a console write per line.
  if (!std::getenv("ORSAP_HOST_QUIET")) {
    engine::SetLogSink([](int, std::string_view text, std::time_t) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
      std::fflush(stderr);
    });
  }
  const std::uint32_t nRequest = user::RegisterWindowMessage(channel::kRequestMessageName);
  kernel::NamedEvent completion;
  completion.Create(channel::kEventName);
  kernel::SharedMemory memory;
  SAPRequestBlock* pBlock = memory.Create(channel::kBlockName, channel::kBlockSize)
                                ? static_cast<SAPRequestBlock*>(memory.Data())
                                : nullptr;

  bool bAdvertiseFlag = false;
  bool bQueryFlag = false;
  bool bClose = false;
  user::WindowEndpoint window;
  const bool bPublished = window.Publish(
      channel::kServerTitle, [&](std::uint32_t nMessage, std::uint32_t nCode, std::int32_t nValue) -> std::int32_t {
        if (nMessage != nRequest) return 0;
        if (!pBlock) return 0;
        switch (nCode) {
          case channel::kRequestRegister:
            Register(pBlock, nValue);
            if (nValue == kRegisterAdvertise) bAdvertiseFlag = true;
            if (nValue == kRegisterQueryAddr) bQueryFlag = true;
            break;
          case channel::kRequestAdvertise:
            if (bAdvertiseFlag) Advertise(nValue);
            break;
          case channel::kRequestDeregister:
            if (bAdvertiseFlag || bQueryFlag) Deregister(nValue);
            bClose = true;
            break;
          case channel::kRequestQueryAddr:
            if (bQueryFlag) QueryAddr(pBlock);
            break;
          default:
            break;
        }
        completion.Pulse();
        return 1;
      });
  if (!bPublished) return 1;
  std::fprintf(stderr, "window published\n");
  std::fflush(stderr);
  while (!bClose) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    window.Dispatch();
  }
  window.Close();
  return 0;
}
