"""Wall time of `sarvelo generate` (all cores, box written, checked and
synced, into a new directory) against the library's own all-core time for the same box (through
the extension, no files), best of N runs each taken alternately, for
1024 x 32 x 32 and 8192 x 32 x 32 in both extents. Prints one row per box.

    python3 bench/tool_vs_library.py TOOL PYTHONPATH [--repetitions N] [--out DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SIZES = [(1024, 32, 32), (8192, 32, 32)]
PARAMETERS = dict(lengths=None, alpha_eps=0.1, length_scale=29.4, gamma=3.9, seed=1,
                  alias_correction=False)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("pythonpath")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--out", default=None, help="directory for the boxes (default: a temporary one)")
    args = parser.parse_args()
    sys.path.insert(0, args.pythonpath)
    from sarvelo import _core

    work = tempfile.mkdtemp(dir=args.out)
    print(f"{'box':>14} {'extent':>9} {'library s':>10} {'tool s':>8} {'ratio':>6}")
    try:
        for points in SIZES:
            lengths = [float(n) for n in points]
            for extent in ("requested", "internal"):
                out = os.path.join(work, "box")
                command = [args.tool, "generate", "--points", ",".join(map(str, points)),
                           "--lengths", ",".join(map(str, lengths)), "--alpha-eps", "0.1",
                           "--length-scale", "29.4", "--gamma", "3.9", "--seed", "1",
                           "--no-alias-correction", "--extent", extent, "--threads", "0",
                           "--out", out, "--quiet"]
                # Alternately, so that both see the same load on the machine.
                library, tool = float("inf"), float("inf")
                for _ in range(args.repetitions):
                    library = min(library, _timed(lambda: _core.generate(
                        lengths, list(points), False, 0.1, 29.4, 3.9, 1, extent == "internal",
                        0)))
                    shutil.rmtree(out, ignore_errors=True)  # a new box each time
                    tool = min(tool, _timed(lambda: subprocess.run(command, check=True)))
                name = "x".join(map(str, points))
                print(f"{name:>14} {extent:>9} {library:10.3f} {tool:8.3f} {tool / library:6.2f}")
                shutil.rmtree(out, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def _timed(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


if __name__ == "__main__":
    sys.exit(main())
