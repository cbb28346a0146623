#!/usr/bin/env bash
# The A/B script against a fake kestrova and two fake nodes: the runs
# alternate and carry each side's commit, the verdict is the report's, bad
# calls are refused up front, a failed run shows kestrova's own error, and an
# interrupt reaches the running kestrova and leaves nothing behind; with the
# real kestrova, a run's log keeps the node's own error.
#   ab_test.sh SCRIPTS_AB KESTROVA_REPORT KESTROVA
set -uo pipefail
ab=$1
export KESTROVA_REPORT=$2
real_kestrova=$3
here=$(cd "$(dirname "$0")" && pwd)
export KESTROVA=$here/fake_kestrova.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FAKE_ORDER=$work/order FAKE_PIDFILE=$work/pid FAKE_SIGNALS=$work/signals
source "$(dirname "$0")/check.sh"
node() {  # node NAME ANSWER: a node stand-in that prints ANSWER
  printf '#!/bin/sh\necho %s\n' "$2" >"$work/$1"
  chmod +x "$work/$1"
}
run_ab() {  # run_ab DIR ARGS...: runs the script into DIR, leaving out, err and status
  local dir=$1
  shift
  rm -f "$FAKE_ORDER"
  status=0
  AB_DIR=$work/$dir "$ab" "$@" >"$work/out" 2>"$work/err" || status=$?
}

node old 10.00
node same 10.00
node slower 12.00
node broken fail
node stuck hang

run_ab same-ab "$work/old" "$work/same" 4
check "same nodes: exit 0 (got $status)" [ "$status" = 0 ]
check "same nodes: no regression" grep -q '^no regression$' "$work/out"
check "the report page is named" grep -qx "ab: report page $work/same-ab/report.html" "$work/out"
check "the tracker files are named" grep -q "ab: tracker files $work/same-ab/bmf.json" "$work/out"
check "the runs are named" grep -qx "ab: runs and logs in $work/same-ab/old and $work/same-ab/new" "$work/out"

AB_OLD_COMMIT=aaa AB_NEW_COMMIT=bbb run_ab slower-ab "$work/old" "$work/slower" 4
check "slower node: exit 1 (got $status)" [ "$status" = 1 ]
check "alternation and commits" [ "$(tr '\n' ' ' <"$FAKE_ORDER")" = "old aaa slower bbb old aaa slower bbb old aaa slower bbb old aaa slower bbb " ]
check "each side's results carry its commit" grep -q '"commit": "bbb"' "$work/slower-ab/new/run-1.json"
check "each run writes a detail document" [ -f "$work/slower-ab/new/run-4.detail.json" ]
check "the verdict reads the detail documents" grep -q '^REGRESSION: ingest node_cpu_s ' "$work/out"
# 0.029 is the least p of 4 runs against 4; 8 against 8 would give less.
check "a run's two files count once" grep -q '^REGRESSION: ingest node_cpu_s +20.0 % (p 0.029)$' "$work/out"

FAKE_ARGS=$work/args run_ab counted "$work/old" "$work/same" 4 -- --instructions --n 200
check "options after -- reach every run unchanged" [ "$(sort -u "$work/args")" = "--instructions --n 200" ]
check "options after -- reach all 8 runs" [ "$(wc -l <"$work/args")" = 8 ]

# 1 to 3 runs a side: a quick look that shows the changes and cannot judge them.
run_ab few "$work/old" "$work/slower" 3
check "3 runs a side: exit 3, no verdict (got $status)" [ "$status" = 3 ]
check "3 runs a side run" [ "$(wc -l <"$FAKE_ORDER")" = 6 ]
check "a quick look says so" grep -q '^ab: 3 a side is a quick look: the changes are shown but not judged (4 a side for a verdict); exit status 3$' "$work/out"
check "a quick look shows the changes" grep -q '^  ingest .* +20.0 %  not judged$' "$work/out"
check "a quick look writes the summary" grep -q 'The largest changes, not judged' "$work/few/summary.md"
run_ab one "$work/old" "$work/slower" 1
check "1 run a side: exit 3 (got $status)" [ "$status" = 3 ]
check "1 run a side is said so" grep -q "^ab: 1 run a side, results in $work/one$" "$work/out"

# Bad calls: one line that says what is wrong, before anything runs or is made.
refused() {  # refused NAME WHY ARGS...: the call is refused with WHY alone and leaves nothing
  local name=$1 why=$2
  shift 2
  run_ab "$name" "$@"
  check "$name: exit 2 (got $status)" [ "$status" = 2 ]
  check "$name: one line that says why" [ "$(cat "$work/err")" = "$why" ]
  check "$name: nothing ran" [ ! -e "$FAKE_ORDER" ]
  check "$name: nothing made" [ ! -e "$work/$name" ]
}
refused no-runs 'ab: RUNS must be a whole number of at least 1, not "0"' "$work/old" "$work/same" 0
refused no-dashes "ab: unexpected \"--n\": kestrova's options go after \"--\" (kestrova-ab OLD NEW [RUNS] -- --n 200)" \
  "$work/old" "$work/same" 4 --n 200
