#!/usr/bin/env bash
# What the exception reports cost request threads while the program's symbols
# load. The test host runs with the crash-report hooks (`test_host.exe
# --crash-hooks`) in a fresh Wine prefix; 16 signed-in clients repeat a command
# that throws (setsessionparams with empty fields: each request writes a
# report) for a while, and every request's time is taken. Two runs, each in a
# new process:
#   at start    the clients begin as soon as the server answers;
#   after load  they begin once one request's report carries symbols.
# Printed per run: requests, the first request's time, median, 99th percentile
# and longest request, and when the first report with symbols was there (from
# the first request on). A flood of reports trims the log file as it goes, so
# the log is watched while the clients run.
#
# Usage: bench/crash_report/run.sh [build folder, default build/win64] [seconds per run, default 15]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../test_host_prefix.sh"
seconds=${2:-15}
host_pid=
stop_host() {
  if [ -n "$host_pid" ]; then
    echo stop >&3 || true
    wait "$host_pid" 2>/dev/null || true
    exec 3>&-
    host_pid=
  fi
}
cleanup() {
  stop_host
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/config" "$WINEPREFIX"
printf 'x\n' > "$work/www/index.html"
write_host_config "$work/config/httpd.config" "$port"
printf 'bench=bench\n' > "$work/config/users.config"
# The simulated DVR server, connected: no reports but the command's.
printf 'srv=localhost:5000:demo:demo\n' > "$work/config/servers.config"
boot_prefix
report_log=$WINEPREFIX/drive_c/ProgramData/test_host/test_host.log

echo "exception reports while the symbols load: 16 clients, ${seconds}s per run, $(basename "$build")"
printf '%-11s %8s %9s %7s %7s %7s %16s\n' run requests 'first ms' 'p50 ms' 'p99 ms' 'max ms' 'symbols after ms'
for run in 'at start' 'after load'; do
  rm -f "$report_log"
  mkfifo "$work/host.fifo"
  /usr/lib/wine/wine64 "$host_exe" --no-trace --crash-hooks "$(winpath "$work/config/httpd.config")" \
    < "$work/host.fifo" > "$work/host.log" 2>&1 &
  host_pid=$!
  exec 3> "$work/host.fifo"
  rm -f "$work/host.fifo"
  python3 - "$port" "$seconds" "$run" "$report_log" <<'PY' || { tail -20 "$work/host.log" >&2; exit 1; }
import http.client, os, sys, threading, time
port, seconds, run, log = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
THROWING = "/api-json.dyn?cmd=setsessionparams&user=bench&password=bench&newpassword=&newpassword2="
SYMBOLISED = "SetCfgSessionParameters"  # the command's frame, named only with symbols

def get(conn, path, cookie=None):
    conn.request("GET", path, headers={"Cookie": cookie} if cookie else {})
    reply = conn.getresponse()
    reply.read()
    return reply

def sign_in():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    reply = get(conn, "/login.dyn?u=bench&p=bench")
    return conn, (reply.getheader("Set-Cookie") or "").split(";")[0]

def log_tail():
    try:
        with open(log, "rb") as f:
            f.seek(max(0, os.path.getsize(log) - 65536))
            return f.read().decode("latin-1")
    except OSError:
        return ""

end = time.monotonic() + 60
while True:
    try:
        get(http.client.HTTPConnection("127.0.0.1", port, timeout=2), "/index.html")
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit("no server on port %d" % port)
        time.sleep(0.1)

if run == "after load":
    # One request at a time until its report carries the symbols.
    conn, cookie = sign_in()
    end = time.monotonic() + 120
    while time.monotonic() < end:
        get(conn, THROWING, cookie)
        if SYMBOLISED in log_tail().split("*** ")[-1]:
            break
        time.sleep(0.2)

times, symbolised = [], []
lock = threading.Lock()
start = time.monotonic()
stop = start + seconds

def client():
    conn, cookie = sign_in()
    while time.monotonic() < stop:
        began = time.monotonic()
        get(conn, THROWING, cookie)
        with lock:
            times.append((began, (time.monotonic() - began) * 1000))

def watch():
    while time.monotonic() < stop and not symbolised:
        if SYMBOLISED in log_tail():
            symbolised.append((time.monotonic() - start) * 1000)
        time.sleep(0.05)

threads = [threading.Thread(target=client) for _ in range(16)] + [threading.Thread(target=watch)]
for t in threads:
    t.start()
for t in threads:
    t.join()
first = min(times)[1]
took = sorted(t for _, t in times)
pick = lambda q: took[min(len(took) - 1, int(q * len(took)))]
after = "%.0f" % symbolised[0] if symbolised else "none"
print("%-11s %8d %9.0f %7.0f %7.0f %7.0f %16s" % (run, len(took), first, pick(0.5), pick(0.99), took[-1], after))
PY
  stop_host
done
