#!/usr/bin/env bash
# Installs the Debian packages the build needs, and with "test" those the
# tests need too, skipping the install when everything is present. Sourced by
# run.sh (no argument) and test.sh ("test").
set -euo pipefail

# The library, the tool and the Python package with its check, report and
# host formats (netCDF in the tool and through xarray).
sarvelo_packages=(
  build-essential cmake ninja-build pkg-config git
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libssl-dev
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy
  python3-matplotlib python3-tqdm python3-setuptools
  python3-dask python3-distributed
  libfftw3-dev libnetcdf-dev python3-xarray python3-netcdf4
)

# Tests, benchmarks, checked builds, the Windows cross-build, the browser that
# loads the HTML report, and the compiler of the Fortran example.
sarvelo_test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev python3-pytest
  libmpfr-dev
  clang-14 libclang-rt-14-dev valgrind gfortran
  g++-mingw-w64-x86-64 wine wine64
  chromium
)

if [[ ${1:-} == test ]]; then
  sarvelo_packages+=("${sarvelo_test_packages[@]}")
fi

missing=()
for package in "${sarvelo_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
