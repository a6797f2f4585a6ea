"""The page of one box: its parameters and provenance, variances, spectra,
coherence, distributions and pictures, each against the model."""
from __future__ import annotations

import html
import math
from collections.abc import Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from .. import _core, _metadata
from .. import bands as banding
from .. import boxfile, theory
from .. import coherence as coh
from .._box import BoxParameters
from .._plots import continuous_spectra
from ..check import Z_LIMIT, measure
from ._kaimal import is_kaimal, kaimal_page
from ._loadcase import LoadCase, load_case
from ._loadcase_part import load_case_part
from ._host_read import read_host
from ._site import host_grid, rotor_separations
from ._figures import (_coherence_figure, _field_figure, _histogram_figure, _moments,
                       _spectra_figure)
from ._render import Figures
from ._markup import _figure, _flat, _page, _table
from ._model import _Model, _model, _Spreads, _spreads

# L_c / Lambda1 of the library's IEC Kaimal model, for the coherence figure's caption.
_COHERENCE_PER_LAMBDA1 = _core.kaimal_scales(0.0, 1.0)["coherence_length"]

_NAMES = {"uu": "u", "vv": "v", "ww": "w", "uw": "uw"}


class ReportError(ValueError):
    """A path that is neither a box directory nor a manifest."""


def metadata_wind_speed(metadata: Mapping[str, Any]) -> float | None:
    """The mean wind speed a box's metadata records, if any: its site's (the
    host files' mean wind at the hub), or else the wind speed its turbulence
    was chosen for (an IEC class).

    Examples
    --------
    >>> from sarvelo.reporting import metadata_wind_speed
    >>> metadata_wind_speed({"site": {"wind_speed": 11.4, "hub_height": 90.0}})
    11.4
    >>> metadata_wind_speed({"turbulence": {"given_as": "turbulence_class", "wind_speed": 8}})
    8.0
    >>> metadata_wind_speed({"turbulence": {"given_as": "parameters"}}) is None
    True
    """
    return _metadata.wind_speed(metadata)


@dataclass
class BoxSummary:
    """What a batch page shows of one box."""

    rms: tuple[float, float, float]  # root mean square of u, v, w, m/s
    sigma: tuple[float, float, float]  # standard deviation about the mean, m/s
    expected_rms: tuple[float, float, float]
    rms_spread: tuple[float, float, float]
    coherence_failures: int
    coherence_bands: int


def _undo_adjustments(box: np.ndarray, metadata: Mapping[str, Any]) -> tuple[np.ndarray, str]:
    """The library's box back from a written one whose components were shifted
    and scaled after generation (x -> (x - mean) f, as the metadata's
    "adjustments" record), with a sentence saying so; the box itself when
    nothing was done."""
    adjustments = metadata.get("adjustments")
    if not isinstance(adjustments, Mapping):
        return box, ""
    shifts = adjustments.get("removed_mean") or [0.0, 0.0, 0.0]
    factors = adjustments.get("scale_factors") or [1.0, 1.0, 1.0]
    valid = all(isinstance(v, (int, float)) and math.isfinite(v) for v in (*shifts, *factors))
    if not valid or len(shifts) != 3 or len(factors) != 3 or not all(f > 0 for f in factors):
        raise ReportError(f"adjustments: removed_mean {shifts!r} and scale_factors {factors!r} "
                          "must be three finite numbers each, the factors positive")
    if list(shifts) == [0.0, 0.0, 0.0] and list(factors) == [1.0, 1.0, 1.0]:
        return box, ""
    original = np.empty_like(box)
    for c in range(3):
        original[c] = box[c].astype(np.float64) / factors[c] + shifts[c]
    done = []
    if any(shifts):
        done.append("its mean removed (" + ", ".join(f"{v:+.4g}" for v in shifts) + " m/s)")
    if factors != [1.0, 1.0, 1.0]:
        done.append("scaled by " + ", ".join(f"{v:.4g}" for v in factors))
    return original, (f"The written box had {' and '.join(done)} after generation (u, v, w). "
                      "Variances, spectra and coherence below are of the box the library made "
                      "(the adjustments undone); the distributions and pictures show the "
                      "written box.")


