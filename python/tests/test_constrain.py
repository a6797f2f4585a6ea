"""Constrained boxes from Python: time series in, a box through them out, the
unconstrained part being the generator's own box, and the model's statistics
kept (the physics check passes on constrained boxes)."""
from __future__ import annotations

import numpy as np
import pytest

import sarvelo
from sarvelo import check

BOX = dict(points=(256, 16, 16), lengths=(1024.0, 64.0, 64.0), alpha_eps=0.1, length_scale=8.0,
           gamma=3.9, alias_correction=True)
WIND = 10.0  # m/s: one plane (4 m) every 0.4 s


def sensor_csv(path, samples=40, y=(30.0, 34.0), z=28.0):
    """Two sensors' u series: a gust of 2 m/s over `samples` planes."""
    rows = ["time,y,z,u"]
    for yy in y:
        for n in range(samples):
            rows.append(f"{n * 0.4:.3f},{yy},{z},{2.0 * np.sin(np.pi * n / samples):.6f}")
    path.write_text("\n".join(rows) + "\n")
    return path


def test_generate_with_constraints_passes_through_the_series(tmp_path):
    csv = sensor_csv(tmp_path / "mast.csv")
    plain = sarvelo.generate(**BOX, seed=3)
    made = sarvelo.generate(**BOX, seed=3, constraints=csv, wind_speed=WIND)
    again, report = sarvelo.constrain(plain, csv, **BOX, wind_speed=WIND, report=True)
    np.testing.assert_array_equal(made, again)
    assert report["count"] == 80 and report["solver"] == "dense"
    assert report["residual"] < 1e-10
    # Sample (i, j, k): x = -U t -> plane (-n) mod nx; y 30 m -> j 7.5 -> 8 (nearest, 4 m step).
    series = sarvelo.read_time_series(csv)
    for t, y, z, u in zip(series["time"], series["y"], series["z"], series["u"]):
        i = int(round(-WIND * t / 4.0)) % 256
        assert abs(made[0, i, int(np.floor(y / 4.0 + 0.5)), int(round(z / 4.0))] - u) < 3 * report["noise"]
    # Next to the gust the box changes; 30 length scales away much less (u
    # stays correlated over many length scales in shear, and a 2-sigma gust
    # 20 length scales long moves the whole box a little).
    near = made[0, 0:8, 6:10, 5:9] - plain[0, 0:8, 6:10, 5:9]
    far = made[:, 100:160] - plain[:, 100:160]
    assert np.sqrt(np.mean(near**2)) > 0.5 * plain[0].std()
    assert np.sqrt(np.mean(far**2)) < 0.3 * plain[0].std()


def test_internal_and_requested_boxes_agree(tmp_path):
    csv = sensor_csv(tmp_path / "mast.csv", samples=10)
    internal = sarvelo.generate(**BOX, seed=5, extent="internal", constraints=csv, wind_speed=WIND)
    requested = sarvelo.generate(**BOX, seed=5, constraints=csv, wind_speed=WIND)
    np.testing.assert_array_equal(requested, internal[:, :, :16, :16])


def test_constrained_boxes_pass_the_physics_check(tmp_path):
    csv = sensor_csv(tmp_path / "mast.csv")
    boxes = [sarvelo.generate(**BOX, seed=s, extent="internal", constraints=csv, wind_speed=WIND,
                              threads=0)
             for s in range(1, 9)]
    result = check.check(**BOX, boxes=boxes, progress=False, output=None)
    assert result.passed, result.table()


@pytest.mark.parametrize("change, message", [
    (dict(wind_speed=None), "constraints need wind_speed"),
    (dict(wind_speed=-1.0), "wind_speed must be finite and positive"),
    (dict(constraint_noise=float("nan")), "noise must be finite"),
    (dict(constraints={"time": [0.0], "y": [1.0], "z": [1.0]}), "constraints lack the columns u"),
    (dict(constraints={"time": [0.0], "y": [100.0], "z": [1.0], "u": [1.0]}), "lies outside the box"),
    (dict(constraints={"time": [0.0, 0.0], "y": [1.0, 1.0], "z": [1.0, 1.0], "u": [1.0, 2.0]}),
     "two different values"),
    (dict(constraints={"time": [0.0], "y": [1.0], "z": [1.0], "u": [float("inf")]}), "is not finite"),
])
def test_bad_constraints_raise_value_error_naming_them(change, message):
    arguments = dict(BOX, seed=1, constraints={"time": [0.0], "y": [1.0], "z": [1.0], "u": [1.0]},
                     wind_speed=WIND)
    arguments.update(change)
    with pytest.raises(ValueError, match=message):
        sarvelo.generate(**arguments)


def test_a_host_reading_the_bts_file_sees_the_series_in_time_order(tmp_path, cli):
    """Frozen turbulence as the hosts play it back: the .bts file's time step n
    at the sensor holds the sample measured at t = n dt (plus the mean wind)."""
    from conftest import run_cli

    csv = sensor_csv(tmp_path / "mast.csv", samples=30, y=(32.0,), z=40.0)
    out = tmp_path / "box"
    made = run_cli(cli, "generate", "--points", "256,16,16", "--lengths", "1024,64,64",
                   "--length-scale", "8", "--out", str(out), "--constraints", str(csv),
                   "--wind-speed", str(WIND), "--format", "bts", "--hub-height", "40")
    assert made.returncode == 0, made.stderr
    header, velocity = sarvelo.read_bts(out / "box.bts")
    assert header["dt"] == pytest.approx(0.4)
    series = sarvelo.read_time_series(csv)
    for t, y, z, u in zip(series["time"], series["y"], series["z"], series["u"]):
        step, j, k = int(round(t / header["dt"])), int(round(y / 4.0)), int(round(z / 4.0))
        height = header["grid_bottom"] + k * header["dz"]
        mean = WIND * (height / header["hub_height"]) ** 0.2
        assert velocity[0, step, j, k] - mean == pytest.approx(u, abs=1e-3), t


def _available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    pytest.skip("SKIPPED: /proc/meminfo gives no MemAvailable")


@pytest.mark.parametrize("path", ["generate", "constrain"])
def test_a_solve_beyond_the_memory_raises_memory_error_before_allocating(tmp_path, path):
    # A box (nx, 64, 64) whose internal field is a third to two thirds of the
    # memory available: the field fits, its covariance (four times as much)
    # does not. The requested box handed to constrain() is zeros never
    # touched, and nothing else is allocated.
    field_bytes = 3 * 128 * 128 * 4
    nx = 1 << max(4, (_available_bytes() // (3 * field_bytes)).bit_length())
    box = dict(BOX, points=(nx, 64, 64), lengths=(4.0 * nx, 256.0, 256.0))
    csv = sensor_csv(tmp_path / "mast.csv", samples=10)
    pattern = (r"^the box needs about [0-9.]+ GiB \(field .*, covariance [0-9.]+ GiB, "
               r"constraint solver .*\), more than the .* of memory available$")
    with pytest.raises(MemoryError, match=pattern):
        if path == "generate":
            sarvelo.generate(**box, seed=1, constraints=csv, wind_speed=WIND)
        else:
            sarvelo.constrain(np.zeros((3, nx, 64, 64), np.float32), csv, **box, wind_speed=WIND)
