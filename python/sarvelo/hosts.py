"""Boxes for the simulation hosts: OpenFAST InflowWind, TurbSim-format
``.bts`` files and netCDF, as ``sarvelo generate --format`` writes them.

The box's frame is right-handed: x along the mean wind, z up, so y points to
the left looking downwind. Sample (i, j, k) of a box lies at x = i dx,
y = j dy, z = k dz, with dx = length_x / points_x; the box is periodic along x
(it is N dx long, and its last sample is one step short of that). Frozen
turbulence carried by the mean wind U meets a fixed rotor in decreasing x,
while the hosts read a file's planes in increasing order as time: the
``x_order`` of a file says which of the two it holds ("increasing": file plane
p is box plane p; "decreasing": file plane p is box plane (nx - p) mod nx,
the plane a rotor at x = 0 meets at t = p dx / U).
"""
from __future__ import annotations

import json
import os
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from . import _core, _kaimal, _metadata, _provenance

FORMATS = ("raw", "inflowwind", "bts", "netcdf", "hh", "amrwind")
X_ORDERS = ("increasing", "decreasing")


def read_bts(path: str | os.PathLike[str]) -> tuple[dict[str, Any], np.ndarray]:
    """Reads a TurbSim-format binary full-field file (``.bts``).

    Returns:
        (header, velocity): the header fields (``periodic``, ``ny``, ``nz``,
        ``steps``, ``dy``, ``dz``, ``dt``, ``hub_speed``, ``hub_height``,
        ``grid_bottom``, ``slope``, ``offset``, ``description``,
        ``tower_points``, and ``tower``, the tower values (3, steps, points))
        and the total velocity as float32 (3, steps, ny, nz): u, v, w at
        Y = -YHWid + iy dy, Z = grid_bottom + iz dz, time it dt.

    Raises:
        ValueError: not a readable .bts file (sarvelo._core.BtsError), or a
            file that cannot be opened.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo._examples import written_box
    >>> with written_box(format="bts", wind_speed=10.0, hub_height=90.0) as folder:
    ...     header, velocity = sarvelo.read_bts(folder / "box.bts")
    >>> velocity.shape, header["hub_speed"]
    ((3, 16, 4, 4), 10.0)
    """
    header, velocity, tower = _core.read_bts(os.fspath(path))
    header["tower"] = np.stack([t[:, :, 0] for t in tower])
    return header, np.stack(velocity)


def _spacing(box: np.ndarray, lengths: Any, metadata: dict | None) -> list[float]:
    if metadata is not None:
        return [float(v) for v in metadata["grid_spacing"]]
    if lengths is None:
        raise ValueError("lengths: give the box lengths (or the metadata) for the spacing")
    if len(lengths) != 3:
        raise ValueError(f"lengths must hold three numbers, got {lengths!r}")
    return [float(np.float32(length) / np.float32(n)) for length, n in zip(lengths, box.shape[1:])]


def to_xarray(
    box: np.ndarray,
    lengths: Any = None,
    *,
    metadata: dict[str, Any] | None = None,
    wind_speed: float | None = None,
    hub_height: float | None = None,
    shear_exponent: float | None = None,
    x_order: str = "increasing",
) -> Any:
    """The box as an ``xarray.Dataset``, the same as the netCDF file
    ``sarvelo generate --format netcdf`` writes (``box.nc``).

    Args:
        box: float32 (3, nx, ny, nz), u, v, w, as :func:`sarvelo.generate` or
            :func:`sarvelo.read` give it.
        lengths: the box lengths (lx, ly, lz) in metres; spacing is length
            over points. Not needed with ``metadata``.
        metadata: the box's metadata (``sarvelo.read(..., with_metadata=True)``);
            its grid spacing and every scalar go along as attributes.
        wind_speed: mean wind speed U (m/s); adds the coordinate
            time(x) = -x / U, the time at which a rotor at x = 0 meets each
            plane (increasing in a decreasing file, decreasing otherwise).
        hub_height, shear_exponent: with ``wind_speed``, the site (shear
            exponent 0.2 by default): adds the host frame, height(z) above the
            ground and lateral(y) from the hub, and the mean profile mean_u(z).
            All three default to the metadata's site.
        x_order: plane order, "increasing" (x = p dx) or "decreasing"
            (x = -p dx, the same planes of the periodic box).

    Returns:
        ``xarray.Dataset`` with u, v, w over x, y, z (m) and their units.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo._examples import small_box
    >>> dataset = sarvelo.to_xarray(small_box(), (64.0, 16.0, 16.0), wind_speed=10.0)
    >>> sorted(dataset.data_vars)[:3], dataset.sizes["x"]
    (['u', 'v', 'w'], 16)
    """
    import netCDF4
    import xarray

    array = np.asarray(box)
    if array.ndim != 4 or array.shape[0] != 3:
        raise ValueError(f"box must have the shape (3, nx, ny, nz), got {array.shape}")
    if metadata is not None:
        site = metadata.get("site", {})
        wind_speed = site.get("wind_speed") if wind_speed is None else wind_speed
        hub_height = site.get("hub_height") if hub_height is None else hub_height
        shear_exponent = site.get("shear_exponent") if shear_exponent is None else shear_exponent
        # The file list is made after the netCDF file, so it is not among its attributes.
        metadata = {key: value for key, value in metadata.items() if key != "files"}
    data = _core.netcdf_bytes(np.ascontiguousarray(array, dtype=np.float32),
                              _spacing(array, lengths, metadata), x_order,
                              None if wind_speed is None else float(wind_speed),
                              None if hub_height is None else float(hub_height),
                              float(_core.DEFAULTS["shear_exponent"] if shear_exponent is None
                                    else shear_exponent),
                              json.dumps(metadata if metadata is not None else {}))
    with netCDF4.Dataset("box.nc", memory=data) as handle:
        dataset = xarray.open_dataset(xarray.backends.NetCDF4DataStore(handle)).load()
    return dataset


