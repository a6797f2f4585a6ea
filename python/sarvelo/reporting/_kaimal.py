"""The page of a Kaimal field: the load case against what the host reads at
the hub and the rotor, each against the field's own expectation (the IEC
Kaimal spectra S_k(f) at the field's frequencies, its exponential coherence
for u and the v and w coherence it records), profiles, the rotor plane and
the distributions."""
from __future__ import annotations

import html
import math
from collections.abc import Mapping
from pathlib import Path

import numpy as np

from .. import _core, _metadata, boxfile
from .. import coherence as coh
from .._plots import pyplot as _pyplot
from ..check import _bands
from . import _loadcase_figures as figures
from ._figures import _coherence_panel, _field_figure, _histogram_figure, _moments, _png
from ._loadcase import band_energy, load_case, welch
from ._loadcase_part import _averaged_words, _csd
from ._markup import _figure, _flat, _table
from ._render import Figures
from ._site import bands, ring, rotor_separations

_QUANTITIES = ("uu", "vv", "ww")


class KaimalModel:
    """The Kaimal field's model as sarvelo.json records it, at the field's
    frequencies m / (N dt), m = 1 .. N/2 - 1."""

    def __init__(self, recorded: Mapping, steps: int, step: float):
        self.speed = float(recorded["wind_speed"])
        self.sigma = [float(v) for v in recorded["sigma"]]
        self.lengths = [float(v) for v in recorded["integral_scales"]]
        self.coherence_scale = float(recorded["coherence_scale"])
        self.vw_coherence = str(recorded.get("vw_coherence", "none"))
        self.df = 1.0 / (steps * step)
        self.f = np.arange(1, steps // 2) * self.df

    def spectrum(self, c: int, f) -> np.ndarray:
        """S_k(f), one-sided, m^2/s^2/Hz."""
        return _core.kaimal_spectrum(self.sigma[c], self.lengths[c], self.speed,
                                     np.asarray(f, dtype=float))

    def variance(self, c: int, low: float = 0.0, high: float = math.inf) -> tuple[float, float]:
        """The field's expected variance between two frequencies (its terms
        low <= f_m < high), and one record's spread of it (Gaussian
        coefficients: each term's variance is its mean squared)."""
        inside = (self.f >= low) & (self.f < high)
        terms = self.spectrum(c, self.f[inside]) * self.df
        return float(terms.sum()), float(np.sqrt(np.sum(terms * terms)))

    def coherence(self, c: int, f, separation: float) -> np.ndarray:
        """The model's co-coherence at a separation: IEC exponential for u
        (and for v and w when recorded so), none otherwise."""
        f = np.asarray(f, dtype=float)
        if c > 0 and self.vw_coherence != "iec":
            return np.zeros_like(f) if separation > 0 else np.ones_like(f)
        decay = _core.kaimal_coherence_decay(f, self.speed, self.coherence_scale)
        return np.exp(-decay * separation)


def _averaged_spectrum(model: KaimalModel, host, lines, f) -> np.ndarray:
    """The spectrum of u averaged over lines (weight, row, column) of the
    host grid: S_u(f) times the weighted mean of the coherence over pairs."""
    y = np.array([host.y[iy] for _, iy, _ in lines])
    z = np.array([host.z[iz] for _, _, iz in lines])
    w = np.array([weight for weight, _, _ in lines])
    distances = np.hypot(y[:, None] - y[None, :], z[:, None] - z[None, :]).ravel()
    pairs = (w[:, None] * w[None, :]).ravel()
    unique, where = np.unique(np.round(distances, 9), return_inverse=True)
    weights = np.bincount(where, weights=pairs)
    f = np.asarray(f, dtype=float)
    mean = sum(weight * model.coherence(0, f, r) for weight, r in zip(weights, unique))
    return model.spectrum(0, f) * mean


def _coherence_figure(model: KaimalModel, measured: coh.MeasuredCoherence, separations,
                      steps, f_bins: np.ndarray) -> str:
    plt = _pyplot()
    figure, axes = plt.subplots(3, 2, figsize=(10, 10), sharex=True, sharey=True)
    figure.subplots_adjust(left=0.06, right=0.98, bottom=0.06, top=0.96, wspace=0.08, hspace=0.15)
    colours = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple")
    ranges = _bands(len(f_bins))
    smooth = np.geomspace(f_bins[1], f_bins[-1], 60)
    for column, axis_name in enumerate(coh.AXES):
        for row, name in enumerate(coh.COMPONENTS):
            axis = axes[row, column]
            for colour, s in zip(colours, separations):
                r = s * steps[column]
                centres = [math.sqrt(f_bins[lo] * f_bins[hi - 1]) for lo, hi in ranges]
                values = [measured.band((name, axis_name, s), lo, hi) for lo, hi in ranges]
                axis.plot(centres, values, "o", color=colour, markersize=3,
                          label=f"{r:.3g} m" if row == 0 else None)
                axis.plot(smooth, model.coherence(row, smooth, r), "-", color=colour,
                          linewidth=1)
            _coherence_panel(axis, name, axis_name, "f [Hz]" if row == 2 else None)
    axes[0, 0].legend(fontsize=8, title="separation", title_fontsize=8)
    return _png(figure)


def _header(metadata, case, model: KaimalModel, host) -> str:
    place = case.site
    speed, t = place.wind_speed, place.turbulence
    hub = host.at(0.0, place.hub_height)
    ring_series = [host.at(*p) for p in ring(case.diameter, place.hub_height)]
    rows = [("model", str(metadata["model"].get("standard", "Kaimal"))),
            ("turbulence", ", ".join(f"{k} {t[k]}" for k in (
                "turbulence_model", "turbine_class", "turbulence_class", "reference_intensity")
                if k in t) or "not recorded"),
            ("V_hub, hub height", f"{speed:g} m/s at {place.hub_height:g} m"),
            ("target sigma1, TI", f"{model.sigma[0]:.4g} m/s, {model.sigma[0] / speed:.2%}")]
    for c, name in enumerate(coh.COMPONENTS):
        expected, spread = model.variance(c)
        sigma = math.sqrt(expected)
        measured = float(np.std(hub[c]))
        on_rotor = float(np.mean([np.std(s[c]) for s in ring_series]))
        rows.append((f"sigma_{name}",
                     f"model {model.sigma[c]:.4g} m/s; expected of the field (its frequencies) "
                     f"{sigma:.4g} ± {spread / (2.0 * sigma):.2g} m/s; at the hub as the host "
                     f"reads it {measured:.4g} m/s" + (f" (TI {measured / speed:.2%})" if c == 0
                                                       else "")
                     + f"; on the rotor (mean of {len(ring_series)} points at 0.7 R) "
                     f"{on_rotor:.4g} m/s"))
    disc = host.disc(case.diameter, place.hub_height)
    if disc:
        terms = _averaged_spectrum(model, host, disc, model.f) * model.df
        expected = math.sqrt(float(terms.sum()))
        spread = math.sqrt(float(np.sum(terms * terms))) / (2.0 * expected)
        rows.append((f"u averaged over the {len(disc)} nodes within the rotor",
                     f"sigma {float(np.std(host.series(disc)[0])):.4g} m/s; expected "
                     f"{expected:.4g} ± {spread:.2g} m/s"))
    rows.append(("v and w coherence", model.vw_coherence))
    rows.append(("duration, time step", f"{host.steps * host.time_step:.6g} s in {host.steps} "
                 f"steps of {host.time_step:.6g} s (the field repeats after it)"))
    rows.append(("grid", f"{len(host.y)} x {len(host.z)} nodes, Y {host.y.min():g} to "
                 f"{host.y.max():g} m, Z {host.z.min():g} to {host.z.max():g} m "
                 f"({host.description}); the hub "
                 + ("is a node" if len(host.weights(0.0, place.hub_height)) == 1 else
                    "lies between nodes")))
    rows.append(("rotor diameter", f"{case.diameter:g} m ({case.diameter_how})"))
    return "<h2>Load case</h2>" + _table(None, [(html.escape(a), html.escape(b))
                                                for a, b in rows], (0, 1))


def _spectra(figures_later: Figures, model: KaimalModel, case, host) -> str:
    place, step = case.site, host.time_step
    hub = host.at(0.0, place.hub_height)
    rotor = np.stack([host.at(*p) for p in ring(case.diameter, place.hub_height)])
    f, density, how = welch(hub, step)
    _, rotor_density, _ = welch(rotor, step)
    curves = {}
    for c, q in enumerate(_QUANTITIES):
        curves[q] = {"this box at the hub (Welch)": (f, density[c]),
                     "this box, rotor points (Welch, mean)": (f, rotor_density[:, c].mean(axis=0)),
                     "IEC Kaimal": (model.f, model.spectrum(c, model.f))}
    disc = host.disc(case.diameter, place.hub_height)
    if disc:  # what a rotor-effective wind speed sees
        _, averaged, _ = welch(host.series(disc)[:1], step)
        curves["uu"]["this box, u averaged over the rotor (Welch)"] = (f, averaged[0])
        curves["uu"]["expected, u averaged over the rotor"] = (
            model.f, _averaged_spectrum(model, host, disc, model.f))
    _, cross = _csd(hub[0], hub[2], step)
    curves["uw"] = {"this box at the hub (Welch)": (f, cross)}
    rows = []
    for low, high in bands(0.5 / step):
        measured = band_energy(hub, step, low, high)
        cells = [f"{low:g}-{high:.3g} Hz"]
        for c in range(3):
            expected, spread = model.variance(c, low, high if high < 0.5 / step else math.inf)
            cells += [f"{expected:.3g} ± {spread:.2g}", f"{measured[c]:.3g}"]
        rows.append(cells)
    header = ["band"] + [f"{n}: {w} [m²/s²]" for n in coh.COMPONENTS
                         for w in ("expected", "this box")]
    return ("<h2>Spectra at the hub in hertz</h2>"
            + _figure(figures_later.later(figures.spectra_figure, curves),
                      f"f S(f) at the hub as the host reads it ({html.escape(how)}), the mean "
                      "over the rotor's points, and the field's model: the IEC 61400-1 Kaimal "
                      f"spectra at the field's frequencies{_averaged_words(len(disc))}. The "
                      "model has no u-w correlation: "
                      "the cospectrum (linear scale) scatters about zero.", "hub spectra")
            + "<h3>Energy in the turbine's bands at the hub</h3>" + _table(header, rows)
            + "<p class=\"note\">Expected: the sum of S_k(f_m) df over the field's frequencies "
            "in the band, with one record's spread; this box: the hub series' periodogram.</p>")


def kaimal_page(directory: Path, metadata: Mapping, figures_later: Figures):
    """The body of a Kaimal field's page and (rms, sigma, expected rms and
    its spread) of its grid for a batch."""
    points = (int(metadata["points"][0]), *(int(v) for v in metadata["points"][1:]))
    case = load_case(directory, metadata, points)
    if case is None or case.host is None:
        problem = case.problem if case is not None else "no site recorded"
        raise boxfile.BoxFileError(f"{directory}: a Kaimal field's page reads its host file: "
                                   f"{problem}")
    host, place = case.host, case.site
    model = KaimalModel(metadata["model"], host.steps, host.time_step)
    field = np.ascontiguousarray(host.fluctuation, dtype=np.float32)
    parts = [_header(metadata, case, model, host)]
    time = np.arange(host.steps) * host.time_step
    parts.append("<h2>What the host reads</h2>" + _figure(
        figures_later.later(figures.series_figure, time, host.at(0.0, place.hub_height),
                            host.mean_u(place.hub_height)),
        f"u (with the mean), v and w at the hub as {html.escape(host.description)} gives them "
        f"with the host's interpolation; the mean wind is {html.escape(host.profile_rule)}.",
        "hub time series"))
    parts.append(_spectra(figures_later, model, case, host))
    separations = rotor_separations(field.shape[1:], metadata)
    if separations:
        measured = coh.measure(field, periodic=False, separations=separations)
        spacing = (abs(float(host.y[1] - host.y[0])), float(host.z[1] - host.z[0]))
        f_bins = np.arange(host.steps // 2 + 1) * model.df
        parts.append("<h2>Coherence at rotor scale</h2>" + _figure(
            figures_later.later(_coherence_figure, model, measured, separations, spacing,
                                f_bins),
            "Co-coherence of u, v and w against frequency along y and z: this field in "
            "half-octave bands (points) and its model (lines): the IEC 61400-1 exponential "
            f"coherence for u (L_c = {model.coherence_scale:g} m), and for v and w "
            + ("the same form" if model.vw_coherence == "iec" else "none (independent points)")
            + ".", "rotor coherence"))
    flat = field.astype(np.float64)
    sigma = np.sqrt(np.mean((flat - flat.mean(axis=1, keepdims=True)) ** 2, axis=(1, 2)))
    expected = [math.sqrt(model.variance(c)[0]) for c in range(3)]
    parts.append("<h2>Profiles over height and the rotor plane</h2>" + _figure(
        figures_later.later(figures.profiles_figure, host.z, sigma, host.mean_profile,
                            place.hub_height, case.diameter, expected),
        "sigma_u, sigma_v and sigma_w at each height of the host's grid, TI = sigma_u / U(z) "
        f"and the mean wind the host adds ({html.escape(host.profile_rule)}).", "profiles")
        + _figure(figures_later.later(figures.plane_figure, host.y, host.z, field[0, 0],
                                      place.hub_height, case.diameter),
                  "The u fluctuation on the rotor plane at t = 0, looking downwind, with the "
                  "rotor disc.", "rotor plane"))
    moments = _moments(field)
    spacing = (place.wind_speed * host.time_step, abs(float(host.y[1] - host.y[0])),
               float(host.z[1] - host.z[0]))
    parts.append("<h2>Distributions</h2>" + _table(
        ("", "sigma [m/s]", "skewness", "kurtosis"),
        [(n, f"{s:.4f}", f"{sk:+.3f}", f"{k:.3f}") for n, s, sk, k in moments])
        + _figure(figures_later.later(_histogram_figure, field, moments),
                  "Histograms of u, v and w over the grid against the Gaussian of the same "
                  "mean and variance.", "histograms")
        + "<h2>The field</h2>" + _figure(
            figures_later.later(_field_figure, field, spacing),
            "u on a Y-Z plane and on a time-Z plane (x = U t), in the file's row order.",
            "field slices"))
    recorded = [item for key, value in metadata.items() if key not in ("components", "layout")
                for item in _flat(key, value)]
    parts.append("<details><summary>Everything sarvelo.json records</summary>" + _table(
        ("key", "value"), [(html.escape(a), html.escape(b)) for a, b in recorded], (0, 1))
        + "</details>")
    rms = [math.sqrt(float(np.mean(flat[c] ** 2))) for c in range(3)]
    expected_spread = [model.variance(c)[1] / (2.0 * expected[c]) for c in range(3)]
    return "".join(parts), (rms, [m[1] for m in moments], expected, expected_spread)


def is_kaimal(metadata: Mapping) -> bool:
    """Whether sarvelo.json describes a Kaimal field."""
    return _metadata.section(metadata, "model").get("name") == "kaimal"
