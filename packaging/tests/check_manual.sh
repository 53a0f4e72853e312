#!/usr/bin/env bash
# Renders a manual page as man does and fails on any warning of the formatter, or when the page
# has no NAME section.
# Usage: check_manual.sh PAGE
set -euo pipefail
page=$1
export LC_ALL=C.UTF-8 MANWIDTH=80
warnings=$(man --warnings=all -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s: the formatter warns:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
if ! man -l "$page" 2>/dev/null | grep '^NAME$' >/dev/null; then
  echo "$page: rendered without a NAME section" >&2
  exit 1
fi