def _formats(value: str | Sequence[str]) -> list[str]:
    if isinstance(value, str):
        return [part.strip() for part in value.split(",") if part.strip()]
    return list(value)


def write(
    box: np.ndarray,
    directory: str | os.PathLike[str],
    *,
    metadata: Mapping[str, Any] | None = None,
    parameters: Mapping[str, Any] | None = None,
    format: str | Sequence[str] = "raw",
    x_order: str | None = None,
    wind_speed: float | None = None,
    hub_height: float | None = None,
    shear_exponent: float | None = None,
    turbulence_class: str | None = None,
    sigma1: float | None = None,
    parameters_file: str | os.PathLike[str] | None = None,
    name: str | None = None,
    scale_to_target: bool = False,
    target_sigma: Sequence[float] | None = None,
    remove_mean: bool = False,
    extent: str | None = None,
    maths: str | None = None,
    compress: bool = False,
    load_case: str | None = None,
    scale_at: str | None = None,
    force: bool = False,
) -> dict[str, Any]:
    """Writes a box as ``sarvelo generate`` writes it: sarvelo.json and the
    files of ``format`` (u.bin, v.bin and w.bin for raw), staged and renamed
    together. A Kaimal field (``sarvelo.generate(model="kaimal", ...)``) is
    written to the host formats with its own load case, site and turbulence,
    as ``sarvelo generate --model kaimal`` writes it.

    Args:
        box: float32 (3, nx, ny, nz), or the internal (3, nx, 2 ny, 2 nz)
            box, as :func:`sarvelo.generate` gives it; every sample finite.
            It is recorded as generated with its parameters only when
            :func:`sarvelo.generate` made it with those parameters and maths
            (or :func:`sarvelo.read` loaded it from a generated box) and it
            holds those samples still; any other array is recorded as user
            samples, which ``sarvelo info`` shows and batch reruns do not
            take for the generated box.
        directory: the output directory, created if missing.
        metadata: the box's metadata (``sarvelo.read(..., with_metadata=True)``):
            its parameters, extent, site, name and the way its turbulence was
            chosen go along, unless given here.
        parameters: without ``metadata``, the generation parameters as
            sarvelo.json records them: points, lengths, alpha_eps,
            length_scale, gamma, seed, alias_correction.
        format: "raw", "inflowwind", "bts", "netcdf", "hh", "amrwind", or
            several (a list or comma-separated text): exactly the files
            written (raw only when named); inflowwind, bts and hh need
            ``wind_speed`` and ``hub_height``, and hh another format.
        x_order: "increasing" or "decreasing" for every host file (default:
            increasing for netcdf, decreasing for the others).
        wind_speed, hub_height, shear_exponent: the site: mean wind speed at
            the hub (m/s), hub height (m), power-law exponent (default 0.2).
        turbulence_class, sigma1: how the parameters were chosen (IEC
            61400-1), recorded in the metadata; the parameters are not derived
            again.
        parameters_file: the fit's result file the parameters came from
            (as for :func:`sarvelo.generate`), recorded in the metadata with
            its SHA-256 and the fit's uncertainties.
        name: the box's name in the metadata.
        scale_to_target, target_sigma: rescale each component to its target
            standard deviation (default 1, 0.8, 0.5 times sigma1).
        remove_mean: remove each component's mean over the written box.
        extent: "requested" or "internal" (default: the metadata's, else
            requested).
        maths: the maths that made the box, "portable" or "system" (default:
            the metadata's, system for metadata from before the maths was
            recorded; without metadata portable, as :func:`sarvelo.generate`).
        compress: deflate (with the byte shuffle) the velocities of the
            netCDF files (netcdf, amrwind).
        load_case: the ``load_case`` of :func:`sarvelo.load_case` the box
            was generated for: the host files hold its grid centred on the
            hub (and the .bts file its tower points); the raw files keep the
            box.
        scale_at: "box" or "hub" for ``scale_to_target``: over the written
            box (the host grid when there is one) or on the hub node's series
            (a grid with odd counts).
        force: replace a box already in the directory.

    Returns:
        The sizes, checksums and statistics of what was written, and the
        names of the host files.

    Raises:
        ValueError: a bad argument, named; a box with samples that are not
            finite.
        sarvelo._core.BoxWriteError: the directory or a file cannot be written.

    Examples
    --------
    >>> import sarvelo, tempfile
    >>> p = dict(points=(16, 4, 4), lengths=(64.0, 16.0, 16.0), alpha_eps=0.1,
    ...          length_scale=10.0, gamma=3.9, seed=1, alias_correction=True)
    >>> with tempfile.TemporaryDirectory() as folder:
    ...     written = sarvelo.write(sarvelo.generate(**p), folder, parameters=p,
    ...                             format="bts", wind_speed=10.0, hub_height=90.0)
    >>> written["host_files"]
    ['box.bts', 'inflowwind_bts.dat']
    >>> field = sarvelo.generate(model="kaimal", turbulence_class="B", seed=1, wind_speed=10.0,
    ...                          hub_height=20.0, duration=6.4, time_step=0.1,
    ...                          grid_points=(5, 7), grid_width=8.0)
    >>> with tempfile.TemporaryDirectory() as folder:  # its load case, site and turbulence
    ...     sarvelo.write(field, folder, format="bts")["points"]
    [64, 5, 7]
    """
    asked = {
        "format": _formats(format), "x_order": x_order, "wind_speed": wind_speed,
        "hub_height": hub_height, "shear_exponent": shear_exponent,
        "turbulence_class": turbulence_class, "sigma1": sigma1, "name": name,
        "parameters": None if parameters_file is None else os.fspath(parameters_file),
        "scale_to_target": scale_to_target,
        "target_sigma": None if target_sigma is None else [float(v) for v in target_sigma],
        "remove_mean": remove_mean, "compress": compress,
        "history": f"sarvelo.write (Python, Sarvelo {_core.__version__})",
        "load_case": load_case, "scale_at": scale_at}
    if _kaimal.is_field(box):
        if metadata is not None or parameters is not None or extent not in (None, "requested"):
            raise ValueError("box: a Kaimal field is written with its own record, without "
                             "metadata, parameters or an internal extent")
        return _kaimal.write_field(box, directory, {**asked, "maths": maths}, force=force)
    meta = dict(metadata or {})
    p = _generation_parameters(meta, parameters, adjusting=remove_mean or scale_to_target)
    if parameters_file is not None:
        from .generation import fitted_parameters

        fitted = fitted_parameters(parameters_file)
        if any(float(np.float32(p[k])) != v for k, v in fitted.items()):
            raise ValueError(f"parameters_file: {os.fspath(parameters_file)} gives {fitted}, not "
                             f"the box's {({k: p[k] for k in fitted})}")
    extent = extent or meta.get("extent", "requested")
    points = [int(n) for n in p["points"]]
    field = _internal_field(box, points, extent)
    if load_case and np.shape(box)[2:] != (2 * points[1], 2 * points[2]):
        # The grid and its tower line are cut from the whole internal box.
        raise ValueError("load_case: needs the internal box, (3, nx, 2 ny, 2 nz), as "
                         "generate(..., extent='internal') gives it")
    bad = np.count_nonzero(~np.isfinite(field))
    if bad:
        raise ValueError(f"box: {bad} samples are not finite; a box is written only whole and "
                         "finite")
    given = _recorded_choice({
        **asked, "alias_correction": bool(p["alias_correction"]), "spectral_level": None,
        "turbulence_model": None, "turbine_class": None}, meta)
    lengths = [float(v) for v in p["lengths"]]
    choice, problem = _core.choose_box(given, lengths, points, extent == "internal")
    if problem is not None:
        raise ValueError(f"{problem[0]}: {problem[1]}")
    maths = maths or _recorded_maths(meta)
    return _core.write_box(field, os.fspath(directory), lengths, points,
                           bool(p["alias_correction"]), float(p["alpha_eps"]),
                           float(p["length_scale"]), float(p["gamma"]), int(p["seed"]),
                           extent == "internal", 1, bool(force), choice, maths,
                           _provenance.generated(box, p, extent, maths))


