#!/usr/bin/env bash
# Mirovane.exe end to end under Wine: registration, application mode, the
# service under the service manager, service-helper mode, and COM clients
# (Wine's cscript running JScript, and shell_e2e_client). It runs in a Wine
# prefix of its own, booted with the event-log trace on: a service gets the
# service manager's environment, so that is how its event-log lines are read.
# shell_e2e.sh BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
WORK=$BUILD/shell-e2e
CLIENT=$BUILD/tests/shell/shell_e2e_client.exe
. "$(dirname "$0")/e2e_common.sh"

make_prefix
make_demo_config
make_config "$WORK/empty" ''

echo "# no AppID key"
start=$SECONDS
run "$EXE"; code=$?
expect "exit code 2 without the AppID key (got $code)" [ $code -eq 2 ]
expect "nothing runs" no_mirovane

echo "# /RegServer, application mode"
run "$EXE" /RegServer; code=$?
expect "/RegServer exits 0 (got $code)" [ $code -eq 0 ]
expect "RunAs is Interactive User" reg_value "$APPID_KEY" RunAs
expect "AccessPermission is written" reg_value "$APPID_KEY" AccessPermission
expect_not "no LocalService" reg_value "$APPID_KEY" LocalService

start=$SECONDS
WINEDEBUG=+eventlog "$WINE" "$EXE" -Config "$(winpath "$WORK/empty/httpd.config")" </dev/null 2>"$WORK/empty.log"; code=$?
took=$((SECONDS - start))
expect "without DVR entries it ends by itself, exit 0 (got $code after ${took}s)" [ $code -eq 0 ]
expect "about 5 s after the start (${took}s)" [ $took -ge 5 ] && [ $took -le 20 ]
expect "the servers said why" grep -q "No Marvik configurations found" "$WORK/empty.log"

WINEDEBUG=+eventlog "$WINE" "$EXE" -Config "$CONFIG" </dev/null 2>"$WORK/app.log" &
app=$!
expect "application mode serves HTTP" wait_until 60 page_answers
cat >"$WORK/terminate.js" <<'JS'
var application = new ActiveXObject("Mirovane.Application");
application.Terminate();
WScript.Echo("terminated");
JS
expect "cscript: Terminate through the running object" sh -c "WINEDEBUG=-all '$WINE' cscript //nologo '$(winpath "$WORK/terminate.js")' </dev/null 2>/dev/null | grep -q terminated"
wait $app; code=$?
expect "the process ends with exit code 0 (got $code)" [ $code -eq 0 ]

echo "# COM starts the local server"
expect "cscript: created by COM and terminated" sh -c "WINEDEBUG=-all '$WINE' cscript //nologo '$(winpath "$WORK/terminate.js")' </dev/null 2>/dev/null | grep -q terminated"
expect "the COM-started process ends" wait_until 60 no_mirovane
run "$CLIENT" com-stopping $PORT >"$WORK/stopping.txt"; code=$?
cat "$WORK/stopping.txt"
expect "a C++ client receives Stopping while the servers still answer" [ $code -eq 0 ]
expect "the process ends after Terminate" wait_until 60 no_mirovane

echo "# /Service"
run "$EXE" /Service; code=$?
expect "/Service exits 0 (got $code)" [ $code -eq 0 ]
run "$CLIENT" service-config "$SERVICE" | tr -d '\r' >"$WORK/config.txt"
cat "$WORK/config.txt"
expect "own process" grep -qx 'type=16' "$WORK/config.txt"
expect "automatic start" grep -qx 'start=2' "$WORK/config.txt"
expect "normal error control" grep -qx 'error=1' "$WORK/config.txt"
expect "the quoted path" grep -qxF "path=\"$(winpath "$EXE")\"" "$WORK/config.txt"
expect "display name" grep -qx "display=$SERVICE" "$WORK/config.txt"
expect "dependency RPCSS" grep -qx 'dependencies=RPCSS;' "$WORK/config.txt"
expect "description" grep -qx 'description=Observes and controls execution of Belvora Server service and takes actions to recover from severe errors that may appear during operation.' "$WORK/config.txt"
expect "LocalService is the service name" reg_value "$APPID_KEY" LocalService
expect_not "RunAs removed" reg_value "$APPID_KEY" RunAs
expect_not "AccessPermission removed" reg_value "$APPID_KEY" AccessPermission

expect "the service starts" run "$CLIENT" service-start "$SERVICE"
expect "the service serves HTTP" wait_until 60 page_answers
expect "event: Starting Service (Version ...)" wait_until 20 grep -q 'Starting Service (Version 1\.12\.' "$WORK/services.log"
expect "event: Service started" wait_until 20 grep -q '"Service started' "$WORK/services.log"
run "$CLIENT" com-terminate | tr -d '\r' >"$WORK/terminate.txt"
cat "$WORK/terminate.txt"
expect "Terminate in service mode: 0x81320003" grep -qx 'Terminate 0x81320003' "$WORK/terminate.txt"
expect "the service keeps running" page_answers

