#pragma once
// The road of LogEvent's lines to the active log document, from any thread.
//
// A line logged on the window thread is appended at once, after every line queued before it.
// A line logged on another thread is queued with the time it was logged, and the window
// thread appends it a moment later (kReceivedLinesDelayMs), with every line that came
// meanwhile: the logging thread never waits for the window thread, and a flood of lines wakes
// the window thread a few hundred times a second, not once a line. The queue keeps at most the list's line cap (see log_queue.h), so a burst costs a
// bounded amount of memory and leaves the list as if every line had been added. Lines reach
// the document of the main window's active view; without one they are dropped, as they are
// after StopLogPath.
//
// Headless (Qt's offscreen platform), each line added to a list also goes to standard error,
// from the window thread, exactly as the list shows it; a reader that stops reading loses
// lines (counted on the next line it takes), never stalls the agent. The lines of one flush go
// out in one write; lines logged on the window thread, in one write once the loop has done what
// it is doing, or earlier through FlushLogMirror.

#include <string_view>

// How long lines from other threads wait to be appended together; a person sees no delay.
inline constexpr int kReceivedLinesDelayMs = 2;

// Installs LogEvent's sink. Window thread, once Qt's application object exists.
void StartLogPath();
// Removes the sink; lines still queued are dropped. Window thread.
void StopLogPath();

// Appends every line queued now. Window thread; the loop calls it when lines arrive, and so
// may a wait that must keep the window showing them.
void FlushLogLines();

// Called by the log view with each line it adds, exactly as added. Window thread.
void MirrorLogLine(std::string_view strLine);
// Writes every line that the mirror holds. Window thread; called before anything that a reader
// of the mirror may take as following the lines (a request's answer) leaves the process.
void FlushLogMirror();
// Sends the mirror to the descriptor instead (-1: nowhere), on any platform. The descriptor
// stays the caller's. Window thread.
void SetLogMirrorDescriptor(int fd);