@dataclass
class _View:
    """One box as its page shows it, with what it is compared with."""

    directory: Path
    written: np.ndarray  # the samples of the files
    box: np.ndarray  # the library's box: the written one with its adjustments undone
    adjusted: str  # the sentence on the adjustments, or ""
    metadata: Mapping[str, Any]
    parameters: BoxParameters
    model: _Model
    spreads: _Spreads
    measured: dict[str, np.ndarray]
    separations: list[int]
    spacing: tuple[float, ...]
    speed: float | None  # the wind speed of the frequency plots, m/s
    speed_given: bool
    case: LoadCase | None  # the load case of a box with a site
    rotor_separations: list[int]  # grid steps, up to the rotor diameter
    figures: Figures  # the page's figures, drawn when it is complete
    coherence_measured: coh.MeasuredCoherence  # at the separations and the rotor's

    def measured_coherence(self, separations) -> coh.MeasuredCoherence:
        """The box's co-coherence at these of the separations measured."""
        whole = self.coherence_measured
        return coh.MeasuredCoherence(
            {k: v for k, v in whole.auto.items() if k[2] in separations},
            {k: v for k, v in whole.cross.items() if k[2] in separations}, whole.boxes)

    @property
    def periodic(self) -> bool:
        return self.metadata["extent"] == "internal"


def _read(directory: Path) -> tuple[np.ndarray, Mapping[str, Any]]:
    """The written box; for a load case written without raw files, the host
    grid its files hold (a lateral block of the internal box), in the box's
    x and y order."""
    try:
        return boxfile.read(directory, with_metadata=True)
    except boxfile.BoxFileError:
        metadata = boxfile.read_metadata(directory)
        if host_grid(metadata) is None or "file" in metadata["components"][0]:
            raise
        host = read_host(directory, _metadata.formats(metadata))
        if host is None:
            raise
    field = host.fluctuation
    # The hosts meet the planes in decreasing x: file plane p is box plane (nx - p) mod nx.
    field = np.roll(field[:, ::-1], 1, axis=1)
    if host.y[0] > host.y[-1]:  # rows from +Y: box row j is file row ny - 1 - j
        field = field[:, :, ::-1]
    return np.ascontiguousarray(field, dtype=np.float32), metadata


def _view(directory: Path, wind_speed: float | None, cache: dict, progress=None) -> _View:
    written, metadata = _read(directory)
    boxfile.check_host_files(directory)  # every listed file, not only the one read
    if written.shape[1] < 4:
        raise ReportError(f"{directory}: a report needs at least 4 points along x for a "
                          f"spectrum, the box has {written.shape[1]}")
    parameters = BoxParameters.from_metadata(metadata)
    points = tuple(written.shape[1:])
    separations = [s for s in coh.SEPARATIONS if s < min(points[1], points[2])]
    case = load_case(directory, metadata, points)
    rotor = rotor_separations(points, metadata)
    model = _model(parameters, cache, block=points[1:],
                   separations=sorted({*separations, *rotor}),
                   probes=case.probes() if case is not None else None, progress=progress)
    speed = wind_speed if wind_speed is not None else metadata_wind_speed(metadata)
    if speed is not None and not (math.isfinite(speed) and speed > 0.0):
        raise ValueError(f"wind_speed must be finite and positive, got {speed!r}")
    spacing = tuple(float(v) for v in metadata.get("grid_spacing") or np.divide(
        parameters.lengths, parameters.points))
    box, adjusted = _undo_adjustments(written, metadata)
    spreads = _spreads(metadata, model)
    return _View(directory, written, box, adjusted, metadata, parameters, model, spreads,
                 measure(box), separations, spacing, speed, wind_speed is not None, case, rotor,
                 Figures(), coh.measure(box, periodic=metadata["extent"] == "internal",
                                        separations=sorted({*separations, *rotor})))


