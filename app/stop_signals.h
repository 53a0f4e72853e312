#pragma once
// SIGTERM and SIGINT (a service manager's stop, Ctrl-C in a terminal) close the main window as
// File Exit does, so that the program ends cleanly with exit code 0.

// Installs the handlers; the close is carried out by the window thread's loop, on the main
// window it finds then. Window thread; later calls do nothing.
void CloseMainWindowOnStopSignals();

// Whether SIGTERM or SIGINT has arrived since the handlers were installed. Any thread.
bool StopSignalArrived();
