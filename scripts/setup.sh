#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping the
# install when everything is present. Sourced by run.sh and test.sh.
set -euo pipefail

sarvelo_packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy
  python3-matplotlib python3-pytest python3-tqdm python3-setuptools
  python3-dask python3-distributed
  libfftw3-dev libtbb-dev
  clang-14 libclang-rt-14-dev valgrind
  g++-mingw-w64-x86-64 wine wine64
)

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
