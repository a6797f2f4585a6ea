"""The report's figures, as base64 PNG for the page: spectra, coherence,
histograms, slices of the field and sigma over seeds."""
from __future__ import annotations

import base64
import io
import math
from collections.abc import Mapping, Sequence

import numpy as np

from .. import coherence as coh
from .._plots import draw_spectra, pyplot as _pyplot
from ._model import _Model


def _png(figure) -> str:
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=100)
    _pyplot().close(figure)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def _spectra_figure(model: _Model, measured, continuous_spectra, wind_speed: float | None,
                    spread_factor: float) -> str:
    """k1 F(k1) (or f S(f)), measured, expected with its band, continuous."""
    plt = _pyplot()
    figure, axes = plt.subplots(2, 2, figsize=(10, 7))
    figure.subplots_adjust(left=0.09, right=0.98, bottom=0.08, top=0.95, wspace=0.28, hspace=0.32)
    draw_spectra(axes, model.expectation, measured, continuous_spectra, spread=spread_factor,
                 label="this box", wind_speed=wind_speed)
    return _png(figure)


def _coherence_panel(axis, component: str, axis_name: str, xlabel: str | None) -> None:
    """The scales, zero line, title and grid of one co-coherence panel."""
    axis.set_xscale("log")
    axis.set_ylim(-0.3, 1.05)
    axis.axhline(0.0, color="grey", linewidth=0.5)
    axis.set_title(f"co-coherence of {component}, separation along {axis_name}")
    axis.grid(True, which="major", alpha=0.3)
    if xlabel:
        axis.set_xlabel(xlabel)


def _coherence_figure(model: _Model, measured: coh.MeasuredCoherence, separations: Sequence[int],
                      parameters, wind_speed: float | None, lambda1: float) -> str:
    plt = _pyplot()
    e = model.coherence
    k1 = e.k1[1:]
    smooth = np.geomspace(k1[0], k1[-1], 28)
    length_scale = parameters["length_scale"]
    figure, axes = plt.subplots(3, 2, figsize=(10, 10), sharex=True, sharey=True)
    figure.subplots_adjust(left=0.06, right=0.98, bottom=0.06, top=0.96, wspace=0.08, hspace=0.15)
    colours = dict(zip(separations, ("tab:blue", "tab:orange", "tab:green", "tab:red")))
    bands = coh._bands(len(e.k1))
    to_x = 1.0 if wind_speed is None else wind_speed / (2.0 * math.pi)
    for column, axis_name in enumerate(coh.AXES):
        step = e.steps[column]
        metres = [s * step for s in separations]
        if ("coherence", axis_name) not in model.curves:
            model.curves["coherence", axis_name] = coh.continuous_cross_spectra(
                smooth, axis_name, [0.0, *metres], alpha_eps=parameters["alpha_eps"],
                length_scale=length_scale, gamma=parameters["gamma"], nodes=96)
        continuous = model.curves["coherence", axis_name]
        for row, component in enumerate(coh.COMPONENTS):
            axis = axes[row, column]
            one_point = continuous[component][:, 0]
            for index, s in enumerate(separations):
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
            _coherence_panel(axis, component, axis_name,
                             ("k1 [rad/m]" if wind_speed is None else "f [Hz]")
                             if row == 2 else None)
    axes[0, 0].legend(fontsize=8, title="separation", title_fontsize=8)
    from matplotlib.lines import Line2D

    styles = [Line2D([], [], color="grey", marker="o", linestyle="", markersize=3),
              Line2D([], [], color="grey", linewidth=1),
              Line2D([], [], color="grey", linestyle="--", linewidth=0.8),
              Line2D([], [], color="grey", linestyle=":", linewidth=1)]
    axes[0, 1].legend(styles, ["this box", "discrete box (expected)", "continuous model",
                               "IEC exponential (u)"], fontsize=8, loc="upper right")
    return _png(figure)


def _moments(box: np.ndarray) -> list[tuple[str, float, float, float]]:
    """(component, sigma, skewness, kurtosis) of u, v and w over the box."""
    moments = []
    for values, name in zip(box, coh.COMPONENTS):
        data = values.astype(np.float64).ravel()
        mean, sigma = float(data.mean()), float(data.std())
        centred = (data - mean) / sigma
        square = centred * centred  # products, not pow: a pass each over the box
        skewness, kurtosis = float(np.mean(square * centred)), float(np.mean(square * square))
        moments.append((name, sigma, skewness, kurtosis))
    return moments


def _histogram_figure(box: np.ndarray, moments: Sequence[tuple[str, float, float, float]]) -> str:
    plt = _pyplot()
    figure, axes = plt.subplots(1, 3, figsize=(10, 3.2))
    figure.subplots_adjust(left=0.05, right=0.99, bottom=0.15, top=0.9, wspace=0.22)
    for axis, values, (name, sigma, skewness, kurtosis) in zip(axes, box, moments):
        data = values.ravel()
        mean = float(np.mean(data, dtype=np.float64))
        low, high = float(data.min()), float(data.max())
        counts, edges = np.histogram(data, bins=80, range=(low, high), density=True)
        axis.stairs(counts, edges, fill=True, color="tab:blue", alpha=0.6, label="box")
        x = np.linspace(low, high, 200)
        axis.plot(x, np.exp(-0.5 * ((x - mean) / sigma) ** 2) / (sigma * math.sqrt(2 * math.pi)),
                  color="black", linewidth=1, label="Gaussian")
        axis.set_title(f"{name}: skewness {skewness:+.3f}, kurtosis {kurtosis:.3f}", fontsize=9)
        axis.set_xlabel(f"{name} [m/s]")
    axes[0].legend(fontsize=8)
    return _png(figure)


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


def _sigma_figure(groups: Mapping[tuple, list], labels: Sequence[str]) -> str:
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
