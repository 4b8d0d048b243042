#!/usr/bin/env bash
# Throughput of the running server under Wine against nginx on the same machine:
# wrk with 1, 16 and 64 keep-alive connections, on a small static file, on
# ping.dyn and on a refused login (for nginx, fixed replies). The server runs
# twice side by side, without and with the crash-report hooks installed; the
# hooks column is the ratio of the two. 127.0.0.1 only.
# Then the Wine server's request log is switched on and a short run of each
# path counts its calls per request.
#
# Usage: bench/http/run.sh [build folder, default build/win64] [seconds per run, default 5]
# WORKER_THREADS=N in the environment sets the server's "WebServer.WorkerThreads" (default 64).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian package $tool)" >&2; exit 1; }
done
source "$here/../test_host_prefix.sh"
seconds=${2:-5}
host_pid= hooked_pid= nginx_pid=
cleanup() {
  if [ -n "$host_pid" ]; then
    echo stop >&3 || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$hooked_pid" ]; then
    echo stop >&4 || true
    wait "$hooked_pid" 2>/dev/null || true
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
hooked_port=$(free_port)
nginx_port=$(free_port)

# The document root both servers serve: one small style sheet.
mkdir -p "$work/www" "$work/config" "$work/nginx"
head -c 1024 /dev/zero | tr '\0' 'x' | fold -w 64 > "$work/www/small.css"
printf 'x\n' > "$work/www/index.html"

extra=${WORKER_THREADS:+WorkerThreads = $WORKER_THREADS}
write_host_config "$work/config/httpd.config" "$mirovane_port" "$extra"
write_host_config "$work/config/hooked.config" "$hooked_port" "$extra"
printf 'bench=bench\n' > "$work/config/users.config"
# A connected DVR server (the simulated one), so that ping.dyn answers without
# an error: the ordinary requests measured here throw no exception.
printf 'srv=localhost:5000:demo:demo\n' > "$work/config/servers.config"

ping_reply='{"command": "mkping", "reply": "200 OK "}'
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
    location = /login.dyn {
      return 302 /notauthorized.html;
    }
  }
}
NGX

mkdir -p "$WINEPREFIX"
# Its request log, once a process runs with WINEDEBUG=+server.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>"$work/wineserver.log"
boot_prefix

nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" </dev/null >/dev/null 2>&1 &
nginx_pid=$!

mkfifo "$work/host.fifo" "$work/hooked.fifo"
/usr/lib/wine/wine64 "$host_exe" --no-trace "$(winpath "$work/config/httpd.config")" \
  < "$work/host.fifo" > "$work/host.log" 2>&1 &
host_pid=$!
exec 3> "$work/host.fifo"
/usr/lib/wine/wine64 "$host_exe" --no-trace --crash-hooks "$(winpath "$work/config/hooked.config")" \
  < "$work/hooked.fifo" > "$work/hooked.log" 2>&1 &
hooked_pid=$!
exec 4> "$work/hooked.fifo"

wait_for() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$1/small.css" && return 0
    sleep 0.1
  done
  echo "no server on port $1" >&2; cat "$work/host.log" >&2; exit 1
}
wait_for "$mirovane_port"
wait_for "$hooked_port"
wait_for "$nginx_port"
wait_for_dvr() {  # port: ping.dyn answers without an error once the DVR server is connected
  for _ in $(seq 1 600); do
    curl -s "http://127.0.0.1:$1/ping.dyn" | grep -q '"200 OK' && return 0
    sleep 0.1
  done
  echo "no DVR connection on port $1" >&2; exit 1
}
wait_for_dvr "$mirovane_port"
wait_for_dvr "$hooked_port"

rps() {  # port path connections
  local threads=$(( $3 < 4 ? $3 : 4 ))
  wrk -t "$threads" -c "$3" -d "${seconds}s" "http://127.0.0.1:$1$2" | awk '/^Requests\/sec/ {print $2}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-26s %5s %14s %14s %7s %14s %7s\n' path conns "Mirovane r/s" "hooked r/s" hooks "nginx r/s" ratio
for path in /small.css /ping.dyn '/login.dyn?u=bench&p=wrong'; do
  for conns in 1 16 64; do
    ours=$(rps "$mirovane_port" "$path" "$conns")
    hooked=$(rps "$hooked_port" "$path" "$conns")
    theirs=$(rps "$nginx_port" "$path" "$conns")
    printf '%-26s %5d %14.0f %14.0f %7s %14.0f %7s\n' "$path" "$conns" "$ours" "$hooked" \
      "$(ratio "$hooked" "$ours")" "$theirs" "$(ratio "$ours" "$theirs")"
  done
done
# Ordinary requests throw nothing, so the hooked server writes no report.
report_log=$WINEPREFIX/drive_c/ProgramData/test_host.log
reports=0
[ -f "$report_log" ] && reports=$(grep -c '^\*\*\* ' "$report_log" || true)
echo "reports written with the hooks: $reports"

# Requests (not replies) in the Wine server's log between two byte offsets.
server_calls() {  # from to
  tail -c +"$(( $1 + 1 ))" "$work/wineserver.log" | head -c "$(( $2 - $1 ))" |
    grep -E '^[0-9a-f]+: [a-z_]+\(' | grep -vc ') = ' || true
}

# From here on the Wine server logs every request it serves: counts only.
# (Its own error output must be a file: with /dev/null the switch does not reach the server.)
WINEDEBUG=+server /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>"$work/switch.log"
for path in /small.css /ping.dyn; do
  from=$(stat -c %s "$work/wineserver.log")
  served=$(wrk -t 4 -c 16 -d 2s "http://127.0.0.1:$mirovane_port$path" | awk '/requests in/ {print $1}')
  to=$(stat -c %s "$work/wineserver.log")
  calls=$(awk -v c="$(server_calls "$from" "$to")" -v n="$served" 'BEGIN { printf "%.1f", (n > 0 ? c / n : 0) }')
  # Which calls, per request (the largest first).
  detail=$(tail -c +"$(( from + 1 ))" "$work/wineserver.log" | head -c "$(( to - from ))" |
    grep -E '^[0-9a-f]+: [a-z_]+\(' | grep -v ') = ' | sed -E 's/^[0-9a-f]+: ([a-z_]+).*/\1/' |
    sort | uniq -c | sort -rn | awk -v n="$served" '$1 / n >= 0.05 { printf "%s %.2f  ", $2, $1 / n }' || true)
  echo "$path: $calls Wine server calls per request: $detail"
done
echo "(requests to the Wine server per HTTP request, from its own request log: 16 connections, 2 s, server without hooks)"