def _generation_parameters(meta: Mapping[str, Any], parameters: Mapping[str, Any] | None, *,
                           adjusting: bool) -> dict[str, Any]:
    """The box's parameters, from its metadata or as given; samples the
    metadata records as adjusted are refused unless they are adjusted again."""
    p = dict(meta.get("parameters") or parameters or {})
    if p.get("model") == "kaimal":
        raise ValueError("metadata: a Kaimal field's description; a Kaimal field is written from "
                         "the field sarvelo.generate(model='kaimal', ...) gives, with its tower "
                         "line")
    missing = [k for k in ("points", "lengths", "alpha_eps", "length_scale", "gamma", "seed",
                           "alias_correction") if k not in p]
    if missing:
        raise ValueError(f"parameters: missing {', '.join(missing)} (give metadata or parameters)")
    _refuse_adjusted(meta, adjusting)
    return p


def _recorded_maths(meta: Mapping[str, Any]) -> str:
    """The maths of a box with this metadata: a box's metadata without the
    maths is from before it was recorded; no metadata, generate()'s default."""
    return _metadata.maths(meta) if "maths" in meta or "parameters" in meta else "portable"


def _refuse_adjusted(meta: Mapping[str, Any], adjusting: bool) -> None:
    recorded = meta.get("adjustments") or {}
    if _metadata.adjusted(meta) and not adjusting:
        # The samples are the adjusted ones; a new sarvelo.json without the
        # adjustments would present them as the library's own box.
        raise ValueError("metadata: the box was adjusted when it was written (adjustments "
                         f"{recorded!r}); write the samples as generated, or adjust them again "
                         "with remove_mean / scale_to_target")


