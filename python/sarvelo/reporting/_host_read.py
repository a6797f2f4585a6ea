"""A written host file read the way its host reads it: InflowWind's three
binary files through its primary input file (rows from +Y, the grid centred
on the reference height, the mean profile added to u after interpolation),
a ``.bts`` file (total velocity, rows from -Y, the grid from its bottom), or
the self-describing netCDF file (its lateral and height coordinates and
mean_u); velocities at any point of the grid by the hosts' bilinear
interpolation in Y and Z, at the file's own time steps."""
from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .. import hosts

class HostReadError(ValueError):
    """A host file that cannot be read as its host reads it."""


@dataclass
class HostField:
    """What a host reads from one file: fluctuations on a Y-Z grid over time."""

    description: str  # the host and the file, for the page
    file: str
    fluctuation: np.ndarray  # (3, steps, ny, nz): the file's rows and columns
    y: np.ndarray  # Y of each row (m, from the hub, to the left looking downwind)
    z: np.ndarray  # Z of each column (m above the ground)
    time_step: float  # s
    hub_height: float  # m
    wind_speed: float  # m/s at the hub
    mean_profile: np.ndarray  # mean u the host adds at each column's height, m/s
    profile_rule: str  # how the host makes its mean profile, in words

    @property
    def steps(self) -> int:
        return self.fluctuation.shape[1]

    def weights(self, y: float, z: float) -> list[tuple[float, int, int]]:
        """The host's bilinear weights (weight, row, column) at (Y, Z)."""
        return [(wy * wz, iy, iz) for wy, iy in _linear(self.y, y, "Y")
                for wz, iz in _linear(self.z, z, "Z")]

    def at(self, y: float, z: float) -> np.ndarray:
        """(3, steps) fluctuations of u, v, w at (Y, Z), interpolated."""
        return self.series(self.weights(y, z))

    def series(self, lines: list[tuple[float, int, int]]) -> np.ndarray:
        """(3, steps): the weighted sum of lines (weight, row, column)."""
        series = np.zeros((3, self.steps))
        for weight, iy, iz in lines:
            series += weight * self.fluctuation[:, :, iy, iz].astype(np.float64)
        return series

    def disc(self, diameter: float, hub_height: float) -> list[tuple[float, int, int]]:
        """The nodes within the rotor disc, equally weighted (weight, row,
        column): their mean is the rotor-averaged wind."""
        nodes = [(iy, iz) for iy, y in enumerate(self.y) for iz, z in enumerate(self.z)
                 if y * y + (z - hub_height) ** 2 <= diameter * diameter / 4.0]
        return [(1.0 / len(nodes), iy, iz) for iy, iz in nodes]

    def mean_u(self, z: float) -> float:
        """The mean u the host adds at height Z (linear between columns)."""
        return float(np.interp(z, self.z, self.mean_profile))


def _linear(nodes: np.ndarray, value: float, name: str) -> list[tuple[float, int]]:
    """Linear weights (weight, index) of `value` between two nodes of a
    monotonic axis; a value on a node takes it alone."""
    order = np.argsort(nodes)
    ordered = nodes[order]
    tolerance = 1e-6 * max(1.0, float(np.max(np.abs(ordered))))
    if not ordered[0] - tolerance <= value <= ordered[-1] + tolerance:
        raise HostReadError(f"{name} = {value:g} m is outside the grid "
                            f"({ordered[0]:g} to {ordered[-1]:g} m)")
    nearest = int(np.argmin(np.abs(ordered - value)))
    if abs(ordered[nearest] - value) <= tolerance or len(ordered) == 1:
        return [(1.0, int(order[nearest]))]
    upper = int(np.searchsorted(ordered, value))
    lower = upper - 1
    t = (value - ordered[lower]) / (ordered[upper] - ordered[lower])
    return [(1.0 - t, int(order[lower])), (t, int(order[upper]))]


def _power_law(z: np.ndarray, wind_speed: float, hub_height: float, exponent: float):
    return wind_speed * (z / hub_height) ** exponent


def _inflowwind_values(path: Path) -> dict[str, str]:
    """The value of each named line of an InflowWind primary input file."""
    values = {}
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        parts = line.split()
        if line.startswith('"'):  # a quoted file name
            end = line.index('"', 1)
            parts = [line[1:end], *line[end + 1:].split()]
        if len(parts) >= 2:
            values[parts[1].lower()] = parts[0]
    return values


