#!/usr/bin/env bash
# Builds the C consumer against an installed Sarvelo the pkg-config way, with
# nothing but the compiler and `pkg-config --cflags --libs sarvelo`, and runs it.
#   pkg_config_consumer.sh PREFIX LIBDIR SOURCE_DIR WORK_DIR EXPECTED_VERSION
set -euo pipefail
prefix=$1 libdir=$2 source=$3 work=$4 expected_version=$5
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

version=$(pkg-config --modversion sarvelo)
if [[ $version != "$expected_version" ]]; then
  echo "pkg-config reports version $version, expected $expected_version"
  exit 1
fi
mkdir -p "$work"
read -ra flags <<<"$(pkg-config --cflags --libs sarvelo)"
echo "cc consumer.c ${flags[*]}"
"${CC:-cc}" -std=c11 -Wall -Wextra -o "$work/consumer_pkg_config" "$source/consumer.c" "${flags[@]}"
LD_LIBRARY_PATH=$prefix/$libdir "$work/consumer_pkg_config"
