#!/usr/bin/env bash
# A client's Deregister closes orsap-server.exe under Wine while one of its dialogs is open: the
# about box, the font dialog and its complaint about a size, the Save As dialog and its question
# before replacing a file, and the message box of a failed save. Each time the dialog goes as if
# cancelled (no file replaced), the agent ends with exit code 0 and nothing crashed.
# Usage: close_test.sh WINDOWS_BIN_DIR
# Runs inside scripts/windows-test (DISPLAY, WINEPREFIX and a started wineserver are set).
set -euo pipefail
windows=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/orsap-close-XXXXXX")
agent=""
locker=""
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null || true
  [ -n "$locker" ] && kill "$locker" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/desktop.sh"
failures=0

fail() { echo "close test: $*" >&2; cat "$work/agent.log" >&2 2>/dev/null || true; exit 1; }
agent_ended() { ! kill -0 "$agent" 2>/dev/null; }
# At least COUNT (or one) of the agent's dialogs have the title.
shows() {
  local n
  n=$(wine "$windows/orsap_sap_client.exe" --dialogs 2>/dev/null </dev/null | tr -d '\r' | grep -cxF "\"$1\"") || true
  [ "$n" -ge "${2:-1}" ]
}
existing="$work/existing.log"

# How each dialog is opened, and known to be open.
open_about() {
  keys alt+h a
  within_a_minute shows 'About ORMEL SAP Server'
}
open_font() {
  keys alt+w s
  within_a_minute shows Font
}
# A size that is no number: the font dialog says so in a message box of its own.
open_font_question() {
  open_font || return 1
  xdotool windowfocus --sync "$(window '^Font$')"
  xdotool key Tab Tab
  xdotool type x
  xdotool key Return
  within_a_minute shows Error
}
open_save_as() {
  keys alt+f a
  within_a_minute shows 'File Save As'
}
# Asked to replace a file, the Save As dialog asks first, in a message box of its own.
open_replace_question() {
  echo old >"$existing"
  open_save_as || return 1
  xdotool windowfocus --sync "$(window '^File Save As$')"
  xdotool key ctrl+a
  xdotool type "$(winepath -w "$existing" 2>/dev/null)"
  xdotool key Return
  within_a_minute shows 'File Save As' 2
}
# Another program's lock on the file makes the save fail; the log says so in a message box
# with the program's title.
open_save_failure() {
  echo old >"$existing"
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX)
time.sleep(300)' "$existing" &
  locker=$!
  open_replace_question || return 1
  xdotool key Return
  within_a_minute shows 'ORMEL Service Advertising Protocol Server'
}

close_under() {
  local dialog=$1 code=0 client=0
  rm -f "$existing"
  wine "$windows/orsap-server.exe" >"$work/agent.log" 2>&1 </dev/null &
  agent=$!
  within_a_minute has_window "$title" || fail "the agent's window did not appear"
  "open_$dialog" || fail "$dialog: the dialog did not open"
  wine "$windows/orsap_sap_client.exe" --deregister 0 >"$work/client.log" 2>&1 </dev/null || client=$?
  if within_a_minute agent_ended; then
    wait "$agent" || code=$?
  else
    code="none (still running)"
    kill "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
  fi
  agent=""
  [ -n "$locker" ] && kill "$locker" 2>/dev/null || true
  locker=""
  local problems=()
  case $client in
    0) ;;
    1) problems+=("the window stayed for a minute after the Deregister") ;;
    2) problems+=("the client found no agent to send the Deregister to") ;;
    *) problems+=("the client ended with $client") ;;
  esac
  [ "$code" = 0 ] || problems+=("the agent ended with $code, not 0")
  if [ -f "$existing" ] && ! grep -qx old "$existing"; then problems+=("the file was replaced"); fi
  if has_window '^Program Error' || grep -Eiq 'unhandled|backtrace|page fault|exception' "$work/agent.log"; then
    problems+=("the agent crashed")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    echo "close test: $dialog: ${problems[*]}" >&2
    sed 's/^/  agent: /' "$work/agent.log" >&2
    sed 's/^/  client: /' "$work/client.log" >&2
    failures=$((failures + 1))
    # What the failure left (the debugger, a dialog) does not reach the next case.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi
}

for dialog in about font font_question save_as replace_question save_failure; do
  close_under "$dialog"
done
[ "$failures" = 0 ] || fail "$failures of 6 closes under a dialog failed"
echo "close test passed"
