#!/usr/bin/env bash
# Set-up, Release build, then the main job: a default box and its summary.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
./build/tools/sarvelo generate --out build/default-box --force
