#!/usr/bin/env bash
# orsap-server.exe under Wine driven by keyboard as a person uses it, its windows found by
# title: Help About, Window Set Font (the font kept in the registry), File Save As (CR LF lines)
# and File Exit (exit code 0).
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
title='^ORMEL Service Advertising Protocol Server$'
key='HKCU\Software\ORMEL\Tessaly\Untitled'

fail() { echo "keyboard test: $*" >&2; cat "$work/agent.log" >&2 2>/dev/null || true; exit 1; }

# Waits up to a minute for the command to succeed.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "$what"
}
window() { xdotool search --onlyvisible --name "$1" | head -1; }
has_window() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
no_window() { ! has_window "$1"; }
# Keys to the agent's window, with the keyboard focus on it.
keys() {
  local w
  w=$(window "$title")
  xdotool windowfocus --sync "$w"
  xdotool key --window "$w" "$@"
}

windir=$(winepath -u 'C:\windows' 2>/dev/null)
printf '[CLIENT]\r\nQUERYTIMEOUT=1\r\n' >"$windir/ORSAP.INI"
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$windows/orsap-server.exe" >"$work/agent.log" 2>&1 </dev/null &
agent=$!
wait_until "the agent's window did not appear" has_window "$title"
wine "$windows/orsap-client.exe" register advertise KEYS --node 7F0000010001 >/dev/null 2>&1 </dev/null ||
  fail "KEYS was not registered"

# Help, About shows the about box; Enter (its OK button) closes it.
keys alt+h a
wait_until "Help About showed no about box" has_window '^About ORMEL SAP Server$'
xdotool key Return
wait_until "the about box did not close" no_window '^About ORMEL SAP Server$'

# Window, Set Font: bold, 10 points, in the face the dialog offers first.
keys alt+w s
wait_until "Window Set Font showed no font dialog" has_window '^Font$'
xdotool windowfocus --sync "$(window '^Font$')"
xdotool key Tab
xdotool type Bold
xdotool key Tab
xdotool type 10
xdotool key Tab Return
wait_until "the font dialog did not close" no_window '^Font$'
wine reg query "$key" >"$work/font.txt" 2>&1 || fail "no font stored under $key"
tr -d '\r' <"$work/font.txt" >"$work/font"
grep -Eq 'LogFontSize +REG_SZ +10$' "$work/font" || fail "LogFontSize is not 10: $(cat "$work/font")"
grep -Eq 'LogFontWeight +REG_SZ +700$' "$work/font" || fail "LogFontWeight is not 700: $(cat "$work/font")"
grep -Eq 'LogFont +REG_SZ +[^ ]' "$work/font" || fail "LogFont holds no face: $(cat "$work/font")"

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

# File, Exit ends the agent with exit code 0.
keys alt+f x
code=0
wait "$agent" || code=$?
agent=""
[ "$code" = 0 ] || fail "File Exit ended the agent with $code"
echo "keyboard test passed"
