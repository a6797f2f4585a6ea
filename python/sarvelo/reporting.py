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

The expectation's spreads are those of a whole internal box; a box written
with the requested extent holds a quarter of its lateral area, and its
spreads are taken as twice those (an approximation: neighbouring lines are
not independent).
"""
from __future__ import annotations

import base64
import csv
import html
import io
import math
import os
import sys
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np

from . import bands as banding
from . import boxfile, theory
from ._box import BoxParameters
from ._files import replace_file
from . import coherence as coh
from .check import Z_LIMIT, measure

_NAMES = {"uu": "u", "vv": "v", "ww": "w", "uw": "uw"}
_SPECTRA = {"uu": "F11", "vv": "F22", "ww": "F33", "uw": "F13"}
#: Keys under which a box's metadata may record the mean wind speed (m/s).
_WIND_SPEED_KEYS = ("wind_speed", "mean_wind_speed", "hub_wind_speed", "U")


class ReportError(ValueError):
    """A path that is neither a box directory nor a manifest."""


def _recorded_number(metadata: Mapping[str, Any], keys: Sequence[str], depth: int = 3
                     ) -> float | None:
    """The first positive finite number under one of `keys`, looked for at the
    top level first, then in the tables below it (`depth` levels at most)."""
    for key in keys:
        value = metadata.get(key)
        if isinstance(value, (int, float)) and not isinstance(value, bool) \
                and math.isfinite(value) and value > 0.0:
            return float(value)
    if depth > 1:
        for value in metadata.values():
            if isinstance(value, Mapping):
                found = _recorded_number(value, keys, depth - 1)
                if found is not None:
                    return found
    return None


def metadata_wind_speed(metadata: Mapping[str, Any]) -> float | None:
    """The mean wind speed a box's metadata records, if any: a number under one
    of :data:`_WIND_SPEED_KEYS` (for example in its provenance), or else the
    grid step along x over a recorded time step (frozen turbulence)."""
    speed = _recorded_number(metadata, _WIND_SPEED_KEYS)
    if speed is not None:
        return speed
    step = _recorded_number(metadata, ("time_step", "dt"))
    spacing = metadata.get("grid_spacing")
    if step is not None and isinstance(spacing, list) and spacing \
            and isinstance(spacing[0], (int, float)) and spacing[0] > 0:
        return float(spacing[0]) / step
    return None


def _recorded_seconds(metadata: Mapping[str, Any]) -> float | None:
    return _recorded_number(metadata, ("seconds", "elapsed_seconds", "generation_seconds"))


# --- figures ---------------------------------------------------------------------

def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    return pyplot


def _png(figure) -> str:
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=100)
    _pyplot().close(figure)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def _figure(png: str, caption: str, alt: str) -> str:
    return (f'<figure><img alt="{html.escape(alt)}" src="data:image/png;base64,{png}">'
            f"<figcaption>{caption}</figcaption></figure>")


@dataclass
class _Model:
    """The expectations of one parameter set, shared by the boxes of a batch."""

    expectation: theory.BoxExpectation
    coherence: coh.CoherenceExpectation
    variances: dict[str, float]
    curves: dict = field(default_factory=dict)  # the continuous model's, once drawn


def _model(box: BoxParameters, cache: dict) -> _Model:
    if box not in cache:
        cache[box] = _Model(
            theory.box_expectation(**box.arguments()),
            coh.coherence_expectation(**box.arguments()),
            theory.variances(**box.turbulence, eddy_lifetime="rational"))
    return cache[box]


def _continuous_spectra(model: _Model, parameters) -> tuple[np.ndarray, dict[str, np.ndarray]]:
    k1 = model.expectation.k1
    smooth = np.geomspace(k1[1], k1[-2], 36)
    return smooth, theory.one_point_spectra(
        smooth, alpha_eps=parameters["alpha_eps"], length_scale=parameters["length_scale"],
        gamma=parameters["gamma"], eddy_lifetime="rational", nodes=100)


#: Boxes simulated for the spread of statistics of part of a box.
SIMULATED_BOXES = 8


@dataclass
class _Spreads:
    """Spreads of one box's statistics, for the extent it was written at."""

    mean_square: dict[str, float]  # quantity -> standard deviation of its mean square
    coherence: dict | None  # key -> per band; None: those of the expectation (whole box)
    how: str


