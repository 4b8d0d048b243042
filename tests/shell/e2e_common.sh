# Shared by the end-to-end scripts of Mirovane.exe: a Wine prefix of their own
# on the test run's virtual display, "ok"/"FAIL" lines, a configuration with a
# free port, and small helpers. Set BUILD (the build folder) and WORK (the
# script's own folder in it) before sourcing; then call make_prefix.
EXE=$BUILD/shell/Mirovane.exe
DVRSIM=$(find "$BUILD/dvrsim" -name dvrsim.dll -print -quit)
SERVICE="Belvora Mirovane"
APPID_KEY='HKCR\AppID\{B87400CD-293D-49B8-A1CF-C5AB775FB8D3}'
CLASS_KEY='HKCR\CLSID\{EBB3D058-25C4-4CD9-A75C-A527C6F066D8}'
SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=$WORK/prefix WINELOADER=/usr/lib/wine/wine64 WINEDLLOVERRIDES=mscoree,mshtml=
[ -f "$BUILD/wineprefix.display" ] && export DISPLAY=$(cat "$BUILD/wineprefix.display")

failed=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }
expect() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
expect_not() { local what=$1; shift; if "$@"; then fail "$what"; else pass "$what"; fi; }
# Programs start through cmake/wine-run, which tries again a start that Wine gave up on.
WINE=$SOURCE/cmake/wine-run
# Wine's own lines on standard error say why a program did not start
# ("wine: could not load kernel32.dll, status c0000135"), and wine-run's retries:
# they are kept, the programs' other output is not.
wine_lines() {
  grep -aE '^(wine|wine-run|preloader): |^err:virtual:' | grep -avE '^wine: (configuration in|created the configuration directory) ' || true
}
run() { WINEDEBUG=-all "$WINE" "$@" </dev/null 2> >(wine_lines >&2); }
# After a failure: what Wine said in the logs of the programs started in the background.
show_wine_lines() {
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] && wine_lines <"$log" | sed "s|^|$(basename "$log"): |"
  done
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# Mirovane.exe processes of this prefix.
mirovane_pids() {
  local p
  for p in $(pgrep -f 'Mirovane.exe' || true); do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = bash ] && continue  # wine-run itself
    tr '\0' '\n' </proc/$p/environ 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done
}
wait_until() {  # seconds command...: polls until the command succeeds
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
no_mirovane() { [ -z "$(mirovane_pids)" ]; }
reg_value() { run reg query "$1" /v "$2" | tr -d '\r' | grep -i "^ *$2 " ; }
page_answers() { curl -fs -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/login.html"; }

# A fresh prefix, made first and then booted once more by itself (the making
# leaves two service managers behind, which answer in turn), with the event-log
# trace of its services in $WORK/services.log and the simulated DVR server
# registered. Its wineserver ends with the script.
make_prefix() {
  rm -rf "$WORK"; mkdir -p "$WORK"
  run wineboot -i; /usr/lib/wine/wineserver -w
  WINEDEBUG=-all /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  trap '/usr/lib/wine/wineserver -k 2>/dev/null' EXIT
  WINEDEBUG=+eventlog "$WINE" wineboot </dev/null >/dev/null 2>"$WORK/services.log"
  run regsvr32 /s "$(winpath "$DVRSIM")"
}

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
make_config() {  # folder, DVR servers line
  mkdir -p "$1"
  cat >"$1/httpd.config" <<CFG
[WebServer]
HttpPort = $PORT
ServerAddress = 127.0.0.1
ServerDomain = localhost
[WebPath]
DocumentRoot = $(winpath "$SOURCE/webroot")
[Auth]
Users = users.config
[Marvik]
Servers = servers.config
CFG
  : >"$1/users.config"
  printf '%s' "$2" >"$1/servers.config"
}

# The configuration of the simulated DVR server in $WORK/config, its path in
# CONFIG, and the "Configuration Directory" that points there.
make_demo_config() {
  make_config "$WORK/config" $'demo=localhost:5000:demo:demo\n'
  CONFIG=$(winpath "$WORK/config/httpd.config")
  run reg add 'HKLM\SOFTWARE\Dovecrest\Belvora\Mirovane' /v 'Configuration Directory' \
    /d "$(winpath "$WORK/config")\\" /f >/dev/null
}
