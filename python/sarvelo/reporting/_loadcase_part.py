"""The load-case part of a box's page assembled: the header, what the host
reads at the hub, spectra in hertz and band energies, rotor-scale coherence,
profiles and the rotor plane, and a constrained box's data."""
from __future__ import annotations

import html
import math
from pathlib import Path

import numpy as np

from .. import coherence as coh
from .. import theory
from ..constraints import read_time_series
from . import _loadcase_figures as figures
from ._loadcase import (LoadCase, band_energy, coherence_section, coherence_words,
                        header_section, welch)
from ._conditional import sensor_bands
from ._markup import _figure, _table
from ._site import KAIMAL_WORDS, bands, ring

_LABELS = {"uu": "u", "vv": "v", "ww": "w"}


def _cached(model, key, compute):
    """The continuous model's curves, computed once for the boxes of a batch."""
    if key not in model.curves:
        model.curves[key] = compute()
    return model.curves[key]


def _hub_section(view, case: LoadCase) -> str:
    host, place = case.host, case.site
    if host is None:
        return ("<h2>What the host reads</h2><p class=\"note\">"
                + html.escape(case.problem) + ".</p>")
    hub = host.at(0.0, place.hub_height)
    time = np.arange(host.steps) * host.time_step
    mean = host.mean_u(place.hub_height)
    nodes = host.weights(0.0, place.hub_height)
    how = ("the hub is a node" if len(nodes) == 1 else
           f"the hub lies between {len(nodes)} nodes, weights "
           + ", ".join(f"{w:.3g}" for w, _, _ in nodes))
    return ("<h2>What the host reads</h2>"
            f"<p>Read from {html.escape(host.description)} with the host's own linear "
            f"interpolation in Y and Z ({html.escape(how)}); the mean wind is "
            f"{html.escape(host.profile_rule)}, {mean:.4g} m/s at the hub.</p>"
            + _figure(view.figures.later(figures.series_figure, time, hub, mean),
                      f"u (with the mean), v and w at the hub over the "
                      f"{time[-1] + host.time_step:.6g} s of the run, as the host reads them.",
                      "hub time series"))


def _averaged_words(nodes: int) -> str:
    return (f"; for u also the mean of the {nodes} nodes within the rotor disc, what a "
            "rotor-effective wind speed sees, with its expectation (purple)" if nodes else "")


def _spectra_section(view, case: LoadCase) -> str:
    host, place, model = case.host, case.site, view.model
    if host is None:
        return ""
    step, speed = host.time_step, place.wind_speed
    hub = host.at(0.0, place.hub_height)
    rotor = np.stack([host.at(*p) for p in ring(case.diameter, place.hub_height)])
    f, density, how = welch(hub, step)
    _, rotor_density, _ = welch(rotor, step)
    _, cross = _csd(hub[0], hub[2], step)
    steps = host.steps
    df = 1.0 / (steps * step)
    bins = np.arange(len(model.expectation.k1))
    f_bins = bins * df
    inner = slice(1, len(bins) - 1)
    smooth = np.geomspace(max(f[1], df), f[-1], 60)
    k1 = 2.0 * math.pi * smooth / speed
    continuous = _cached(model, ("spectra at a point", speed, step, steps), lambda: (
        theory.one_point_spectra(k1, **view.parameters.turbulence, eddy_lifetime="rational")))
    to_hz = 2.0 * 2.0 * math.pi / speed  # two-sided F(k1) to one-sided S(f)
    curves = {}
    for c, q in enumerate(("uu", "vv", "ww")):
        lines = {"this box at the hub (Welch)": (f, density[c]),
                 "this box, rotor points (Welch, mean)": (f, rotor_density[:, c].mean(axis=0)),
                 "discrete box expected at the hub": (
                     f_bins[inner], model.part.probe_mean["hub"][q][inner] / df),
                 "continuous model": (smooth, continuous[q] * to_hz)}
        kaimal = place.kaimal(_LABELS[q], smooth)
        if kaimal is not None:
            lines["IEC Kaimal"] = (smooth, kaimal)
        curves[q] = lines
    disc = host.disc(case.diameter, place.hub_height)
    if disc:  # what a rotor-effective wind speed sees
        _, averaged, _ = welch(host.series(disc)[:1], step)
        curves["uu"]["this box, u averaged over the rotor (Welch)"] = (f, averaged[0])
        curves["uu"]["expected, u averaged over the rotor"] = (
            f_bins[inner], model.part.probe_mean["rotor"]["uu"][inner] / df)
    curves["uw"] = {"this box at the hub (Welch)": (f, cross),
                    "discrete box expected at the hub": (
                        f_bins[inner], model.expectation.mean["uw"][inner] / df),
                    "continuous model": (smooth, continuous["uw"] * to_hz)}
    nyquist = 0.5 / step
    rows = []
    for low, high in bands(nyquist):
        measured = band_energy(hub, step, low, high)
        inside = (f_bins >= low) & (f_bins < high) | ((f_bins == high) & (high == nyquist))
        cells = [f"{low:g}-{high:.3g} Hz"]
        for c, q in enumerate(("uu", "vv", "ww")):
            expected = float(model.part.probe_mean["hub"][q][inside].sum())
            kaimal = place.kaimal_band(_LABELS[q], low, high)
            if kaimal:
                cells += [f"{kaimal:.3g}", f"{measured[c] / kaimal:.3f}",
                          f"{expected / kaimal:.3f}"]
            else:
                cells += ["", f"{measured[c]:.3g}", f"{expected:.3g}"]
        rows.append(cells)
    header = ["band"]
    for name in ("u", "v", "w"):
        header += [f"{name}: Kaimal [m²/s²]", f"{name}: this box / Kaimal",
                   f"{name}: expected / Kaimal"]
    return ("<h2>Spectra at the hub in hertz</h2>"
            + _figure(view.figures.later(figures.spectra_figure, curves),
                      f"f S(f) at the hub as the host reads it: this box ({html.escape(how)}), "
                      "the mean over the rotor's points, the discrete box's expectation at the "
                      "hub (the host's interpolation included), the continuous model at a point "
                      "and the IEC 61400-1 Kaimal spectra of the target sigma1 "
                      f"({KAIMAL_WORDS}){_averaged_words(len(disc))}. The u-w panel is the "
                      "cospectrum on a linear scale.", "hub spectra in hertz")
            + "<h3>Energy in the turbine's bands at the hub</h3>"
            + _table(header, rows)
            + "<p class=\"note\">Band variances from the hub series' periodogram (bins f_m = m / "
            "T); the expectation is the discrete box's at the hub as the host reads it.</p>")