def _recorded_choice(given: dict[str, Any], meta: Mapping[str, Any]) -> dict[str, Any]:
    """The host fields with those not given as the metadata records them: the
    site (or the wind speed and height the turbulence was chosen for), the
    way the turbulence was chosen, and the name."""
    site = _metadata.section(meta, "site")
    turbulence = _metadata.section(meta, "turbulence")
    recorded = {
        "wind_speed": _metadata.site_value(meta, "wind_speed"),
        "hub_height": _metadata.site_value(meta, "hub_height"),
        "shear_exponent": site.get("shear_exponent"),
        "turbulence_class": turbulence.get("turbulence_class"),
        "sigma1": turbulence.get("sigma1") if turbulence.get("given_as") == "sigma1" else None,
        "name": meta.get("name"),
        "spectral_level": (turbulence.get("spectral_level") or {}).get("chosen"),
        "turbulence_model": turbulence.get("turbulence_model"),
        "turbine_class": turbulence.get("turbine_class"),
    }
    out = {**given, **{key: value for key, value in recorded.items() if given[key] is None}}
    if given["parameters"] is None and turbulence.get("given_as") == "fit" and turbulence.get("fit"):
        out["fit"] = json.dumps(turbulence["fit"])  # as the metadata recorded it
    return out


def _internal_field(box: np.ndarray, points: Sequence[int], extent: str) -> np.ndarray:
    """The internal box the writer takes: the box itself, or a requested box
    as the first ny x nz lateral samples of an internal one."""
    if extent not in ("requested", "internal"):
        raise ValueError(f"extent must be 'requested' or 'internal', got {extent!r}")
    nx, ny, nz = points
    array = np.ascontiguousarray(box, dtype=np.float32)
    internal_shape, requested_shape = (3, nx, 2 * ny, 2 * nz), (3, nx, ny, nz)
    if array.shape == internal_shape:
        return array
    if array.shape == requested_shape and extent == "requested":
        field = np.zeros(internal_shape, dtype=np.float32)
        field[:, :, :ny, :nz] = array
        return field
    raise ValueError(f"box: expected the shape {requested_shape} or {internal_shape}, got "
                     f"{array.shape}")
