#!/usr/bin/env bash
# Cross-builds sarvelo.dll and sarvelo-api.dll for 64-bit Windows with
# mingw-w64, from the same sources and with the same floating-point discipline
# as the Linux libraries, then checks their export and import tables. It also cross-builds the Windows
# host test programs that load the DLLs the way simulation hosts do.
#
#   scripts/build-windows.sh [--maths system|portable] [BUILD_DIR]
#                                    (default: system maths, build/windows)
#
# --maths portable builds a DLL whose export uses our correctly rounded maths
# (SARVELO_EXPORT_MATHS=portable): the same bits as every platform's portable
# boxes. The default keeps the platform's (mingw-w64's) maths.
#
# Results: BUILD_DIR/dll/src/sarvelo.dll, BUILD_DIR/dll/src/api/sarvelo-api.dll,
#          BUILD_DIR/host/sarvelo_windows_host.exe and
#          BUILD_DIR/host/sarvelo_windows_api_host.exe.
# Needs Debian's g++-mingw-w64-x86-64 (posix threads), cmake and ninja; exits
# with status 77 when the cross compilers are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
maths=system
build=
while (($#)); do
  case $1 in
    --maths)
      maths=${2:-}
      shift $(($# < 2 ? 1 : 2))
      if [[ $maths != system && $maths != portable ]]; then
        echo "build-windows: --maths must be system or portable, got '$maths'" >&2
        exit 2
      fi
      ;;
    -*)
      echo "build-windows: unknown option '$1' (usage: $0 [--maths system|portable] [BUILD_DIR])" >&2
      exit 2
      ;;
    *)
      if [[ -n $build ]]; then
        echo "build-windows: one BUILD_DIR only, got '$build' and '$1'" >&2
        exit 2
      fi
      build=$1
      shift
      ;;
  esac
done
build=${build:-$root/build/windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows: $tool not found; install the Debian package g++-mingw-w64-x86-64" >&2
    exit 77
  fi
done

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

cmake -S "$root" -B "$build/dll" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DSARVELO_BUILD_TESTS=OFF -DSARVELO_BUILD_BENCH=OFF -DSARVELO_BUILD_PYTHON=OFF \
  -DSARVELO_BUILD_TOOLS=OFF -DSARVELO_EXPORT_MATHS="$maths"
cmake --build "$build/dll" --target sarvelo sarvelo_api

cmake -S "$root/tests/windows/host" -B "$build/host" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DSARVELO_API_INCLUDE="$build/dll/include"
cmake --build "$build/host"

cmake -DDLL="$build/dll/src/sarvelo.dll" -DOBJDUMP=x86_64-w64-mingw32-objdump \
  -P "$root/tests/windows/check_dll.cmake"
# The embeddable library exports the functions its header declares.
cmake -DDLL="$build/dll/src/api/sarvelo-api.dll" -DOBJDUMP=x86_64-w64-mingw32-objdump \
  -DHEADER="$root/include/sarvelo/api.h" -P "$root/tests/windows/check_dll.cmake"
echo "build-windows: $build/dll/src/sarvelo.dll $build/dll/src/api/sarvelo-api.dll ($maths maths)"
