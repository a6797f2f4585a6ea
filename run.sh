#!/usr/bin/env bash
# Set-up, Release build, then the main job: an IEC load-case box, the physics
# check and the box's report.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
# Tests and benchmarks are ./test.sh's: the main job builds without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSARVELO_BUILD_TESTS=OFF -DSARVELO_BUILD_BENCH=OFF
cmake --build build
# An IEC load case: class B turbulence at 11.4 m/s, a 90 m hub, a 10-minute run
# at 10 samples a second, and a 25 x 25 grid over a 126 m rotor, written for
# InflowWind (with the raw box files).
./build/tools/sarvelo generate --turbulence-class B --wind-speed 11.4 --hub-height 90 \
  --duration 600 --time-step 0.1 --grid-points 25,25 --grid-width 140 --rotor-diameter 126 \
  --format raw,inflowwind --out build/default-box --force
# Physics check of the default box against the spectral tensor model; prints the plot path.
PYTHONPATH=build/python /usr/bin/python3 -m sarvelo check --threads 0 --plot build/sarvelo-check.png
# The box's HTML report, its load case first (what InflowWind reads at the hub
# and the rotor, spectra in Hz against IEC Kaimal, rotor-scale coherence,
# profiles), then the model conformance; prints its path.
PYTHONPATH=build/python /usr/bin/python3 -m sarvelo report build/default-box --out build/default-box-report.html
