# Sourced by the scripts that measure: writes a table they made into a
# document under docs/, between its markers, with a line saying which command
# made it, on which commit and machine, and when, so a figure in the docs
# never outlives its origin unnoticed.

# stamp COMMAND [NOTE]: that line.
stamp() {
  local commit cpu memory system
  commit=$(git describe --always --dirty 2>/dev/null || echo "unknown")
  cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
  memory=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo 2>/dev/null)
  system=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
  printf 'Made by `%s`%s on commit %s, on %s (%s cores, %s GiB, %s), %s.\n' \
    "$1" "${2:+ ($2)}" "$commit" "${cpu:-an unknown CPU}" "$(nproc)" "${memory:-?}" "${system:-an unknown system}" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')"
}

# write_doc_table FILE NAME COMMAND NOTE TABLE: replaces what lies between the
# lines "<!-- begin NAME -->" and "<!-- end NAME -->" of FILE with the stamp
# and the text of the file TABLE. Says so on stderr; fails, leaving FILE as it
# was, when a marker is missing.
write_doc_table() {
  local file=$1 name=$2 command=$3 note=$4 table=$5
  if ! grep -qxF "<!-- begin $name -->" "$file" 2>/dev/null || ! grep -qxF "<!-- end $name -->" "$file"; then
    echo "$file: no <!-- begin $name --> and <!-- end $name --> lines; the table is not written there" >&2
    return 1
  fi
  local body
  body=$(mktemp) || return 1
  { echo; stamp "$command" "$note"; echo; echo '```text'; cat "$table"; echo '```'; echo; } >"$body"
  awk -v begin="<!-- begin $name -->" -v end="<!-- end $name -->" -v body="$body" '
    $0 == begin { print; while ((getline line < body) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping' "$file" >"$file.new" && mv "$file.new" "$file"
  local status=$?
  rm -f "$body"
  [ "$status" = 0 ] && echo "table written into $file" >&2
  return "$status"
}
