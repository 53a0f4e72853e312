# What the desktop tests of orsap-server.exe under Wine share: its windows found by title, keys
# typed into it, and the client settings they start it with. Sourced, not run; the test sets
# $windows (the Windows programs' folder) first.

title='^ORMEL Service Advertising Protocol Server$'

window() { xdotool search --onlyvisible --name "$1" | head -1; }
has_window() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
# Keys to the agent's window, with the keyboard focus on it.
keys() {
  local w
  w=$(window "$title")
  xdotool windowfocus --sync "$w"
  xdotool key --window "$w" "$@"
}
# Waits up to a minute for the command to succeed; false when it did not.
within_a_minute() {
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# A resolution gives up after a second, so that a test's wait for an agent stays short.
windir=$(winepath -u 'C:\windows' 2>/dev/null)
printf '[CLIENT]\r\nQUERYTIMEOUT=1\r\n' >"$windir/ORSAP.INI"
