/*
 * Blocks SIGINT, SIGTERM and SIGHUP and takes them with sigwait, so that a request arrives as a
 * return value and not in a handler.
 */
#include "platform/kernel/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace kernel {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);  // a closed terminal, too
  return signals;
}

}  // namespace

void HoldStopRequests() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForStopRequest() {
  const sigset_t signals = StopSignals();
  int signal = 0;
  return sigwait(&signals, &signal) == 0 ? signal : 0;
}

void EndByStopRequest(int nRequest) {
  ::signal(nRequest, SIG_DFL);
  ::raise(nRequest);
  // While the signal is blocked, raise only leaves it pending; unblocking delivers it with the
  // default action.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, nRequest);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace kernel