def _facts_section(view: _View, seconds: float | None) -> str:
    e, metadata, speed = view.model.expectation, view.metadata, view.speed
    points = tuple(view.box.shape[1:])
    internal = e.sizes
    memory = 3 * math.prod(internal) * 4
    facts = [
        ("points written", " x ".join(map(str, points)) + f" ({metadata['extent']} extent)"),
        ("internal box", " x ".join(map(str, internal)) + " points, "
         + " x ".join(f"{v:g}" for v in e.lengths) + " m"),
        ("grid spacing", " x ".join(f"{v:g}" for v in view.spacing) + " m"),
        ("memory", f"{memory / 2**20:.1f} MiB for the internal box, "
                   f"{3 * math.prod(points) * 4 / 2**20:.1f} MiB written"),
        # sarvelo.json does not record the time; a batch's summary does.
        ("time", f"{seconds:.3g} s (the batch's summary)" if seconds is not None
         else "not recorded"),
        ("wind speed", f"{speed:g} m/s" + (" (given)" if view.speed_given else
                                           " (from the metadata)") if speed is not None
         else "unknown: give --wind-speed for the frequency plots"),
    ]
    skip = ("components", "layout")
    recorded = [item for key, value in metadata.items() if key not in skip
                for item in _flat(key, value)]
    return ("<h2>Box</h2>" + _table(None, [(html.escape(a), html.escape(b))
                                          for a, b in facts], (0, 1))
            + "<details><summary>Everything sarvelo.json records</summary>"
            + _table(("key", "value"), [(html.escape(a), html.escape(b))
                                        for a, b in recorded], (0, 1)) + "</details>")


def _variances_section(view: _View) -> tuple[str, tuple[list[float], ...]]:
    """The variances' table and sentences; rms, expected rms and its spread of u, v, w."""
    e, model, measured = view.model.expectation, view.model, view.measured
    rows, rms, expected_rms, rms_spread = [], [], [], []
    for name in theory.QUANTITIES:
        value = float(measured[name].sum())
        expected = e.variance(name)
        spread = view.spreads.mean_square[name]
        z = (value - expected) / spread
        continuous = model.variances[name]
        rows.append((f"{'var ' + _NAMES[name] if name != 'uw' else 'cov uw'} [m²/s²]",
                     f"{value:.4g}", f"{expected:.4g} ± {spread:.2g}", f"{z:+.2f}",
                     f"{continuous:.4g}", f"{expected / continuous:.3f}"))
        if name != "uw":
            rms.append(math.sqrt(value))
            expected_rms.append(math.sqrt(expected))
            rms_spread.append(spread / (2.0 * math.sqrt(expected)))
    k_nyquist = (len(e.k1) - 1) * e.dk1
    held = banding.continuous_band_energy(0.5 * e.dk1, k_nyquist,
                                          **view.parameters.turbulence)["uu"]
    total = model.variances["uu"]
    # The box's k1 = 0 plane holds what the model has at |k1| < dk1 / 2.
    zero_plane = float(e.mean["uu"][0])
    along_x = 1.0 - (held + zero_plane) / total
    lateral = (held + zero_plane - e.variance("uu")) / total
    parts = []
    if view.adjusted:
        parts.append(f'<p class="warning">{html.escape(view.adjusted)}</p>')
    constraints = view.metadata.get("constraints")
    if isinstance(constraints, Mapping):
        parts.append(
            '<p class="warning">' + html.escape(
                f"This box is constrained to {constraints.get('count', 'some')} samples of "
                f"{constraints.get('file', 'measured series')}: there it follows the data, "
                "elsewhere the model. The comparisons below are with the unconstrained "
                "model; a strong event in the data can move them beyond the spread.") + "</p>")
    parts.append("<h2>Variances</h2>" + _table(
        ("", "this box", "discrete box expected ± spread", "z", "continuous model",
         "expected / continuous"), rows))
    internal = e.sizes
    parts.append(
        f"<p>The discrete box holds {e.variance('uu') / total:.0%} of the continuous model's "
        f"variance of u: {along_x:.1%} lies in wavelengths along x longer than the box "
        f"({e.lengths[0]:g} m) or shorter than two grid steps, and {lateral:.1%} in lateral "
        f"wavenumbers the {internal[1]} x {internal[2]} grid of the internal box cannot hold"
        + (" (beyond its lateral Nyquist wavenumber, alias correction being off, and below "
           "its lateral size)" if not view.parameters.alias_correction else " (below its "
           "lateral size, and what alias correction cannot fold back)") + ".</p>")
    parts.append("<p class=\"note\">Measured values are mean squares about zero over the "
                 f"written box. Spreads: {html.escape(view.spreads.how)}.</p>")
    return "".join(parts), (rms, expected_rms, rms_spread)


