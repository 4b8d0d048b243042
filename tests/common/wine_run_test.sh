#!/usr/bin/env bash
# cmake/wine-run with a stand-in loader: only a start that Wine gave up on
# (exit code 1 after its shared user data could not be mapped) is tried again,
# a bounded number of times and said; the program's own output, input, exit code
# and stop pass through.
set -u
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# The stand-in fails its first FAILURES starts as told, then runs: it echoes its
# arguments and a line of its input, and ends with EXIT.
cat >"$WORK/loader" <<'SH'
#!/usr/bin/env bash
n=$(($(cat "$STUB_DIR/starts" 2>/dev/null || echo 0) + 1))
echo $n >"$STUB_DIR/starts"
if [ $n -le "$FAILURES" ]; then
  [ "$SAY" = 1 ] && echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
  exit "$FAIL_CODE"
fi
[ "${SLEEP:-0}" != 0 ] && { echo $$ >"$STUB_DIR/pid"; exec sleep "$SLEEP"; }
# A line on standard error reaches the caller while the program still runs.
if [ "${EARLY:-0}" = 1 ]; then
  echo "an early line" >&2
  for _ in $(seq 400); do grep -qx "an early line" "$STUB_DIR/err" 2>/dev/null && exit 0; sleep 0.05; done
  exit 9
fi
# A process left running with the program's standard error, as a prefix's services are.
[ "${LEAVE:-0}" = 1 ] && { sleep 60 </dev/null >/dev/null & echo $! >"$STUB_DIR/left"; }
read -r line
echo "ran $* with '$line'"
echo "a line on standard error" >&2
exit "$EXIT"
SH
chmod +x "$WORK/loader"

run_case() {  # failures, say, fail code, exit
  rm -f "$WORK/starts"
  echo input | STUB_DIR=$WORK FAILURES=$1 SAY=$2 FAIL_CODE=$3 EXIT=$4 MIROVANE_WINE_LOADER=$WORK/loader \
    WINEPREFIX=$WORK/prefix "$SOURCE/cmake/wine-run" prog.exe a1 >"$WORK/out" 2>"$WORK/err"
  code=$?
  starts=$(cat "$WORK/starts")
  retries=$(grep -c '^wine-run: retrying the start of prog.exe' "$WORK/err")
}

run_case 2 1 1 0
check "two failed starts, then it runs: exit 0 (got $code)" [ $code -eq 0 ]
check "started three times (got $starts)" [ "$starts" -eq 3 ]
check "each retry said (got $retries)" [ "$retries" -eq 2 ]
check "its output, arguments and input pass through" grep -qx "ran prog.exe a1 with 'input'" "$WORK/out"
check "its standard error passes through" grep -qx "a line on standard error" "$WORK/err"

run_case 9 1 1 0
check "a failure that stays is not hidden: exit 1 (got $code)" [ $code -eq 1 ]
check "after five starts (got $starts)" [ "$starts" -eq 5 ]
check "Wine's own line is shown" grep -q "failed to map the shared user data" "$WORK/err"

run_case 1 0 1 0
check "exit 1 without Wine's line is the program's: no retry (exit $code, $starts starts)" \
  [ $code -eq 1 ] && [ "$starts" -eq 1 ] && [ "$retries" -eq 0 ]

run_case 1 1 3 0
check "another exit code is the program's: no retry (exit $code, $starts starts)" \
  [ $code -eq 3 ] && [ "$starts" -eq 1 ]

run_case 0 0 1 7
check "the program's exit code passes through (got $code)" [ $code -eq 7 ]

rm -f "$WORK/starts"
STUB_DIR=$WORK FAILURES=0 SAY=0 FAIL_CODE=1 EXIT=0 EARLY=1 MIROVANE_WINE_LOADER=$WORK/loader \
  WINEPREFIX=$WORK/prefix "$SOURCE/cmake/wine-run" prog.exe </dev/null >/dev/null 2>"$WORK/err"
code=$?
check "standard error passes through as it comes, not at the end (exit $code)" [ $code -eq 0 ]

# The program ends; what it left running holds its standard error open.
rm -f "$WORK/starts"
echo input | STUB_DIR=$WORK FAILURES=0 SAY=0 FAIL_CODE=1 EXIT=0 LEAVE=1 \
  MIROVANE_WINE_LOADER=$WORK/loader WINEPREFIX=$WORK/prefix \
  timeout 30 "$SOURCE/cmake/wine-run" prog.exe >/dev/null 2>&1
code=$?
kill "$(cat "$WORK/left")" 2>/dev/null
check "it returns when the program ends, not when its standard error closes (exit $code)" [ $code -eq 0 ]

# Stopping the script stops the program, as when the script exec'd it.
rm -f "$WORK/starts" "$WORK/pid"
STUB_DIR=$WORK FAILURES=0 SAY=0 FAIL_CODE=1 EXIT=0 SLEEP=120 MIROVANE_WINE_LOADER=$WORK/loader \
  WINEPREFIX=$WORK/prefix "$SOURCE/cmake/wine-run" prog.exe </dev/null >/dev/null 2>&1 &
runner=$!
for _ in $(seq 100); do [ -s "$WORK/pid" ] && break; sleep 0.1; done
kill -TERM $runner
stopped=1
for _ in $(seq 100); do kill -0 "$(cat "$WORK/pid")" 2>/dev/null || { stopped=0; break; }; sleep 0.1; done
check "a TERM to the script ends the program" [ $stopped -eq 0 ]
wait $runner 2>/dev/null

[ $failed -eq 0 ] && echo "wine-run: all passed" || echo "wine-run: FAILED"
exit $failed
