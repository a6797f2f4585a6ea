"""Boxes for the hosts: every layout read back independently of our writers
(numpy for raw and InflowWind, the netCDF library for netCDF, a numpy parser
and our reader for .bts), the frame and the x order, the IEC derivation, the
tool's input file against a manifest entry, and bad inputs.

Environment: SARVELO_CLI (the tool), as CTest sets it."""
from __future__ import annotations

import hashlib
import json
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import sarvelo
from sarvelo import iec

CLI = os.environ.get("SARVELO_CLI")
needs_cli = pytest.mark.skipif(not CLI, reason="SARVELO_CLI does not name the built tool")

POINTS, LENGTHS = (16, 4, 8), (64.0, 12.0, 28.0)  # dx 4, dy 3, dz 3.5
SPACING = (4.0, 3.0, 3.5)
HUB, SPEED, CLASS = 90.0, 11.4, "B"
IEC_BOX = ["--points", "16,4,8", "--lengths", "64,12,28", "--turbulence-class", CLASS,
           "--wind-speed", "11.4", "--hub-height", "90", "--seed", "3", "--quiet"]
HOST_FILES = ["inflowwind_u.bin", "inflowwind_v.bin", "inflowwind_w.bin", "inflowwind.dat",
              "box.bts", "inflowwind_bts.dat", "box.nc"]


