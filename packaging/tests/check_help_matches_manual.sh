#!/usr/bin/env bash
# orsap-client's --help and its manual page name the same subcommands and the same options.
# Fails with each one that only one of them names.
# Usage: check_help_matches_manual.sh ORSAP_CLIENT PAGE
set -euo pipefail
export LC_ALL=C
program=$1
page=$2

# Documented in the page for work that has not reached --help yet. Each entry must leave this
# list when --help gains it; the check says so.
coming=(--count --size --interval --wait -h serve ping list)

# Help: options are every -x or --word that stands after a space, comma or bracket; a subcommand
# is a line indented by two spaces that starts with a lower-case word, and its name is its words
# before the first one in capitals (register advertise NAME, register KIND NAME).
help=$("$program" --help)
help_options=$(grep -oE '(^|[[:space:],(\[])--?[a-z][a-z0-9-]*' <<<"$help" | sed -E 's/^[[:space:],(\[]//' | sort -u)
help_commands=$(awk '/^  [a-z]/ {
    name = ""
    for (i = 1; i <= NF && $i ~ /^[a-z][a-z-]*$/; i++) name = name (name == "" ? "" : " ") $i
    print name
  }' <<<"$help" | sort -u)

# Page: the tagged paragraphs of COMMANDS and OPTIONS. A command's name is the bold part of its
# tag (.B words, or the first argument of .BI); an option tag names every \-x or \-\-word in it.
read_page() {
  awk -v want="$1" '
    /^\.SH / { section = $2; next }
    /^\.TP/ { tag = 1; next }
    tag {
      tag = 0
      line = $0
      gsub(/\\-/, "-", line)
      if (want == "commands" && section == "COMMANDS") {
        if (line ~ /^\.B /) { sub(/^\.B /, "", line) }
        else if (line ~ /^\.BI "/) { sub(/^\.BI "/, "", line); sub(/".*/, "", line) }
        else if (line ~ /^\.BI /) { sub(/^\.BI /, "", line); sub(/ .*/, "", line) }
        gsub(/"/, "", line); gsub(/^ +| +$/, "", line)
        print line
      } else if (want == "options" && section == "OPTIONS") {
        while (match(line, /(^|[ ",])--?[a-z][a-z0-9-]*/)) {
          option = substr(line, RSTART, RLENGTH)
          sub(/^[ ",]/, "", option)
          sub(/^\.[A-Z]+ /, "", option)
          print option
          line = substr(line, RSTART + RLENGTH)
        }
      }
    }' "$page" | sort -u
}
page_commands=$(read_page commands)
page_options=$(read_page options)
coming_list=$(printf '%s\n' "${coming[@]}" | sort -u)

status=0
only_in() {  # only_in FIRST SECOND: the lines of FIRST that SECOND lacks
  comm -23 <(printf '%s\n' "$1" | sed '/^$/d') <(printf '%s\n' "$2" | sed '/^$/d')
}
report() {
  local what=$1 items=$2
  if [ -n "$items" ]; then
    printf '%s:\n%s\n' "$what" "$(sed 's/^/  /' <<<"$items")" >&2
    status=1
  fi
}
report "In --help, not in $page" "$(only_in "$help_commands" "$page_commands"; only_in "$help_options" "$page_options")"
report "In $page, not in --help" "$(only_in "$(printf '%s\n%s\n' "$page_commands" "$page_options" | sort -u)" \
  "$(printf '%s\n%s\n%s\n' "$help_commands" "$help_options" "$coming_list" | sort -u)")"
report "In --help now: take it off the list of coming entries in $0" \
  "$(comm -12 <(printf '%s\n' "$coming_list") <(printf '%s\n%s\n' "$help_commands" "$help_options" | sort -u))"
report "On the list of coming entries, but not in $page" \
  "$(only_in "$coming_list" "$(printf '%s\n%s\n' "$page_commands" "$page_options" | sort -u)")"

if [ "$status" -eq 0 ]; then
  echo "--help and $page agree on $(wc -l <<<"$help_commands") subcommands and $(wc -l <<<"$help_options") options"
fi
exit $status
