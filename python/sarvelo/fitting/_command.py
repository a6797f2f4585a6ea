"""Fit alpha_eps, L and Gamma to measured spectra, time series, generated
boxes or the IEC Kaimal spectra of a load case: :func:`fit` and
``python3 -m sarvelo fit``.

Conventions: wavenumber spectra are two-sided, k1 in rad/m with columns
k1,F11,F22,F33,F13 (the integral of F11 over all k1 is the variance of u);
frequency spectra are one-sided, f in Hz with columns f,Su,Sv,Sw,Suw (the
integral of Su over f > 0 is the variance of u); Taylor's hypothesis with the
mean wind U gives k1 = 2 pi f / U and F = U S / (4 pi). Time series have
columns time,u,v,w (s, m/s, total velocity, u and v horizontal in any
orientation, w up), optionally sensor or y,z to tell sensors apart.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import sys
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

import numpy as np

from .._files import replace_file
from ._inputs import (IEC_FREQUENCIES, IecTarget, box_spectra, read_spectra,
                         spectra_from_columns)
from ._series import WelchSettings, read_series, series_spectra
from ._solve import (BANDS_PER_DECADE, COMPONENTS, PARAMETERS, DiscreteBox, FitError,
                      FitResult, Spectra, fit_spectra)


def fit(spectra: str | os.PathLike | Mapping[str, Any] | Spectra | None = None, *,
        time_series: str | os.PathLike | Mapping[str, Any] | None = None,
        target: str | None = None, boxes: Sequence[np.ndarray] | None = None,
        points: Sequence[int] | None = None, lengths: Sequence[float] | None = None,
        alias_correction: bool = True, discrete: bool = True,
        wind_speed: float | None = None, turbulence_class: str | None = None,
        hub_height: float | None = None, turbulence_model: str = "NTM",
        turbine_class: str | None = None,
        frequencies: Sequence[float] = IEC_FREQUENCIES,
        welch: WelchSettings = WelchSettings(),
        k1_range: Sequence[float] | None = None, bands_per_decade: float = BANDS_PER_DECADE,
        components: Sequence[str] | None = None, fixed: Mapping[str, float] | None = None,
        bounds: Mapping[str, tuple[float, float]] | None = None,
        eddy_lifetime: str = "exact", out: str | os.PathLike | None = None) -> FitResult:
    """Fits alpha_eps, length_scale and gamma of the spectral tensor model.

    Exactly one input: `spectra` (a CSV or netCDF table, a mapping of its
    columns, or a :class:`sarvelo.fitting.Spectra`), `time_series` (a file or
    mapping of columns), ``target="iec"`` (with `turbulence_class`,
    `wind_speed`, `hub_height`), or `boxes` (generated boxes with their
    `points`, `lengths` and `alias_correction`).

    Parameters
    ----------
    spectra, time_series, target, boxes
        The data; see above and the module for the column conventions.
    points, lengths, alias_correction
        The boxes' grid, as for :func:`sarvelo.generate`.
    discrete : bool
        Fit boxes against the expectation for the library's discrete box
        (default), so that the box's own losses are not read as parameters;
        False fits them against the continuous model.
    wind_speed : float
        Mean wind speed (m/s) of a frequency table or of the IEC target.
    turbulence_class, hub_height, turbulence_model, turbine_class, frequencies
        The IEC target: category "A+", "A", "B" or "C", hub height (m), the
        turbulence model "NTM", "ETM" or "EWM" (sigma1 from
        :func:`sarvelo.iec.model_sigma1`), the turbine class "I", "II" or
        "III" for ETM, and the range of f in Hz (default a ten-minute record
        up to 2 Hz).
    welch : WelchSettings
        Segments, window, overlap, detrending and rotation of time series.
    k1_range : (float, float)
        The range of k1 (rad/m) fitted; default all the data. The data must
        cover it.
    bands_per_decade : float
        Log-spaced bands of k1 a decade.
    components : sequence of str
        Which of F11, F22, F33, F13 to fit; default all the data hold.
    fixed : mapping
        Parameters held at given values, e.g. ``{"gamma": 3.9}``.
    bounds : mapping
        Narrower search ranges, e.g. ``{"length_scale": (5, 200)}``.
    eddy_lifetime : {"exact", "rational"}
        The continuous model's eddy lifetime.
    out : path
        Writes the result as JSON there, the figure beside it (.png) and an
        HTML page (.html).

    Returns
    -------
    FitResult
        ``parameters``, ``uncertainty`` (residual-based), ``segment_uncertainty``
        (time series), ``combined_uncertainty()``, ``residuals()``, ``bands``,
        ``at_bound`` and ``notes``.

    Raises
    ------
    FitError
        Bad or too few data, a range the data do not cover, a fit that does not
        converge; the message says which.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo import fitting
    >>> k1 = np.geomspace(1e-3, 1.0, 40)
    >>> table = {"k1": k1, **fitting.one_point_spectra(k1, alpha_eps=0.05, length_scale=30.0,
    ...                                                  gamma=3.0)}
    >>> result = sarvelo.fit(table, fixed={"gamma": 3.0})
    >>> round(result.parameters["length_scale"], 3), result.held_fixed
    (30.0, ('gamma',))
    """
    given = [n for n, v in (("spectra", spectra), ("time_series", time_series),
                            ("target", target), ("boxes", boxes)) if v is not None]
    if len(given) != 1:
        raise FitError(f"give exactly one of spectra, time_series, target or boxes, got "
                       f"{', '.join(given) or 'none'}")
    segments: list[Spectra] = []
    box = None
    if spectra is not None:
        if isinstance(spectra, Spectra):
            data = spectra
        elif isinstance(spectra, Mapping):
            data = spectra_from_columns(spectra, wind_speed=wind_speed, source={"kind": "spectra"})
        else:
            data = read_spectra(spectra, wind_speed=wind_speed)
    elif time_series is not None:
        if isinstance(time_series, Mapping):
            data, segments = series_spectra(time_series, welch)
        else:
            data, segments = read_series(time_series, welch)
    elif target is not None:
        if target != "iec":
            raise FitError(f"target must be 'iec', got {target!r}")
        if turbulence_class is None or hub_height is None or wind_speed is None:
            raise FitError("the IEC target needs turbulence_class, wind_speed and hub_height")
        data = IecTarget(turbulence_class, wind_speed, hub_height, turbulence_model,
                         tuple(frequencies), turbine_class).spectra()
    else:
        box = _discrete_box(points, lengths, alias_correction, len(boxes))
        data = box_spectra(boxes, box)
        data.source.update({k: v for k, v in box.describe().items() if k != "kind"})
        if not discrete:
            box = None
    result = fit_spectra(data, k1_range=k1_range, bands_per_decade=bands_per_decade,
                         components=components, fixed=fixed, bounds=bounds,
                         eddy_lifetime=eddy_lifetime, box=box, segments=segments)
    if out is not None:
        write(result, out)
    return result


def _discrete_box(points: Sequence[int] | None, lengths: Sequence[float] | None,
                  alias_correction: bool, count: int) -> DiscreteBox:
    from .._checks import grid

    if points is None or lengths is None:
        raise FitError("boxes need their points and lengths")
    sizes, box_lengths = grid(points, lengths)
    return DiscreteBox(tuple(sizes), tuple(box_lengths), bool(alias_correction), count)


def write(result: FitResult, out: str | os.PathLike) -> dict[str, Path]:
    """Writes the JSON record to `out`, the figure (.png) and a page (.html)
    beside it, each whole or not at all; returns the paths.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> from sarvelo import fitting
    >>> k1 = np.geomspace(1e-3, 1.0, 30)
    >>> result = fitting.fit({"k1": k1, **fitting.one_point_spectra(
    ...     k1, alpha_eps=0.05, length_scale=30.0, gamma=3.0)}, fixed={"gamma": 3.0})
    >>> paths = fitting.write(result, pathlib.Path(tempfile.mkdtemp()) / "fit.json")
    >>> sorted(p.name for p in paths.values())
    ['fit.html', 'fit.json', 'fit.png']
    """
    from ._report import figure_png, page, record

    target = Path(out)
    paths = {"json": target, "png": target.with_suffix(".png"),
             "html": target.with_suffix(".html")}
    if len(set(paths.values())) != 3:
        raise FitError(f"out {str(out)!r}: the JSON file needs a name other than .png or .html")
    png = figure_png(result)
    text = json.dumps(record(result, paths["png"].name), indent=2, allow_nan=False)
    replace_file(paths["png"], png)
    replace_file(paths["html"], page(result, png))
    replace_file(paths["json"], text + "\n")
    json.loads(paths["json"].read_text(encoding="utf-8"))  # read back whole
    return paths


def table(result: FitResult) -> str:
    """The parameters, residuals and notes as text."""
    combined = result.combined_uncertainty()
    lines = [f"{'parameter':<14} {'value':>12} {'uncertainty':>12}  "]
    for name in PARAMETERS:
        state = ("held fixed" if name in result.held_fixed else
                 "AT A BOUND" if name in result.at_bound else "")
        spread = f"{combined[name]:>12.4g}" if math.isfinite(combined[name]) else f"{'unfixed':>12}"
        lines.append(f"{name:<14} {result.parameters[name]:>12.6g} {spread}  {state}")
    lines.append(f"sigma_iso {result.isotropic_sigma():.4g} m/s; reduced chi-square "
                 f"{result.reduced_chi2:.3g} over {result.degrees_of_freedom} degrees of freedom; "
                 f"k1 {result.k1_range[0]:.4g}-{result.k1_range[1]:.4g} rad/m")
    lines.append("RMS relative residual: " + ", ".join(
        f"{name} {value:.2%}" for name, value in result.residuals().items()))
    if result.segment_uncertainty:
        lines.append(f"uncertainty: the larger of the residuals' ({', '.join(f'{result.uncertainty[n]:.4g}' for n in PARAMETERS)}) "
                     f"and {len(result.segment_parameters)} segment refits' "
                     f"({', '.join(f'{result.segment_uncertainty[n]:.4g}' for n in PARAMETERS)})")
    lines += [f"note: {n}" for n in result.notes]
    return "\n".join(lines)


def _pair(text: str) -> tuple[float, float]:
    parts = text.split(",")
    try:
        if len(parts) == 2:
            return float(parts[0]), float(parts[1])
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected two comma-separated numbers, got {text!r}")


def _held(text: str) -> tuple[str, float]:
    name, _, value = text.partition("=")
    if name not in PARAMETERS:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE with NAME one of "
                                         f"{', '.join(PARAMETERS)}, got {text!r}")
    try:
        return name, float(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number in {text!r}") from None


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of ``python3 -m sarvelo fit``."""
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--spectra", metavar="FILE", help="a spectra table, CSV or netCDF: "
                        "k1,F11,F22,F33,F13 (rad/m, two-sided m^3/s^2) or f,Su,Sv,Sw,Suw (Hz, "
                        "one-sided m^2/s^2/Hz, with --wind-speed); optional count or weight")
    source.add_argument("--time-series", metavar="FILE", help="velocity time series, CSV or "
                        "netCDF: time,u,v,w (s, m/s, total velocity), optionally sensor or y,z")
    source.add_argument("--target", choices=["iec"], help="the IEC Kaimal spectra of "
                        "--turbulence-class, --wind-speed and --hub-height")
    source.add_argument("--box", metavar="DIR", nargs="+", help="box directories written by "
                        "sarvelo generate with one grid (several seeds), fitted against the "
                        "discrete box's expectation")
    parser.add_argument("--wind-speed", type=float, metavar="U", help="mean wind speed, m/s "
                        "(frequency tables and the IEC target)")
    parser.add_argument("--turbulence-class", choices=["A+", "A", "B", "C"])
    parser.add_argument("--turbulence-model", default="NTM", choices=["NTM", "ETM", "EWM"])
    parser.add_argument("--turbine-class", choices=["I", "II", "III"], help="for ETM")
    parser.add_argument("--hub-height", type=float, metavar="H", help="m")
    parser.add_argument("--frequencies", type=_pair, default=IEC_FREQUENCIES, metavar="LO,HI",
                        help="Hz range of the IEC target (default %(default)s)")
    parser.add_argument("--k1-range", type=_pair, metavar="LO,HI",
                        help="k1 range fitted, rad/m (default: all the data)")
    parser.add_argument("--bands-per-decade", type=float, default=BANDS_PER_DECADE)
    parser.add_argument("--components", type=lambda t: t.split(","), metavar="LIST",
                        help=f"comma-separated subset of {','.join(COMPONENTS)}")
    parser.add_argument("--fix", type=_held, action="append", default=[], metavar="NAME=VALUE",
                        help="hold a parameter fixed (alpha_eps, length_scale, gamma); repeatable")
    parser.add_argument("--eddy-lifetime", choices=["exact", "rational"], default="exact")
    parser.add_argument("--continuous", action="store_true",
                        help="fit boxes against the continuous model instead")
    parser.add_argument("--segment-seconds", type=float, help="Welch segment length "
                        "(default: the longest power of two of samples giving 8 segments)")
    parser.add_argument("--window", default="hann", help="Welch window (default hann)")
    parser.add_argument("--overlap", type=float, default=0.5, help="segment overlap (default 0.5)")
    parser.add_argument("--detrend", choices=["linear", "constant", "none"], default="linear")
    parser.add_argument("--rotation", choices=["double", "yaw", "none"], default="double",
                        help="into the mean wind: yaw and tilt, yaw only, or none")
    parser.add_argument("--out", default="sarvelo-fit.json", metavar="FILE",
                        help="the JSON result; the figure (.png) and page (.html) beside it "
                        "(default %(default)s)")


