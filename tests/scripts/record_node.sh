#!/bin/sh
# A node stand-in that records how it was started, then waits for SIGTERM.
# RECORD names the file it writes; IGNORE_TERM=1 makes it ignore SIGTERM.
out="${RECORD:?}"
{
  echo "pid $$"
  for a in "$@"; do echo "arg $a"; done
  echo "budget ${VANTOREL_MEMORY_BUDGET_BYTES-unset}"
  echo "fds $(ls /proc/$$/fd | tr '\n' ' ')"
} >> "$out"
echo "stdout of $$"
echo "stderr of $$" >&2
if [ "${IGNORE_TERM:-0}" = 1 ]; then
  trap '' TERM
else
  trap 'echo "term $$" >> "$out"; exit 0' TERM
fi
# A stop reaches the whole group: the sleeps ignore SIGTERM, so that the
# shell has no killed child to report in the log.
while :; do (trap '' TERM; exec sleep 0.05); done
