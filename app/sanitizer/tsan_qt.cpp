// Linked into orsap-server in ThreadSanitizer builds only. Qt paints large areas on threads of
// its own pool, synchronised inside Qt in ways that ThreadSanitizer cannot see (Qt is not built
// with it), so reports from inside Qt are silenced. The system's own threads never share a Qt
// object: the receiver thread only queues log lines.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so\nrace:libQt6Core.so\nrace:libQt6Widgets.so\n";
}
