#pragma once
// The system's font configuration, which Qt's font database loads when a window first
// measures text; loading it takes milliseconds. Started early on a thread of its own, it loads
// while Qt's application and the program's settings start. Window thread only.

namespace ui {

// Starts loading the font configuration beside the caller, once per process; where no thread
// can be started, Qt loads it when it is first needed, as it always does.
void StartFontConfigurationLoad();

// Returns once a load that was started has ended; at once when none was started, or once it
// has returned before. Whatever measures or draws text calls it first: Qt would otherwise load
// a configuration of its own beside the one under way.
void AwaitFontConfigurationLoad();

// Whether a load was started and nothing has waited for it yet.
bool FontConfigurationLoadPending();

}  // namespace ui
