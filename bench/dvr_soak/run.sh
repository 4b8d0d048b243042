#!/usr/bin/env bash
# Soak: the program as the demo runs it (Mirovane.exe, the default world of the
# simulated DVR server), whose DVR server is lost for LOSS_SECONDS every
# LOSS_EVERY seconds (a scenario timeline), under VIEWERS MJPEG viewers at CIF
# that reconnect whenever their stream ends, single pictures of every camera,
# the sign-in loop and the camera tree (tests/e2e/dvr_viewers.py). Every
# SAMPLE_EVERY seconds it samples the program's Linux process under Wine (its
# resident size and thread count from /proc) and its Windows handle count
# (handle_count.exe, from the system's process list), and ping.dyn for the DVR
# connection. At the end bench/dvr_soak/report.py prints the figures and a
# verdict line, and draws the curve.
#
# Usage: bench/dvr_soak/run.sh [build folder, default build/win64]
# Environment: SOAK_SECONDS (3600), LOSS_EVERY (300), LOSS_SECONDS (30),
# VIEWERS (16), WARMUP (600), SPAN (600: the compared windows after the warm-up
# and at the end), SAMPLE_EVERY (10), SOAK_OUT (BUILD/dvr-soak).
# Samples: SOAK_OUT/samples.csv; curve: SOAK_OUT/soak.png; 127.0.0.1 only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$here/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build/win64}")
SOAK_SECONDS=${SOAK_SECONDS:-3600}
LOSS_EVERY=${LOSS_EVERY:-300}
LOSS_SECONDS=${LOSS_SECONDS:-30}
VIEWERS=${VIEWERS:-16}
WARMUP=${WARMUP:-600}
SPAN=${SPAN:-600}
SAMPLE_EVERY=${SAMPLE_EVERY:-10}
OUT=${SOAK_OUT:-$BUILD/dvr-soak}
HANDLE_COUNT=$BUILD/bench/dvr_soak/handle_count.exe
[ -f "$HANDLE_COUNT" ] || { echo "build the win64 preset first: $HANDLE_COUNT is missing" >&2; exit 1; }
rm -rf "$OUT"; mkdir -p "$OUT"

# The default world, its server lost and restored on the timeline.
{
  cat "$ROOT/dvrsim/scenarios/default.scn"
  for ((t = LOSS_EVERY; t < SOAK_SECONDS + 120; t += LOSS_EVERY)); do
    echo "at $t lose \"DVR Server\""
    echo "at $((t + LOSS_SECONDS)) restore \"DVR Server\""
  done
} >"$OUT/soak.scn"

printf 'demo=demo\n' >"$OUT/users.config"
out=$(MIROVANE_DEMO_DIR=$OUT/server MIROVANE_DEMO_DETACH=1 MIROVANE_DEMO_SKIP_SETUP=1 \
      MIROVANE_DEMO_SKIP_BUILD=1 MIROVANE_BUILD_DIR=$BUILD MIROVANE_DEMO_SCENARIO=$OUT/soak.scn \
      MIROVANE_DEMO_USERS=$OUT/users.config "$ROOT/scripts/demo")
PORT=$(sed -n 's|.*Open: *http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$out")
PID=$(cat "$OUT/server/host.pid")
export WINEPREFIX=$OUT/server/wineprefix
load_pid=
stop() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  kill "$PID" 2>/dev/null || true
  "$ROOT/cmake/wine-prefix" stop "$WINEPREFIX"
}
trap stop EXIT
[ -n "$PORT" ] || { echo "the server did not start"; exit 1; }
echo "soak: Mirovane.exe is Linux process $PID ($(tr '\0' ' ' </proc/$PID/cmdline)), port $PORT"
echo "soak: ${SOAK_SECONDS}s, DVR server lost for ${LOSS_SECONDS}s every ${LOSS_EVERY}s, $VIEWERS viewers"

python3 "$ROOT/tests/e2e/dvr_viewers.py" --port "$PORT" --seconds "$SOAK_SECONDS" \
  --viewers "$VIEWERS" --single-every 1 --signin-every 1 --tree-every 1 --ping-every 1 \
  --window 20 --alive-pid "$PID" --summary "$OUT/load.json" >"$OUT/load.log" 2>&1 &
load_pid=$!

echo "seconds,rss_kib,threads,handles,connected" >"$OUT/samples.csv"
start=$(date +%s)
while kill -0 "$load_pid" 2>/dev/null; do
  now=$(( $(date +%s) - start ))
  if [ -r "/proc/$PID/status" ]; then
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$PID/status")
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$PID/status")
  else
    rss= threads=
  fi
  handles=$("$ROOT/cmake/wine-run" "$HANDLE_COUNT" Mirovane.exe 2>/dev/null | awk 'NR == 1 {print $2}' || true)
  connected=$(curl -s --max-time 5 "http://127.0.0.1:$PORT/ping.dyn" | grep -c "\"reply\": \"200 OK" || true)
  echo "$now,$rss,$threads,$handles,$connected" >>"$OUT/samples.csv"
  sleep "$SAMPLE_EVERY"
done
load_status=0
wait "$load_pid" || load_status=$?
load_pid=
cat "$OUT/load.log"
crashed=0
if ! kill -0 "$PID" 2>/dev/null || grep -q "Unhandled\|page fault" "$OUT/server/host.log"; then
  echo "soak: the program ended or crashed:"; grep -A20 "Unhandled\|page fault" "$OUT/server/host.log" | head -40 || true
  crashed=1
fi
verdict=0
python3 "$here/report.py" "$OUT/samples.csv" --warmup "$WARMUP" --span "$SPAN" --png "$OUT/soak.png" || verdict=1
echo "soak: load clients $([ $load_status -eq 0 ] && echo 'saw every check hold' || echo "reported failures ($load_status)"); program $([ $crashed -eq 0 ] && echo 'still running' || echo 'crashed')"
[ $verdict -eq 0 ] && [ $crashed -eq 0 ]
