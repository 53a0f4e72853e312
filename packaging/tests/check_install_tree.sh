#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks what a developer builds against:
# the versioned library with its SONAME, headers that stand alone in C and C++, a pkg-config
# file and a CMake package that both build a C program which then runs with the library.
# Usage: check_install_tree.sh BUILD_DIR PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
prefix=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "install tree: $*" >&2
  exit 1
}

DESTDIR=$stage cmake --install "$build" >"$stage/install.log" || { cat "$stage/install.log" >&2; fail "cmake --install"; }
root=$stage$prefix
for file in bin/orsap-server bin/orsap-client share/man/man1/orsap-server.1.gz share/man/man1/orsap-client.1.gz \
    share/applications/orsap-server.desktop share/icons/hicolor/scalable/apps/orsap-server.svg \
    lib/systemd/user/orsap-server.service include/orsap/orsap_client.h share/doc/orsap/copyright \
    share/doc/orsap/changelog.Debian.gz; do
  [ -e "$root/$file" ] || fail "no $prefix/$file"
done
gzip -t "$root/share/doc/orsap/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"
pc=$(find "$root" -name orsap-client.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no orsap-client.pc"
export PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$stage
# pkgconf puts the sysroot before the variable's value, pkg-config does not.
libdir=$(pkg-config --variable=libdir orsap-client)
libdir=$stage${libdir#"$stage"}
soname=$(readelf -d "$libdir/liborsap_client.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ "$soname" =~ ^liborsap_client\.so\.[0-9]+$ ]] || fail "the library's SONAME is \"$soname\""
[ -e "$libdir/$soname" ] || fail "no $soname beside the library"

for header in "$root"/include/orsap/*.h; do
  printf '#include <orsap/%s>\n' "$(basename "$header")" >"$stage/header.c"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$root/include" "$stage/header.c" \
    || fail "$(basename "$header") does not stand alone in C"
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$root/include" -x c++ "$stage/header.c" \
    || fail "$(basename "$header") does not stand alone in C++"
done

read -r -a flags <<<"$(pkg-config --cflags --libs orsap-client)"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$stage/caller" "$here/caller.c" "${flags[@]}" || fail "pkg-config build"
cmake -S "$here/consumer" -B "$stage/consumer" -DCMAKE_PREFIX_PATH="$root" >"$stage/consumer.log" 2>&1 \
  && cmake --build "$stage/consumer" >>"$stage/consumer.log" 2>&1 || { cat "$stage/consumer.log" >&2; fail "CMake consumer"; }

# Both programs open the library and report that no agent runs in an empty session.
mkdir -m 700 "$stage/run"
for program in "$stage/caller" "$stage/consumer/consumer"; do
  status=0
  XDG_RUNTIME_DIR=$stage/run LD_LIBRARY_PATH=$libdir "$program" 2>/dev/null || status=$?
  [ "$status" -eq 3 ] || fail "$(basename "$program") gave $status, not 3 (no agent)"
done
echo "install tree: passed"