def _spreads(parameters: Mapping[str, Any], metadata: Mapping[str, Any], model: _Model,
             separations: Sequence[int], cache: dict) -> _Spreads:
    """The expectation's spreads for a whole internal box; for the requested
    part of it (a quarter of the lateral area, whose lines are not
    independent), the standard deviations over :data:`SIMULATED_BOXES`
    boxes of the same parameters and other seeds."""
    if metadata["extent"] == "internal":
        return _Spreads({q: model.expectation.spread(q) for q in theory.QUANTITIES}, None,
                        "the expectation's, for a whole internal box")
    key = ("spreads", BoxParameters.from_metadata(metadata), tuple(separations))
    if key not in cache:
        from .generation import generate

        seed = abs(int(parameters.get("seed", 0))) or 1
        seeds = [s for s in range(1_000_001, 1_000_002 + SIMULATED_BOXES) if s != seed]
        squares = {q: [] for q in theory.QUANTITIES}
        bands: dict = {}
        for s in seeds[:SIMULATED_BOXES]:
            box = generate(**key[1].arguments(), seed=s, extent="requested", threads=0)
            for q, values in measure(box).items():
                squares[q].append(float(values.sum()))
            measured = coh.measure(box, periodic=False, separations=separations)
            for k in measured.cross:
                bands.setdefault(k, []).append(coh.band_values(measured, k))
        # A few boxes estimate a spread to a quarter or so: never below twice
        # the whole box's, which a quarter of its area of independent lines
        # would give.
        whole = model.coherence
        ranges = coh._bands(len(whole.k1))
        cache[key] = _Spreads(
            {q: max(float(np.std(v, ddof=1)), 2.0 * model.expectation.spread(q))
             for q, v in squares.items()},
            {k: np.maximum(np.std(v, axis=0, ddof=1),
                           [2.0 * whole.band(k, lo, hi)[1] for lo, hi in ranges])
             for k, v in bands.items()},
            f"the larger of twice the whole internal box's and the spread over "
            f"{SIMULATED_BOXES} boxes of these parameters and other seeds (seeds "
            f"{seeds[0]}-{seeds[SIMULATED_BOXES - 1]}), for the requested extent")
    return cache[key]


def _spectra_figure(model: _Model, measured, continuous_spectra, wind_speed: float | None,
                    spread_factor: float) -> str:
    """k1 F(k1) (or f S(f)), measured, expected with its band, continuous."""
    plt = _pyplot()
    e = model.expectation
    k1 = e.k1[1:-1]  # the Nyquist bin holds one sign of k1 only
    dk1 = e.dk1
    smooth, continuous = continuous_spectra
    to_x = 1.0 if wind_speed is None else wind_speed / (2.0 * math.pi)
    figure, axes = plt.subplots(2, 2, figsize=(10, 7))
    figure.subplots_adjust(left=0.09, right=0.98, bottom=0.08, top=0.95, wspace=0.28, hspace=0.32)
    for axis, name in zip(axes.flat, theory.QUANTITIES):
        sign = -1.0 if name == "uw" else 1.0
        # k1 F(k1) = f S(f), the one-sided S(f) = 2 F(k1) dk1/df.
        expected = sign * e.mean[name][1:-1] / (2.0 * dk1) * k1
        spread = spread_factor * np.sqrt(e.box_variance[name][1:-1]) / (2.0 * dk1) * k1
        box = sign * measured[name][1:-1] / (2.0 * dk1) * k1
        x, xs = k1 * to_x, smooth * to_x
        # On the log scale: a factor exp(2 spread / expected) either side, at
        # most e^5 where the expectation is close to 0.
        with np.errstate(divide="ignore"):
            factor = np.exp(np.minimum(2.0 * spread / np.abs(expected), 5.0))
        axis.fill_between(x, expected / factor, expected * factor, color="tab:blue",
                          alpha=0.2, linewidth=0, label="expected, 2 spreads")
        axis.plot(x, expected, color="tab:blue", linewidth=1, label="discrete box (expected)")
        positive = box > 0
        axis.plot(x[positive], box[positive], ".", color="tab:red", markersize=2,
                  label="this box")
        axis.plot(xs, sign * continuous[name] * smooth, "--", color="black", linewidth=1,
                  label="continuous model")
        axis.set_xscale("log")
        axis.set_yscale("log")
        if wind_speed is None:
            label = ("-" if sign < 0 else "") + f"k1 {_SPECTRA[name]}"
            axis.set_xlabel("k1 [rad/m]")
        else:
            label = ("-" if sign < 0 else "") + f"f S{_SPECTRA[name][1:]}"
            axis.set_xlabel("f [Hz]")
        axis.set_title(label)
        axis.set_ylabel(f"{label} [m²/s²]")
        axis.grid(True, which="major", alpha=0.3)
    axes.flat[0].legend(fontsize=8)
    return _png(figure)