def run(*args):
    return subprocess.run([CLI, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=120)


def plane_source(p, nx, order):
    """The box plane held by file plane p, as the frame defines the orders."""
    return p if order == "increasing" else (nx - p) % nx


@pytest.fixture(scope="module")
def every_format(tmp_path_factory):
    """One IEC box in every format, default x orders; with its metadata and
    the raw box."""
    if not CLI:
        pytest.skip("SARVELO_CLI does not name the built tool")
    out = tmp_path_factory.mktemp("hosts") / "box"
    result = run("generate", *IEC_BOX, "--format", "raw,inflowwind,bts,netcdf", "--out", out)
    assert result.returncode == 0, result.stderr
    box, metadata = sarvelo.read(out, with_metadata=True)
    return out, box, metadata


def file_entry(metadata, name):
    return next(f for f in metadata["files"] if f["name"] == name)


# --- raw, the frame and the metadata ----------------------------------------

@needs_cli
def test_raw_files_and_recorded_orders(every_format):
    out, box, metadata = every_format
    raw = np.stack([np.fromfile(out / f, dtype="<f4").reshape(POINTS) for f in
                    ("u.bin", "v.bin", "w.bin")])
    assert np.array_equal(raw, box)
    orders = {f["name"]: (f["format"], f["x_order"]) for f in metadata["files"]}
    assert orders["u.bin"] == ("raw", "increasing")
    assert orders["inflowwind_u.bin"] == ("inflowwind", "decreasing")
    assert orders["box.bts"] == ("bts", "decreasing")
    assert orders["box.nc"] == ("netcdf", "increasing")
    for entry in metadata["files"]:
        data = (out / entry["name"]).read_bytes()
        assert len(data) == entry["bytes"] and hashlib.sha256(data).hexdigest() == entry["sha256"]
    frame = metadata["frame"]
    assert frame["handedness"] == "right" and frame["axes"]["y"] == "to the left looking downwind"
    site = metadata["site"]
    assert site["time_step"] == pytest.approx(SPACING[0] / SPEED)
    assert site["grid_bottom"] == pytest.approx(HUB - (POINTS[2] - 1) * SPACING[2] / 2)


@needs_cli
def test_iec_parameters_equal_the_package(every_format):
    _, _, metadata = every_format
    sigma1 = iec.normal_turbulence_sigma1(SPEED, CLASS)
    expected = iec.iec_parameters(sigma1, HUB, POINTS, LENGTHS)
    p = metadata["parameters"]
    assert p["alias_correction"] is True  # the default
    assert np.float32(p["alpha_eps"]) == np.float32(expected.alpha_eps)
    assert np.float32(p["length_scale"]) == np.float32(expected.length_scale)
    assert np.float32(p["gamma"]) == np.float32(expected.gamma)
    t = metadata["turbulence"]
    assert t["given_as"] == "turbulence_class" and t["turbulence_class"] == CLASS
    assert t["sigma1"] == pytest.approx(sigma1) and t["wind_speed"] == SPEED
    assert t["hub_height"] == HUB and t["lambda1"] == 42.0


# --- InflowWind -------------------------------------------------------------

# Value lines of the primary input file by line number, as InflowWind reads it.
INFLOWWIND_NAMES = {
    4: "Echo", 5: "WindType", 6: "PropagationDir", 7: "VFlowAng", 8: "VelInterpCubic",
    9: "NWindVel", 10: "WindVxiList", 11: "WindVyiList", 12: "WindVziList", 14: "HWindSpeed",
    15: "RefHt", 16: "PLexp", 18: "FileName_Uni", 19: "RefHt_Uni", 20: "RefLength",
    22: "FileName_BTS", 24: "FilenameRoot", 25: "TowerFile", 27: "FileName_u", 28: "FileName_v",
    29: "FileName_w", 30: "nx", 31: "ny", 32: "nz", 33: "dx", 34: "dy", 35: "dz",
    36: "RefHt_HAWC", 38: "ScaleMethod", 39: "SFx", 40: "SFy", 41: "SFz", 42: "SigmaFx",
    43: "SigmaFy", 44: "SigmaFz", 46: "URef", 47: "WindProfile", 48: "PLExp_HAWC", 49: "Z0",
    50: "XOffset", 52: "SensorType", 53: "NumPulseGate", 54: "PulseSpacing", 55: "NumBeam",
    56: "FocalDistanceX", 57: "FocalDistanceY", 58: "FocalDistanceZ",
    59: "RotorApexOffsetPos", 60: "URefLid", 61: "MeasurementInterval", 62: "LidRadialVel",
    63: "ConsiderHubMotion", 65: "SumPrint",
}


def inflowwind_values(path: Path) -> dict[str, str]:
    lines = path.read_text().splitlines()
    assert len(lines) == 68
    values = {}
    for number, name in INFLOWWIND_NAMES.items():
        words = lines[number - 1].split()
        width = 3 if name == "RotorApexOffsetPos" else 1
        assert words[width] == name, (number, lines[number - 1])
        assert words[width + 1] == "-"
        values[name] = " ".join(words[:width])
    assert lines[65].startswith("OutList") and lines[66].startswith("END")
    return values


@needs_cli
def test_inflowwind_input_file(every_format):
    out, _, _ = every_format
    v = inflowwind_values(out / "inflowwind.dat")
    assert v["WindType"] == "5"
    assert [v[n] for n in ("nx", "ny", "nz")] == [str(n) for n in POINTS]
    assert [float(v[n]) for n in ("dx", "dy", "dz")] == list(SPACING)
    assert float(v["RefHt_HAWC"]) == HUB and float(v["WindVziList"]) == HUB
    assert float(v["URef"]) == SPEED and v["WindProfile"] == "2"
    assert float(v["PLExp_HAWC"]) == 0.2 and float(v["XOffset"]) == 0.0
    assert v["ScaleMethod"] == "0" and v["RotorApexOffsetPos"] == "0.0 0.0 0.0"
    for name in ("FileName_u", "FileName_v", "FileName_w"):
        assert (out / v[name].strip('"')).stat().st_size == 4 * np.prod(POINTS)
    b = inflowwind_values(out / "inflowwind_bts.dat")
    assert b["WindType"] == "3" and (out / b["FileName_BTS"].strip('"')).is_file()


@needs_cli
@pytest.mark.parametrize("order", ["decreasing", "increasing"])
def test_inflowwind_files_flip_y_and_order_x(every_format, tmp_path, order):
    out, box, _ = every_format
    if order != "decreasing":
        out = tmp_path / "box"
        assert run("generate", *IEC_BOX, "--format", "inflowwind", "--x-order", order,
                   "--out", out).returncode == 0
    nx, ny, nz = POINTS
    for c, name in enumerate(("u", "v", "w")):
        data = np.fromfile(out / f"inflowwind_{name}.bin", dtype="<f4").reshape(POINTS)
        for p in range(nx):
            # Row iy = 0 is InflowWind's +Y edge, the box's last row (y points left).
            assert np.array_equal(data[p], box[c, plane_source(p, nx, order), ::-1, :])
    # Fluctuations only: InflowWind adds the mean.
    assert abs(float(np.fromfile(out / "inflowwind_u.bin", dtype="<f4").mean())) < 3.0
    # The metadata says so for every InflowWind file, and the box's own files keep y.
    files = {f["name"]: f for f in json.loads((out / "sarvelo.json").read_text())["files"]}
    assert all(f["y_order"] == ("decreasing" if f["format"] == "inflowwind" else "increasing")
               for f in files.values())


# --- .bts -------------------------------------------------------------------

def parse_bts(path: Path):
    """An independent reading of the layout: header fields, then int16 values
    component fastest, then iy, then iz, per time step."""
    data = path.read_bytes()
    ident, nz, ny, ntwr, nsteps = struct.unpack_from("<hiiii", data, 0)
    dz, dy, dt, uhub, zhub, zbottom = struct.unpack_from("<6f", data, 18)
    scaling = struct.unpack_from("<6f", data, 42)
    (length,) = struct.unpack_from("<i", data, 66)
    description = data[70:70 + length].decode("ascii")
    values = np.frombuffer(data, dtype="<i2", offset=70 + length)
    assert values.size == nsteps * (nz * ny + ntwr) * 3
    grid = values.reshape(nsteps, nz * ny + ntwr, 3)[:, :nz * ny, :].reshape(nsteps, nz, ny, 3)
    slope, offset = np.array(scaling[0::2]), np.array(scaling[1::2])
    velocity = (grid.astype(np.float64) - offset) / slope  # (t, iz, iy, c)
    header = dict(id=ident, nz=nz, ny=ny, ntwr=ntwr, nsteps=nsteps, dz=dz, dy=dy, dt=dt,
                  uhub=uhub, zhub=zhub, zbottom=zbottom, slope=slope, description=description)
    return header, np.transpose(velocity, (3, 0, 2, 1)), grid  # (c, t, iy, iz)


@needs_cli
def test_bts_layout_and_round_trip(every_format):
    out, box, metadata = every_format
    header, velocity, quantised = parse_bts(out / "box.bts")
    nx, ny, nz = POINTS
    assert (header["id"], header["nz"], header["ny"], header["ntwr"], header["nsteps"]) == \
        (8, nz, ny, 0, nx)
    assert (header["dz"], header["dy"]) == (SPACING[2], SPACING[1])
    assert header["dt"] == pytest.approx(SPACING[0] / SPEED, rel=1e-7)
    assert header["uhub"] == pytest.approx(SPEED) and header["zhub"] == HUB
    zbottom = HUB - (nz - 1) * SPACING[2] / 2
    assert header["zbottom"] == zbottom
    # The range of each component is used.
    assert quantised.min(axis=(0, 1, 2)).tolist() == [-32767] * 3
    assert quantised.max(axis=(0, 1, 2)).tolist() == [32767] * 3
    # Total velocity: the power-law mean is added to u only; y is not flipped.
    heights = zbottom + SPACING[2] * np.arange(nz)
    mean = SPEED * (heights / HUB) ** 0.2
    order = [plane_source(p, nx, "decreasing") for p in range(nx)]
    expected = box[:, order].astype(np.float64)
    expected[0] += mean
    step = 1.0 / header["slope"]
    for c in range(3):
        assert np.max(np.abs(velocity[c] - expected[c])) <= 0.5 * step[c] * (1 + 1e-4) + 1e-6
    # Our reader agrees with the independent one.
    ours, ours_velocity = sarvelo.read_bts(out / "box.bts")
    assert ours["periodic"] and ours["steps"] == nx and ours["grid_bottom"] == zbottom
    assert np.allclose(ours_velocity, velocity, rtol=0, atol=1e-5)
    assert ours["description"] == header["description"]


@needs_cli
def test_info_reads_a_bts_file(every_format):
    out, _, _ = every_format
    result = run("info", out / "box.bts")
    assert result.returncode == 0, result.stderr
    assert "16 steps" in result.stdout and "periodic" in result.stdout


def test_bts_reader_refuses_a_truncated_file(tmp_path):
    path = tmp_path / "short.bts"
    path.write_bytes(struct.pack("<hiiii", 8, 2, 2, 0, 4) + bytes(60))
    with pytest.raises(ValueError, match="short.bts"):
        sarvelo.read_bts(path)


# --- netCDF -----------------------------------------------------------------

@needs_cli
def test_netcdf_through_the_netcdf_library(every_format):
    import netCDF4

    out, box, metadata = every_format
    with netCDF4.Dataset(out / "box.nc") as nc:
        assert nc.data_model == "NETCDF4"
        for c, name in enumerate("uvw"):
            variable = nc.variables[name]
            assert variable.dimensions == ("x", "y", "z") and variable.dtype == np.float32
            assert variable.units == "m s-1"
            assert np.array_equal(variable[:].data, box[c])
        for axis, step, n in zip("xyz", SPACING, POINTS):
            assert nc.variables[axis].units == "m"
            assert np.allclose(nc.variables[axis][:], step * np.arange(n))
        nx = POINTS[0]
        time = nc.variables["time"]
        assert time.units == "s"
        # -x / U: the rotor met plane p of an increasing file p dx / U ago.
        assert np.allclose(time[:], -SPACING[0] * np.arange(nx) / SPEED)
        assert nc.x_order == "increasing"
        # float32 parameters as float32 attributes.
        alpha_eps = nc.parameters_alpha_eps
        assert alpha_eps.dtype == np.float32
        assert alpha_eps == np.float32(metadata["parameters"]["alpha_eps"])
        assert nc.turbulence_turbulence_class == CLASS
        assert nc.parameters_points_x == POINTS[0]


@needs_cli
def test_to_xarray_matches_the_file(every_format):
    import xarray

    out, box, metadata = every_format
    dataset = sarvelo.to_xarray(box, metadata=metadata)
    with xarray.open_dataset(out / "box.nc") as on_disk:
        xarray.testing.assert_identical(dataset, on_disk.load())


def test_to_xarray_decreasing_keeps_x_monotonic():
    box = sarvelo.generate((8, 2, 2), (32.0, 4.0, 4.0), alpha_eps=0.1, length_scale=5.0,
                           gamma=3.9, seed=2)
    dataset = sarvelo.to_xarray(box, (32.0, 4.0, 4.0), wind_speed=8.0, x_order="decreasing")
    assert dataset.x.values.tolist() == [-4.0 * p for p in range(8)]
    assert np.array_equal(dataset.u.values[1], box[0, 7])
    assert np.allclose(dataset.time.values, 0.5 * np.arange(8))


# --- sarvelo.write and the batch runner -------------------------------------

@needs_cli
def test_write_gives_the_tool_s_files(every_format, tmp_path):
    out, box, metadata = every_format
    again = tmp_path / "again"
    sarvelo.write(box, again, parameters=metadata["parameters"],
                  format=["raw", "inflowwind", "bts", "netcdf"], wind_speed=SPEED, hub_height=HUB,
                  turbulence_class=CLASS)
    for name in ["u.bin", "v.bin", "w.bin", *HOST_FILES[:6]]:
        assert (again / name).read_bytes() == (out / name).read_bytes(), name
    # box.nc too, but for its history: the command that made each.
    import netCDF4

    with netCDF4.Dataset(out / "box.nc") as tool, netCDF4.Dataset(again / "box.nc") as written:
        assert tool.history.startswith("sarvelo generate ")
        assert written.history.startswith("sarvelo.write (Python")
        names = set(tool.ncattrs()) - {"history"}
        assert names == set(written.ncattrs()) - {"history"}
        for name in names:
            assert np.array_equal(tool.getncattr(name), written.getncattr(name)), name
        assert tool.variables.keys() == written.variables.keys()
        for name, variable in tool.variables.items():
            assert variable.__dict__ == written[name].__dict__, name
            assert np.array_equal(variable[:], written[name][:]), name


@needs_cli
def test_write_takes_the_metadata_along(every_format, tmp_path):
    out, box, metadata = every_format
    again = tmp_path / "again"
    written = sarvelo.write(box, again, metadata=metadata, format="inflowwind,bts")
    assert written["host_files"] == HOST_FILES[:6]
    for name in HOST_FILES[:6]:
        assert (again / name).read_bytes() == (out / name).read_bytes(), name
    assert sarvelo.read(again, with_metadata=True)[1]["turbulence"] == metadata["turbulence"]


@needs_cli
def test_write_keeps_what_the_metadata_says_of_the_samples(every_format, tmp_path):
    _, box, metadata = every_format
    # Adjusted samples are not written as if they were the generated box.
    adjusted = dict(metadata, adjustments={"removed_mean": [0.1, 0.0, 0.0]})
    with pytest.raises(ValueError, match="metadata: the box was adjusted"):
        sarvelo.write(box, tmp_path / "a", metadata=adjusted)
    assert not (tmp_path / "a").exists()
    # A box recorded before its maths was: the platform's, as the batch reads it.
    older = {k: v for k, v in metadata.items() if k != "maths"}
    sarvelo.write(box, tmp_path / "b", metadata=older)
    assert sarvelo.read(tmp_path / "b", with_metadata=True)[1]["maths"]["name"] == "system"


@needs_cli
def test_info_finds_a_changed_host_file(every_format, tmp_path):
    out, _, _ = every_format
    copy = tmp_path / "copy"
    copy.mkdir()
    for path in out.iterdir():
        (copy / path.name).write_bytes(path.read_bytes())
    data = bytearray((copy / "box.bts").read_bytes())
    data[-1] ^= 1
    (copy / "box.bts").write_bytes(bytes(data))
    result = run("info", copy)
    assert result.returncode == 1 and "box.bts" in result.stderr


@needs_cli
def test_config_keys_are_the_manifest_s(tmp_path):
    from sarvelo import batch, manifest

    fields = ('points = [16, 4, 8]\nlengths = [64.0, 12.0, 28.0]\nturbulence_class = "B"\n'
              'wind_speed = 11.4\nhub_height = 90.0\nseed = 3\nformat = ["raw", "bts"]\n'
              'x_order = "increasing"\nshear_exponent = 0.14\nremove_mean = true\n'
              'name = "b11"\n')
    (tmp_path / "box.toml").write_text(fields + 'out = "tool"\n')
    (tmp_path / "batch.toml").write_text("[[box]]\n" + fields + 'out = "batch"\n')
    assert run("generate", "--config", tmp_path / "box.toml", "--quiet").returncode == 0
    assert batch.run(tmp_path / "batch.toml", workers=1, threads=1, progress=False,
                     summary=False).ok
    tool = json.loads((tmp_path / "tool" / "sarvelo.json").read_text())
    made = json.loads((tmp_path / "batch" / "sarvelo.json").read_text())
    # The same but for the command that made each.
    assert tool.pop("history").startswith("sarvelo generate --config ")
    assert made.pop("history").startswith("sarvelo batch (Python")
    assert tool == made
    assert (tmp_path / "tool" / "box.bts").read_bytes() == (tmp_path / "batch" / "box.bts").read_bytes()
    # Every manifest field is a key of the tool's input file.
    assert set(manifest.FIELDS) == set(sarvelo._core.BOX_FIELDS)


# --- scaling and the mean ---------------------------------------------------

@needs_cli
def test_scale_to_target_and_remove_mean(tmp_path):
    out = tmp_path / "scaled"
    result = run("generate", *IEC_BOX, "--scale-to-target", "--remove-mean", "--out", out)
    assert result.returncode == 0, result.stderr
    box, metadata = sarvelo.read(out, with_metadata=True)
    sigma1 = iec.normal_turbulence_sigma1(SPEED, CLASS)
    target = [sigma1, 0.8 * sigma1, 0.5 * sigma1]
    assert np.allclose(box.astype(np.float64).std(axis=(1, 2, 3)), target, rtol=1e-5)
    assert np.allclose(box.astype(np.float64).mean(axis=(1, 2, 3)), 0.0, atol=1e-5)
    adjustments = metadata["adjustments"]
    assert adjustments["scale_to_target"] and adjustments["remove_mean"]
    assert adjustments["target_sigma"] == pytest.approx(target)
    assert len(adjustments["scale_factors"]) == 3


# --- bad inputs -------------------------------------------------------------

BASE = ["--points", "16,4,8", "--lengths", "64,12,28", "--quiet"]


@needs_cli
@pytest.mark.parametrize("args, option", [
    (["--format", "raw,grib"], "--format"),
    (["--turbulence-class", "B", "--hub-height", "90"], "--wind-speed"),
    (["--turbulence-class", "D", "--wind-speed", "8", "--hub-height", "90"], "--turbulence-class"),
    (["--turbulence-class", "B", "--wind-speed", "8", "--hub-height", "0"], "--hub-height"),
    (["--turbulence-class", "B", "--wind-speed", "-3", "--hub-height", "90"], "--wind-speed"),
    (["--format", "bts", "--wind-speed", "0", "--hub-height", "90"], "--wind-speed"),
    (["--format", "inflowwind", "--wind-speed", "8", "--hub-height", "10"], "--hub-height"),
    (["--format", "bts", "--hub-height", "90"], "--format"),
    (["--format", "hh", "--wind-speed", "8"], "--format"),
    (["--format", "hh", "--wind-speed", "8", "--hub-height", "90"], "--format"),
    (["--sigma1", "1.5", "--hub-height", "90", "--alpha-eps", "0.1"], "--alpha-eps"),
    (["--alpha-eps", "0"], "--alpha-eps"),
    (["--x-order", "sideways", "--format", "netcdf"], "--x-order"),
    (["--scale-to-target"], "--scale-to-target"),
])
def test_bad_inputs_name_the_option(tmp_path, args, option):
    out = tmp_path / "bad"
    result = run("generate", *BASE, *args, "--out", out)
    assert result.returncode == 2
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and option in lines[0], result.stderr
    assert not out.exists()
