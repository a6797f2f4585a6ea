"""The fit's inputs as one-point spectra in k1: spectra tables, velocity time
series, the IEC Kaimal spectra of a load case, and generated boxes.

Conventions (the same in every input and output):

- wavenumber spectra are two-sided: columns ``k1`` (rad/m) and ``F11``,
  ``F22``, ``F33``, ``F13`` (m^3/s^2); the integral of F11 over all k1, negative
  and positive, is the variance of u;
- frequency spectra are one-sided: columns ``f`` (Hz) and ``Su``, ``Sv``,
  ``Sw``, ``Suw`` (m^2/s^2/Hz, Suw the co-spectrum, the real part of the u-w
  cross-spectrum); the integral of Su over f > 0 is the variance of u;
- Taylor's hypothesis with the mean wind U turns one into the other:
  k1 = 2 pi f / U and F = U S / (4 pi).

A table may add ``count`` (the number of independent estimates averaged into
a row) or ``weight`` (proportional to it). A row at zero wavenumber or
frequency (the mean) is left out.
"""
from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from .. import _core
from ._data import COMPONENTS, DiscreteBox, FitError, Spectra

WAVENUMBER_COLUMNS = ("k1", "F11", "F22", "F33", "F13")
FREQUENCY_COLUMNS = ("f", "Su", "Sv", "Sw", "Suw")
_FREQUENCY_NAMES = dict(zip(FREQUENCY_COLUMNS[1:], COMPONENTS))
WEIGHT_COLUMNS = ("count", "weight")
DETRENDS = ("linear", "constant", "none")
ROTATIONS = ("double", "yaw", "none")
TURBULENCE_MODELS = ("NTM", "ETM", "EWM")
#: The frequencies of the IEC target by default: a ten-minute record up to 2 Hz.
IEC_FREQUENCIES = (1.0 / 600.0, 2.0)


