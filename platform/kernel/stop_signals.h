#pragma once
// The requests to stop that a command-line program honours: SIGINT, SIGTERM and SIGHUP on Linux,
// Ctrl-C, Ctrl-Break and the console's close on Windows. Any thread.

namespace kernel {

// Holds the stop requests back from every thread of the process, from now on, so that only
// WaitForStopRequest sees them. Call before the first thread starts.
void HoldStopRequests();

// Waits for the next stop request and gives its number (the signal's on Linux), or 0 when the
// wait failed. HoldStopRequests must have been called.
int WaitForStopRequest();

// Ends the process as the stop request of that number would have ended it had it not been held.
void EndByStopRequest(int nRequest);

}  // namespace kernel
