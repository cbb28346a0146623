# Sourced by the script tests: `check WHAT COMMAND...` counts a pass or a
# failure (naming WHAT), and `finish NAME` prints the closing count and
# returns non-zero when anything failed.
passes=0 failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}
finish() {
  echo "$1: $passes passed, $failures failed"
  [ "$failures" = 0 ]
}
