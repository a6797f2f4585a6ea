"""The hub-height file and AMR-Wind's netCDF, each read back the way its host
reads it and compared with what the other hosts see at the same point and
time: the hub-height columns against InflowWind's full field at the hub, and
AMR-Wind's plane and lateral index against the box and the InflowWind files.

Environment: SARVELO_CLI (the tool), as CTest sets it."""
from __future__ import annotations

import math
import os
from pathlib import Path

import numpy as np
import pytest

import sarvelo
from conftest import HOST_HUB as HUB, HOST_POINTS as POINTS, HOST_SPACING as SPACING
from conftest import HOST_SPEED as SPEED, host_box, run_cli


def generate(out, *args):
    return host_box(out, "--seed", "5", *args)


@pytest.fixture(scope="module")
def hosts(tmp_path_factory):
    out = tmp_path_factory.mktemp("hh") / "box"
    box, metadata = generate(out, "--format", "raw,inflowwind,hh,amrwind")
    return out, box, metadata


def inflowwind_at(out, t, y, z):
    """InflowWind's full field (WindType 5) at time t and position (Y, Z):
    plane t U / dx (periodic), row iy at Y = YHWid - iy dy, level iz at
    Z = hub - ZHWid + iz dz, bilinear in Y and Z."""
    nx, ny, nz = POINTS
    dx, dy, dz = SPACING
    files = [np.fromfile(out / f"inflowwind_{c}.bin", dtype="<f4").reshape(POINTS)
             for c in "uvw"]
    plane = round(t * SPEED / dx) % nx
    fy = ((ny - 1) * dy / 2 - y) / dy
    fz = (z - HUB + (nz - 1) * dz / 2) / dz
    iy, iz = min(int(fy), ny - 2), min(int(fz), nz - 2)
    wy, wz = fy - iy, fz - iz
    values = []
    for data in files:
        p = data[plane].astype(np.float64)
        values.append((1 - wy) * (1 - wz) * p[iy, iz] + wy * (1 - wz) * p[iy + 1, iz] +
                      (1 - wy) * wz * p[iy, iz + 1] + wy * wz * p[iy + 1, iz + 1])
    return values


def test_hub_height_file_is_inflowwind_s_hub(hosts):
    out, _, metadata = hosts
    nx = POINTS[0]
    lines = (out / "box.hh").read_text().splitlines()
    rows = np.array([[float(v) for v in line.split()] for line in lines
                     if line and line[0] not in "!#%"])
    assert rows.shape == (nx + 1, 8)
    # Time p dx / U; the last line closes the period with the first plane.
    assert np.allclose(rows[:, 0], np.arange(nx + 1) * SPACING[0] / SPEED, atol=1e-6)
    assert np.array_equal(rows[-1, 1:], rows[0, 1:])
    # Linear shears and gust zero, the site's power-law exponent.
    assert (rows[:, [4, 6, 7]] == 0).all() and (rows[:, 5] == 0.2).all()
    for p in range(nx):
        u, v, w = inflowwind_at(out, rows[p, 0], 0.0, HUB)
        speed = math.hypot(SPEED + u, v)
        direction = -math.degrees(math.atan2(v, SPEED + u))
        # InflowWind's uniform wind: U = S cos D, V = -S sin D, W = vertical speed.
        s, d = rows[p, 1], math.radians(rows[p, 2])
        assert s == pytest.approx(speed, abs=2e-6) and rows[p, 3] == pytest.approx(w, abs=2e-6)
        assert s * math.cos(d) == pytest.approx(SPEED + u, abs=1e-5)
        assert -s * math.sin(d) == pytest.approx(v, abs=1e-5)
        assert rows[p, 2] == pytest.approx(direction, abs=2e-6)
    # Its InflowWind input file runs it as WindType 2 at the hub.
    dat = (out / "inflowwind_hh.dat").read_text().splitlines()
    assert dat[4].split()[:2] == ["2", "WindType"]
    assert dat[17].split()[:2] == ['"box.hh"', "FileName_Uni"]
    assert dat[18].split()[:2] == ["90", "RefHt_Uni"]
    entry = {f["name"]: f for f in metadata["files"]}["box.hh"]
    assert (entry["format"], entry["x_order"]) == ("hh", "decreasing")


