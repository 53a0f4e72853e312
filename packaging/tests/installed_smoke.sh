#!/usr/bin/env bash
# Smoke test of the installed package: uses only what the package put under PREFIX (default
# /usr), never a build folder. The agent runs as its systemd user unit would start it, in
# session and configuration folders of its own and on a free UDP port.
# Usage: installed_smoke.sh [PREFIX]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-/usr}
work=$(mktemp -d)
agent=""
cleanup() {
  if [ -n "$agent" ] && kill -0 "$agent" 2>/dev/null; then
    kill -KILL "$agent"
    wait "$agent" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installed smoke test: $*" >&2
  if [ -s "$work/agent.log" ]; then sed 's/^/  agent: /' "$work/agent.log" >&2; fi
  exit 1
}
step() { echo "-- $*"; }
# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the bound passes first.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

step "programs and library"
for program in orsap-server orsap-client; do
  [ "$(command -v "$program")" = "$prefix/bin/$program" ] || fail "$program is not run from $prefix/bin"
  "$program" --version | grep -x "$program [0-9][0-9.]*" >/dev/null || fail "$program --version"
done
libdir=$(pkg-config --variable=libdir orsap-client) || fail "pkg-config does not know orsap-client"
readelf -d "$libdir/liborsap_client.so" | grep 'Library soname: \[liborsap_client\.so\.[0-9]*\]' >/dev/null \
  || fail "liborsap_client.so has no versioned SONAME"

step "pkg-config builds a C program with the library, and every header stands alone"
read -r -a flags <<<"$(pkg-config --cflags --libs orsap-client)"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/caller" "$here/caller.c" "${flags[@]}" || fail "pkg-config build"
for header in "$prefix"/include/orsap/*.h; do
  name="orsap/$(basename "$header")"
  printf '#include <%s>\n' "$name" >"$work/header.c"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only "$work/header.c" || fail "$name as C"
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ "$work/header.c" || fail "$name as C++"
done

step "find_package(orsap-client) builds the same program"
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja >"$work/consumer.log" 2>&1 \
  && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "CMake consumer"; }

step "the agent starts headless as its user unit starts it"
mkdir -m 700 "$work/run"
mkdir -p "$work/config/ormel" "$work/system"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/system
port=""
for _ in $(seq 100); do
  candidate=$((20000 + RANDOM % 40000))
  if [ -z "$(ss -Hlun "sport = :$candidate")" ]; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free UDP port"
printf '[IPX]\nPort=%s\n' "$port" >"$work/config/ormel/ipx.ini"
printf '[CLIENT]\nQUERYTIMEOUT=1\n' >"$work/config/ormel/ORSAP.INI"

status=0
"$work/caller" 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "without an agent the library gave $status, not 3 (no agent)"
unit=$prefix/lib/systemd/user/orsap-server.service
[ -f "$unit" ] || fail "no user unit $unit"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a unit_env <<<"$(sed -n 's/^Environment=//p' "$unit")"
[ "$exec_start" = "$prefix/bin/orsap-server" ] || fail "the unit starts \"$exec_start\""
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${unit_env[@]}" "$exec_start" 2>"$work/agent.log" &
agent=$!
agent_gone() { ! kill -0 "$agent" 2>/dev/null; }
agent_ready() { "$work/caller" 2>/dev/null || agent_gone; }
wait_until 30 agent_ready && ! agent_gone || fail "the agent did not start"
"$work/consumer/consumer" || fail "the CMake consumer did not reach the agent"

step "orsap-client register advertise and register query"
out=$(orsap-client register advertise Printer --node 7F0000010001 --socket 8060) || fail "register advertise"
[ "$out" = "result 0" ] || fail "register advertise printed \"$out\""
out=$(orsap-client register query Printer) || fail "register query"
[ "$out" = $'result 0\naddress 00000000:7F0000010001:8060' ] || fail "register query printed \"$out\""
logged() { grep -qF "[SAP] Advertise:Printer" "$work/agent.log"; }
wait_until 30 logged || fail "the agent's log did not reach standard error"
orsap-client deregister 0 >/dev/null || fail "deregister"
wait_until 30 agent_gone || fail "the agent did not end after Deregister"
status=0
wait "$agent" || status=$?
agent=""
[ "$status" -eq 0 ] || fail "the agent ended with $status"

step "manual pages"
export MANPAGER=cat
for page in orsap-server orsap-client; do
  file=$(man -w "$page") || fail "man does not find $page"
  "$here/check_manual.sh" "$file" || fail "$page(1)"
  man "$page" | grep "^NAME$" >/dev/null || fail "man $page"
done

step "desktop entry, icon and user unit"
entry=$prefix/share/applications/orsap-server.desktop
desktop-file-validate "$entry" || fail "desktop entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
for file in scalable/apps/"$icon".svg 48x48/apps/"$icon".png 256x256/apps/"$icon".png; do
  [ -f "$prefix/share/icons/hicolor/$file" ] || fail "no icon $file"
done
[ "$(command -v "$(sed -n 's/^Exec=//p' "$entry")")" = "$prefix/bin/orsap-server" ] || fail "the entry's Exec"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"

echo "installed smoke test: passed"
