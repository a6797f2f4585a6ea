"""Sarvelo: synthetic turbulence boxes in uniform mean shear, for Python.

The generator follows the uniform-shear spectral tensor model of Mann (1994):
an isotropic von Karman spectrum distorted by rapid distortion over a
wavenumber-dependent eddy lifetime. Boxes are numpy arrays of shape
(3, nx, ny, nz) holding u, v and w.

- :func:`generate` makes a box with the library; the bits are those of the C
  entry point ``DoTheSimulationP``. With ``model="kaimal"`` it makes an IEC
  Kaimal wind field on a load case's grid (:class:`KaimalField`), which
  :func:`write` writes to the host files. :class:`BoxParameters` holds the
  arguments that describe one box (alias correction on unless turned off),
  for every function that takes a box.
- :func:`constrain` makes a box pass through measured time series
  (:func:`read_time_series` reads them).
- :func:`read` loads a box written by the command-line tool ``sarvelo generate``.
- :mod:`sarvelo.theory`: the spectral tensor, one-point spectra, variances and
  the expectation for the library's discrete box.
- :mod:`sarvelo.check`: a physics check of generated boxes against that
  expectation (``python3 -m sarvelo check``).
- :mod:`sarvelo.iec`: turbulence parameters after IEC 61400-1.
- :func:`write` writes a box with its metadata for the hosts (InflowWind,
  TurbSim-format .bts, netCDF); :func:`read_bts` reads a .bts file and
  :func:`to_xarray` gives a box as an xarray Dataset (:mod:`sarvelo.hosts`).
- :func:`report` (:mod:`sarvelo.reporting`): an HTML page of a box or a batch
  (``python3 -m sarvelo report``); :mod:`sarvelo.coherence`: the coherence
  between points, model and box; :mod:`sarvelo.bands`: energy in frequency
  bands against the model.
- :func:`fit` (``python3 -m sarvelo fit``): alpha_eps, L and Gamma fitted to
  measured spectra, time series, generated boxes or the IEC Kaimal spectra
  (:mod:`sarvelo.fitting`).
"""
from __future__ import annotations

import importlib
from typing import Any

from ._box import BoxParameters
from ._core import SarveloError, __version__
from .boxfile import BoxFileError, read
from .constraints import constrain, read_time_series
from ._kaimal import KaimalField
from .generation import generate
from .hosts import read_bts, to_xarray, write
from .load_case import load_case

__all__ = ["SarveloError", "BoxFileError", "BoxParameters", "KaimalField", "__version__", "generate", "load_case", "constrain", "read_time_series",
           "read", "read_bts", "to_xarray", "write", "report", "theory", "check", "iec",
           "coherence", "bands", "reporting", "fit", "fitting"]

_submodules = {"theory", "check", "iec", "coherence", "bands", "reporting", "fitting"}


def __dir__() -> list[str]:
    # The public names only: not the helpers and submodules this file imports.
    return sorted(__all__)


def __getattr__(name: str) -> Any:
    # The analysis modules pull in scipy and matplotlib; load them on first use.
    if name == "report":
        return importlib.import_module(".reporting", __name__).report
    if name == "fit":
        return importlib.import_module(".fitting", __name__).fit
    if name in _submodules:
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
