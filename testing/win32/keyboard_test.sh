#!/usr/bin/env bash
# orsap-server.exe under Wine driven by keyboard as a person uses it, its windows found by
# title: Help About, Window Set Font (the font kept in the registry and restored at the next
# start), File Save As (CR LF lines), at most 999 lines kept in the log, and File Exit (exit
# code 0).
# Usage: keyboard_test.sh WINDOWS_BIN_DIR
# Runs inside scripts/windows-test (DISPLAY, WINEPREFIX and a started wineserver are set).
set -euo pipefail
windows=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/orsap-keys-XXXXXX")
agent=""
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/desktop.sh"
key='HKCU\Software\ORMEL\Tessaly\Untitled'

fail() { echo "keyboard test: $*" >&2; cat "$work/agent.log" >&2 2>/dev/null || true; exit 1; }

# Waits up to a minute for the command to succeed.
wait_until() {
  local what=$1
  shift
  within_a_minute "$@" || fail "$what"
}
# The agent's log list as a Win32 program sees it: "lines COUNT height ITEM_HEIGHT", the item
# height being the one the list's font gives.
probe="$windows/orsap_sap_client.exe"
list_info() { wine "$probe" --list 2>/dev/null </dev/null | tr -d '\r'; }
item_height() { local info; info=$(list_info); [ -n "$info" ] && echo "${info##* }"; }
line_count() { local info; info=$(list_info) && info=${info#lines } && echo "${info%% *}"; }
no_window() { ! has_window "$1"; }
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$windows/orsap-server.exe" >"$work/agent.log" 2>&1 </dev/null &
agent=$!
wait_until "the agent's window did not appear" has_window "$title"
wait_until "the agent's log list was not found" item_height
default_height=$(item_height)
wine "$windows/orsap-client.exe" register advertise KEYS --node 7F0000010001 >/dev/null 2>&1 </dev/null ||
  fail "KEYS was not registered"

# Help, About shows the about box; Enter (its OK button) closes it.
keys alt+h a
wait_until "Help About showed no about box" has_window '^About ORMEL SAP Server$'
xdotool key Return
wait_until "the about box did not close" no_window '^About ORMEL SAP Server$'

# Window, Set Font: bold, 16 points, in the face the dialog offers first.
keys alt+w s
wait_until "Window Set Font showed no font dialog" has_window '^Font$'
xdotool windowfocus --sync "$(window '^Font$')"
xdotool key Tab
xdotool type Bold
xdotool key Tab
xdotool type 16
xdotool key Tab Return
wait_until "the font dialog did not close" no_window '^Font$'
wine reg query "$key" >"$work/font.txt" 2>&1 || fail "no font stored under $key"
tr -d '\r' <"$work/font.txt" >"$work/font"
grep -Eq 'LogFontSize +REG_SZ +16$' "$work/font" || fail "LogFontSize is not 16: $(cat "$work/font")"
grep -Eq 'LogFontWeight +REG_SZ +700$' "$work/font" || fail "LogFontWeight is not 700: $(cat "$work/font")"
grep -Eq 'LogFont +REG_SZ +[^ ]' "$work/font" || fail "LogFont holds no face: $(cat "$work/font")"
height_changed() { local h; h=$(item_height) && [ "$h" != "$default_height" ]; }
wait_until "the list's items kept the height $default_height of the default font" height_changed
chosen_height=$(item_height)

# File, Save As writes the log's lines, each ending in CR LF.
saved="$work/saved.log"
keys alt+f a
wait_until "File Save As showed no dialog" has_window '^File Save As$'
xdotool windowfocus --sync "$(window '^File Save As$')"
xdotool key ctrl+a
xdotool type "$(winepath -w "$saved" 2>/dev/null)"
saved_or_enter() {
  [ -s "$saved" ] && return 0
  has_window '^File Save As$' && xdotool key Return
  return 1
}
wait_until "File Save As wrote no file" saved_or_enter
wait_until "the Save As dialog did not close" no_window '^File Save As$'
grep -q 'Register Advertise:KEYS' "$saved" || fail "the saved log lacks the registration: $(cat "$saved")"
python3 - "$saved" <<'PY' || fail "the saved lines do not each end in CR LF"
import sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if data.endswith(b'\r\n') and data.count(b'\n') == data.count(b'\r\n') else 1)
PY

# More lines than the list keeps: each Advertise of a registered service is one line.
wine "$probe" --flood 1100 2>>"$work/agent.log" </dev/null || fail "the flood of requests failed"
count=$(line_count) || true
[ "$count" = 999 ] || fail "the log list holds $count lines after more than 999, not 999"

# File, Exit ends the agent with exit code 0.
exit_agent() {
  keys alt+f x
  local code=0
  wait "$agent" || code=$?
  agent=""
  [ "$code" = 0 ] || fail "File Exit ended the agent with $code"
}
exit_agent

# The next start shows the log in the font chosen before.
wine "$windows/orsap-server.exe" >"$work/agent.log" 2>&1 </dev/null &
agent=$!
wait_until "the agent's window did not appear again" has_window "$title"
restored() { [ "$(item_height)" = "$chosen_height" ]; }
wait_until "the next start did not restore the chosen font (items $chosen_height high; the default's $default_height)" restored
exit_agent
echo "keyboard test passed"
