#!/usr/bin/env bash
# Throughput of the running server under Wine against nginx on the same machine:
# wrk with 1, 16 and 64 keep-alive connections, on a small static file and on
# ping.dyn (for nginx, a fixed reply of the same size). Then the Wine server's
# request log is switched on and a short run of each path counts its calls per
# request. 127.0.0.1 only.
#
# Usage: bench/http/run.sh [build folder, default build/win64] [seconds per run, default 5]
# WORKER_THREADS=N in the environment sets the server's "WebServer.WorkerThreads" (default 64).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/win64}
seconds=${2:-5}
host_exe=$build/tests/e2e/test_host.exe
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian package $tool)" >&2; exit 1; }
done
[ -f "$host_exe" ] || { echo "build the win64 preset first: $host_exe is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/mirovane-bench.XXXXXX)
export WINEPREFIX=$work/wineprefix WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
host_pid= nginx_pid=
cleanup() {
  if [ -n "$host_pid" ]; then
    echo stop >&3 || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mirovane_port=$(free_port)
nginx_port=$(free_port)

# The document root both servers serve: one small style sheet.
mkdir -p "$work/www" "$work/config" "$work/nginx"
head -c 1024 /dev/zero | tr '\0' 'x' | fold -w 64 > "$work/www/small.css"
printf 'x\n' > "$work/www/index.html"

cat > "$work/config/httpd.config" <<CFG
[WebServer]
HttpPort = $mirovane_port
ServerAddress = 127.0.0.1
ServerDomain = localhost
${WORKER_THREADS:+WorkerThreads = $WORKER_THREADS}
[WebPath]
DocumentRoot = Z:$(echo "$work/www" | tr / '\\')
[Auth]
Users = users.config
[Marvik]
Servers = servers.config
CFG
printf 'bench=bench\n' > "$work/config/users.config"
printf 'srv=127.0.0.1:1:bench:bench\n' > "$work/config/servers.config"

ping_reply='{"command": "mkping", "reply": "500 HTTPD Status error: No Marvik connection found."}'
cat > "$work/nginx/nginx.conf" <<NGX
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  types { text/css css; }
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /ping.dyn {
      default_type "text/html; charset=utf-8";
      return 200 '$ping_reply';
    }
  }
}
NGX

mkdir -p "$WINEPREFIX"
# Its request log, once a process runs with WINEDEBUG=+server.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>"$work/wineserver.log"
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1

nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" </dev/null >/dev/null 2>&1 &
nginx_pid=$!

mkfifo "$work/host.fifo"
/usr/lib/wine/wine64 "$host_exe" --no-trace "$(echo "$work/config/httpd.config" | sed 's#^#Z:#; s#/#\\#g')" \
  < "$work/host.fifo" > "$work/host.log" 2>&1 &
host_pid=$!
exec 3> "$work/host.fifo"

wait_for() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$1/small.css" && return 0
    sleep 0.1
  done
  echo "no server on port $1" >&2; cat "$work/host.log" >&2; exit 1
}
wait_for "$mirovane_port"
wait_for "$nginx_port"

rps() {  # port path connections
  local threads=$(( $3 < 4 ? $3 : 4 ))
  wrk -t "$threads" -c "$3" -d "${seconds}s" "http://127.0.0.1:$1$2" | awk '/^Requests\/sec/ {print $2}'
}

# Requests (not replies) in the Wine server's log between two byte offsets.
server_calls() {  # from to
  tail -c +"$(( $1 + 1 ))" "$work/wineserver.log" | head -c "$(( $2 - $1 ))" |
    grep -E '^[0-9a-f]+: [a-z_]+\(' | grep -vc ') = ' || true
}

rows=()
for path in /small.css /ping.dyn; do
  for conns in 1 16 64; do
    ours=$(rps "$mirovane_port" "$path" "$conns")
    theirs=$(rps "$nginx_port" "$path" "$conns")
    rows+=("$path $conns $ours $theirs")
  done
done

# From here on the Wine server logs every request it serves: counts only.
# (Its own error output must be a file: with /dev/null the switch does not reach the server.)
WINEDEBUG=+server /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>"$work/switch.log"
declare -A calls detail
for path in /small.css /ping.dyn; do
  from=$(stat -c %s "$work/wineserver.log")
  served=$(wrk -t 4 -c 16 -d 2s "http://127.0.0.1:$mirovane_port$path" | awk '/requests in/ {print $1}')
  to=$(stat -c %s "$work/wineserver.log")
  calls[$path]=$(awk -v c="$(server_calls "$from" "$to")" -v n="$served" 'BEGIN { printf "%.1f", (n > 0 ? c / n : 0) }')
  # Which calls, per request (the largest first).
  detail[$path]=$(tail -c +"$(( from + 1 ))" "$work/wineserver.log" | head -c "$(( to - from ))" |
    grep -E '^[0-9a-f]+: [a-z_]+\(' | grep -v ') = ' | sed -E 's/^[0-9a-f]+: ([a-z_]+).*/\1/' |
    sort | uniq -c | sort -rn | awk -v n="$served" '$1 / n >= 0.05 { printf "%s %.2f  ", $2, $1 / n }' || true)
done

printf '%-12s %5s %14s %14s %7s %12s\n' path conns "Mirovane r/s" "nginx r/s" ratio "calls/req"
for row in "${rows[@]}"; do
  read -r path conns ours theirs <<<"$row"
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-12s %5d %14.0f %14.0f %7s %12s\n' "$path" "$conns" "$ours" "$theirs" "$ratio" "${calls[$path]}"
done
echo "calls/req: requests to the Wine server per HTTP request (its own request log, 16 connections, 2 s)."
for path in /small.css /ping.dyn; do echo "$path: ${detail[$path]}"; done