refused nonsense "ab: kestrova's options: unknown argument \"--nonsense\"" "$work/old" "$work/same" 4 -- --n 200 --nonsense
refused no-number "ab: kestrova's options: not a number: \"lots\"" "$work/old" "$work/same" 4 -- --n lots
# The last option wanting a value, whether a number or a path.
refused no-count "ab: kestrova's options: --n requires a value" "$work/old" "$work/same" 4 -- --instructions --n
refused no-path "ab: kestrova's options: --log requires a value" "$work/old" "$work/same" 4 -- --n 200 --log
refused own-out "ab: --out is kestrova-ab's to give: each run has its own" "$work/old" "$work/same" 4 -- --out x.json
refused one-node 'ab: OLD_NODE and NEW_NODE are needed (see --help)' "$work/old"
# Without AB_DIR, no dated directory is left behind either.
mkdir "$work/cwd"
(cd "$work/cwd" && "$ab" "$work/old" "$work/same" 4 -- --nonsense >/dev/null 2>&1)
check "a refused call leaves no dated directory" [ -z "$(ls -A "$work/cwd")" ]

run_ab same-ab "$work/old" "$work/same" 4
check "a directory with results refused (got $status)" [ "$status" = 2 ]
check "refusal names it" grep -q "same-ab already holds results" "$work/err"

run_ab missing "$work/old" "$work/nothing-here" 4
check "a missing node refused (got $status)" [ "$status" = 2 ]

run_ab help --help
check "--help exits 0 (got $status)" [ "$status" = 0 ]
check "--help prints the usage" grep -q '^usage: kestrova-ab OLD_NODE NEW_NODE' "$work/out"
check "--help does nothing else" [ ! -e "$work/help" ]

run_ab version --version
check "--version exits 0 (got $status)" [ "$status" = 0 ]
check "--version prints one line" grep -qx 'kestrova-ab [^ ]*' "$work/out"

run_ab broken-ab "$work/old" "$work/broken" 4
check "a failed run: exit 2 (got $status)" [ "$status" = 2 ]
check "a failed run shows kestrova's error" grep -q '^kestrova: node exited with status 1 before it served$' "$work/err"
check "a failed run hides the log's other lines" bash -c "! grep -q 'help text' '$work/err'"
check "a failed run's log keeps every line" grep -q 'help text' "$work/broken-ab/new/run-1.log"

# The real kestrova and a node that refuses a misspelt flag, then prints a
# long usage: the run's log has the node's own reason, not the usage alone.
printf '#!/bin/sh\necho "unknown flag --search-delay" >&2\nseq -f "usage line %%g" 60 >&2\nexit 2\n' >"$work/misspelt"
chmod +x "$work/misspelt"
cp "$work/misspelt" "$work/misspelt-too"
KESTROVA=$real_kestrova TMPDIR=$work run_ab misspelt-ab "$work/misspelt" "$work/misspelt-too" 4
check "a node that refuses its flags: exit 2 (got $status)" [ "$status" = 2 ]
check "the run's log has the node's own error" grep -qx 'unknown flag --search-delay' "$work/misspelt-ab/old/run-1.log"
check "the run's log has the usage's end" grep -qx 'usage line 60' "$work/misspelt-ab/old/run-1.log"

for signal in INT TERM; do
  rm -f "$FAKE_PIDFILE" "$FAKE_SIGNALS" "$FAKE_ORDER"
  # A subshell, so that the script does not start with SIGINT ignored as a
  # plain background command would.
  (AB_DIR=$work/stuck-$signal exec "$ab" "$work/stuck" "$work/old" 4 >"$work/out" 2>"$work/err") &
  ab_pid=$!
  for ((i = 0; i < 1200; i++)); do  # up to a minute on a loaded machine
    [ -s "$FAKE_PIDFILE" ] && break
    sleep 0.05
  done
  kestrova_pid=$(cat "$FAKE_PIDFILE" 2>/dev/null)
  kill -s "$signal" "$ab_pid"
  status=0
  wait "$ab_pid" || status=$?
  expected=130
  [ "$signal" = TERM ] && expected=143
  check "SIG$signal: exit $expected (got $status)" [ "$status" = "$expected" ]
  check "SIG$signal reached the running kestrova" grep -qx "$signal" "$FAKE_SIGNALS"
  check "SIG$signal: kestrova is gone" bash -c "! kill -0 '$kestrova_pid' 2>/dev/null"
  check "SIG$signal: no further run started" [ "$(wc -l <"$FAKE_ORDER")" = 1 ]
done

finish ab_test