def amrwind_at(nc, t, y, z):
    """AMR-Wind's synthetic-turbulence reading at time t and (Y, Z) about the
    grid location (the hub): plane floor(U t / dx) wrapped with
    box_lengths[0], lateral index floor((Y + box_lengths[1] / 2) / dy)."""
    lengths, dx = nc["box_lengths"][:].data, nc["dx"][:].data
    plane = int(math.floor((SPEED * t % lengths[0]) / dx[0]))
    j = int(math.floor((y + lengths[1] / 2) / dx[1]))
    k = int(math.floor((z - HUB + lengths[2] / 2) / dx[2]))
    return [float(nc[name][plane, j, k]) for name in ("uvel", "vvel", "wvel")]


@pytest.mark.parametrize("order", ["decreasing", "increasing"])
def test_amrwind_file_as_its_reader_reads_it(hosts, tmp_path, order):
    import netCDF4

    out, box, _ = hosts
    if order == "increasing":
        out = tmp_path / "box"
        box, _ = generate(out, "--format", "amrwind", "--x-order", order)
    nx, ny, nz = POINTS
    dx, dy, dz = SPACING
    with netCDF4.Dataset(out / "box_amrwind.nc") as nc:
        assert nc.dimensions["ndim"].size == 3
        assert [nc.dimensions[n].size for n in ("nx", "ny", "nz")] == list(POINTS)
        assert nc["uvel"].dimensions == ("nx", "ny", "nz")
        assert nc["box_lengths"][:].tolist() == [nx * dx, (ny - 1) * dy, (nz - 1) * dz]
        assert nc["dx"][:].tolist() == list(SPACING)
        rng = np.random.default_rng(1)
        for p in range(nx):
            t = (p + rng.uniform(0.05, 0.95)) * dx / SPEED
            source = p if order == "increasing" else (nx - p) % nx
            for j in range(ny):
                for k in range(nz):
                    # Node (j, k) of the box at Y = j dy - YHWid, Z = hub - ZHWid + k dz.
                    y = j * dy - (ny - 1) * dy / 2 + rng.uniform(0, 0.9) * dy
                    z = HUB - (nz - 1) * dz / 2 + k * dz + rng.uniform(0, 0.9) * dz
                    got = amrwind_at(nc, t, min(y, (ny - 1) * dy / 2), min(z, HUB + (nz - 1) * dz / 2))
                    assert got == [float(box[c, source, j, k]) for c in range(3)]
        if order == "decreasing":
            # The same wind as InflowWind's files at the same time and node.
            for p, j, k in [(0, 0, 0), (3, 1, 5), (nx - 1, ny - 1, nz - 2)]:
                t, y = p * dx / SPEED, j * dy - (ny - 1) * dy / 2
                z = HUB - (nz - 1) * dz / 2 + k * dz
                assert amrwind_at(nc, t + 1e-9, y, z) == pytest.approx(
                    inflowwind_at(out, t, y, z), abs=1e-6)