def _coherence_figure(model: _Model, measured: coh.MeasuredCoherence, parameters,
                      wind_speed: float | None, lambda1: float) -> str:
    plt = _pyplot()
    e = model.coherence
    k1 = e.k1[1:]
    smooth = np.geomspace(k1[0], k1[-1], 28)
    length_scale = parameters["length_scale"]
    figure, axes = plt.subplots(3, 2, figsize=(10, 10), sharex=True, sharey=True)
    figure.subplots_adjust(left=0.06, right=0.98, bottom=0.06, top=0.96, wspace=0.08, hspace=0.15)
    colours = dict(zip(e.separations, ("tab:blue", "tab:orange", "tab:green", "tab:red")))
    bands = coh._bands(len(e.k1))
    to_x = 1.0 if wind_speed is None else wind_speed / (2.0 * math.pi)
    for column, axis_name in enumerate(coh.AXES):
        step = e.steps[column]
        metres = [s * step for s in e.separations]
        if ("coherence", axis_name) not in model.curves:
            model.curves["coherence", axis_name] = coh.continuous_cross_spectra(
                smooth, axis_name, [0.0, *metres], alpha_eps=parameters["alpha_eps"],
                length_scale=length_scale, gamma=parameters["gamma"], nodes=96)
        continuous = model.curves["coherence", axis_name]
        for row, component in enumerate(coh.COMPONENTS):
            axis = axes[row, column]
            one_point = continuous[component][:, 0]
            for index, s in enumerate(e.separations):
                key = (component, axis_name, s)
                if key not in measured.cross:  # farther apart than the box is wide
                    continue
                colour = colours[s]
                # Without the Nyquist bin, which holds one sign of k1 only.
                axis.plot(k1[:-1] * to_x, e.coherence(key)[:-1], color=colour, linewidth=1,
                          label=f"{s} steps ({s * step:g} m)")
                axis.plot(smooth * to_x, continuous[component][:, index + 1] / one_point, "--",
                          color=colour, linewidth=0.8)
                centres = np.array([math.sqrt(e.k1[lo] * e.k1[hi - 1]) for lo, hi in bands])
                values = np.array([measured.band(key, lo, hi) for lo, hi in bands])
                axis.plot(centres * to_x, values, "o", color=colour, markersize=3)
                if component == "u":
                    axis.plot(smooth * to_x, coh.iec_exponential_coherence(
                        smooth, s * step, lambda1), ":", color=colour, linewidth=1)
            axis.set_xscale("log")
            axis.set_ylim(-0.3, 1.05)
            axis.axhline(0.0, color="grey", linewidth=0.5)
            axis.set_title(f"co-coherence of {component}, separation along {axis_name}")
            axis.grid(True, which="major", alpha=0.3)
            if row == 2:
                axis.set_xlabel("k1 [rad/m]" if wind_speed is None else "f [Hz]")
    axes[0, 0].legend(fontsize=8, title="separation", title_fontsize=8)
    from matplotlib.lines import Line2D

    styles = [Line2D([], [], color="grey", marker="o", linestyle="", markersize=3),
              Line2D([], [], color="grey", linewidth=1),
              Line2D([], [], color="grey", linestyle="--", linewidth=0.8),
              Line2D([], [], color="grey", linestyle=":", linewidth=1)]
    axes[0, 1].legend(styles, ["this box", "discrete box (expected)", "continuous model",
                               "IEC exponential (u)"], fontsize=8, loc="upper right")
    return _png(figure)


