"""`sarvelo generate --constraints`: a box through a CSV of time series, what
sarvelo.json records, and one clear refusal (exit 2, nothing written) for
each bad constraint input.

Environment: SARVELO_CLI (the tool) and SARVELO_LIBRARY (libsarvelo.so)."""
import hashlib
import json
import os
import subprocess
import sys

from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cli_args import stated_once  # noqa: E402  (each option once, the last)

CLI = os.environ["SARVELO_CLI"]
# 64 x 8 x 8 points, 4 m apart; the internal box is 64 x 16 x 16.
BOX = ["--points", "64,8,8", "--lengths", "256,32,32", "--length-scale", "8", "--seed", "3"]
WIND = 10.0  # one plane every 0.4 s


def run(*args):
    return subprocess.run([CLI, *stated_once(args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120)


def write_series(path, rows, header="time,y,z,u"):
    path.write_text(header + "\n" + "\n".join(",".join(str(v) for v in row) for row in rows) + "\n")
    return path


def read_component(directory, name, shape):
    return np.fromfile(directory / f"{name}.bin", dtype="<f4").reshape(shape)


def test_box_passes_through_the_series_and_records_them(tmp_path):
    rows = [(n * 0.4, 13.0, 16.5, round(1.5 * np.sin(n / 3.0), 4)) for n in range(12)]
    rows += [(n * 0.4, 20.0, 8.0, -0.5) for n in range(3)]
    series = write_series(tmp_path / "mast.csv", rows)
    out = tmp_path / "box"
    result = run("generate", *BOX, "--out", str(out), "--constraints", str(series),
                 "--wind-speed", str(WIND), "--constraint-noise", "0.01")
    assert result.returncode == 0, result.stderr
    assert "constrained to 15 samples" in result.stdout
    u = read_component(out, "u", (64, 8, 8))
    for t, y, z, value in rows:
        i = int(round(-WIND * t / 4.0)) % 64
        j, k = int(np.floor(y / 4.0 + 0.5)), int(np.floor(z / 4.0 + 0.5))
        assert abs(u[i, j, k] - value) < 0.03, (t, y, z)
    record = json.loads((out / "sarvelo.json").read_text())["constraints"]
    assert record["sha256"] == hashlib.sha256(series.read_bytes()).hexdigest()
    assert record["count"] == 15 and record["noise"] == 0.01 and record["wind_speed"] == WIND
    assert record["residual"] < 1e-10 and record["max_mismatch"] < 0.03
    summary = run("info", str(out))
    assert summary.returncode == 0 and "constraints  15 samples of" in summary.stdout

    # The same from a TOML input file.
    config = tmp_path / "box.toml"
    config.write_text(f'constraints = "{series}"\nwind_speed = {WIND}\nconstraint_noise = 0.01\n')
    again = tmp_path / "again"
    assert run("generate", *BOX, "--out", str(again), "--config", str(config)).returncode == 0
    assert (again / "u.bin").read_bytes() == (out / "u.bin").read_bytes()


@pytest.mark.parametrize("rows, options, message", [
    ([(0, 40.0, 8.0, 1.0)], [], "lies outside the box"),
    ([(0, 4.0, 4.0, 1.0), (0.01, 4.0, 4.0, 2.0)], [], "two different values"),
    ([(0, 4.0, 4.0, "nan")], [], "u is not finite"),
    ([(0, 4.0, 4.0, "1e39"), (0.4, 4.0, 4.0, "-1e39")], [], "(1e+39) is beyond the float range"),
    ([], [], "no samples to constrain the box to"),
    ([(1e300, 4.0, 4.0, 1.0)], [], "lies too far along the box to place on one of its planes"),
    ([(0, 4.0, 4.0, "fast")], [], 'u is not a number ("fast")'),
    ([(0, 4.0, 4.0, 1.0), (26, 4.0, 4.0, 1.0)], [], "its samples would wrap"),
    ([(0, 4.0, 4.0, 1.0)], ["--wind-speed", "0"], "--wind-speed 0"),
    ([(0, 4.0, 4.0, 1.0)], ["--constraint-noise", "nan"], "--constraint-noise nan: expected"),
    ([(0, 4.0, 4.0, 1.0)], ["--no-wind"], "needs --wind-speed V"),
    ([(0, 4.0, 4.0, 1.0)], ["--remove-mean"], "--remove-mean: moves the samples the constraints fix"),
])
def test_bad_constraints_are_refused_and_nothing_is_written(tmp_path, rows, options, message):
    series = write_series(tmp_path / "c.csv", rows)
    out = tmp_path / "box"
    wind = [] if "--no-wind" in options else ["--wind-speed", str(WIND)]
    extra = [o for o in options if o != "--no-wind"]
    result = run("generate", *BOX, "--out", str(out), "--constraints", str(series), *wind, *extra)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    assert not out.exists()


def test_constraint_options_need_a_constraint_file(tmp_path):
    result = run("generate", *BOX, "--out", str(tmp_path / "box"), "--constraint-noise", "0.1")
    assert result.returncode == 2 and "only used with --constraints FILE" in result.stderr


# 1024 x 32 x 32 points, 4 m apart: an internal box of 48 MiB whose covariance
# takes about four times as much.
MEMORY_BOX = ["--points", "1024,32,32", "--lengths", "4096,128,128", "--length-scale", "29.4",
              "--extent", "internal", "--threads", "2"]


def sensor_rows(positions, components):
    """A cross of sensors, each with a series as long as the box (1024
    planes of 4 m at 10 m/s)."""
    return [(round(n * 0.4, 1), y, z, *(round(0.3 * np.sin(n / 5.0 + c), 4) for c in range(components)))
            for y, z in positions for n in range(1023)]


def estimated_bytes(args):
    """The dry run's estimate of the peak, in bytes, and its memory line."""
    result = run("generate", *args, "--dry-run")
    assert result.returncode == 0, result.stderr
    line = dict(l.split(":", 1) for l in result.stdout.splitlines())["memory"]
    value, unit = line.split()[1:3]
    return float(value) * {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}[unit], line


def peak_bytes(args, out):
    """The resident-set high-water mark of one `sarvelo generate`."""
    process = subprocess.Popen([CLI, "generate", *args, "--out", str(out), "--quiet"],
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, process.stderr.read()
    return usage.ru_maxrss * 1024  # KiB on Linux


@pytest.mark.parametrize("components, positions", [
    (1, [(64, 64), (56, 64), (72, 64), (64, 56), (64, 72)]),  # u on five lines: one spectrum
    (3, [(64, 64), (80, 48)]),                                # u, v, w on two: three spectra
])
def test_the_estimate_counts_the_constraint_solve_as_measured(tmp_path, components, positions):
    header = "time,y,z,u" + (",v,w" if components == 3 else "")
    series = write_series(tmp_path / "mast.csv", sensor_rows(positions, components), header)
    constrained = [*MEMORY_BOX, "--constraints", str(series), "--wind-speed", str(WIND)]
    estimate, line = estimated_bytes(constrained)
    plain_estimate, _ = estimated_bytes(MEMORY_BOX)
    assert "covariance" in line and "constraint solver" in line
    # The process's own memory (code, libraries) is in both runs and in
    # neither estimate: the solve's share is their difference.
    solve = peak_bytes(constrained, tmp_path / "c") - peak_bytes(MEMORY_BOX, tmp_path / "u")
    assert solve == pytest.approx(estimate - plain_estimate, rel=0.1), line


@pytest.mark.parametrize("formats", ["inflowwind", "bts", "netcdf", "inflowwind,bts"])
def test_the_estimate_counts_the_host_files_as_measured(tmp_path, formats):
    # The memory line of any box, constrained or not: the host files are held
    # in memory beside the box until they are written.
    site = [*MEMORY_BOX, "--wind-speed", str(WIND), "--hub-height", "150"]
    with_hosts = [*site, "--format", formats]
    estimate, line = estimated_bytes(with_hosts)
    plain_estimate, _ = estimated_bytes(site)
    assert "host files" in line
    files = peak_bytes(with_hosts, tmp_path / "h") - peak_bytes(site, tmp_path / "p")
    assert files == pytest.approx(estimate - plain_estimate, rel=0.1), line


def test_a_constrained_box_beyond_the_memory_is_refused_before_anything(tmp_path):
    series = write_series(tmp_path / "mast.csv", sensor_rows([(64, 64)], 1))
    constrained = [*MEMORY_BOX, "--constraints", str(series), "--wind-speed", str(WIND)]
    estimate, _ = estimated_bytes(constrained)
    plain_estimate, _ = estimated_bytes(MEMORY_BOX)
    # A limit the box alone fits under, but not with its solve.
    limit = ["--max-memory", f"{int((estimate + plain_estimate) / 2) >> 20}M"]
    dry = run("generate", *constrained, *limit, "--dry-run")
    assert dry.returncode == 0 and "would be refused for its memory" in dry.stdout
    assert "constraints: 1023 samples of" in dry.stdout
    out = tmp_path / "a" / "box"
    result = run("generate", *constrained, *limit, "--out", str(out))
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1 and "the box needs about" in result.stderr, result.stderr
    assert "covariance" in result.stderr and "more than the max-memory limit" in result.stderr
    assert not (tmp_path / "a").exists()
    assert run("generate", *MEMORY_BOX, *limit, "--out", str(out)).returncode == 0
