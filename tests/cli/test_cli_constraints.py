"""`sarvelo generate --constraints`: a box through a CSV of time series, what
sarvelo.json records, and one clear refusal (exit 2, nothing written) for
each bad constraint input.

Environment: SARVELO_CLI (the tool) and SARVELO_LIBRARY (libsarvelo.so)."""
import hashlib
import json
import os
import subprocess

import numpy as np
import pytest

CLI = os.environ["SARVELO_CLI"]
# 64 x 8 x 8 points, 4 m apart; the internal box is 64 x 16 x 16.
BOX = ["--points", "64,8,8", "--lengths", "256,32,32", "--length-scale", "8", "--seed", "3"]
WIND = 10.0  # one plane every 0.4 s


def run(*args):
    return subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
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