def _histogram_figure(box: np.ndarray) -> tuple[str, list[tuple[str, float, float, float]]]:
    plt = _pyplot()
    figure, axes = plt.subplots(1, 3, figsize=(10, 3.2))
    figure.subplots_adjust(left=0.05, right=0.99, bottom=0.15, top=0.9, wspace=0.22)
    moments = []
    for axis, values, name in zip(axes, box, coh.COMPONENTS):
        data = values.astype(np.float64).ravel()
        mean, sigma = float(data.mean()), float(data.std())
        centred = (data - mean) / sigma
        skewness, kurtosis = float(np.mean(centred**3)), float(np.mean(centred**4))
        moments.append((name, sigma, skewness, kurtosis))
        axis.hist(data, bins=80, density=True, color="tab:blue", alpha=0.6, label="box")
        x = np.linspace(data.min(), data.max(), 200)
        axis.plot(x, np.exp(-0.5 * ((x - mean) / sigma) ** 2) / (sigma * math.sqrt(2 * math.pi)),
                  color="black", linewidth=1, label="Gaussian")
        axis.set_title(f"{name}: skewness {skewness:+.3f}, kurtosis {kurtosis:.3f}", fontsize=9)
        axis.set_xlabel(f"{name} [m/s]")
    axes[0].legend(fontsize=8)
    return _png(figure), moments


