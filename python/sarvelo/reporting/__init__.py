"""A box, or a batch of boxes, as one HTML page to open in a browser.

``python3 -m sarvelo report BOX_DIR_OR_MANIFEST [--out report.html]`` and
:func:`report` write one self-contained page (figures embedded as PNG, no
script, nothing fetched) with

- the box's parameters and provenance, sizes, spacing, memory and time;
- variances and the u-w covariance: measured, the discrete-box expectation
  with its spread, and the continuous model;
- the one-point spectra against k1 and, when the wind speed is known,
  against frequency, with the box's energy in frequency bands against the
  model's;
- co-coherence of u, v and w for lateral and vertical separations of 1, 2,
  4 and 8 grid steps against the model (discrete box and continuous), with
  the IEC 61400-1 exponential model for u;
- histograms against the Gaussian of the same variance, and pictures of u.

A batch manifest gives one page with the table of its boxes, the spread of
sigma over seeds against the expected spread, and a page per box linked
from it.

A box with a site (wind speed and hub height) opens with its load case:
the target against what the host reads at the hub and the rotor (the first
of InflowWind, .bts and netCDF written, with the host's interpolation), the
hub's time series, spectra in hertz against the IEC Kaimal spectra with the
energy in the turbine's bands, co-coherence at rotor-scale separations
against the IEC exponential model, profiles over height and the rotor plane
in host coordinates, and u averaged over the rotor disc; a constrained box
shows its data against the box within its exact conditional spread. A Kaimal
field is shown against its own model (the IEC Kaimal spectra at its
frequencies and its coherence).

Every expectation and spread comes from one walk over the internal box's
Fourier modes, shared by the boxes of a batch: the spreads of part of the
internal box (the requested extent, one point, the host's interpolation at
the hub, the rotor's mean) are exact, and no extra box is simulated. The walk
is split by bins over forked processes, a page's figures are drawn at once in
processes, and a batch's boxes after the first of each parameter set are made
at once in processes sharing its model.
"""
from __future__ import annotations

import math
import os
import sys
from pathlib import Path

from .. import boxfile
from .._files import replace_file
from ._batch import batch_page
from ._box import BoxSummary, ReportError, box_page, metadata_wind_speed
# The step the tests check on its own.
from ._box import _undo_adjustments  # noqa: F401

__all__ = ["BoxSummary", "ReportError", "batch_page", "box_page", "main",
           "metadata_wind_speed", "report"]


def report(path: str | os.PathLike[str], out: str | os.PathLike[str] | None = None, *,
           wind_speed: float | None = None, progress=None) -> Path:
    """Writes the HTML report of a box directory or a batch manifest.

    Args:
        path: a directory written by ``sarvelo generate`` (or a batch), or a
            batch manifest (TOML or CSV).
        out: the page to write; default report.html in the box directory, or
            MANIFEST.report.html beside the manifest (box pages go to the
            directory MANIFEST.report-boxes beside it).
        wind_speed: mean wind in m/s; default the one the metadata records.
        progress: called with a line of text as the work goes on (the
            command line prints it on a terminal), or None.

    Returns:
        The path of the page written.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo._examples import written_box
    >>> with written_box() as folder:
    ...     page = sarvelo.report(folder)
    ...     print(page.name, "Variances" in page.read_text())
    report.html True
    """
    source = Path(path)
    if out is not None and Path(out).is_dir():
        raise ReportError(f"out: {out} is a directory; name the page to write")
    if wind_speed is not None and not (math.isfinite(wind_speed) and wind_speed > 0.0):
        raise ValueError(f"wind_speed must be finite and positive, got {wind_speed!r}")
    if source.is_dir():
        if not (source / boxfile.METADATA_FILE).is_file():
            raise ReportError(f"path: {source} holds no {boxfile.METADATA_FILE}: not a box "
                              f"directory")
        target = Path(out) if out is not None else source / "report.html"
        page, _ = box_page(source, wind_speed=wind_speed, progress=progress)
    elif source.is_file():
        from ..manifest import ManifestError

        target = Path(out) if out is not None else source.with_name(source.stem + ".report.html")
        try:
            page = batch_page(source, target, wind_speed=wind_speed, progress=progress)
        except (ManifestError, UnicodeDecodeError) as error:  # a file that is no manifest
            raise ReportError(f"path: {source} is not a batch manifest: {error}") from None
    else:
        raise ReportError(f"path: {source} is neither a box directory nor a manifest")
    replace_file(target, page)
    return target


def _progress_line(text: str) -> None:
    print(f"report: {text}", file=sys.stderr, flush=True)


def main(args) -> int:
    """``python3 -m sarvelo report``: writes the report of parsed arguments
    (path, out, wind_speed) and prints where; returns 0, or 2 with the error
    on standard error.

    Examples
    --------
    >>> import argparse
    >>> from sarvelo import reporting
    >>> reporting.main(argparse.Namespace(path="no-such-box", out=None, wind_speed=None))
    2
    """
    from .._core import SarveloError

    progress = _progress_line if sys.stderr.isatty() else None
    try:
        target = report(args.path, args.out, wind_speed=args.wind_speed, progress=progress)
    except (ValueError, OSError, SarveloError) as error:
        print(f"python3 -m sarvelo report: {error}", file=sys.stderr)
        return 2
    print(f"report: {target}")
    return 0