def _read_boxes(directories: Sequence[str]) -> tuple[list[np.ndarray], dict[str, Any]]:
    from ..boxfile import read

    boxes, grid = [], None
    for directory in directories:
        box, metadata = read(directory, with_metadata=True)
        adjustments = metadata.get("adjustments") or {}
        if metadata.get("constraints") or any(adjustments.get(k) for k in (
                "remove_mean", "scale_to_target", "removed_mean", "scale_factors")):
            raise FitError(f"box {directory}: adjusted or constrained; the fit needs the "
                           f"generator's box as it came")
        p = metadata["parameters"]
        if p.get("model") == "kaimal":
            raise FitError(f"box {directory}: a Kaimal field, not a tensor box; fit its series as "
                           "time series, or fit the IEC Kaimal spectra")
        this = {"points": tuple(p["points"]), "lengths": tuple(p["lengths"]),
                "alias_correction": bool(p["alias_correction"])}
        if grid is not None and this != grid:
            raise FitError(f"box {directory}: another grid than the first box's ({this} against {grid})")
        grid = this
        boxes.append(box)
    return boxes, grid


def main(args: argparse.Namespace) -> int:
    """Runs ``python3 -m sarvelo fit``; returns the exit status."""
    try:
        welch = WelchSettings(args.segment_seconds, args.window, args.overlap, args.detrend,
                              args.rotation)
        inputs: dict[str, Any] = {}
        if args.box:
            boxes, grid = _read_boxes(args.box)
            inputs = {"boxes": boxes, **grid, "discrete": not args.continuous}
        result = fit(args.spectra, time_series=args.time_series, target=args.target,
                     wind_speed=args.wind_speed, turbulence_class=args.turbulence_class,
                     hub_height=args.hub_height, turbulence_model=args.turbulence_model,
                     turbine_class=args.turbine_class,
                     frequencies=args.frequencies, welch=welch, k1_range=args.k1_range,
                     bands_per_decade=args.bands_per_decade, components=args.components,
                     fixed=dict(args.fix), eddy_lifetime=args.eddy_lifetime, out=args.out,
                     **inputs)
    except (FitError, ValueError, OSError) as error:
        print(f"python3 -m sarvelo fit: {error}", file=sys.stderr)
        return 2
    print(table(result))
    print(f"written: {args.out} (with {Path(args.out).with_suffix('.png').name} and "
          f"{Path(args.out).with_suffix('.html').name})")
    return 0
