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
make_demo_config

# Starts the program with the given arguments, runs one group of the driver's
# tests against it, and waits for it to end by what the group did last.
drive() {  # group, what ends it, program arguments...
  local group=$1 ending=$2 program code; shift 2
  "$WINE" "$EXE" "$@" </dev/null >/dev/null 2>"$WORK/$group.log" &
  program=$!
  WINEDEBUG=-all "$WINE" "$DRIVER" "--gtest_filter=$group.*" </dev/null 2>&1 | tr -d '\r'
  code=${PIPESTATUS[0]}
  expect "$group (driver exit $code)" [ $code -eq 0 ]
  if wait_until 90 sh -c "! kill -0 $program 2>/dev/null"; then
    wait $program; code=$?
  else
    kill $program 2>/dev/null; code=255
  fi
  expect "$ending ended the program with exit code 0 (got $code)" [ $code -eq 0 ]
}

echo "# application mode"
run "$EXE" /RegServer; code=$?
expect "/RegServer exits 0 (got $code)" [ $code -eq 0 ]
drive ApplicationMode "the registered WM_QUIT from another process" -Config "$CONFIG"

echo "# application mode in German (the language DLL from the satellite folder)"
LANG_DLL=$(find "$BUILD/shell" -name Mirovane.lang-1031.dll -print -quit)
LOCALE_KEY='HKCU\SOFTWARE\Dovecrest\Belvora\Locale'
run reg add "$LOCALE_KEY" /v Mirovane /t REG_DWORD /d 1031 /f
run reg add "$LOCALE_KEY" /v 'Satellite Path' /d "$(winpath "$(dirname "$LANG_DLL")")" /f
drive GermanApplicationMode "Close" -Config "$CONFIG"
run reg delete "$LOCALE_KEY" /f

echo "# service-helper mode"
run "$EXE" /Service; code=$?
expect "/Service exits 0 (got $code)" [ $code -eq 0 ]
drive ServiceHelperMode "Close"

# The service goes with the application-mode registration.
run "$EXE" /RegServer
run "$EXE" /UnregServer

[ $failed -eq 0 ] && echo "tray end to end: all passed" || { show_wine_lines; echo "tray end to end: FAILED"; }
exit $failed
