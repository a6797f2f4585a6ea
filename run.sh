#!/usr/bin/env bash
# Set-up, Release build, then the main job: a default box, its check and its report.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
# Tests and benchmarks are ./test.sh's: the main job builds without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSARVELO_BUILD_TESTS=OFF -DSARVELO_BUILD_BENCH=OFF
cmake --build build
./build/tools/sarvelo generate --out build/default-box --force
# Physics check of the default box against the spectral tensor model; prints the plot path.
PYTHONPATH=build/python /usr/bin/python3 -m sarvelo check --threads 0 --plot build/sarvelo-check.png
# The default box's HTML report (spectra, coherence, distributions, slices); prints its path.
PYTHONPATH=build/python /usr/bin/python3 -m sarvelo report build/default-box --out build/default-box-report.html
