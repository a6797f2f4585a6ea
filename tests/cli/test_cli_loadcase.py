"""`sarvelo generate` in load-case terms: duration and time step, the host grid
centred on the hub with its tower line, scaling at the hub, constraints in the
host frame, and the refusals. The host files are read back by independent
parsers of their layouts.

Environment: SARVELO_CLI (the tool)."""
import json
import os
import struct
import subprocess
import sys

from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cli_args import stated_once  # noqa: E402  (each option once, the last)

CLI = os.environ["SARVELO_CLI"]
SPEED, HUB = 10.0, 20.0
# 64 steps of 0.1 s (dx 1 m); a 5 x 7 grid 2 m apart whose bottom is 14 m up.
BASE = ["--wind-speed", str(SPEED), "--hub-height", str(HUB), "--duration", "6.4",
        "--time-step", "0.1", "--grid-points", "5,7", "--grid-width", "8", "--grid-height", "12",
        "--seed", "5"]
RUN = BASE + ["--length-scale", "8"]
NX, NY, NZ, DY, DZ = 64, 5, 7, 2.0, 2.0


def run(*args):
    return subprocess.run([CLI, *stated_once(args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=120)


def decreasing(p, n):
    return (n - p) % n


def inflowwind_values(path):
    """InflowWind's input file: each value line's first field, by its name."""
    values = {}
    for line in path.read_text().splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.startswith(("-", "=")):
            values[parts[1].lower()] = parts[0].strip('"')
    return values


def parse_bts(path):
    data = path.read_bytes()
    ident, nz, ny, ntwr, nsteps = struct.unpack_from("<hiiii", data, 0)
    dz, dy, dt, uhub, zhub, zbottom = struct.unpack_from("<6f", data, 18)
    scaling = np.array(struct.unpack_from("<6f", data, 42))
    (length,) = struct.unpack_from("<i", data, 66)
    values = np.frombuffer(data, dtype="<i2", offset=70 + length)
    assert values.size == nsteps * (nz * ny + ntwr) * 3
    steps = (values.reshape(nsteps, nz * ny + ntwr, 3).astype(np.float64) - scaling[1::2]) \
        / scaling[0::2]
    grid = steps[:, :nz * ny].reshape(nsteps, nz, ny, 3).transpose(3, 0, 2, 1)  # (c, t, iy, iz)
    tower = steps[:, nz * ny:].transpose(2, 0, 1)  # (c, t, k)
    header = dict(id=ident, nz=nz, ny=ny, ntwr=ntwr, nsteps=nsteps, dz=dz, dy=dy, dt=dt,
                  zbottom=zbottom, step=1.0 / scaling[0::2])
    return header, grid, tower


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """The grid's host files, and the whole internal box they were cut from."""
    out = tmp_path_factory.mktemp("loadcase") / "box"
    result = run("generate", *RUN, "--format", "raw,inflowwind,bts,netcdf", "--extent", "internal",
                 "--out", out)
    assert result.returncode == 0, result.stderr
    meta = json.loads((out / "sarvelo.json").read_text())
    shape = tuple(meta["points"])
    internal = np.stack([np.fromfile(out / f"{c}.bin", dtype="<f4").reshape(shape) for c in "uvw"])
    return out, internal, meta, result.stdout


def test_duration_time_step_and_the_half_period_rule(made):
    out, internal, meta, stdout = made
    assert meta["parameters"]["points"][0] == NX and meta["parameters"]["lengths"][0] == 64.0
    # Grid 4 steps in y, grid and 8 tower points 6 + 7 steps in z: the
    # internal sizes 8 and 32 hold them within half their period.
    assert internal.shape == (3, NX, 8, 32)
    grid = meta["load_case"]["grid"]
    assert grid["tower_points"] == 8 and grid["hub_node"] and grid["z_grown_for_tower"]
    assert 2 * (NY - 1) <= internal.shape[2] and 2 * (NZ - 1 + 7) <= internal.shape[3]
    assert "run: 6.4 s before it repeats, time step 0.1 s" in stdout
    assert "Y -4 to 4 m, Z 14 to 26 m; a node at the hub; 8 tower points" in stdout
    info = run("info", out)
    assert info.returncode == 0, info.stderr
    assert "run          6.4 s before it repeats, time step 0.1 s" in info.stdout
    assert "5 x 7 points, Y -4 to 4 m, Z 14 to 26 m; a node at the hub; 8 tower" in info.stdout
    # Each wind speed its own length from one duration and time step.
    for speed in (4.0, 25.0):
        dry = run("generate", *RUN, "--wind-speed", speed, "--format", "bts", "--dry-run")
        assert dry.returncode == 0, dry.stderr
        assert "points:    64 x 4 x 16" in dry.stdout
        assert "run: 6.4 s before it repeats, time step 0.1 s" in dry.stdout


# Only .bts files hold tower points: without one the internal z size is the
# grid's alone (6 steps: 16), and the grid line names none.
@pytest.mark.parametrize("formats, points_z, towers", [
    ("bts", 16, True),
    ("inflowwind,bts", 16, True),
    ("inflowwind", 8, False),
    ("raw,inflowwind,netcdf,hh,amrwind", 8, False),
    (None, 8, False),  # raw, the default
])
def test_tower_points_only_where_a_written_file_holds_them(formats, points_z, towers):
    dry = run("generate", *RUN, *(["--format", formats] if formats else []), "--dry-run")
    assert dry.returncode == 0, dry.stderr
    assert f"points:    64 x 4 x {points_z} (internal 64 x 8 x {2 * points_z})" in dry.stdout
    assert ("8 tower points in .bts (internal z size grown to 32 for them)" in dry.stdout) == towers
    assert ("tower" in dry.stdout) == towers


def test_an_input_file_gives_the_same_load_case(made, tmp_path):
    out, _, _, _ = made
    config = tmp_path / "box.toml"
    config.write_text(f"wind_speed = {SPEED}\nhub_height = {HUB}\nduration = 6.4\n"
                      "time_step = 0.1\ngrid_points = [5, 7]\ngrid_width = 8\n"
                      "grid_height = 12\nlength_scale = 8\nseed = 5\n"
                      'format = ["inflowwind", "bts"]\n')
    again = tmp_path / "again"
    result = run("generate", "--config", config, "--out", again)
    assert result.returncode == 0, result.stderr
    for name in ("inflowwind_u.bin", "box.bts"):
        assert (again / name).read_bytes() == (out / name).read_bytes(), name


def test_inflowwind_files_hold_the_grid_with_the_hub_node_at_the_hub(made):
    out, internal, _, _ = made
    values = inflowwind_values(out / "inflowwind.dat")
    nx, ny, nz = int(values["nx"]), int(values["ny"]), int(values["nz"])
    dy, dz, ref = float(values["dy"]), float(values["dz"]), float(values["refht_hawc"])
    assert (nx, ny, nz, dy, dz) == (NX, NY, NZ, DY, DZ)
    # InflowWind: Y = YHWid - iy dy, Z = RefHt - ZHWid + iz dz.
    centre_y, centre_z = (ny - 1) / 2, (nz - 1) / 2
    assert (ny - 1) * dy / 2 - centre_y * dy == 0.0
    assert ref - (nz - 1) * dz / 2 + centre_z * dz == HUB
    for c, name in enumerate("uvw"):
        data = np.fromfile(out / f"inflowwind_{name}.bin", dtype="<f4").reshape(nx, ny, nz)
        for p in range(nx):
            # Row 0 is InflowWind's +Y edge: the grid's last column.
            assert np.array_equal(data[p], internal[c, decreasing(p, nx), ny - 1::-1, :nz])


def test_bts_grid_and_tower_points_are_the_internal_boxs(made):
    out, internal, meta, _ = made
    header, grid, tower = parse_bts(out / "box.bts")
    assert (header["ny"], header["nz"], header["ntwr"], header["nsteps"]) == (NY, NZ, 8, NX)
    assert header["zbottom"] + (NZ - 1) / 2 * header["dz"] == HUB
    assert header["dt"] == pytest.approx(0.1, rel=1e-6)
    # Tower heights from the grid bottom down to the ground.
    heights = header["zbottom"] - header["dz"] * np.arange(header["ntwr"])
    assert heights[-1] >= 0.0 and heights[-1] - header["dz"] < 0.0
    n3 = internal.shape[3]
    order = [decreasing(p, NX) for p in range(NX)]
    grid_heights = header["zbottom"] + header["dz"] * np.arange(NZ)
    for c in range(3):
        expected = internal[c][order][:, :NY, :NZ].astype(np.float64)
        expected_tower = internal[c][order][:, NY // 2, [(-k) % n3 for k in range(8)]].astype(
            np.float64)
        if c == 0:
            expected += SPEED * (grid_heights / HUB) ** 0.2
            expected_tower += SPEED * (np.maximum(heights, 0) / HUB) ** 0.2
        tolerance = 0.5 * header["step"][c] * (1 + 1e-4) + 1e-6
        assert np.max(np.abs(grid[c] - expected)) <= tolerance
        assert np.max(np.abs(tower[c] - expected_tower)) <= tolerance
    # Tower point 0 is the grid's bottom node below the hub.
    assert np.array_equal(tower[:, :, 0], grid[:, :, NY // 2, 0])


def test_netcdf_holds_the_grid_centred_on_the_hub(made):
    netCDF4 = pytest.importorskip("netCDF4")
    out, internal, _, _ = made
    with netCDF4.Dataset(out / "box.nc") as nc:
        assert nc.variables["u"].shape == (NX, NY, NZ)
        assert nc.variables["lateral"][NY // 2] == 0.0
        assert nc.variables["height"][NZ // 2] == pytest.approx(HUB, abs=1e-9)
        for c, name in enumerate("uvw"):
            assert np.array_equal(nc.variables[name][:].data, internal[c][:, :NY, :NZ])


def test_scaling_at_the_hub_gives_the_target_at_the_hub_node(tmp_path):
    out = tmp_path / "box"
    target = (1.2, 0.9, 0.6)
    result = run("generate", *RUN, "--format", "inflowwind", "--scale-to-target", "--target-sigma",
                 ",".join(map(str, target)), "--scale-at", "hub", "--out", out)
    assert result.returncode == 0, result.stderr
    for c, name in enumerate("uvw"):
        data = np.fromfile(out / f"inflowwind_{name}.bin", dtype="<f4").reshape(NX, NY, NZ)
        assert data[:, NY // 2, NZ // 2].astype(np.float64).std() == pytest.approx(target[c],
                                                                                  rel=1e-6)
    assert json.loads((out / "sarvelo.json").read_text())["adjustments"]["scale_at"] == "hub"
    even = run("generate", *RUN, "--grid-points", "6,7", "--scale-to-target", "--target-sigma",
               "1,1,1", "--scale-at", "hub", "--out", tmp_path / "even")
    assert even.returncode == 2 and "--scale-at hub: needs a node at the hub" in even.stderr


def test_host_frame_constraints_land_where_the_box_frame_ones_do(tmp_path):
    # Host frame: Y from the hub (left positive), Z above ground; the grid
    # spans Y -4..4 and Z 14..26, so host (Y, Z) is box (Y + 4, Z - 14).
    host_rows = [(0.0, 0.0, HUB, 0.8), (0.3, 0.0, HUB, 0.5), (0.0, 2.0, 16.0, -0.4),
                 (0.5, -4.0, 14.0, 0.2)]
    files = {}
    for frame, shift in [("host", (0.0, 0.0)), ("box", (4.0, -14.0))]:
        path = tmp_path / f"{frame}.csv"
        path.write_text("time,y,z,u\n" + "".join(
            f"{t},{y + shift[0]},{z + shift[1]},{u}\n" for t, y, z, u in host_rows))
        files[frame] = path
    boxes = []
    for frame in ("host", "box"):
        out = tmp_path / frame
        result = run("generate", *RUN, "--format", "inflowwind", "--constraints", files[frame],
                     "--constraints-frame", frame, "--constraint-noise", "0.001", "--out", out)
        assert result.returncode == 0, result.stderr
        boxes.append([(out / f"inflowwind_{c}.bin").read_bytes() for c in "uvw"])
    assert boxes[0] == boxes[1]
    u = np.frombuffer(boxes[0][0], dtype="<f4").reshape(NX, NY, NZ)
    # The hub node meets the first sample at t = 0 (file plane 0).
    assert u[0, NY // 2, NZ // 2] == pytest.approx(0.8, abs=0.01)


@pytest.mark.parametrize("args, named", [
    # 8 m wide, 2 m steps: a 6 m rotor leaves no step to spare.
    (["--rotor-diameter", "6"], "--rotor-diameter 6: a 6 m rotor needs a grid of at least 10 m x "
                                "10 m (one step to spare on every side); the grid spans 8 m x 12 m"),
    (["--points", "64,8,8"], "--points 64,8,8: not with --duration"),
    (["--grid-points", "1,7"], "--grid-points 1,7: grid_points must be two counts from 2"),
    (["--tower", "--format", "raw,inflowwind"], "--tower: only .bts files hold tower points: add "
                                                "bts to --format or leave out --tower"),
    (["--turbulence-class", "B", "--turbulence-model", "ETM"], "--turbulence-model ETM: needs "
                                                               "--turbine-class"),
])
def test_load_case_refusals_in_one_line(tmp_path, args, named):
    result = run("generate", *BASE, *args, "--out", tmp_path / "box")
    assert result.returncode == 2 and named in result.stderr, result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "box").exists()


def test_total_velocity_series_are_refused(tmp_path):
    series = tmp_path / "mast.csv"
    series.write_text("time,y,z,u\n" + "".join(f"{0.1 * n},0,{HUB},{11.3 + 0.2 * np.sin(n)}\n"
                                               for n in range(20)))
    args = ["generate", *BASE, "--turbulence-class", "B", "--constraints", series,
            "--constraints-frame", "host", "--out", tmp_path / "box"]
    result = run(*args)
    assert result.returncode == 2, result.stderr
    assert "total velocity" in result.stderr and "--subtract-series-mean" in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    subtracted = run(*args, "--subtract-series-mean")
    assert subtracted.returncode == 0, subtracted.stderr
