#!/usr/bin/env bash
# Builds the examples of the embeddable library against an installed Sarvelo
# with nothing but the compilers and `pkg-config --cflags --libs sarvelo-api`,
# and runs them. Exits 77 (skipped) when gfortran is missing, after the C and
# C++ examples have passed.
#   pkg_config_examples.sh PREFIX LIBDIR EXAMPLES_DIR WORK_DIR EXPECTED_VERSION
set -euo pipefail
prefix=$1 libdir=$2 source=$3 work=$4 expected_version=$5
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
export LD_LIBRARY_PATH=$prefix/$libdir

version=$(pkg-config --modversion sarvelo-api)
if [[ $version != "$expected_version" ]]; then
  echo "pkg-config reports version $version, expected $expected_version"
  exit 1
fi
mkdir -p "$work"
read -ra flags <<<"$(pkg-config --cflags --libs sarvelo-api)"
echo "flags: ${flags[*]}"
"${CC:-cc}" -std=c99 -Wall -Wextra -o "$work/make_box_c" "$source/make_box.c" "${flags[@]}" -lm
"$work/make_box_c"
"${CXX:-c++}" -std=c++20 -Wall -Wextra -o "$work/make_box_cpp" "$source/make_box.cpp" "${flags[@]}"
"$work/make_box_cpp"
if ! command -v "${FC:-gfortran}" >/dev/null; then
  echo "SKIPPED: no Fortran compiler (Debian package gfortran)"
  exit 77
fi
(cd "$work" && "${FC:-gfortran}" -Wall -o make_box_fortran "$source/make_box.f90" "${flags[@]}")
"$work/make_box_fortran"
