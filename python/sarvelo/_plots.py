"""The figures the check and the report share: matplotlib without a display,
and the one-point spectra of boxes against the discrete-box expectation and
the continuous model."""
from __future__ import annotations

import math
from collections.abc import Mapping

import numpy as np

from . import theory

SPECTRA = {"uu": "F11", "vv": "F22", "ww": "F33", "uw": "F13"}


def pyplot():
    """matplotlib's pyplot on the Agg backend: figures are files, never windows."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    return plt


def continuous_spectra(expectation: theory.BoxExpectation, *, alpha_eps: float,
                       length_scale: float, gamma: float
                       ) -> tuple[np.ndarray, dict[str, np.ndarray]]:
    """The continuous model's one-point spectra (the library's rational eddy
    lifetime) on a smooth grid across the box's bins 0 < m < n1/2."""
    k1 = expectation.k1
    smooth = np.geomspace(k1[1], k1[-2], 36)
    return smooth, theory.one_point_spectra(smooth, alpha_eps=alpha_eps,
                                            length_scale=length_scale, gamma=gamma,
                                            eddy_lifetime="rational", nodes=100)


def draw_spectra(axes, expectation: theory.BoxExpectation, measured: Mapping[str, np.ndarray],
                 continuous: tuple[np.ndarray, Mapping[str, np.ndarray]], *, spread: float,
                 label: str, wind_speed: float | None = None) -> None:
    """k1 F(k1), or f S(f) at `wind_speed`, one panel of `axes` per quantity:
    the measured bins (points), the expectation (line) with two spreads shaded
    (`spread`: one box's spread times this) and the continuous model (dashed).
    The u-w panel shows -k1 F13, on a linear scale."""
    k1 = expectation.k1[1:-1]  # the Nyquist bin holds one sign of k1 only
    dk1 = expectation.dk1
    smooth, model = continuous
    to_x = 1.0 if wind_speed is None else wind_speed / (2.0 * math.pi)
    for axis, name in zip(axes.flat, theory.QUANTITIES):
        sign = -1.0 if name == "uw" else 1.0
        # k1 F(k1) = f S(f), the one-sided S(f) = 2 F(k1) dk1/df.
        expected = sign * expectation.mean[name][1:-1] / (2.0 * dk1) * k1
        width = spread * np.sqrt(expectation.box_variance[name][1:-1]) / (2.0 * dk1) * k1
        values = sign * measured[name][1:-1] / (2.0 * dk1) * k1
        x, xs = k1 * to_x, smooth * to_x
        if name == "uw":
            # The u-w cospectrum changes sign in the noise of its high bins:
            # a linear scale shows where its signal is.
            low, high = expected - 2.0 * width, expected + 2.0 * width
            shown = np.ones_like(values, dtype=bool)
        else:
            # On the log scale: a factor exp(2 spread / expected) either side,
            # at most e^5 where the expectation is close to 0.
            with np.errstate(divide="ignore"):
                factor = np.exp(np.minimum(2.0 * width / np.abs(expected), 5.0))
            low, high = expected / factor, expected * factor
            shown = values > 0
        axis.fill_between(x, low, high, color="tab:blue", alpha=0.2, linewidth=0,
                          label="expected, 2 spreads")
        axis.plot(x, expected, color="tab:blue", linewidth=1, label="discrete box (expected)")
        axis.plot(x[shown], values[shown], ".", color="tab:red", markersize=2.5, label=label)
        axis.plot(xs, sign * model[name] * smooth, "--", color="black", linewidth=1,
                  label="continuous model")
        axis.set_xscale("log")
        if name != "uw":
            axis.set_yscale("log")
        else:
            axis.axhline(0.0, color="grey", linewidth=0.5)
        minus = "-" if sign < 0 else ""
        if wind_speed is None:
            title = f"{minus}k1 {SPECTRA[name]}"
            axis.set_xlabel("k1 [rad/m]")
        else:
            title = f"{minus}f S{SPECTRA[name][1:]}"
            axis.set_xlabel("f [Hz]")
        axis.set_title(title)
        axis.set_ylabel(f"{title} [m²/s²]")
        axis.grid(True, which="major", alpha=0.3)
    axes.flat[0].legend(fontsize=8)
