#!/usr/bin/env bash
# Mirovane.exe's own exception reports under Wine. A signed-in request whose
# command throws (setsessionparams with an empty field) writes a report to
# C:\ProgramData\Mirovane\Mirovane.log that names the program's functions with
# their files and lines. Written again with symbols turned off
# (MIROVANE_REPORT_SYMBOLS=0, as on a machine whose debug-help library reads
# no DWARF), scripts/symbolize-report names the same functions, files and lines.
# crash_report_e2e.sh BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
WORK=$BUILD/crash-report-e2e
. "$(dirname "$0")/e2e_common.sh"

make_prefix
make_demo_config
printf 'admin=secret\n' >"$WORK/config/users.config"
LOG=$WINEPREFIX/drive_c/ProgramData/Mirovane/Mirovane.log
cat >"$WORK/terminate.js" <<'JS'
new ActiveXObject("Mirovane.Application").Terminate();
JS
run "$EXE" /RegServer

request_reports_after_load() {  # cookie, symbols setting
  rm -f "$LOG"  # only the reports of the request
  curl -s -b "$1" "http://127.0.0.1:$PORT/api-json.dyn?cmd=setsessionparams&user=admin&password=secret&newpassword=&newpassword2=" \
    >"$WORK/reply-$2.txt"
  # Reports are written whole; the request's first report is there once its reply is.
  wait_until 30 grep -q '^Code: 0x20474343' "$LOG" && ! grep -q 'still loading' "$LOG"
}

# The report of the request's exception: the first report that has the
# command's function (with symbols) or comes after the request (without).
throw_through_request() {  # symbols setting (1 or 0), report file
  rm -f "$LOG"
  MIROVANE_REPORT_SYMBOLS=$1 WINEDEBUG=-all "$WINE" "$EXE" -Config "$CONFIG" \
    </dev/null >/dev/null 2>&1 &
  local app=$! cookie
  wait_until 60 page_answers || { fail "the program serves HTTP"; return; }
  cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$PORT/login.dyn?u=admin&p=secret" |
    tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \([^;]*\).*/\1/p' | head -1)
  # Reports written while the symbols still load (in the background, from the
  # start) go without them and say so: the request is made again until its
  # reports come after the load.
  wait_until 120 request_reports_after_load "$cookie" "$1"
  expect "a request's reports come after the symbol load (symbols $1)" [ $? -eq 0 ]
  expect "the command answers with its error (symbols $1)" grep -q "fields can't be empty" "$WORK/reply-$1.txt"
  cp "$LOG" "$2"
  WINEDEBUG=-all "$WINE" cscript //nologo "$(winpath "$WORK/terminate.js")" </dev/null >/dev/null 2>&1
  wait $app
}

echo "# a request that throws, symbols on"
throw_through_request 1 "$WORK/with-symbols.log"
expect "the report names the command's function with file and line" \
  grep -qiE '^Mirovane![0-9a-f]{16} SetCfgSessionParameters \+[0-9]+ \[[^]]*settings_commands\.cpp, [0-9]+\] \+[0-9]+ @[0-9a-f]{16}.$' \
  "$WORK/with-symbols.log"
expect "and the request handler's frames below it" grep -qiE '^Mirovane![0-9a-f]{16} [^ ]+ \+[0-9]+ \[[^]]*request_handler\.cpp, [0-9]+\]' "$WORK/with-symbols.log"
expect_not "no substitution line" grep -q 'context record rewind failed' "$WORK/with-symbols.log"

echo "# the same, symbols off, read by scripts/symbolize-report"
throw_through_request 0 "$WORK/without-symbols.log"
expect "frames carry module, address and base only" \
  grep -qiE '^Mirovane![0-9a-f]{16} @[0-9a-f]{16}.$' "$WORK/without-symbols.log"
expect_not "and no function names" grep -q 'SetCfgSessionParameters' "$WORK/without-symbols.log"
"$SOURCE/scripts/symbolize-report" "$BUILD" "$WORK/without-symbols.log" >"$WORK/symbolized.log"
python3 - "$WORK/with-symbols.log" "$WORK/symbolized.log" "$SOURCE" >"$WORK/compare.txt" <<'PY'
# The Mirovane frames of the first report of each file that has the command's
# function: every frame the report names must have the same function in the
# command's output (the report gives its plain name, the command the full
# one), and in the program's own sources the same file and line. Frames in
# library headers may differ in their line: dbghelp gives the function's
# nearest line of its own, the command the call of the code inlined there.
import os, re, sys
# (the debug-help library writes module names in lower case)
frame = re.compile(r'^(?i:Mirovane)!([0-9a-f]+) (.+?)(?: \+-?\d+)? \[(.+), (\d+)\](?: \+-?\d+)? @([0-9a-f]+)\r?$')
def plain(name):
    while True:
        shorter = re.sub(r'<[^<>]*>|\([^()]*\)', '', name)
        if shorter == name:
            name = re.sub(r'(\s+(const|volatile|&|&&))+$', '', name.strip())
            return re.split(r'::|\s', name)[-1]
        name = shorter
def frames(path):
    reports = open(path, encoding='latin-1').read().split('\n*** ')
    first = next((r for r in reports if 'SetCfgSessionParameters' in r), '')
    found = {}
    for line in first.splitlines():
        m = frame.match(line)
        if m:
            file = os.path.normpath(re.sub(r'^[A-Za-z]:', '', m.group(3).replace('\\', '/')))
            found[int(m.group(1), 16) - int(m.group(5), 16)] = (plain(m.group(2)), file, int(m.group(4)))
    return found
ours, offline = frames(sys.argv[1]), frames(sys.argv[2])
source = os.path.realpath(sys.argv[3]) + '/'
own = 0
ok = len(ours) > 5
for offset, (function, file, line) in sorted(ours.items()):
    other = offline.get(offset)
    mine = file.startswith(source)
    own += mine
    same = other is not None and other[0] == function and (not mine or other[1:] == (file, line))
    print('same' if same else 'DIFF', hex(offset), (function, file, line), '|', other)
    ok = ok and same
print('frames named by the report:', len(ours), 'of them in our sources:', own)
sys.exit(0 if ok and own >= 5 else 1)
PY
code=$?
cat "$WORK/compare.txt"
expect "the command names the same functions, files and lines as the report with symbols" [ $code -eq 0 ]
expect "the command names the command's function" grep -q 'SetCfgSessionParameters' "$WORK/symbolized.log"
# Wine's own images in this build folder's prefixes never name a frame: on a
# report from Windows they would invent the names of the system's frames.
system_frames_unchanged() {
  local system='^(ntdll|kernel32|kernelbase|ucrtbase)!'
  diff <(grep -iE "$system" "$WORK/without-symbols.log" | tr -d '\r') \
    <(grep -iE "$system" "$WORK/symbolized.log" | tr -d '\r') >/dev/null &&
    grep -qiE '^(ntdll|kernel32)!' "$WORK/without-symbols.log"
}
expect "the system's frames stay as the report wrote them" system_frames_unchanged

run "$EXE" /UnregServer
[ $failed -eq 0 ] && echo "crash report end to end: all passed" || { show_wine_lines; echo "crash report end to end: FAILED"; }
exit $failed
