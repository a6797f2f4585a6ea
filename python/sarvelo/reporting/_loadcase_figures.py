"""The load-case part's figures, as base64 PNG: the hub's time series, the
spectra in hertz at the hub, rotor-scale coherence, profiles over height,
the rotor plane in host coordinates, and the data of a constrained box."""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence

import numpy as np

from .. import coherence as coh
from .._plots import pyplot as _pyplot
from ._figures import _coherence_panel, _png

_COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple")


def series_figure(time: np.ndarray, hub: np.ndarray, mean_u: float) -> str:
    plt = _pyplot()
    figure, axes = plt.subplots(3, 1, figsize=(10, 5.5), sharex=True)
    figure.subplots_adjust(left=0.08, right=0.99, bottom=0.09, top=0.97, hspace=0.12)
    for axis, values, name in zip(axes, (hub[0] + mean_u, hub[1], hub[2]), ("U + u", "v", "w")):
        axis.plot(time, values, linewidth=0.5, color="tab:blue")
        axis.set_ylabel(f"{name} [m/s]")
        axis.grid(True, alpha=0.3)
    axes[-1].set_xlabel("t [s]")
    return _png(figure)


def spectra_figure(curves: Mapping[str, Mapping[str, tuple[np.ndarray, np.ndarray]]]) -> str:
    """f S(f) of u, v, w (log) and f Co_uw(f) (linear): curves[quantity][label] = (f, S)."""
    plt = _pyplot()
    figure, axes = plt.subplots(2, 2, figsize=(10, 7))
    figure.subplots_adjust(left=0.09, right=0.98, bottom=0.08, top=0.95, wspace=0.28, hspace=0.32)
    styles = {"this box at the hub (Welch)": dict(color="tab:red", linewidth=0.9),
              "this box, rotor points (Welch, mean)": dict(color="tab:orange", linewidth=0.8),
              "this box, u averaged over the rotor (Welch)": dict(color="tab:purple",
                                                                   linewidth=0.8),
              "expected, u averaged over the rotor": dict(color="tab:purple", linestyle="--",
                                                          linewidth=1.2),
              "discrete box expected at the hub": dict(color="tab:blue", linewidth=1.2),
              "continuous model": dict(color="black", linestyle="--", linewidth=1),
              "IEC Kaimal": dict(color="tab:green", linestyle=":", linewidth=1.5)}
    for axis, (quantity, lines) in zip(axes.flat, curves.items()):
        for label, (f, s) in lines.items():
            keep = f > 0
            axis.plot(f[keep], f[keep] * s[keep], label=label, **styles[label])
        axis.set_xscale("log")
        if quantity == "uw":
            axis.axhline(0.0, color="grey", linewidth=0.5)
            axis.set_title("f Co_uw(f), the u-w cospectrum")
        else:
            axis.set_yscale("log")
            axis.set_title(f"f S_{quantity[0]}(f)")
        axis.set_xlabel("f [Hz]")
        axis.set_ylabel("[m²/s²]")
        axis.grid(True, which="major", alpha=0.3)
    axes.flat[0].legend(fontsize=7)
    return _png(figure)


def coherence_figure(expectation: coh.CoherenceExpectation, measured: coh.MeasuredCoherence,
                     separations: Sequence[int], continuous: Mapping, smooth_k1: np.ndarray,
                     wind_speed: float, lambda1: float | None) -> str:
    plt = _pyplot()
    to_f = wind_speed / (2.0 * math.pi)
    k1 = expectation.k1
    bands = coh._bands(len(k1))
    centres = np.array([math.sqrt(k1[lo] * k1[hi - 1]) for lo, hi in bands])
    figure, axes = plt.subplots(3, 2, figsize=(10, 9.5), sharex=True, sharey=True)
    figure.subplots_adjust(left=0.06, right=0.98, bottom=0.06, top=0.96, wspace=0.08, hspace=0.15)
    for column, axis_name in enumerate(coh.AXES):
        step = expectation.steps[column]
        for row, component in enumerate(coh.COMPONENTS):
            axis = axes[row, column]
            one_point = continuous[axis_name][component][:, 0]
            for index, s in enumerate(separations):
                key = (component, axis_name, s)
                colour = _COLOURS[index % len(_COLOURS)]
                axis.plot(k1[1:-1] * to_f, expectation.coherence(key)[:-1], color=colour,
                          linewidth=1, label=f"{s * step:g} m")
                axis.plot(smooth_k1 * to_f, continuous[axis_name][component][:, index + 1]
                          / one_point, "--", color=colour, linewidth=0.8)
                values = [measured.band(key, lo, hi) for lo, hi in bands]
                axis.plot(centres * to_f, values, "o", color=colour, markersize=3)
                if component == "u" and lambda1 is not None:
                    axis.plot(smooth_k1 * to_f, coh.iec_exponential_coherence(
                        smooth_k1, s * step, lambda1), ":", color=colour, linewidth=1.2)
            _coherence_panel(axis, component, axis_name, "f [Hz]" if row == 2 else None)
    axes[0, 0].legend(fontsize=8, title="separation", title_fontsize=8)
    return _png(figure)


