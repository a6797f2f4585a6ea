#!/usr/bin/env bash
# Runs the cross-built Windows host test under wine and compares its boxes with
# the Linux library's, then the API host test (sarvelo-api.dll against
# sarvelo.dll). Exits 77 (skipped) with the reason when there is no
# Windows build, no wine, or wine cannot start a program here; any failure of
# the host test or of the comparison is a failure.
#   run_wine.sh WINDOWS_BUILD_DIR COMPARE_PROGRAM
set -euo pipefail
build=$(cd "$1" 2>/dev/null && pwd || echo "$1")
compare=$2
dll=$build/dll/src/sarvelo.dll
host=$build/host/sarvelo_windows_host.exe

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[[ -f $dll && -f $host ]] || skip "no Windows build in $build (see the windows.build test)"
command -v wine >/dev/null || skip "wine is not installed (Debian packages wine and wine64)"

# A private 64-bit prefix inside the build tree, created without dialogs: no
# Mono or Gecko installers, no display, no debug channels.
export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "creating the wine prefix $WINEPREFIX"
  if ! timeout 300 wineboot --init >"$build/wineboot.log" 2>&1 || ! timeout 120 wineserver -w; then
    tail -n 20 "$build/wineboot.log" || true
    rm -rf "$WINEPREFIX"
    skip "wine cannot create its prefix here"
  fi
fi
timeout 120 wine "$host" --probe || skip "wine cannot start a Windows program here"

# Unix paths as wine's drive Z: sees them.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# Runs a Windows program under wine; any status but 0 fails the test.
run_windows() {
  local what=$1 status=0
  shift
  timeout 900 wine "$@" || status=$?
  timeout 60 wineserver -w || true
  if ((status != 0)); then
    echo "FAILED: the Windows $what ended with status $status"
    exit 1
  fi
}

boxes=$build/boxes
rm -rf "$boxes"
mkdir -p "$boxes"
run_windows "host test" "$host" "$(windows_path "$dll")" "$(windows_path "$boxes")"
"$compare" "$boxes"

api_dll=$build/dll/src/api/sarvelo-api.dll api_host=$build/host/sarvelo_windows_api_host.exe
[[ -f $api_dll && -f $api_host ]] || { echo "FAILED: no $api_dll or $api_host"; exit 1; }
run_windows "API host test" "$api_host" "$(windows_path "$api_dll")" "$(windows_path "$dll")"
