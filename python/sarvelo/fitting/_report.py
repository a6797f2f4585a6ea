"""The fit's outputs: the JSON record, the figure of data against fit and an
HTML section in the style of the box reports."""
from __future__ import annotations

import html
import io
import math
from typing import Any

import numpy as np

from .. import __version__
from ._data import COMPONENTS, PARAMETERS, FitResult

_LABELS = {"F11": "u", "F22": "v", "F33": "w", "F13": "uw"}
_UNITS = {"alpha_eps": "m^(4/3)/s^2", "length_scale": "m", "gamma": "-"}


def _finite(value: float) -> float | None:
    return float(value) if math.isfinite(value) else None


def record(result: FitResult, figure: str | None = None) -> dict[str, Any]:
    """The result as the JSON object ``sarvelo fit --out`` writes.

    The parameters sit at the top under the names ``generate`` takes
    (alpha_eps, length_scale, gamma), each with ``NAME_uncertainty`` beside it
    (one standard deviation; the larger of the residual-based and the
    segment-wise one). An uncertainty that the data do not fix is null.
    """
    combined = result.combined_uncertainty()
    out: dict[str, Any] = {}
    for name in PARAMETERS:
        out[name] = result.parameters[name]
        out[f"{name}_uncertainty"] = _finite(combined[name])
    out.update({
        "held_fixed": list(result.held_fixed),
        "at_bound": list(result.at_bound),
        "uncertainty": {
            "residual": {n: _finite(v) for n, v in result.uncertainty.items()},
            "segments": {n: _finite(v) for n, v in result.segment_uncertainty.items()},
            "segments_refitted": len(result.segment_parameters),
        },
        "sigma_iso": result.isotropic_sigma(),
        "chi2": result.chi2, "degrees_of_freedom": result.degrees_of_freedom,
        "k1_range": list(result.k1_range), "bands_per_decade": result.bands_per_decade,
        "components": sorted({b.component for b in result.bands}, key=COMPONENTS.index),
        "model": result.model, "data": result.data,
        "rms_relative_residual": result.residuals(),
        "bands": [{"component": b.component, "k1_low": b.k1_low, "k1_high": b.k1_high,
                   "k1_centre": b.k1_centre, "data_k1F": b.data, "model_k1F": b.model,
                   "sigma_k1F": b.sigma, "relative_residual": b.relative,
                   "normalised_residual": b.normalised} for b in result.bands],
        "notes": list(result.notes),
        "conventions": "k1 in rad/m; F two-sided (the integral over all k1 is the variance); "
                       "band values are means of k1 F in m^2/s^2",
        "sarvelo_version": __version__,
    })
    if figure is not None:
        out["figure"] = figure
    return out