def _spectra_section(view: _View) -> str:
    model, speed = view.model, view.speed
    # The spectra's shading only: a quarter of the lateral area, about twice the spread.
    spread_factor = 1.0 if view.periodic else 2.0
    parts = ["<h2>One-point spectra</h2>"]
    if "spectra" not in model.curves:
        model.curves["spectra"] = continuous_spectra(model.expectation,
                                                     **view.parameters.turbulence)
    curves = model.curves["spectra"]
    parts.append(_figure(view.figures.later(_spectra_figure, model, view.measured, curves, None,
                                            spread_factor),
                         "k1 F(k1) of this box (points), the discrete-box expectation (line, "
                         "with two spreads shaded; for part of a box, twice the whole box's, "
                         "roughly) and the continuous model (dashed); "
                         "the u-w panel shows -k1 F13 on a linear scale. The expectation falls "
                         "below the model "
                         "at high k1 where the lateral grid cannot hold the wavenumbers the "
                         "model puts there.", "spectra against k1"))
    if speed is not None:
        parts.append(_figure(view.figures.later(_spectra_figure, model, view.measured, curves,
                                                speed, spread_factor),
                             f"The same as one-sided spectra f S(f) against frequency at "
                             f"U = {speed:g} m/s (f = k1 U / 2 pi).", "spectra against frequency"))
    else:
        parts.append("<p class=\"note\">The wind speed is not known (not in sarvelo.json, "
                     "no --wind-speed): no spectra against frequency. The energy bands below "
                     f"are wavelengths, the Hz bands at {banding.REFERENCE_WIND_SPEED:g} m/s."
                     "</p>")
    ratios = banding.band_ratios(model.expectation, **view.parameters.turbulence,
                                 wind_speed=speed, measured=view.measured)
    known = speed is not None
    ratio_rows = [(html.escape(r.label(known)),
                   *(f"{r.expected[q]:.3f}" for q in ("uu", "vv", "ww")),
                   *(f"{r.measured[q]:.3f}" for q in ("uu", "vv", "ww")))
                  for r in ratios]
    parts.append("<h3>Energy of the box against the continuous model, by band</h3>" + _table(
        ("band", "u expected", "v expected", "w expected", "u this box", "v this box",
         "w this box"), ratio_rows))
    warning = banding.rotor_warning(ratios, view.parameters.alias_correction, known)
    if warning:
        parts.append(f'<p class="warning">{html.escape(warning)}</p>')
    return "".join(parts)


def _coherence_section(view: _View) -> tuple[str, list]:
    """The coherence's verdict and figure, and its comparisons."""
    parts = ["<h2>Coherence across the rotor plane</h2>"]
    if not view.separations:
        parts.append("<p class=\"note\">The box is one point wide or high: no separations.</p>")
        return "".join(parts), []
    model, spreads = view.model, view.spreads
    measured_coherence = view.measured_coherence(view.separations)
    comparisons = coh.compare(measured_coherence, model.coherence, spreads=spreads.coherence)
    failed = [c for c in comparisons if not c.passed]
    verdict = (f'<span class="pass">within {Z_LIMIT:g} spreads</span> in all {len(comparisons)} '
               if not failed else
               f'<span class="fail">beyond {Z_LIMIT:g} spreads in {len(failed)}</span> of '
               f'{len(comparisons)} ')
    parts.append(f"<p>Measured co-coherence against the discrete-box expectation: {verdict}"
                 "half-octave bands of k1 (all components, axes and separations); spreads "
                 f"{html.escape(spreads.how)}.</p>")
    # Lambda1 as the box's metadata records it (an IEC box), or L / 0.8.
    lambda1 = _metadata.lambda1(view.metadata)
    where = "as recorded" if lambda1 is not None else "taken as L / 0.8"
    lambda1 = lambda1 if lambda1 is not None else view.parameters.length_scale / 0.8
    figure = view.figures.later(_coherence_figure, model, measured_coherence, view.separations,
                               view.parameters.turbulence, view.speed, lambda1)
    parts.append(_figure(figure,
                         "Co-coherence Re(cross-spectrum) / spectrum for points 1, 2, 4 and 8 "
                         "grid steps apart: this box in half-octave bands (points), the "
                         "discrete-box expectation (lines), the continuous model (dashed), and "
                         "for u the IEC 61400-1 exponential coherence model (dotted, "
                         f"L_c = {_COHERENCE_PER_LAMBDA1:g} Lambda1, Lambda1 = {lambda1:.4g} m "
                         f"{where}).", "coherence"))
    return "".join(parts), comparisons


