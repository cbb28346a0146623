#!/usr/bin/env bash
# A kestrova stand-in for the A/B script's test. It appends "{node} {commit}"
# to $FAKE_ORDER and writes a one-phase results file whose ingest duration is
# what the node prints, and a detail document whose node CPU time is that too. A node that prints "fail" makes it fail set-up; one
# that prints "hang" makes it wait, writing its pid to $FAKE_PIDFILE and the
# signal that ends it to $FAKE_SIGNALS. Its other options go to $FAKE_ARGS,
# one line a run. It reads its options in order as kestrova does, stopping
# at --help or --version, for kestrova-ab's check of them.
node="" out="" detail="" other=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "kestrova - the usage"; exit 0 ;;
    --version) echo "kestrova fake"; exit 0 ;;
    --keep-data | --instructions) other+=("$1") ;;
    --server-bin | --out | --detail | --log | --n)
      [ $# -ge 2 ] || { echo "kestrova: $1 requires a value" >&2; exit 2; }
      case $1 in
        --server-bin) node=$2 ;;
        --out) out=$2 ;;
        --detail) detail=$2 ;;
        --n) [[ $2 =~ ^[0-9]+$ ]] || { echo "kestrova: not a number: \"$2\"" >&2; exit 2; }
          other+=("$1" "$2") ;;
        *) other+=("$1" "$2") ;;
      esac
      shift
      ;;
    *) printf 'kestrova: unknown argument "%s"\n\nkestrova - the usage\n' "$1" >&2; exit 2 ;;
  esac
  shift
done
echo "$(basename "$node") ${GITHUB_SHA:-none}" >>"$FAKE_ORDER"
if [ -n "${FAKE_ARGS:-}" ]; then echo "${other[*]}" >>"$FAKE_ARGS"; fi
answer=$("$node")
case $answer in
  fail)
    echo "kestrova: node exited with status 1 before it served" >&2
    echo "    --help   the end of some help text" >&2
    exit 2
    ;;
  hang)
    trap 'echo INT >>"$FAKE_SIGNALS"; kill $sleeper; exit 130' INT
    trap 'echo TERM >>"$FAKE_SIGNALS"; kill $sleeper; exit 143' TERM
    sleep 60 &
    sleeper=$!
    # Only now, with the traps set: a signal sent once the pid is known is heard.
    echo $$ >"$FAKE_PIDFILE"
    wait $sleeper
    exit 0
    ;;
esac
results='"commit": "'${GITHUB_SHA:-none}'", "timestamp": 1700000000, "phases": {
  "ingest": {"peak_rss_mb": 10.0, "end_rss_mb": 9.0, "duration_s": '$answer', "failed": false, "episodes": 300}}'
echo "{$results}" >"$out"
if [ -n "$detail" ]; then
  echo "{$results, \"detail\": {\"phases\": {\"ingest\": {\"node_cpu_s\": $answer}}}}" >"$detail"
fi