def _read_columns(path: str | os.PathLike[str], what: str) -> dict[str, np.ndarray]:
    """Columns of a CSV file (a header of names) or a netCDF file (1-D variables)."""
    path = Path(path)
    if not path.is_file():
        raise FitError(f"{what} {str(path)!r}: no such file")
    with open(path, "rb") as stream:
        netcdf = stream.read(4) in (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF")
    if netcdf:
        import netCDF4

        with netCDF4.Dataset(path) as dataset:
            return {name: np.asarray(var[:], dtype=float).ravel()
                    for name, var in dataset.variables.items() if var.ndim == 1}
    with open(path, encoding="utf-8") as stream:
        lines = [line for line in stream if line.strip() and not line.lstrip().startswith("#")]
    if len(lines) < 2:
        raise FitError(f"{what} {str(path)!r}: a header and at least one row are needed")
    names = [n.strip() for n in lines[0].split(",")]
    if len(set(names)) != len(names):
        raise FitError(f"{what} {str(path)!r}: repeated column names in {names}")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        cells = line.split(",")
        if len(cells) != len(names):
            raise FitError(f"{what} {str(path)!r}, line {number}: {len(cells)} values for "
                           f"{len(names)} columns")
        try:
            rows.append([float(c) for c in cells])
        except ValueError:
            raise FitError(f"{what} {str(path)!r}, line {number}: not numbers: {line.strip()!r}") from None
    table = np.array(rows)
    return {name: table[:, i] for i, name in enumerate(names)}


def _weights(columns: Mapping[str, np.ndarray]) -> np.ndarray | None:
    given = [n for n in WEIGHT_COLUMNS if n in columns]
    if len(given) > 1:
        raise FitError("give count or weight, not both")
    return np.asarray(columns[given[0]], dtype=float) if given else None


def spectra_from_columns(columns: Mapping[str, Any], *, wind_speed: float | None = None,
                         source: Mapping[str, Any] | None = None) -> Spectra:
    """Spectra from a table of columns: k1 with F11.., or f with Su.. and the
    mean wind speed (see the module for the conventions)."""
    names = set(columns)
    wavenumber = {"k1", *COMPONENTS} & names
    frequency = {"f", *_FREQUENCY_NAMES} & names
    if wavenumber and frequency:
        raise FitError(f"the table mixes wavenumber columns ({', '.join(sorted(wavenumber))}) "
                       f"with frequency columns ({', '.join(sorted(frequency))}); give "
                       f"k1,F11,F22,F33,F13 (two-sided) or f,Su,Sv,Sw,Suw (one-sided)")
    unknown = names - set(WAVENUMBER_COLUMNS) - set(FREQUENCY_COLUMNS) - set(WEIGHT_COLUMNS)
    if unknown:
        raise FitError(f"unknown columns {', '.join(sorted(unknown))}: give k1,F11,F22,F33,F13 "
                       f"or f,Su,Sv,Sw,Suw, optionally count or weight")
    axis = "k1" if wavenumber else "f"
    if axis not in names:
        raise FitError(f"the table has spectra but no {axis} column")
    x = np.asarray(columns[axis], dtype=float).ravel()
    count = _weights(columns)
    keep = x != 0.0  # the mean's row
    described = dict(source or {})
    if axis == "k1":
        values = {c: np.asarray(columns[c], dtype=float).ravel()[keep]
                  for c in COMPONENTS if c in names}
        k1 = x[keep]
    else:
        speed = _wind_speed(wind_speed, "a frequency table")
        scale = speed / (4.0 * math.pi)
        values = {_FREQUENCY_NAMES[c]: scale * np.asarray(columns[c], dtype=float).ravel()[keep]
                  for c in FREQUENCY_COLUMNS[1:] if c in names}
        k1 = 2.0 * math.pi * x[keep] / speed
        described["wind_speed"] = speed
    return Spectra(k1, values, None if count is None else count[keep], described)


def _wind_speed(value: float | None, needed_by: str) -> float:
    if value is None:
        raise FitError(f"{needed_by} needs the mean wind speed (wind_speed, --wind-speed) "
                       f"for Taylor's hypothesis")
    speed = float(value)
    if not (math.isfinite(speed) and speed > 0.0):
        raise FitError(f"wind speed must be finite and positive, got {value!r}")
    return speed


def read_spectra(path: str | os.PathLike[str], *, wind_speed: float | None = None) -> Spectra:
    r"""Reads a spectra table, CSV with a header line or netCDF with 1-D
    variables: k1,F11,F22,F33,F13 (rad/m, two-sided) or f,Su,Sv,Sw,Suw (Hz,
    one-sided, with `wind_speed` in m/s), optionally count or weight.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> from sarvelo import fitting
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> _ = (folder / "s.csv").write_text("f,Su,Sw\n0,9,9\n0.1,20,4\n0.2,12,3\n")
    >>> spectra = fitting.read_spectra(folder / "s.csv", wind_speed=10.0)
    >>> spectra.k1.round(4).tolist(), sorted(spectra.values)  # the row f = 0 left out
    ([0.0628, 0.1257], ['F11', 'F33'])
    """
    return spectra_from_columns(_read_columns(path, "spectra"), wind_speed=wind_speed,
                                source={"kind": "spectra", "file": str(path)})


@dataclass(frozen=True)
class IecTarget:
    """A load case whose IEC Kaimal spectra are the fit's data.

    Attributes:
        turbulence_class: the turbulence category "A+", "A", "B" or "C".
        wind_speed: mean wind speed at hub height, m/s.
        hub_height: m.
        turbulence_model: "NTM", "ETM" or "EWM".
        frequencies: the range of f (Hz) the spectra are taken over.
        turbine_class: "I", "II" or "III", for ETM.
    """

    turbulence_class: str
    wind_speed: float
    hub_height: float
    turbulence_model: str = "NTM"
    frequencies: tuple[float, float] = IEC_FREQUENCIES
    turbine_class: str | None = None

    def spectra(self, per_decade: int = 40) -> Spectra:
        from .. import iec

        if self.turbulence_model not in TURBULENCE_MODELS:
            raise FitError(f"turbulence model must be one of {', '.join(TURBULENCE_MODELS)}, "
                           f"got {self.turbulence_model!r}")
        speed = _wind_speed(self.wind_speed, "the IEC target")
        height = float(self.hub_height)
        if not (math.isfinite(height) and height > 0.0):
            raise FitError(f"hub height must be finite and positive, got {self.hub_height!r}")
        low, high = (float(v) for v in self.frequencies)
        if not (math.isfinite(low) and math.isfinite(high) and 0.0 < low < high):
            raise FitError(f"the target's frequencies must be two increasing positive values, "
                           f"got {self.frequencies!r}")
        try:
            sigma1 = iec.model_sigma1(speed, self.turbulence_class, self.turbulence_model,
                                      self.turbine_class)
        except ValueError as error:
            raise FitError(f"the IEC target: {error}") from None
        lambda1 = iec.turbulence_scale(height)
        f = np.geomspace(low, high, int(math.ceil(math.log10(high / low) * per_decade)) + 1)
        # The IEC Kaimal spectra (IEC 61400-1 ed. 3, annex C) as the library's
        # Kaimal fields take them: sigma_k and L_k of u, v, w from sigma1 and Lambda1.
        scales = _core.kaimal_scales(sigma1, lambda1)
        values = {}
        for name, sigma, length in zip(("F11", "F22", "F33"), scales["sigma"], scales["length"]):
            one_sided = _core.kaimal_spectrum(sigma, length, speed, f)
            values[name] = speed * one_sided / (4.0 * math.pi)
        source = {"kind": "iec", "turbulence_class": self.turbulence_class,
                  "turbulence_model": self.turbulence_model, "turbine_class": self.turbine_class,
                  "wind_speed": speed,
                  "hub_height": height, "sigma1": sigma1, "lambda1": lambda1,
                  "frequencies": [low, high], "spectra": "IEC Kaimal, u v w"}
        return Spectra(2.0 * math.pi * f / speed, values, None, source)


def box_spectra(boxes: Sequence[np.ndarray], box: DiscreteBox) -> Spectra:
    """The mean spectra along x of generated boxes (3, nx, ny, nz), at the box's
    wavenumbers m dk1, 0 < m < nx/2."""
    from ..check import measure

    sums = None
    for array in boxes:
        a = np.asarray(array)
        if a.ndim != 4 or a.shape[0] != 3 or a.shape[1] != box.points[0]:
            raise FitError(f"box must be an array (3, {box.points[0]}, ny, nz) of the given "
                           f"points, got shape {a.shape}")
        measured = measure(a)
        sums = measured if sums is None else {q: sums[q] + measured[q] for q in sums}
    if sums is None:
        raise FitError("no boxes given")
    dk1 = 2.0 * math.pi / float(np.float32(box.lengths[0]))
    m = np.arange(1, box.points[0] // 2)
    values = {c: sums[q][m] / len(boxes) / (2.0 * dk1)
              for c, q in zip(COMPONENTS, ("uu", "vv", "ww", "uw"))}
    return Spectra(m * dk1, values, None, {"kind": "boxes", "boxes": len(boxes)})
