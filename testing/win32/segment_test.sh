#!/usr/bin/env bash
# A Windows agent under Wine and the Linux agent on one loopback IPX segment: each resolves the
# other's service by name, orsap-client list of either platform shows both, and each agent logs
# the other's withdrawal.
# Usage: segment_test.sh LINUX_BIN_DIR WINDOWS_BIN_DIR
# Runs inside scripts/windows-test (DISPLAY, WINEPREFIX and a started wineserver are set).
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/orsap-segment-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "segment test: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# Waits up to a minute for a line matching the pattern in the file.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line matching '$pattern' in $file"
}

# Waits up to a minute for a line matching the pattern in the Windows agent's log window.
wait_for_windows_line() {
  local pattern=$1
  for _ in $(seq 1 120); do
    wine "$windows/orsap_sap_client.exe" --log >"$work/windows-list.log" 2>/dev/null </dev/null || true
    grep -Eq -- "$pattern" "$work/windows-list.log" && return 0
    sleep 0.5
  done
  fail "no line matching '$pattern' in the Windows agent's log"
}

# A segment of this test's own: a free UDP port of the loopback network.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Linux: configuration and session folders of the test's own.
export XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/system" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/ormel" "$XDG_CONFIG_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[IPX]\nPort=%s\n' "$port" >"$XDG_CONFIG_HOME/ormel/ipx.ini"
printf '[CLIENT]\nQUERYTIMEOUT=1\n' >"$XDG_CONFIG_HOME/ormel/ORSAP.INI"
export QT_QPA_PLATFORM=offscreen

# Windows: the same keys in the Windows directory.
windir=$(winepath -u 'C:\windows' 2>/dev/null)
printf '[IPX]\r\nPort=%s\r\n' "$port" >"$windir/ipx.ini"
printf '[CLIENT]\r\nQUERYTIMEOUT=1\r\n' >"$windir/ORSAP.INI"

start_linux_agent() {
  "$linux/orsap-server" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    compgen -G "$XDG_RUNTIME_DIR/ormel/window.*.title" >/dev/null && return 0
    sleep 0.1
  done
  fail "the Linux agent's window did not appear"
}

# The Linux agent advertises LINUXSVC.
start_linux_agent linux1
linux_id=$("$linux/orsap-client" register advertise LINUXSVC --node 7F0000010001 --socket 5151 | sed -n 's/^result //p')
[ -n "$linux_id" ] || fail "LINUXSVC was not registered"

# The Windows agent advertises WINSVC and resolves LINUXSVC.
wine "$windows/orsap-server.exe" 2>"$work/windows.log" </dev/null &
pids+=($!)
for _ in $(seq 1 120); do
  wine "$windows/orsap_sap_client.exe" --log >/dev/null 2>&1 </dev/null && break
  sleep 0.5
done
wine "$windows/orsap_sap_client.exe" --segment WINSVC LINUXSVC >"$work/segment.out" 2>>"$work/windows.log" ||
  fail "the Windows agent did not resolve LINUXSVC"
grep -q 'resolved LINUXSVC 00000000:7F0000010001:5151' "$work/segment.out" || fail "LINUXSVC resolved wrongly: $(cat "$work/segment.out")"
win_id=$(sed -n 's/^id //p' "$work/segment.out")

# The Linux agent resolves WINSVC; a station of the segment lists both.
"$linux/orsap-client" resolve WINSVC >"$work/resolve.out" 2>&1 || fail "the Linux agent did not resolve WINSVC"
grep -q 'address 00000000:7F0000014545:4545' "$work/resolve.out" || fail "WINSVC resolved wrongly: $(cat "$work/resolve.out")"
"$linux/orsap-client" list >"$work/list.out" 2>&1 || true
grep -q WINSVC "$work/list.out" || fail "list does not show WINSVC: $(cat "$work/list.out")"
grep -q LINUXSVC "$work/list.out" || fail "list does not show LINUXSVC: $(cat "$work/list.out")"
# The same from a WinSock station of Windows's orsap-client.
wine "$windows/orsap-client.exe" list >"$work/winlist.out" 2>&1 </dev/null || true
grep -q WINSVC "$work/winlist.out" || fail "orsap-client.exe list does not show WINSVC: $(cat "$work/winlist.out")"
grep -q LINUXSVC "$work/winlist.out" || fail "orsap-client.exe list does not show LINUXSVC: $(cat "$work/winlist.out")"

# The Linux service is withdrawn (and its agent ends): the Windows agent logs it.
"$linux/orsap-client" deregister "$linux_id" >/dev/null
wait_for_windows_line "LINUXSVC @ .*deleted"
# Until the first agent has ended, it holds the session, and a second one would end at once.
for _ in $(seq 1 600); do
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
kill -0 "${pids[0]}" 2>/dev/null && fail "the first Linux agent did not end after its deregistration"

# A second Linux agent learns WINSVC; the Windows withdrawal then shows in its log.
start_linux_agent linux2
"$linux/orsap-client" register advertise LINUXSVC2 --node 7F0000010002 --socket 5152 >/dev/null
wait_for_line "$work/linux2.log" "WINSVC @"
wine "$windows/orsap_sap_client.exe" --deregister "$win_id" 2>>"$work/windows.log" || fail "the Windows agent did not end"
wait_for_line "$work/linux2.log" "WINSVC @ .*deleted"
"$linux/orsap-client" deregister 0 >/dev/null || true
echo "segment test passed"