def _csd(a: np.ndarray, b: np.ndarray, step: float) -> tuple[np.ndarray, np.ndarray]:
    from scipy import signal

    steps = a.shape[-1]
    length = min(steps, max(16, 2 ** int(math.floor(math.log2(max(steps // 8, 1))))))
    f, value = signal.csd(a, b, fs=1.0 / step, window="hann", nperseg=length,
                          noverlap=length // 2, detrend="constant")
    return f, value.real


def _coherence(view, case: LoadCase) -> str:
    place, model = case.site, view.model
    separations = view.rotor_separations
    if not separations:
        return ""
    e = model.coherence
    measured = view.measured_coherence(separations)
    k1 = e.k1
    smooth = np.geomspace(k1[1], k1[-1], 28)
    turbulence = view.parameters.turbulence
    continuous = {}
    for column, axis in enumerate(coh.AXES):
        metres = [s * e.steps[column] for s in separations]
        continuous[axis] = _cached(model, ("rotor coherence", axis, tuple(metres)), lambda: (
            coh.continuous_cross_spectra(smooth, axis, [0.0, *metres], **turbulence, nodes=96)))
    lambda1 = place.lambda1 if place.lambda1 is not None else view.parameters.length_scale / 0.8
    figure = view.figures.later(figures.coherence_figure, e, measured, separations, continuous, smooth,
                                      place.wind_speed, lambda1)
    # In words: u at the largest and the middle separation, in the band
    # nearest 0.01 Hz, where the box and the IEC model differ most.
    to_f = place.wind_speed / (2.0 * math.pi)
    low, high = min(coh._bands(len(k1)), key=lambda b: abs(math.log(
        math.sqrt(k1[b[0]] * k1[b[1] - 1]) * to_f / 0.01)))
    centre = math.sqrt(k1[low] * k1[high - 1])
    f = centre * to_f
    sentences = []
    for column, axis in enumerate(coh.AXES):
        for s in sorted({separations[len(separations) // 2], separations[-1]}):
            key = ("u", axis, s)
            r = s * e.steps[column]
            model_value = _cached(model, ("rotor coherence", axis, r, centre), lambda: (
                coh.continuous_cross_spectra([centre], axis, [0.0, r], **turbulence,
                                             nodes=96)["u"][0]))
            sentences.append(coherence_words(
                e.band(key, low, high)[0], measured.band(key, low, high),
                float(model_value[1] / model_value[0]),
                float(coh.iec_exponential_coherence(centre, r, lambda1)), r, axis, f))
    return coherence_section(view, case, figure, sentences)


def _profiles(view, case: LoadCase) -> str:
    host, place = case.host, case.site
    if host is None:
        return ""
    flat = host.fluctuation.astype(np.float64)
    sigma = np.sqrt(np.mean((flat - flat.mean(axis=1, keepdims=True)) ** 2, axis=(1, 2)))
    e = view.model.expectation
    expected = [math.sqrt(float(e.mean[q][1:].sum())) for q in ("uu", "vv", "ww")]
    profile = view.figures.later(figures.profiles_figure, host.z, sigma, host.mean_profile, place.hub_height,
                                      case.diameter, expected)
    plane = view.figures.later(figures.plane_figure, host.y, host.z, host.fluctuation[0, 0], place.hub_height,
                                 case.diameter)
    return ("<h2>Profiles over height and the rotor plane</h2>"
            + _figure(profile, "sigma_u, sigma_v and sigma_w at each height of the host's grid "
                      "(over time and across it), TI = sigma_u / U(z) with U(z) the mean wind "
                      f"the host adds ({html.escape(host.profile_rule)}).", "profiles")
            + _figure(plane, "The u fluctuation on the rotor plane at t = 0 in host "
                      "coordinates, looking downwind, with the rotor disc "
                      f"({case.diameter:g} m, {html.escape(case.diameter_how)}).", "rotor plane"))


def _constraints(view, case: LoadCase | None) -> str:
    recorded = view.metadata.get("constraints")
    if not isinstance(recorded, dict):
        return ""
    path = Path(str(recorded.get("file", "")))
    if not path.is_absolute():
        path = view.directory / path if (view.directory / path).is_file() else path
    try:
        data = read_time_series(path)
    except (OSError, ValueError) as error:
        return ("<h2>The constraints</h2><p class=\"note\">"
                + html.escape(f"The constraint data ({path}) cannot be read: {error}") + "</p>")
    speed = float(recorded.get("wind_speed") or view.speed or 1.0)
    dx, dy, dz = view.spacing
    nx = view.written.shape[1]
    points = {}
    for index, key in enumerate(zip(data["y"], data["z"])):
        points.setdefault(key, []).append(index)
    sensors, places = [], []
    for (y, z), rows in list(points.items())[:6]:
        rows = np.array(rows)[np.argsort(data["time"][rows])]
        t = data["time"][rows]
        ix = np.rint(-speed * t / dx).astype(int) % nx
        iy, iz = int(round(y / dy)), int(round(z / dz))
        sensors.append((f"u at y {y:g} m, z {z:g} m (box frame)", t, data["u"][rows],
                        view.written[0, ix, iy, iz].astype(float)))
        places.append((float(t[0]), float(t[-1]), iy, iz))
    noise = recorded.get("noise")
    worst = max(float(np.max(np.abs(b - d))) for _, _, d, b in sensors)
    bands, why = sensor_bands(view.parameters, view.box, data, speed, dx,
                              float(noise or 0.0), places)
    spread = ("The band is the box's exact conditional spread: u's conditional mean given "
              "every constraint, plus and minus two conditional standard deviations (from the "
              "covariance of the model's internal box and the noise); the box stays in it "
              "about 95 % of the time, narrowing to the noise at the data."
              if bands is not None else f"No conditional spread: {why}.")
    return ("<h2>The constraints</h2>"
            f"<p>{int(recorded.get('count', 0))} samples of {html.escape(str(path.name))}; the "
            f"box passes within {worst:.3g} m/s of the data at the sensors shown (noise "
            f"{float(noise or 0):.3g} m/s). Away from the constraint points the box is "
            "conditioned on them: its spread about the data grows from about the noise at a "
            "point to the model's sigma far from it.</p>"
            + _figure(view.figures.later(figures.constraints_figure, sensors,
                                        float(noise) if noise else None, bands),
                      "The data and this box at each constraint point (left) and their "
                      f"difference (right). {html.escape(spread)}", "constraints"))


def load_case_part(view, case: LoadCase | None) -> str:
    """The load-case part of a box's page ("" for a box without a site, but
    a constrained box's data)."""
    if case is None:
        return _constraints(view, None)
    return (header_section(view, case) + _hub_section(view, case) + _spectra_section(view, case)
            + _coherence(view, case) + _profiles(view, case) + _constraints(view, case))