def _field_figure(box: np.ndarray, spacing: Sequence[float]) -> str:
    plt = _pyplot()
    u = box[0]
    nx, ny, nz = u.shape
    dx, dy, dz = spacing
    limit = float(np.max(np.abs(u)))
    figure, axes = plt.subplots(1, 2, figsize=(11, 3.6), constrained_layout=True,
                                gridspec_kw={"width_ratios": [1, 3]})
    cross = axes[0].imshow(u[0].T, origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit,
                           extent=(0, ny * dy, 0, nz * dz), interpolation="nearest")
    axes[0].set_title("u on the y-z plane x = 0", fontsize=9)
    axes[0].set_xlabel("y [m]")
    axes[0].set_ylabel("z [m]")
    axes[1].imshow(u[:, ny // 2, :].T, origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit,
                   extent=(0, nx * dx, 0, nz * dz), aspect="auto", interpolation="nearest")
    axes[1].set_title(f"u on the x-z plane y = {ny // 2 * dy:g} m (z stretched)", fontsize=9)
    axes[1].set_xlabel("x [m]")
    figure.colorbar(cross, ax=axes, label="u [m/s]", shrink=0.9)
    return _png(figure)


# --- HTML ----------------------------------------------------------------------------

_STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1100px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 0.9em; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f0f0f0; } td.text, th.text { text-align: left; }
.warning { background: #fff3cd; border: 1px solid #e0b000; padding: 0.5em; }
.note { color: #555; font-size: 0.9em; } .fail { color: #b00000; font-weight: bold; }
.pass { color: #006000; font-weight: bold; }
figure { margin: 0.8em 0; } figure img { width: 100%; height: auto; }
figcaption { font-size: 0.85em; color: #444; }
"""


def _page(title: str, body: str) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title><style>{_STYLE}</style></head>"
            f"<body>{body}</body></html>\n")


def _table(header: Sequence[str] | None, rows: Sequence[Sequence[Any]],
           text_columns: Sequence[int] = (0,)) -> str:
    def cell(tag: str, index: int, value: Any) -> str:
        css = ' class="text"' if index in text_columns else ""
        return f"<{tag}{css}>{value}</{tag}>"

    head = "".join(cell("th", i, html.escape(str(h))) for i, h in enumerate(header or ()))
    body = "".join("<tr>" + "".join(cell("td", i, v) for i, v in enumerate(row)) + "</tr>"
                   for row in rows)
    return f"<table>{f'<tr>{head}</tr>' if head else ''}{body}</table>"


def _flat(prefix: str, value: Any) -> list[tuple[str, str]]:
    if isinstance(value, Mapping):
        return [item for k, v in value.items() for item in _flat(f"{prefix}.{k}" if prefix else k, v)]
    if isinstance(value, list) and value and all(isinstance(v, Mapping) for v in value):
        return [item for i, v in enumerate(value) for item in _flat(f"{prefix}[{i}]", v)]
    return [(prefix, str(value))]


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


def _coherence_section(box, periodic, separations, model, spreads, parameters, speed,
                       metadata, parts: list[str]) -> list:
    measured_coherence = coh.measure(box, periodic=periodic, separations=separations)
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
    lambda1 = _recorded_number(metadata, ("lambda1",))
    where = "as recorded" if lambda1 is not None else "taken as L / 0.8"
    lambda1 = lambda1 if lambda1 is not None else parameters["length_scale"] / 0.8
    parts.append(_figure(_coherence_figure(model, measured_coherence, parameters, speed, lambda1),
                         "Co-coherence Re(cross-spectrum) / spectrum for points 1, 2, 4 and 8 "
                         "grid steps apart: this box in half-octave bands (points), the "
                         "discrete-box expectation (lines), the continuous model (dashed), and "
                         "for u the IEC 61400-1 exponential coherence model (dotted, "
                         f"L_c = 8.1 Lambda1, Lambda1 = {lambda1:.4g} m {where}).", "coherence"))
    return comparisons


def box_page(directory: Path, *, wind_speed: float | None = None,
             cache: dict | None = None, back_link: str | None = None,
             seconds: float | None = None) -> tuple[str, BoxSummary]:
    """The HTML page of one box directory, and its summary for a batch
    (`seconds`: the time to make it, when the batch's summary knows it)."""
    box, metadata = boxfile.read(directory, with_metadata=True)
    if box.shape[1] < 4:
        raise ReportError(f"{directory}: a report needs at least 4 points along x for a "
                          f"spectrum, the box has {box.shape[1]}")
    parameters = metadata["parameters"]
    cache = {} if cache is None else cache
    model = _model(BoxParameters.from_metadata(metadata), cache)
    recorded_speed = metadata_wind_speed(metadata)
    speed = wind_speed if wind_speed is not None else recorded_speed
    if speed is not None and not (math.isfinite(speed) and speed > 0.0):
        raise ValueError(f"wind_speed must be finite and positive, got {speed!r}")
    periodic = metadata["extent"] == "internal"
    # The spectra's shading only: a quarter of the lateral area, about twice the spread.
    spread_factor = 1.0 if periodic else 2.0
    spacing = tuple(float(v) for v in metadata.get("grid_spacing") or np.divide(
        parameters["lengths"], parameters["points"]))
    alias = bool(parameters["alias_correction"])
    e = model.expectation
    written = box
    box, adjusted = _undo_adjustments(written, metadata)
    measured = measure(box)
    points = tuple(box.shape[1:])
    separations = [s for s in coh.SEPARATIONS if s < min(points[1], points[2])]
    spreads = _spreads(parameters, metadata, model, separations, cache)
    title = f"Sarvelo box {directory.name}"
    parts = [f"<h1>{html.escape(title)}</h1>"]
    if back_link:
        parts.append(f'<p><a href="{html.escape(back_link)}">back to the batch</a></p>')
    parts.append(f"<p class=\"note\">{html.escape(str(directory))}</p>")

    # Parameters and provenance.
    internal = e.sizes
    memory = 3 * math.prod(internal) * 4
    recorded_seconds = _recorded_seconds(metadata)
    if recorded_seconds is not None:
        seconds, where = recorded_seconds, ""
    else:
        where = " (the batch's summary)"
    facts = [
        ("points written", " x ".join(map(str, points)) + f" ({metadata['extent']} extent)"),
        ("internal box", " x ".join(map(str, internal)) + " points, "
         + " x ".join(f"{v:g}" for v in e.lengths) + " m"),
        ("grid spacing", " x ".join(f"{v:g}" for v in spacing) + " m"),
        ("memory", f"{memory / 2**20:.1f} MiB for the internal box, "
                   f"{3 * math.prod(points) * 4 / 2**20:.1f} MiB written"),
        ("time", f"{seconds:.3g} s{where}" if seconds is not None
         else "not recorded in the metadata"),
        ("wind speed", f"{speed:g} m/s" + (" (given)" if wind_speed is not None else
                                           " (from the metadata)") if speed is not None
         else "unknown: give --wind-speed for the frequency plots"),
    ]
    skip = ("components", "layout")
    recorded = [item for key, value in metadata.items() if key not in skip
                for item in _flat(key, value)]
    parts.append("<h2>Box</h2>" + _table(None, [(html.escape(a), html.escape(b))
                                              for a, b in facts], (0, 1)))
    parts.append("<details><summary>Everything sarvelo.json records</summary>"
                 + _table(("key", "value"), [(html.escape(a), html.escape(b))
                                             for a, b in recorded], (0, 1)) + "</details>")

    # Variances.
    rows = []
    rms, expected_rms, rms_spread = [], [], []
    for name in theory.QUANTITIES:
        value = float(measured[name].sum())
        expected = e.variance(name)
        spread = spreads.mean_square[name]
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
    from .bands import continuous_band_energy

    held = continuous_band_energy(0.5 * e.dk1, k_nyquist,
                                  alpha_eps=parameters["alpha_eps"],
                                  length_scale=parameters["length_scale"],
                                  gamma=parameters["gamma"])["uu"]
    total = model.variances["uu"]
    # The box's k1 = 0 plane holds what the model has at |k1| < dk1 / 2.
    zero_plane = float(e.mean["uu"][0])
    along_x = 1.0 - (held + zero_plane) / total
    lateral = (held + zero_plane - e.variance("uu")) / total
    if adjusted:
        parts.append(f'<p class="warning">{html.escape(adjusted)}</p>')
    constraints = metadata.get("constraints")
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
    parts.append(
        f"<p>The discrete box holds {e.variance('uu') / total:.0%} of the continuous model's "
        f"variance of u: {along_x:.1%} lies in wavelengths along x longer than the box "
        f"({e.lengths[0]:g} m) or shorter than two grid steps, and {lateral:.1%} in lateral "
        f"wavenumbers the {internal[1]} x {internal[2]} grid of the internal box cannot hold"
        + (" (beyond its lateral Nyquist wavenumber, alias correction being off, and below "
           "its lateral size)" if not alias else " (below its lateral size, and what alias "
           "correction cannot fold back)") + ".</p>")
    parts.append("<p class=\"note\">Measured values are mean squares about zero over the "
                 f"written box. Spreads: {html.escape(spreads.how)}.</p>")

    # Spectra.
    parts.append("<h2>One-point spectra</h2>")
    if "spectra" not in model.curves:
        model.curves["spectra"] = _continuous_spectra(model, parameters)
    continuous_spectra = model.curves["spectra"]
    parts.append(_figure(_spectra_figure(model, measured, continuous_spectra, None, spread_factor),
                         "k1 F(k1) of this box (points), the discrete-box expectation (line, "
                         "with two spreads shaded; for part of a box, twice the whole box's, "
                         "roughly) and the continuous model (dashed); "
                         "the u-w panel shows -k1 F13. The expectation falls below the model "
                         "at high k1 where the lateral grid cannot hold the wavenumbers the "
                         "model puts there.", "spectra against k1"))
    if speed is not None:
        parts.append(_figure(_spectra_figure(model, measured, continuous_spectra, speed,
                                             spread_factor),
                             f"The same as one-sided spectra f S(f) against frequency at "
                             f"U = {speed:g} m/s (f = k1 U / 2 pi).", "spectra against frequency"))
    else:
        parts.append("<p class=\"note\">The wind speed is not known (not in sarvelo.json, "
                     "no --wind-speed): no spectra against frequency. The energy bands below "
                     f"are wavelengths, the Hz bands at {banding.REFERENCE_WIND_SPEED:g} m/s."
                     "</p>")
    ratios = banding.band_ratios(e, alpha_eps=parameters["alpha_eps"],
                                 length_scale=parameters["length_scale"],
                                 gamma=parameters["gamma"], wind_speed=speed, measured=measured)
    known = speed is not None
    ratio_rows = [(html.escape(r.label(known)),
                   *(f"{r.expected[q]:.3f}" for q in ("uu", "vv", "ww")),
                   *(f"{r.measured[q]:.3f}" for q in ("uu", "vv", "ww")))
                  for r in ratios]
    parts.append("<h3>Energy of the box against the continuous model, by band</h3>" + _table(
        ("band", "u expected", "v expected", "w expected", "u this box", "v this box",
         "w this box"), ratio_rows))
    warning = banding.rotor_warning(ratios, alias, known)
    if warning:
        parts.append(f'<p class="warning">{html.escape(warning)}</p>')

    # Coherence.
    parts.append("<h2>Coherence across the rotor plane</h2>")
    if separations:
        comparisons = _coherence_section(box, periodic, separations, model, spreads, parameters,
                                         speed, metadata, parts)
    else:
        comparisons = []
        parts.append("<p class=\"note\">The box is one point wide or high: no separations.</p>")
    failed = [c for c in comparisons if not c.passed]

    # Distributions and pictures.
    histogram, moments = _histogram_figure(written)
    parts.append("<h2>Distributions</h2>" + _table(
        ("", "sigma [m/s]", "skewness", "kurtosis"),
        [(n, f"{s:.4f}", f"{sk:+.3f}", f"{k:.3f}") for n, s, sk, k in moments]))
    parts.append(_figure(histogram, "Histograms of u, v and w against the Gaussian of the same "
                         "mean and variance (a Gaussian has skewness 0 and kurtosis 3).",
                         "histograms"))
    parts.append("<h2>The field</h2>" + _figure(_field_figure(written, spacing),
                                                 "u on a y-z plane and on an x-z plane, one "
                                                 "colour scale.", "field slices"))
    summary = BoxSummary(tuple(rms), tuple(m[1] for m in moments), tuple(expected_rms),
                         tuple(rms_spread), len(failed), len(comparisons))
    return _page(title, "".join(parts)), summary


# --- batches -----------------------------------------------------------------------

def _summary_rows(manifest_path: Path) -> dict[str, dict[str, str]]:
    path = manifest_path.with_name(manifest_path.stem + ".summary.csv")
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            return {row.get("out", ""): row for row in csv.DictReader(stream)}
    except OSError:
        return {}


def _sigma_figure(groups: Mapping[tuple, list[BoxSummary]], labels: Sequence[str]) -> str:
    plt = _pyplot()
    figure, axes = plt.subplots(1, 3, figsize=(10, 3.4))
    figure.subplots_adjust(left=0.06, right=0.99, bottom=0.25, top=0.9, wspace=0.25)
    for c, (axis, name) in enumerate(zip(axes, coh.COMPONENTS)):
        for g, summaries in enumerate(groups.values()):
            expected, spread = summaries[0].expected_rms[c], summaries[0].rms_spread[c]
            axis.errorbar([g], [expected], yerr=[[2 * spread], [2 * spread]], fmt="_",
                          color="tab:blue", capsize=6, markersize=14,
                          label="expected ± 2 spreads" if g == 0 else None)
            values = [s.rms[c] for s in summaries]
            axis.plot(np.full(len(values), g) + np.linspace(-0.15, 0.15, len(values)), values,
                      "o", color="tab:red", markersize=4, label="boxes" if g == 0 else None)
        axis.set_xticks(range(len(groups)))
        axis.set_xticklabels(labels, fontsize=7, rotation=30)
        axis.set_title(f"rms of {name} over seeds [m/s]", fontsize=9)
        axis.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    return _png(figure)


def batch_page(manifest_path: Path, out: Path, *, wind_speed: float | None = None) -> str:
    """Writes the page of each box of a manifest beside `out`, returns the
    batch page."""
    from .manifest import load

    manifest = load(manifest_path)
    rows_recorded = _summary_rows(manifest_path)
    pages = out.with_name(out.stem + "-boxes")
    cache: dict = {}
    rows, groups, labels = [], {}, []
    for index, wanted_box in enumerate(manifest.boxes):
        recorded = rows_recorded.get(str(wanted_box.out), {})
        name = f"{wanted_box.name} seed {wanted_box.seed}"
        link, sigma, status = html.escape(name), ("", "", ""), recorded.get("status", "")
        seconds = recorded.get("seconds", "")
        if (wanted_box.out / boxfile.METADATA_FILE).exists():
            try:
                page, summary = box_page(wanted_box.out, wind_speed=wind_speed, cache=cache,
                                         back_link=os.path.relpath(out, pages),
                                         seconds=float(seconds) if seconds else None)
            except (ValueError, OSError) as error:
                status = f"unreadable: {error}"
            else:
                target = pages / f"{index + 1:04d}.html"
                replace_file(target, page)
                link = f'<a href="{html.escape(os.path.relpath(target, out.parent))}">{link}</a>'
                sigma = tuple(f"{v:.4f}" for v in summary.sigma)
                status = status or "present"
                if summary.coherence_failures:
                    status += f"; coherence beyond {Z_LIMIT:g} spreads in " \
                              f"{summary.coherence_failures} bands"
                if wanted_box.parameter_key + (wanted_box.extent,) not in groups:
                    labels.append(wanted_box.name)
                groups.setdefault(wanted_box.parameter_key + (wanted_box.extent,), []).append(summary)
        else:
            status = status or "missing"
        rows.append((link, wanted_box.seed, *sigma, html.escape(seconds), html.escape(status)))
    title = f"Sarvelo batch {manifest_path.name}"
    parts = [f"<h1>{html.escape(title)}</h1>",
             f"<p class=\"note\">{html.escape(str(manifest_path))}; "
             f"{len(manifest.boxes)} boxes</p>",
             "<h2>Boxes</h2>",
             _table(("box", "seed", "sigma u [m/s]", "sigma v [m/s]", "sigma w [m/s]",
                     "time [s]", "status"), rows, (0, 6))]
    if manifest.errors:
        parts.append("<h3>Entries that give no box</h3><ul>" + "".join(
            f"<li>{html.escape(str(e))}</li>" for e in manifest.errors) + "</ul>")
    if groups:
        parts.append("<h2>Sigma over seeds</h2>" + _figure(
            _sigma_figure(groups, labels),
            "Root mean square of each component, box by box (points), against the discrete "
            "box's expectation and two spreads, for each parameter set.", "sigma over seeds"))
    return _page(title, "".join(parts))


def report(path: str | os.PathLike[str], out: str | os.PathLike[str] | None = None, *,
           wind_speed: float | None = None) -> Path:
    """Writes the HTML report of a box directory or a batch manifest.

    Args:
        path: a directory written by ``sarvelo generate`` (or a batch), or a
            batch manifest (TOML or CSV).
        out: the page to write; default report.html in the box directory, or
            MANIFEST.report.html beside the manifest (box pages go to the
            directory MANIFEST.report-boxes beside it).
        wind_speed: mean wind in m/s; default the one the metadata records.

    Returns:
        The path of the page written.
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
        page, _ = box_page(source, wind_speed=wind_speed)
    elif source.is_file():
        from .manifest import ManifestError

        target = Path(out) if out is not None else source.with_name(source.stem + ".report.html")
        try:
            page = batch_page(source, target, wind_speed=wind_speed)
        except (ManifestError, UnicodeDecodeError) as error:  # a file that is no manifest
            raise ReportError(f"path: {source} is not a batch manifest: {error}") from None
    else:
        raise ReportError(f"path: {source} is neither a box directory nor a manifest")
    replace_file(target, page)
    return target


def main(args) -> int:
    from ._core import SarveloError

    try:
        target = report(args.path, args.out, wind_speed=args.wind_speed)
    except (ValueError, OSError, SarveloError) as error:
        print(f"python3 -m sarvelo report: {error}", file=sys.stderr)
        return 2
    print(f"report: {target}")
    return 0
