#pragma once
// The requests to stop that a command-line program honours: SIGINT, SIGTERM and SIGHUP on Linux,
// Ctrl-C, Ctrl-Break and the console's close on Windows. Any thread.

namespace kernel {

// Holds the stop requests back from every thread of the process, from now on, so that only
// WaitForStopRequest sees them. Call before the first thread starts.
void HoldStopRequests();

// Waits until a stop request comes; HoldStopRequests must have been called.
void WaitForStopRequest();

}  // namespace kernel