run "$EXE" /Service; code=$?
expect "/Service while it runs reinstalls it (exit $code)" [ $code -eq 0 ]
expect "installed again" run "$CLIENT" service-exists "$SERVICE"
expect "event: Service stopped" wait_until 20 grep -q '"Service stopped' "$WORK/services.log"

echo "# /Service while another process holds the old service open"
rm -f "$WORK/release"
WINEDEBUG=-all "$WINE" "$CLIENT" service-hold "$SERVICE" "$(winpath "$WORK/release")" \
  </dev/null >"$WORK/hold.txt" 2>/dev/null &
holder=$!
expect "another process holds the service" wait_until 60 grep -qs held "$WORK/hold.txt"
run "$EXE" /Service; code=$?
# The old service goes only with the last handle: no new one can be made.
expect "/Service fails with 0xA13200BD, cut to 0xBD (got $code)" [ $code -eq 189 ]
# Marked for deletion already: removing it again is no failure; the new one
# still waits for it, and cannot be made.
run "$EXE" /Service; code=$?
expect "/Service again while it is held fails the same way (got $code)" [ $code -eq 189 ]
run "$EXE" /UnregServer; code=$?
expect "/UnregServer while the old service is held exits 0 (got $code)" [ $code -eq 0 ]
expect_not "and removes the AppID" run reg query "$APPID_KEY"
expect_not "and the class" run reg query "$CLASS_KEY"
touch "$WORK/release"; wait $holder
expect_not "the old service went with the other handle" run "$CLIENT" service-exists "$SERVICE"
run "$EXE" /Service; code=$?
expect "/Service then installs it (exit $code)" [ $code -eq 0 ]
expect "installed" run "$CLIENT" service-exists "$SERVICE"

expect "started again" run "$CLIENT" service-start "$SERVICE"
run "$CLIENT" service-stop "$SERVICE" | tr -d '\r' >"$WORK/stop.txt"; cat "$WORK/stop.txt"
expect "stopped with exit code 0" grep -qx 'exit=0' "$WORK/stop.txt"
run "$CLIENT" service-start-stop "$SERVICE" | tr -d '\r' >"$WORK/startstop.txt"; cat "$WORK/startstop.txt"
expect "a stop right after the start stops it" grep -qx 'state=1' "$WORK/startstop.txt"

echo "# service-helper mode"
start=$SECONDS
run "$EXE" &
helper=$!
expect "a desktop start runs (service helper)" wait_until 60 sh -c "[ -n \"\$(pgrep -f Mirovane.exe)\" ]"
sleep 12  # the dispatcher gives up after about 10 s; then the helper's loop runs
expect_not "no servers in service-helper mode" page_answers
run "$CLIENT" quit-process Mirovane.exe >/dev/null
wait $helper; code=$?
expect "service helper exits with Run's result 0 (got $code)" [ $code -eq 0 ]

echo "# /RegServer removes the service"
run "$EXE" /RegServer; code=$?
expect "/RegServer exits 0 (got $code)" [ $code -eq 0 ]
expect_not "the service is gone" run "$CLIENT" service-exists "$SERVICE"
expect_not "LocalService is gone" reg_value "$APPID_KEY" LocalService

echo "# /UnregServer while a service of the name refuses to stop"
rm -f "$WORK/stop"
run "$CLIENT" service-install "$SERVICE" \
  "$(winpath "$BUILD/tests/shell/test_service.exe") 0 never $(winpath "$WORK/stop")"
expect "a service that takes no stop runs" run "$CLIENT" service-start "$SERVICE"
run "$EXE" /UnregServer; code=$?
expect "/UnregServer fails (got $code)" [ $code -ne 0 ]
expect "and leaves the class registered" run reg query "$CLASS_KEY"
expect "and the AppID" run reg query "$APPID_KEY"
touch "$WORK/stop"
expect "the service stops by itself" run "$CLIENT" service-stop "$SERVICE"
run "$EXE" /UnregServer; code=$?
expect "then /UnregServer exits 0 (got $code)" [ $code -eq 0 ]
expect_not "the service is gone" run "$CLIENT" service-exists "$SERVICE"
expect_not "the class is gone" run reg query "$CLASS_KEY"
expect_not "the AppID is gone" run reg query "$APPID_KEY"

[ $failed -eq 0 ] && echo "shell end to end: all passed" || { show_wine_lines; echo "shell end to end: FAILED"; }
exit $failed