def figure_png(result: FitResult, title: str = "") -> bytes:
    """A PNG of k1 F against k1 per component: band values with their sigma
    and the fitted model, and the relative residuals below."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    names = [c for c in COMPONENTS if any(b.component == c for b in result.bands)]
    fig, axes = pyplot.subplots(2, len(names), figsize=(3.6 * len(names), 5.2), squeeze=False,
                                gridspec_kw={"height_ratios": [3, 1]}, sharex="col")
    for column, name in enumerate(names):
        bands = [b for b in result.bands if b.component == name]
        k = np.array([b.k1_centre for b in bands])
        data = np.array([b.data for b in bands])
        model = np.array([b.model for b in bands])
        sigma = np.array([b.sigma for b in bands])
        sign = -1.0 if name == "F13" else 1.0
        top, bottom = axes[0, column], axes[1, column]
        top.errorbar(k, sign * data, yerr=sigma if result.statistical else None, fmt="o", ms=3,
                     color="C0", label="data")
        top.plot(k, sign * model, "-", color="C3", label="fit")
        top.set_xscale("log")
        top.set_title(("-" if sign < 0 else "") + f"k1 {name} ({_LABELS[name]})", fontsize=10)
        bottom.axhline(0.0, color="0.6", lw=0.8)
        bottom.plot(k, [b.relative for b in bands], "o", ms=3, color="C0")
        bottom.set_xlabel("k1 [rad/m]")
        if column == 0:
            top.set_ylabel("k1 F [m^2/s^2]")
            bottom.set_ylabel("relative residual")
            top.legend(fontsize=8)
    p = result.parameters
    fig.suptitle(title or (f"alpha_eps {p['alpha_eps']:.4g}, L {p['length_scale']:.4g} m, "
                           f"Gamma {p['gamma']:.3g}"), fontsize=10)
    fig.tight_layout()
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=100)
    pyplot.close(fig)
    return buffer.getvalue()


def html_section(result: FitResult, png: bytes) -> str:
    """An HTML section (heading, parameter table, residual table and figure)
    for a page in the box report's style."""
    import base64

    from ..reporting._markup import _figure, _table

    combined = result.combined_uncertainty()

    def uncertainty(value: float) -> str:
        return f"{value:.3g}" if math.isfinite(value) else "not fixed by the data"

    rows = []
    for name in PARAMETERS:
        held = name in result.held_fixed
        state = "held fixed" if held else "at a bound" if name in result.at_bound else "fitted"
        spreads = [combined[name]]
        if result.segment_uncertainty:
            spreads += [result.uncertainty[name], result.segment_uncertainty[name]]
        rows.append((name, f"{result.parameters[name]:.5g}",
                     *("-" if held else uncertainty(s) for s in spreads), _UNITS[name], state))
    names = [c for c in COMPONENTS if any(b.component == c for b in result.bands)]
    by_band: dict[tuple[float, float], dict[str, float]] = {}
    for b in result.bands:
        by_band.setdefault((b.k1_low, b.k1_high), {})[b.component] = b.relative
    residuals = [("RMS", *(f"{result.residuals()[c]:.2%}" for c in names))] + [
        (f"{low:.3g}-{high:.3g}", *(f"{cells[c]:+.2%}" if c in cells else "" for c in names))
        for (low, high), cells in by_band.items()]
    model = result.model
    described = ("the discrete-box expectation" if model.get("kind") == "discrete box" else
                 f"the continuous model ({model.get('eddy_lifetime')} eddy lifetime, "
                 f"quadrature to {model.get('quadrature_accuracy', 0):.0e})")
    notes = "".join(f'<p class="warning">{html.escape(n)}</p>' for n in result.notes)
    caption = (f"k1 F in {len(result.bands)} band values over k1 {result.k1_range[0]:.3g}-"
               f"{result.k1_range[1]:.3g} rad/m ({result.bands_per_decade:g} bands a decade), "
               f"against {html.escape(described)}"
               + ("; error bars one sigma of each band." if result.statistical else
                  "; the data carry no counts: each row is weighted as one estimate, and no "
                  "error bars are drawn."))
    data = result.data
    source = ", ".join(f"{k} {v}" for k, v in data.items()
                       if isinstance(v, (str, int, float)) and not isinstance(v, bool))
    return ("<h2>Fitted turbulence parameters</h2>"
            + f'<p class="note">data: {html.escape(source)}</p>'
            + _table(("parameter", "value", "uncertainty (1 sigma)",
                      *(("from the residuals", f"from {len(result.segment_parameters)} "
                         f"segment refits") if result.segment_uncertainty else ()),
                      "unit", ""), rows, (0, len(rows[0]) - 2, len(rows[0]) - 1))
            + f'<p class="note">sigma_iso {result.isotropic_sigma():.4g} m/s; reduced chi-square '
              f"{result.reduced_chi2:.3g} ({result.degrees_of_freedom} degrees of freedom)</p>"
            + notes
            + _figure(base64.b64encode(png).decode("ascii"), caption, "spectra and fit")
            + "<h3>Relative residual (data - fit) / fit by band of k1 (rad/m)</h3>"
            + _table(("band", *(f"{c} ({_LABELS[c]})" for c in names)), residuals))


def page(result: FitResult, png: bytes) -> str:
    """A whole HTML page holding :func:`html_section`."""
    from ..reporting._markup import _page

    return _page("Sarvelo fit", "<h1>Sarvelo fit</h1>" + html_section(result, png))