def _distributions_section(view: _View) -> tuple[str, list]:
    """Histograms and slices of the written box, and its moments."""
    moments = _moments(view.written)
    histogram = view.figures.later(_histogram_figure, view.written, moments)
    return ("<h2>Distributions</h2>" + _table(
        ("", "sigma [m/s]", "skewness", "kurtosis"),
        [(n, f"{s:.4f}", f"{sk:+.3f}", f"{k:.3f}") for n, s, sk, k in moments])
        + _figure(histogram, "Histograms of u, v and w against the Gaussian of the same "
                  "mean and variance (a Gaussian has skewness 0 and kurtosis 3).", "histograms")
        + "<h2>The field</h2>" + _figure(view.figures.later(_field_figure, view.written,
                                                                    view.spacing),
                                         "u on a y-z plane and on an x-z plane, one "
                                         "colour scale.", "field slices")), moments


def box_page(directory: Path, *, wind_speed: float | None = None,
             cache: dict | None = None, back_link: str | None = None,
             seconds: float | None = None, progress=None) -> tuple[str, BoxSummary]:
    """The HTML page of one box directory, and its summary for a batch
    (`seconds`: the time to make it, when the batch's summary knows it).

    Examples
    --------
    >>> from sarvelo.reporting import box_page
    >>> from sarvelo._examples import written_box
    >>> with written_box() as folder:
    ...     page, summary = box_page(folder)
    >>> page.startswith("<!DOCTYPE html>"), len(summary.sigma)
    (True, 3)
    """
    directory = Path(directory)
    title = f"Sarvelo box {directory.name}"
    parts = [f"<h1>{html.escape(title)}</h1>"]
    if back_link:
        parts.append(f'<p><a href="{html.escape(back_link)}">back to the batch</a></p>')
    parts.append(f"<p class=\"note\">{html.escape(str(directory))}</p>")
    metadata = boxfile.read_metadata(directory)
    if is_kaimal(metadata):  # its own model's expectation, not the tensor's
        boxfile.check_host_files(directory)
        figures = Figures()
        body, (rms, sigma, expected_rms, rms_spread) = kaimal_page(directory, metadata, figures)
        return (figures.fill(_page(title, "".join(parts) + body)),
                BoxSummary(tuple(rms), tuple(sigma), tuple(expected_rms), tuple(rms_spread), 0, 0))
    view = _view(directory, wind_speed, {} if cache is None else cache, progress)
    if progress is not None and view.case is not None:
        progress("the load case: the host's reading, spectra in Hz, coherence, profiles")
    parts.append(load_case_part(view, view.case))
    if progress is not None:
        progress("variances, spectra, coherence and distributions against the model")
    parts.append(_facts_section(view, seconds))
    variances, (rms, expected_rms, rms_spread) = _variances_section(view)
    parts.append(variances)
    parts.append(_spectra_section(view))
    coherence, comparisons = _coherence_section(view)
    parts.append(coherence)
    distributions, moments = _distributions_section(view)
    parts.append(distributions)
    failed = [c for c in comparisons if not c.passed]
    summary = BoxSummary(tuple(rms), tuple(m[1] for m in moments), tuple(expected_rms),
                         tuple(rms_spread), len(failed), len(comparisons))
    return view.figures.fill(_page(title, "".join(parts))), summary
