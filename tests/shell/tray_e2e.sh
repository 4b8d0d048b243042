#!/usr/bin/env bash
# The notification-area icon of Mirovane.exe end to end: the real program in
# application mode and as service helper (registered as a service, started
# from the desktop), driven from another process by tray_e2e_driver through
# its icon's messages and the registered "WM_QUIT", while the prefix's shell
# shows the icon on the test run's virtual display. Screenshots go to
# build/screenshots/mirovane-tray-*.png.
# tray_e2e.sh BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
WORK=$BUILD/tray-e2e
DRIVER=$BUILD/tests/shell/tray_e2e_driver.exe
. "$(dirname "$0")/e2e_common.sh"

make_prefix
make_config "$WORK/config" $'demo=localhost:5000:demo:demo\n'
CONFIG=$(winpath "$WORK/config/httpd.config")
run reg add 'HKLM\SOFTWARE\Dovecrest\Belvora\Mirovane' /v 'Configuration Directory' /d "$(winpath "$WORK/config")\\" /f >/dev/null

# Runs one group of the driver's tests against the running program.
driver() {
  WINEDEBUG=-all /usr/lib/wine/wine64 "$DRIVER" "--gtest_filter=$1" </dev/null 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# Waits for the program started in the background as $1 to end; its exit code.
program_ended() {
  if wait_until 90 sh -c "! kill -0 $1 2>/dev/null"; then
    wait "$1"
  else
    kill "$1" 2>/dev/null
    return 255
  fi
}

echo "# application mode"
run "$EXE" /RegServer; code=$?
expect "/RegServer exits 0 (got $code)" [ $code -eq 0 ]
/usr/lib/wine/wine64 "$EXE" -Config "$CONFIG" </dev/null >/dev/null 2>"$WORK/app.log" &
app=$!
driver 'ApplicationMode.*'; code=$?
expect "the icon in application mode (driver exit $code)" [ $code -eq 0 ]
program_ended $app; code=$?
expect "the registered WM_QUIT ended the program with exit code 0 (got $code)" [ $code -eq 0 ]

echo "# application mode in German (the language DLL from the satellite folder)"
LANG_DLL=$(find "$BUILD/shell" -name Mirovane.lang-1031.dll -print -quit)
LOCALE_KEY='HKCU\SOFTWARE\Dovecrest\Belvora\Locale'
run reg add "$LOCALE_KEY" /v Mirovane /t REG_DWORD /d 1031 /f
run reg add "$LOCALE_KEY" /v 'Satellite Path' /d "$(winpath "$(dirname "$LANG_DLL")")" /f
/usr/lib/wine/wine64 "$EXE" -Config "$CONFIG" </dev/null >/dev/null 2>"$WORK/app-de.log" &
app=$!
driver 'GermanApplicationMode.*'; code=$?
expect "the German menu (driver exit $code)" [ $code -eq 0 ]
program_ended $app; code=$?
expect "Close ended the program with exit code 0 (got $code)" [ $code -eq 0 ]
run reg delete "$LOCALE_KEY" /f

echo "# service-helper mode"
run "$EXE" /Service; code=$?
expect "/Service exits 0 (got $code)" [ $code -eq 0 ]
/usr/lib/wine/wine64 "$EXE" </dev/null >/dev/null 2>"$WORK/helper.log" &
helper=$!
driver 'ServiceHelperMode.*'; code=$?
expect "the icon in service-helper mode (driver exit $code)" [ $code -eq 0 ]
program_ended $helper; code=$?
expect "Close ended the service helper with exit code 0 (got $code)" [ $code -eq 0 ]

# The service goes with the application-mode registration.
run "$EXE" /RegServer
run "$EXE" /UnregServer

[ $failed -eq 0 ] && echo "tray end to end: all passed" || echo "tray end to end: FAILED"
exit $failed
