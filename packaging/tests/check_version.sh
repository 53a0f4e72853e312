#!/usr/bin/env bash
# Each program prints "NAME VERSION" for --version, with exit status 0.
# Usage: check_version.sh VERSION PROGRAM...
set -euo pipefail
version=$1
shift
status=0
for program in "$@"; do
  expected="$(basename "$program") $version"
  if ! actual=$("$program" --version); then
    echo "$program --version failed" >&2
    status=1
  elif [ "$actual" != "$expected" ]; then
    echo "$program --version printed \"$actual\", not \"$expected\"" >&2
    status=1
  fi
done
exit $status
