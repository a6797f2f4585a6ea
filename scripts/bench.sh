#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the measured table: our fast
# path against the reference path and against FFTW, all cores against one,
# each stage alone, the portable maths against the platform's, the peak
# memory of a call, and the targets of the tool, batches, alias correction
# and all cores. Every figure is the best of the
# repetitions, all measured in this one run on this machine.
#   scripts/bench.sh [--quick] [--repetitions N] [BUILD_DIR]
#     --quick          leaves out the 4096-point boxes, the 8192-point IEC boxes and the
#                      batch (a few minutes instead of many)
#     --repetitions N  runs each benchmark N times (default 3)
#     BUILD_DIR        build directory (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
repetitions=3
build=build-bench
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --repetitions) repetitions=$2; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSARVELO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target sarvelo_bench sarvelo_peak_memory sarvelo_cli sarvelo_python >/dev/null
bench=$build/bench/sarvelo_bench
peak=$build/bench/sarvelo_peak_memory
if [[ ! -x $bench ]]; then
  echo "sarvelo_bench was not built (is libbenchmark-dev installed?)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

filter=.
if ((quick)); then filter='-4096|iec/8192'; fi
echo "Running the benchmarks ($repetitions repetitions)..." >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null

echo "Measuring peak memory..." >&2
sizes=(1024)
if ((!quick)); then sizes+=(4096); fi
for x in "${sizes[@]}"; do
  for alias in 0 1; do
    for threads in 1 0; do
      printf '%s %s %s ' "$x" "$alias" "$threads" >>"$work/memory.txt"
      "$peak" "$x" 32 32 "$alias" "$threads" >>"$work/memory.txt"
    done
    printf '%s %s reference ' "$x" "$alias" >>"$work/memory.txt"
    "$peak" "$x" 32 32 "$alias" 1 reference >>"$work/memory.txt"
  done
done

echo "Timing the tool and the batch..." >&2
/usr/bin/python3 - "$build" "$work" "$repetitions" "$quick" >"$work/tools.json" <<'PYTHON'
# Wall times of `sarvelo generate --threads 0` (best of the repetitions) and
# of a batch of 2 sets x 12 seeds against the same boxes made one by one,
# alias correction off as in the library figures they stand beside.
import json, os, subprocess, sys, time
build, work, repetitions, quick = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
tool = os.path.join(build, "tools", "sarvelo")

