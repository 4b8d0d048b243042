#!/usr/bin/env bash
# The program as the demo runs it, while its simulated DVR server is lost and
# restored some two hundred times, seconds apart and closer: a loss a few
# milliseconds after a restore (while the cameras come up and the viewers start
# them) and a restore a few milliseconds after a loss (while the old cameras
# stop). Viewers stream every camera and reconnect whenever a stream ends,
# every camera's single picture is asked for in a loop, and on kept-alive
# connections several at a time (each must be answered), and the sign-in and the
# camera tree are asked for throughout. The program must not crash, every
# viewer and camera must get pictures again after every restore (in each
# connected period of 2 s or more), and the sign-in and the camera tree must
# answer every time (the users file signs the user in while the DVR server is
# away).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MIROVANE_BUILD_DIR:-$ROOT/build/win64}
WORK=$BUILD/dvr-churn
NGROUPS=${DVR_CHURN_GROUPS:-34}
rm -rf "$WORK"; mkdir -p "$WORK"

# Small cameras, so that the run is about the connection and not the codecs; one
# MPEG-4 camera, whose pictures wait for a key frame after every start.
{
  cat <<'SCN'
server name="DVR Server" id=MKSRV-0001 address=localhost:5000
user name=demo password=demo cameras=*
camera id=CAM-1 name="Entrance" codec=mjpeg size=352x288 fps=25
camera id=CAM-2 name="Parking" codec=mjpeg size=176x144 fps=25
camera id=CAM-3 name="Lobby" codec=mpeg4 size=352x288 fps=25 key=10
camera id=CAM-4 name="Yard" codec=mjpeg size=352x288 fps=25 raw=5
SCN
  # Each group of six cycles (4.2 s): a restore 20 ms after a loss, a loss 20 ms
  # after a restore, short and quick cycles, and at the end 2.5 s connected.
  python3 - "$NGROUPS" <<'PY'
import sys
t = 3.0
for g in range(int(sys.argv[1])):
    for lose, restore in ((0.0, 0.02), (0.3, 0.6), (0.62, 0.8), (1.0, 1.05), (1.07, 1.35), (1.4, 1.7)):
        print('at %.3f lose "DVR Server"' % (t + lose))
        print('at %.3f restore "DVR Server"' % (t + restore))
    t += 4.2
PY
} >"$WORK/churn.scn"
CYCLES=$(grep -c ' lose ' "$WORK/churn.scn")
SECONDS_TOTAL=$(python3 -c "print(3.0 + 4.2 * $NGROUPS + 3)")

printf 'demo=demo\n' >"$WORK/users.config"
out=$(MIROVANE_DEMO_DIR=$WORK/server MIROVANE_DEMO_DETACH=1 MIROVANE_DEMO_SKIP_SETUP=1 \
      MIROVANE_DEMO_SKIP_BUILD=1 MIROVANE_BUILD_DIR=$BUILD MIROVANE_DEMO_SCENARIO=$WORK/churn.scn \
      MIROVANE_DEMO_USERS=$WORK/users.config "$ROOT/scripts/demo")
PORT=$(sed -n 's|.*Open: *http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$out")
PID=$(cat "$WORK/server/host.pid" 2>/dev/null || true)
stop() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
  "$ROOT/cmake/wine-prefix" stop "$WORK/server/wineprefix"
}
trap stop EXIT
[ -n "$PORT" ] || { echo "the server did not start"; exit 1; }
if grep -q "DVR client module is not part of this build" "$WORK/server/host.log"; then
  echo "dvr churn: skipped, the servers run without the DVR module"; exit 77
fi

echo "dvr churn: $CYCLES losses and restores over ${SECONDS_TOTAL}s"
status=0
python3 "$ROOT/tests/e2e/dvr_viewers.py" --port "$PORT" --seconds "$SECONDS_TOTAL" \
  --viewers 8 --keepalive 4 --window 2.0 --min-windows $((NGROUPS * 3 / 4)) --alive-pid "$PID" \
  --summary "$WORK/summary.json" || status=1
# The Linux process of a Windows program that crashed is gone, or Wine said why.
if ! kill -0 "$PID" 2>/dev/null || grep -q "Unhandled\|page fault" "$WORK/server/host.log"; then
  echo "FAIL the program crashed:"
  grep -A30 "Unhandled\|page fault" "$WORK/server/host.log" | head -60 || true
  status=1
fi
if [ $status -eq 0 ]; then echo "dvr churn: all checks passed"; else echo "dvr churn: failed"; fi
exit $status
