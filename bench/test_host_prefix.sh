# Sourced by the benchmarks that run test_host.exe in a Wine prefix of their
# own, with `here` set to the benchmark's folder and the build folder as the
# first argument (default build/win64). Sets source_dir, build, host_exe, work
# (a fresh folder for the prefix and the server's files; the caller removes
# it), the Wine environment and winpath; write_host_config writes a server
# configuration; boot_prefix makes the prefix and registers the simulated DVR
# SDK in it.
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/win64}
host_exe=$build/tests/e2e/test_host.exe
[ -f "$host_exe" ] || { echo "build the win64 preset first: $host_exe is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/mirovane-bench.XXXXXX)
export WINEPREFIX=$work/wineprefix WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=

winpath() { echo "$1" | sed 's#^#Z:#; s#/#\\#g'; }

boot_prefix() {
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine64 regsvr32 /s "$(winpath "$build/dvrsim/dvrsim.dll")" </dev/null >/dev/null 2>&1
}

# The server's configuration: file, port and lines more for [WebServer]. Its
# documents are in $work/www, its users and DVR servers files beside it.
write_host_config() {
  cat > "$1" <<CFG
[WebServer]
HttpPort = $2
ServerAddress = 127.0.0.1
ServerDomain = localhost
${3:-}
[WebPath]
DocumentRoot = $(winpath "$work/www")
[Auth]
Users = users.config
[Marvik]
Servers = servers.config
CFG
}