def _read_inflowwind(directory: Path) -> HostField:
    path = directory / "inflowwind.dat"
    v = _inflowwind_values(path)
    try:
        nx, ny, nz = (int(v[k]) for k in ("nx", "ny", "nz"))
        dx, dy, dz, ref, uref = (float(v[k]) for k in ("dx", "dy", "dz", "refht_hawc", "uref"))
        scale, profile = int(v["scalemethod"]), int(v["windprofile"])
        exponent, z0, offset = (float(v[k]) for k in ("plexp_hawc", "z0", "xoffset"))
        files = [directory / v[k] for k in ("filename_u", "filename_v", "filename_w")]
    except (KeyError, ValueError) as error:
        raise HostReadError(f"{path}: not an InflowWind WindType 5 input file ({error})") from None
    if scale != 0:
        raise HostReadError(f"{path}: ScaleMethod {scale}; the report reads ScaleMethod 0 only")
    fluctuation = np.empty((3, nx, ny, nz), dtype=np.float32)
    for c, name in enumerate(files):
        data = np.fromfile(name, dtype="<f4", count=nx * ny * nz)
        if data.size != nx * ny * nz:
            raise HostReadError(f"{name}: {data.size * 4} bytes, {nx * ny * nz * 4} expected")
        fluctuation[c] = data.reshape(nx, ny, nz)
    half_y, half_z = (ny - 1) * dy / 2.0, (nz - 1) * dz / 2.0
    y = half_y - np.arange(ny) * dy  # rows from +Y
    z = ref - half_z + np.arange(nz) * dz
    rules = {0: ("constant URef", np.full(nz, uref)),
             1: (f"logarithmic, Z0 {z0:g} m",
                 uref * np.log(np.maximum(z, 1e-9) / z0) / math.log(ref / z0)),
             2: (f"power law, exponent {exponent:g}", _power_law(z, uref, ref, exponent))}
    if profile not in rules:
        raise HostReadError(f"{path}: WindProfile {profile} is not 0, 1 or 2")
    rule, mean = rules[profile]
    if offset != 0.0:
        shift = int(round(offset / dx))  # t = (ix dx - XOffset) / URef
        fluctuation = np.roll(fluctuation, -shift, axis=1)
    return HostField(f"InflowWind WindType 5 ({', '.join(f.name for f in files)} through "
                     f"{path.name})", path.name, fluctuation, y, z, dx / uref, ref, uref,
                     mean, f"added by InflowWind after interpolation: {rule}")


def _read_bts(directory: Path) -> HostField:
    path = directory / "box.bts"
    try:
        header, velocity = hosts.read_bts(path)
    except ValueError as error:
        raise HostReadError(f"{path}: {error}") from None
    ny, nz = header["ny"], header["nz"]
    y = -(ny - 1) * header["dy"] / 2.0 + np.arange(ny) * header["dy"]
    z = header["grid_bottom"] + np.arange(nz) * header["dz"]
    # The file holds the total velocity: its mean over time at each height
    # is the profile the file carries (the writer's power law).
    mean = velocity[0].astype(np.float64).mean(axis=(0, 1))
    fluctuation = velocity.copy()
    fluctuation[0] -= mean.astype(np.float32)[None, None, :]
    return HostField(f"InflowWind WindType 3 ({path.name}, total velocity in int16)",
                     path.name, fluctuation, y, z, float(header["dt"]),
                     float(header["hub_height"]), float(header["hub_speed"]), mean,
                     "in the file (total velocity); shown as its time mean at each height")


def _read_netcdf(directory: Path) -> HostField:
    import netCDF4

    path = directory / "box.nc"
    with netCDF4.Dataset(path) as data:
        names = set(data.variables)
        if not {"u", "v", "w", "time", "lateral", "height", "mean_u"} <= names:
            raise HostReadError(f"{path}: holds no site coordinates (time, lateral, height, "
                                "mean_u): written without a wind speed and hub height")
        fluctuation = np.stack([np.asarray(data.variables[c][:], dtype=np.float32)
                                for c in ("u", "v", "w")])
        time = np.asarray(data.variables["time"][:], dtype=float)
        y = np.asarray(data.variables["lateral"][:], dtype=float)
        z = np.asarray(data.variables["height"][:], dtype=float)
        mean = np.asarray(data.variables["mean_u"][:], dtype=float)
        hub = float(getattr(data, "hub_height", np.interp(0.5, [0, 1], [z[0], z[-1]])))
    order = np.argsort(time)  # the rotor's order, whatever the file's x order
    fluctuation = fluctuation[:, order]
    step = float(np.median(np.diff(time[order]))) if len(time) > 1 else 1.0
    return HostField(f"netCDF ({path.name}: its lateral and height coordinates, mean_u)",
                     path.name, fluctuation, y, z, step, hub,
                     float(np.interp(hub, z, mean)), mean, "mean_u of the file")


def read_host(directory: Path, formats: list[str]) -> HostField | None:
    """The first host file written (InflowWind, then .bts, then netCDF), read
    as its host reads it; None when the box has none."""
    readers = {"inflowwind": _read_inflowwind, "bts": _read_bts, "netcdf": _read_netcdf}
    for name, reader in readers.items():
        if name in formats:
            return reader(Path(directory))
    return None