def test_summary_is_the_written_grid_s(hosts):
    from sarvelo import _core

    out, box, metadata = hosts
    s = metadata["summary"]
    grid = box.astype(np.float64)  # (c, x, y, z): the host grid is the written box
    nx, ny, nz = POINTS
    # Even counts: the hub is the mean of the four nodes around it.
    hub = grid[:, :, ny // 2 - 1:ny // 2 + 1, nz // 2 - 1:nz // 2 + 1].mean(axis=(2, 3))
    assert s["grid_points"] == [ny, nz] and "around" in s["hub"]["at"]
    assert s["hub"]["mean"] == pytest.approx(hub.mean(axis=1).tolist(), abs=1e-12)
    assert s["hub"]["sigma"] == pytest.approx(hub.std(axis=1).tolist(), rel=1e-12)
    du, dw = hub[0] - hub[0].mean(), hub[2] - hub[2].mean()
    assert s["hub"]["uw_covariance"] == pytest.approx((du * dw).mean(), rel=1e-12)
    speed = SPEED + hub[0].mean()
    assert s["hub"]["mean_speed"] == pytest.approx(speed, rel=1e-12)
    assert s["hub"]["ti"] == pytest.approx(hub[0].std() / speed, rel=1e-12)
    node_sigma = grid.std(axis=1)  # (c, y, z)
    assert s["sigma_over_grid"]["min"] == pytest.approx(node_sigma.min(axis=(1, 2)).tolist(),
                                                        rel=1e-12)
    assert s["sigma_over_grid"]["max"] == pytest.approx(node_sigma.max(axis=(1, 2)).tolist(),
                                                        rel=1e-12)
    # The model's one-point values of this box beside them.
    p = metadata["parameters"]
    variances = _core.expected_variances(p["lengths"], p["points"], p["alias_correction"],
                                         p["alpha_eps"], p["length_scale"], p["gamma"], 1)
    expected = s["expected"]
    assert expected["sigma"] == pytest.approx(np.sqrt(variances).tolist(), rel=1e-12)
    assert expected["ti"] == pytest.approx(math.sqrt(variances[0]) / SPEED, rel=1e-12)
    assert expected["uw_covariance"] < 0 and expected["mean_speed"] == SPEED
    assert "rotor" not in s  # no rotor diameter given


def test_load_case_grid_hub_node_and_rotor_disc(tmp_path):
    if not os.environ.get("SARVELO_CLI"):
        pytest.skip("SARVELO_CLI does not name the built tool")
    out = tmp_path / "grid"
    # 5 x 7 nodes 6 m and 4 m apart about the hub, a 10 m rotor; no raw files.
    result = run_cli(Path(os.environ["SARVELO_CLI"]), "generate", "--wind-speed", "11.4",
                     "--hub-height", "90", "--duration", "6.4", "--time-step", "0.1",
                     "--grid-points", "5,7", "--grid-width", "24", "--grid-height", "24",
                     "--rotor-diameter", "10", "--turbulence-class", "B",
                     "--format", "inflowwind,hh", "--quiet", "--out", str(out))
    assert result.returncode == 0, result.stderr
    grid, metadata = sarvelo.read(out, with_metadata=True)  # from the InflowWind files
    assert grid.shape == (3, 64, 5, 7)
    s = metadata["summary"]
    values = grid.astype(np.float64)
    hub = values[:, :, 2, 3]
    assert s["hub"]["at"] == "the hub node"
    assert s["hub"]["sigma"] == pytest.approx(hub.std(axis=1).tolist(), rel=1e-12)
    y = 6.0 * (np.arange(5) - 2)[:, None]
    z = 4.0 * (np.arange(7) - 3)[None, :]
    disc = np.hypot(y, z) <= 5.0
    node_sigma = values.std(axis=1)
    assert s["rotor"]["diameter"] == 10.0 and s["rotor"]["nodes"] == int(disc.sum()) == 3
    assert s["rotor"]["sigma"] == pytest.approx(node_sigma[:, disc].mean(axis=1).tolist(),
                                                rel=1e-12)
    # The hub-height file holds the hub node, planes as the rotor meets them.
    rows = [line.split() for line in (out / "box.hh").read_text().splitlines()
            if line[0] not in "!#%"]
    for p in (0, 1, 63):
        u, v, w = hub[:, (64 - p) % 64]
        assert float(rows[p][1]) == pytest.approx(math.hypot(11.4 + u, v), abs=2e-6)
        assert float(rows[p][3]) == pytest.approx(w, abs=2e-6)
