#!/usr/bin/env bash
# Clients nobody here wrote: curl fetches a single picture that decodes, and ffmpeg
# reads the MJPEG stream and decodes 50 consecutive frames of the asked size. The
# server runs as the demo does, with the simulated DVR server's default scenario.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$ROOT/build/real-clients
mkdir -p "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(MIROVANE_DEMO_DIR=$WORK/server MIROVANE_DEMO_DETACH=1 MIROVANE_DEMO_SKIP_SETUP=1 \
      MIROVANE_DEMO_SKIP_BUILD=1 "$ROOT/scripts/demo")
BASE=$(sed -n 's|.*Open: *\(http://127\.0\.0\.1:[0-9]*\)/.*|\1|p' <<<"$out")
stop() {
  kill "$(cat "$WORK/server/stop.pid")" 2>/dev/null || true
  "$ROOT/cmake/wine-prefix" stop "$WORK/server/wineprefix"
}
trap stop EXIT
[ -n "$BASE" ] || { echo "the server did not start"; exit 1; }
# A build whose servers do not run the DVR module has no pictures to check.
if grep -q "DVR client module is not part of this build" "$WORK/server/host.log"; then
  echo "real clients: skipped, the servers run without the DVR module"; exit 77
fi

# Sign in as the demo user; the session cookie lands in the jar.
curl -s -o /dev/null -c "$WORK/cookies" "$BASE/login.dyn?u=demo&p=demo"
COOKIE=$(awk '$6 == "WSID" {print $7}' "$WORK/cookies")
[ -n "$COOKIE" ] || { echo "no session cookie"; exit 1; }
CAMURL=$(curl -gs -b "$WORK/cookies" "$BASE/api-json.dyn?cmd=getdevtree" |
         python3 -c 'import json,sys; t=json.load(sys.stdin); print(t["children"][0]["children"][0]["children"][0]["attr"]["camurl"])')

check_size() {  # file width height
  local got
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$1")
  [ "$got" = "$2,$3" ] || fail "$1 is $got, not $2x$3"
}

# One picture per size name; each decodes without an error.
for case in QCIF:176:144 CIF:352:288 4cif:704:576; do
  IFS=: read -r res w h <<<"$case"
  curl -gsf -b "$WORK/cookies" -o "$WORK/picture-$res.jpg" "$BASE$CAMURL&res=$res" || fail "curl $res"
  ffmpeg -v error -xerror -i "$WORK/picture-$res.jpg" -f null - || fail "picture $res does not decode"
  check_size "$WORK/picture-$res.jpg" "$w" "$h"
done

# The stream: 50 consecutive frames, every one decoded at 704x576.
FRAMES=50
if ffmpeg -v error -xerror -headers "Cookie: WSID=$COOKIE"$'\r\n' -f mpjpeg \
     -i "$BASE$CAMURL&res=4CIF&stream=1" -frames:v $FRAMES -pix_fmt gray -f rawvideo \
     -y "$WORK/stream.gray" </dev/null; then
  size=$(stat -c %s "$WORK/stream.gray")
  [ "$size" -eq $((FRAMES * 704 * 576)) ] || fail "stream gave $size bytes, not $FRAMES frames of 704x576"
else
  fail "ffmpeg could not read the stream"
fi
ffprobe -v error -headers "Cookie: WSID=$COOKIE"$'\r\n' -select_streams v:0 \
  -show_entries stream=codec_name,width,height -of csv=p=0 "$BASE$CAMURL&res=CIF&stream=1" \
  </dev/null >"$WORK/probe.txt" || fail "ffprobe could not read the stream"
[ "$(cat "$WORK/probe.txt")" = "mjpeg,352,288" ] || fail "ffprobe saw $(cat "$WORK/probe.txt")"

if [ $failures -eq 0 ]; then echo "real clients: all checks passed"; else echo "real clients: $failures failed"; fi
[ $failures -eq 0 ]