def wall(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start

def generate(x, extent, out, seed=1, alpha="0.1", alias_off=True):
    return [tool, "generate", "--points", f"{x},32,32", "--lengths", f"{4 * x},128,128",
            "--alpha-eps", alpha, "--seed", str(seed), "--extent", extent, "--threads", "0",
            "--no-alias-correction" if alias_off else "--alias-correction",
            "--quiet", "--force", "--out", out]

result = {"tool": {}}
for x in (1024, 8192):
    for extent in ("requested", "internal"):
        out = os.path.join(work, f"tool-{x}-{extent}")
        result["tool"][f"{x}x32x32/{extent}"] = min(
            wall(generate(x, extent, out)) for _ in range(repetitions))
        subprocess.run(["rm", "-rf", out], check=True)
if not quick:
    manifest = os.path.join(work, "batch.toml")
    with open(manifest, "w") as f:
        f.write('[defaults]\npoints = [1024, 32, 32]\nlengths = [4096.0, 128.0, 128.0]\n'
                'length_scale = 29.4\ngamma = 3.9\nalias_correction = false\n[[grid]]\nout = "boxes/{name}/seed{seed}"\n'
                'seeds = [1,2,3,4,5,6,7,8,9,10,11,12]\n'
                '  [[grid.set]]\n  name = "a"\n  alpha_eps = 0.1\n'
                '  [[grid.set]]\n  name = "b"\n  alpha_eps = 0.2\n')
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    batch, serial = [], []
    for _ in range(repetitions):
        subprocess.run(["rm", "-rf", os.path.join(work, "boxes"), os.path.join(work, "serial")])
        batch.append(wall([sys.executable, "-W", "ignore", "-m", "sarvelo", "batch", manifest,
                           "--quiet", "--summary", os.path.join(work, "summary.csv")], env))
        start = time.perf_counter()
        for alpha in ("0.1", "0.2"):
            for seed in range(1, 13):
                subprocess.run(generate(1024, "requested",
                                        os.path.join(work, "serial", alpha, str(seed)),
                                        seed, alpha), check=True, stdout=subprocess.DEVNULL)
        serial.append(time.perf_counter() - start)
    result["batch"] = min(batch)
    result["serial"] = min(serial)
json.dump(result, sys.stdout)
PYTHON

/usr/bin/python3 - "$work/bench.json" "$work/memory.txt" "$work/tools.json" <<'PYTHON'
import json
import re
import sys

with open(sys.argv[1]) as f:
    report = json.load(f)
best = {}
for b in report["benchmarks"]:
    if b.get("run_type") == "aggregate":
        continue
    name = re.sub(r"/(iterations:\d+|real_time|repeats:\d+)", "", b["run_name"])
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    t = b["real_time"] * scale
    best[name] = min(best.get(name, t), t)
threads = next((int(b["workers"]) for b in report["benchmarks"] if "workers" in b), 0)
# Paired benchmarks (series, IEC route): the best of each half over the runs.
pairs = {}
for b in report["benchmarks"]:
    if b.get("run_type") == "aggregate" or "first_ms" not in b:
        continue
    name = re.sub(r"/(iterations:\d+|real_time|repeats:\d+)", "", b["run_name"])
    old = pairs.get(name, (float("inf"), float("inf")))
    pairs[name] = (min(old[0], b["first_ms"]), min(old[1], b["second_ms"]))

def get(name):
    return best.get(name)

def ms(t):
    return "-" if t is None else (f"{t:9.1f}" if t >= 10 else f"{t:9.2f}")

def ratio(a, b):
    return "-" if a is None or b is None else f"{a / b:6.3f}"

print(f"\nsarvelo benchmarks: best of the repetitions, milliseconds; all cores = {threads} threads")
print(f"context: {report['context'].get('num_cpus')} CPUs at {report['context'].get('mhz_per_cpu')} MHz, "
      f"load average {report['context'].get('load_avg')}")

print("\nEnd to end: DoTheSimulationP (fast path, caller's thread) against the reference path")
print(f"{'box (caller points)':26} {'reference':>9} {'export':>9} {'exp/ref':>7} {'target':>6}"
      f" {'all cores':>9} {'speed-up':>8} {'series*':>9}")
for key in sorted({k.split('/', 1)[1] for k in best if k.startswith("export/")},
                  key=lambda k: (int(k.split('x')[0]), k)):
    ref, exp, allc, ser = (get(f"{p}/{key}") for p in
                           ("reference", "export", "all_cores", "cached_series_1_thread"))
    speed = "-" if ref is None or allc is None else f"{ref / allc:7.1f}x"
    target = "<=0.30"
    print(f"{key:26} {ms(ref)} {ms(exp)} {ratio(exp, ref):>7} {target:>6} {ms(allc)} {speed:>8} {ms(ser)}")
print("  * series: one box per seed from a BoxSeries that keeps the amplitude matrices, one thread")

print("\nSeries of 16 boxes and the IEC route, all cores, each pair by turns (milliseconds a box)")
print(f"{'box':34} {'one box':>9} {'series':>9} {'ratio':>6} {'target':>6}")
for key in sorted(k for k in pairs if k.startswith("series/")):
    one, run = pairs[key][0], pairs[key][1] / 16
    print(f"{key.split('/', 1)[1]:34} {ms(one)} {ms(run)} {ratio(run, one):>6} {'<=0.60':>6}")
print(f"{'box':34} {'plain':>9} {'IEC':>9} {'ratio':>6} {'target':>6}")
for key in sorted((k for k in pairs if k.startswith("iec/")), key=lambda k: (int(k.split('/')[1].split('x')[0]), k)):
    plain, route = pairs[key]
    print(f"{key.split('/', 1)[1]:34} {ms(plain)} {ms(route)} {ratio(route, plain):>6} {'<=1.15':>6}")

print("\nInverse real 3-D transform, one component (internal size)")
print(f"{'size':14} {'plain':>9} {'ours':>9} {'FFTW':>9} {'ours/plain':>10} {'ours/FFTW':>9} {'target':>6} {'ours all':>9}")
for key in sorted({k.split('/', 2)[2] for k in best if k.startswith("transform/")},
                  key=lambda k: int(k.split('x')[0])):
    plain, ours, fftw, allc = (get(f"transform/{p}/{key}") for p in ("plain", "fast", "fftw", "fast_all_cores"))
    print(f"{key:14} {ms(plain)} {ms(ours)} {ms(fftw)} {ratio(ours, plain):>10} {ratio(ours, fftw):>9} {'<=1.5':>6} {ms(allc)}")

print("\nStages alone, one thread (internal size)")
print(f"{'stage':38} {'plain':>9} {'fast':>9} {'fast/plain':>10}")
stages = sorted({k.split('/', 3)[1] + '/' + k.split('/', 3)[3] for k in best if k.startswith("stage/")},
                key=lambda k: (k.split('/')[0], int(k.split('/')[1].split('x')[0]), k))
for key in stages:
    stage, rest = key.split('/', 1)
    plain, fast = get(f"stage/{stage}/plain/{rest}"), get(f"stage/{stage}/fast/{rest}")
    print(f"{stage + ' ' + rest:38} {ms(plain)} {ms(fast)} {ratio(fast, plain):>10}")
# The runs themselves: the aggregates (mean, stddev, ...) carry the counters'
# statistics, a stddev of 0 normals among them.
normals = {re.sub(r"/(iterations:\d+|real_time|repeats:\d+)", "", b["run_name"]): b["normals"]
           for b in report["benchmarks"]
           if b["run_name"].startswith("stage/deviates/serial/") and b.get("run_type") != "aggregate"}
for key, count in sorted(normals.items(), key=lambda kv: int(kv[0].split('/')[-1].split('x')[0])):
    serial = get(key)
    print(f"{'normals, serial part ' + key.split('/')[-1]:38} {'':>9} {ms(serial)}"
          f"   {serial * 1e6 / count:.2f} ns per normal: the one chain of every box")

print("\nPortable maths against the platform's: simulate() with either, one thread and all cores")
print(f"{'box (caller points)':26} {'system':>9} {'portable':>9} {'ratio':>6} {'system*':>9} {'portable*':>9} {'ratio*':>6} {'target':>6}")
for key in sorted({k.split('/', 3)[3] for k in best if k.startswith("maths/")},
                  key=lambda k: (int(k.split('x')[0]), k)):
    one = [get(f"maths/{m}/1_thread/{key}") for m in ("system", "portable")]
    allc = [get(f"maths/{m}/all_cores/{key}") for m in ("system", "portable")]
    print(f"{key:26} {ms(one[0])} {ms(one[1])} {ratio(one[1], one[0]):>6} {ms(allc[0])} {ms(allc[1])}"
          f" {ratio(allc[1], allc[0]):>6} {'<=1.10':>6}")
print("  * all cores")

print("\nPeak memory of one call (KiB; allowed = the field plus its three Nyquist planes)")
print(f"{'box':22} {'path':10} {'field':>10} {'planes':>8} {'call peak':>10} {'(field+call)/allowed':>21}")
with open(sys.argv[2]) as f:
    for line in f:
        parts = line.split()
        x, alias, mode = parts[0], parts[1], parts[2]
        values = dict(p.split("=") for p in parts[3:])
        path = "reference" if mode == "reference" else ("1 thread" if mode == "1" else "all cores")
        print(f"{x + 'x32x32 alias:' + alias:22} {path:10} {values['field']:>10} {values['planes']:>8}"
              f" {values['call']:>10} {float(values['ratio']):21.4f}")
with open(sys.argv[3]) as f:
    tools = json.load(f)

def row(name, measured, target, ok):
    mark = "-" if measured is None else ("met" if ok(measured) else "MISSED")
    value = "-" if measured is None else f"{measured:8.3f}"
    print(f"{name:66} {value:>8} {target:>8} {mark:>7}")

print("\nTargets (ratios of figures measured in this run)")
print(f"{'':66} {'ratio':>8} {'target':>8} {'':>7}")
for key, seconds in tools["tool"].items():
    size, extent = key.split("/")
    library = get(f"all_cores/{size}/alias:0")
    ratio_value = None if library is None else seconds * 1e3 / library
    row(f"tool --threads 0 {size} {extent}: {seconds * 1e3:.0f} ms / library {ms(library).strip()} ms",
        ratio_value, "<=1.25", lambda r: r <= 1.25)
if "batch" in tools:
    row(f"batch 2 sets x 12 seeds: {tools['batch']:.2f} s / one by one {tools['serial']:.2f} s",
        tools["batch"] / tools["serial"], "<=0.50", lambda r: r <= 0.5)
on, off = get("export/1024x32x32/alias:1"), get("export/1024x32x32/alias:0")
row(f"alias on / off, one thread, 1024x32x32: {ms(on).strip()} / {ms(off).strip()} ms",
    None if on is None or off is None else on / off, "<=2.00", lambda r: r <= 2.0)
for key in sorted(k for k in pairs if k.startswith("series/")):
    one, per_box = pairs[key][0], pairs[key][1] / 16
    row(f"series of 16, all cores, {key.split('/', 1)[1]}: {ms(per_box).strip()} ms a box / one box"
        f" {ms(one).strip()} ms", per_box / one, "<=0.60", lambda r: r <= 0.6)
for key in sorted((k for k in pairs if k.startswith("iec/")), key=lambda k: (int(k.split('/')[1].split('x')[0]), k)):
    plain, route = pairs[key]
    row(f"IEC route / plain box, all cores, {key.split('/', 1)[1]}: {ms(route).strip()} / {ms(plain).strip()} ms",
        route / plain, "<=1.15", lambda r: r <= 1.15)
worst = max(((get(k) / get("reference/" + k.split('/', 1)[1]), k.split('/', 1)[1]) for k in best
             if k.startswith("export/") and get("reference/" + k.split('/', 1)[1])), default=None)
if worst is not None:
    row(f"export / reference, one thread, worst row ({worst[1]})", worst[0], "<=0.30",
        lambda r: r <= 0.3)
ref, allc = get("reference/1024x32x32/alias:0"), get("all_cores/1024x32x32/alias:0")
row(f"plain path / all cores, 1024x32x32: {ms(ref).strip()} / {ms(allc).strip()} ms",
    None if ref is None or allc is None else ref / allc, ">=15", lambda r: r >= 15)
PYTHON
