"""box.nc as a new user reads it in xarray: the box frame and the host frame
side by side, a monotonic time in the file's plane order, the mean profile,
title, source, history and Conventions, attributes at their own precision,
and the optional compression.

Environment: SARVELO_CLI (the tool), as CTest sets it."""
from __future__ import annotations

import numpy as np
import pytest

import sarvelo
from conftest import HOST_HUB as HUB, HOST_POINTS as POINTS, HOST_SPACING as SPACING
from conftest import HOST_SPEED as SPEED, host_box


def generate(out, *args):
    return host_box(out, "--seed", "7", *args)


@pytest.mark.parametrize("order", ["increasing", "decreasing"])
def test_coordinates_time_and_profile(tmp_path, order):
    import xarray

    box, metadata = generate(tmp_path / "box", "--format", "raw,netcdf", "--x-order", order)
    nx, ny, nz = POINTS
    dx, dy, dz = SPACING
    with xarray.open_dataset(tmp_path / "box" / "box.nc") as ds:
        # The box frame, and beside it the host frame: height above the
        # ground and lateral position from the hub.
        assert np.array_equal(ds.y, dy * np.arange(ny)) and np.array_equal(ds.z, dz * np.arange(nz))
        bottom = HUB - (nz - 1) * dz / 2
        assert np.allclose(ds.height, bottom + ds.z) and ds.height.dims == ("z",)
        assert np.allclose(ds.lateral, ds.y - (ny - 1) * dy / 2) and ds.lateral.dims == ("y",)
        assert np.allclose(ds.mean_u, SPEED * (ds.height / HUB) ** 0.2)
        # time = -x / U, monotonic: increasing for a decreasing file.
        time = ds.time.values
        assert np.allclose(time, -ds.x.values / SPEED)
        steps = np.diff(time)
        assert (steps > 0).all() if order == "decreasing" else (steps < 0).all()
        # Selecting by time and host position gives the plane the rotor meets
        # then, at that point: plane (nx - p) mod nx of the box at t = p dx / U.
        by_time = ds.swap_dims(x="time", y="lateral", z="height")
        p, j, k = 5, 3, 6
        t = p * dx / SPEED if order == "decreasing" else -p * dx / SPEED
        source = (nx - p) % nx if order == "decreasing" else p
        point = by_time.u.sel(time=t, lateral=j * dy - (ny - 1) * dy / 2,
                              height=bottom + k * dz, method="nearest")
        assert float(point) == box[0, source, j, k]
        # Self-describing, attributes at their own precision.
        assert ds.attrs["Conventions"] == "CF-1.8"
        assert ds.attrs["source"] == f"Sarvelo {sarvelo.__version__}"
        assert ds.attrs["title"] == metadata["title"] and "seed 7" in ds.attrs["title"]
        assert ds.attrs["history"].startswith("sarvelo generate --points 16,4,8 ")
        assert ds.attrs["history"] == metadata["history"]
        assert ds.attrs["parameters_alpha_eps"].dtype == np.float32
        assert ds.attrs["grid_spacing_x"].dtype == np.float32
        assert repr(ds.attrs["turbulence_sigma1"]) == "1.981"
        assert ds.attrs["x_order"] == order


def test_compression_keeps_every_value(tmp_path):
    import netCDF4
    import xarray

    big = ["--points", "256,16,16", "--lengths", "1024,60,60", "--format", "netcdf,amrwind"]
    generate(tmp_path / "plain", *big)
    generate(tmp_path / "packed", *big, "--compress")
    with xarray.open_dataset(tmp_path / "plain" / "box.nc") as plain, \
            xarray.open_dataset(tmp_path / "packed" / "box.nc") as packed:
        # The same dataset but for the command in its history.
        assert plain.attrs.pop("history") != packed.attrs.pop("history")
        xarray.testing.assert_identical(plain.load(), packed.load())
        assert not plain.u.encoding.get("zlib", False)
        assert packed.u.encoding["zlib"] and packed.u.encoding["shuffle"]
    for name in ("box.nc", "box_amrwind.nc"):
        assert (tmp_path / "packed" / name).stat().st_size < \
            0.95 * (tmp_path / "plain" / name).stat().st_size
    with netCDF4.Dataset(tmp_path / "plain" / "box_amrwind.nc") as plain, \
            netCDF4.Dataset(tmp_path / "packed" / "box_amrwind.nc") as packed:
        assert packed["uvel"].filters()["zlib"]
        for name in ("uvel", "vvel", "wvel", "box_lengths", "dx"):
            assert np.array_equal(plain[name][:], packed[name][:])