def profiles_figure(z: np.ndarray, sigma: np.ndarray, mean: np.ndarray, hub_height: float,
                    diameter: float, expected: Sequence[float]) -> str:
    """sigma_u, sigma_v, sigma_w, TI and the host's mean wind over height."""
    plt = _pyplot()
    figure, axes = plt.subplots(1, 3, figsize=(10, 4), sharey=True)
    figure.subplots_adjust(left=0.07, right=0.99, bottom=0.13, top=0.92, wspace=0.1)
    for c, name in enumerate(coh.COMPONENTS):
        axes[0].plot(sigma[c], z, "o-", color=_COLOURS[c], markersize=3, label=f"sigma_{name}")
        axes[0].axvline(expected[c], color=_COLOURS[c], linestyle="--", linewidth=0.8)
    axes[0].set_xlabel("sigma [m/s] (dashed: expected at a node)")
    axes[0].legend(fontsize=8)
    with np.errstate(divide="ignore", invalid="ignore"):
        axes[1].plot(100.0 * sigma[0] / mean, z, "o-", color="tab:blue", markersize=3)
    axes[1].set_xlabel("TI = sigma_u / U(z) [%]")
    axes[2].plot(mean, z, "-", color="black")
    axes[2].set_xlabel("U(z), the mean wind the host adds [m/s]")
    for axis in axes:
        for edge in (hub_height - diameter / 2.0, hub_height + diameter / 2.0):
            axis.axhline(edge, color="grey", linestyle=":", linewidth=0.8)
        axis.axhline(hub_height, color="grey", linewidth=0.8)
        axis.grid(True, alpha=0.3)
    axes[0].set_ylabel("Z [m] (hub and rotor edges in grey)")
    return _png(figure)


def plane_figure(y: np.ndarray, z: np.ndarray, u: np.ndarray, hub_height: float,
                 diameter: float) -> str:
    """u on the rotor plane at t = 0 in host coordinates, looking downwind (+Y on the left)."""
    plt = _pyplot()
    order = np.argsort(y)
    values = u[order].T
    figure, axis = plt.subplots(figsize=(5.6, 4.4), constrained_layout=True)
    dy = float(np.median(np.diff(y[order]))) if len(y) > 1 else 1.0
    dz = float(np.median(np.diff(z))) if len(z) > 1 else 1.0
    limit = float(np.max(np.abs(values))) or 1.0
    image = axis.imshow(values, origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit,
                        extent=(y[order][0] - dy / 2, y[order][-1] + dy / 2,
                                z[0] - dz / 2, z[-1] + dz / 2), interpolation="nearest")
    axis.invert_xaxis()  # looking downwind, +Y is on the left
    angle = np.linspace(0.0, 2.0 * math.pi, 200)
    axis.plot(diameter / 2.0 * np.cos(angle), hub_height + diameter / 2.0 * np.sin(angle),
              color="black", linewidth=1.2)
    axis.plot([0.0], [hub_height], "k+", markersize=10)
    axis.set_xlabel("Y [m] (to the left looking downwind)")
    axis.set_ylabel("Z [m] above the ground")
    axis.set_title("u at t = 0 on the rotor plane, the rotor disc and the hub", fontsize=9)
    figure.colorbar(image, ax=axis, label="u [m/s]", shrink=0.9)
    return _png(figure)


def constraints_figure(sensors: Sequence[tuple[str, np.ndarray, np.ndarray, np.ndarray]],
                       noise: float | None, bands=None) -> str:
    """Per sensor: the data and the box at its point over time, and the
    difference; with `bands` (times, box, conditional mean and standard
    deviation), the box about the data within its conditional spread."""
    plt = _pyplot()
    rows = len(sensors)
    figure, axes = plt.subplots(rows, 2, figsize=(10, 2.2 * rows + 0.6), squeeze=False)
    figure.subplots_adjust(left=0.08, right=0.99, bottom=0.5 / (2.2 * rows + 0.6) + 0.05,
                           top=0.95, wspace=0.22, hspace=0.5)
    for index, ((label, time, data, box), (left, right)) in enumerate(zip(sensors, axes)):
        if bands is not None:
            times, series, mean, sd = bands[index]
            left.fill_between(times, mean - 2.0 * sd, mean + 2.0 * sd, color="tab:blue",
                              alpha=0.25, linewidth=0, label="conditional mean ± 2 sd")
            left.plot(times, series, "-", color="tab:red", linewidth=0.9, label="this box")
        else:
            left.plot(time, box, "-", color="tab:red", linewidth=0.9, label="this box")
        left.plot(time, data, "o", color="black", markersize=2.5, label="data")
        left.set_title(label, fontsize=9)
        right.plot(time, box - data, "-", color="tab:blue", linewidth=0.9)
        if noise is not None:
            for sign in (-1.0, 1.0):
                right.axhline(sign * noise, color="grey", linestyle=":", linewidth=0.8)
        right.set_title("box - data [m/s] (dotted: ± the constraint noise)", fontsize=9)
        for axis in (left, right):
            axis.grid(True, alpha=0.3)
    axes[0, 0].legend(fontsize=8)
    axes[-1, 0].set_xlabel("t [s]")
    axes[-1, 1].set_xlabel("t [s]")
    return _png(figure)
