"""Coherence between points across the rotor plane: what the model gives and
what a box shows.

For two points separated by r across the mean wind (along y or z), the
co-coherence of component a at wavenumber k1 along x is

    coh_a(k1, r) = Re chi_aa(k1, r) / F_aa(k1),
    chi_aa(k1, r) = double integral of Phi_aa(k1, k2, k3) exp(i (k2 ry + k3 rz)),

the normalised real part of the cross-spectrum. This module gives it for

- the continuous model (:func:`continuous_cross_spectra`), with the
  isotropic von Karman limit in closed form (:func:`isotropic_cross_spectra`);
- the library's discrete periodic box (:func:`coherence_expectation`): the
  cross-spectrum between points a whole number of grid steps apart is a sum
  over the box's Fourier modes, each weighted by cos(k2 ry + k3 rz), so its
  expectation and its spread from box to box follow from the same walk over
  the modes as the variances (:func:`sarvelo.theory.box_modes`);
- a box (:func:`measure`), from the transforms along x of its lines;

and the exponential coherence model of IEC 61400-1 for u as a reference
(:func:`iec_exponential_coherence`).
"""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy as np
from scipy import special

from . import _core, theory
from ._box import BoxParameters
from ._values import DEFAULT_ALIAS_CORRECTION
from ._coherence_measure import (AXES, COMPONENTS, SEPARATIONS, Key, MeasuredCoherence,  # noqa: F401
                                 _keys, band_values, measure)
from .check import MODEL_TOLERANCE, Comparison, _bands


# --- Continuous model ----------------------------------------------------------

def isotropic_cross_spectra(
    k1: np.ndarray | float, separation: float, *, alpha_eps: float, length_scale: float
) -> dict[str, np.ndarray]:
    """Cross-spectra Re chi_aa(k1, r) of the isotropic von Karman model, for a
    separation r > 0 along y, in closed form.

    With a^2 = k1^2 + L^-2 and the integrals (Gradshteyn & Ryzhik 6.565.4)
    I0(mu) = int kappa J0(kappa r) / (kappa^2 + a^2)^(mu+1) and
    I1 = (1/r) int kappa^2 J1(kappa r) / (kappa^2 + a^2)^(17/6),

        chi_uu = alpha_eps / 2 (I0(5/6) - a^2 I0(11/6)),
        chi_vv = alpha_eps / 2 (k1^2 I0(11/6) + I1),
        chi_ww = alpha_eps / 2 (k1^2 I0(11/6) + I0(5/6) - a^2 I0(11/6) - I1).

    For a separation along z, v and w swap. As r tends to 0 these become the
    one-point spectra F11 and F22.

    Returns:
        {"u": ..., "v": ..., "w": ...}, two-sided like the one-point spectra.

    Examples
    --------
    >>> from sarvelo import coherence, theory
    >>> chi = coherence.isotropic_cross_spectra(0.05, 1e-6, alpha_eps=0.1, length_scale=30.0)
    >>> f = theory.one_point_spectra(0.05, alpha_eps=0.1, length_scale=30.0, gamma=0.0)
    >>> round(float(chi["u"] / f["uu"]), 2)  # two points at one place: the spectrum
    1.0
    """
    if not separation > 0.0:
        raise ValueError(f"separation must be positive, got {separation!r}")
    k1 = np.asarray(k1, dtype=float)
    r = float(separation)
    a = np.sqrt(k1 * k1 + length_scale**-2)

    def i0(mu: float) -> np.ndarray:
        return a ** (-mu) * r**mu * special.kv(mu, a * r) / (2.0**mu * special.gamma(mu + 1.0))

    i1 = a ** (-5.0 / 6.0) * r ** (5.0 / 6.0) * special.kv(5.0 / 6.0, a * r) / (
        2.0 ** (11.0 / 6.0) * special.gamma(17.0 / 6.0))
    low, high = i0(5.0 / 6.0), i0(11.0 / 6.0)
    transverse = low - a * a * high
    return {
        "u": alpha_eps / 2.0 * transverse,
        "v": alpha_eps / 2.0 * (k1 * k1 * high + i1),
        "w": alpha_eps / 2.0 * (k1 * k1 * high + transverse - i1),
    }


#: Beyond a r = this (a^2 = k1^2 + L^-2) the cross-spectrum is below 1e-5 of
#: the one-point spectrum (it falls like exp(-a r)) and is taken as 0.
_DECORRELATED = 15.0


def _oscillatory_rule(scale: float, separation: float) -> tuple[np.ndarray, np.ndarray]:
    """Nodes and weights on the whole line for a smooth integrand of width
    `scale` about 0, falling like |k|^(-8/3), times cos(k r): Gauss-Legendre
    panels graded from scale/8 at 0 up to a quarter period of the cosine,
    out to 60 scales, then a logarithmic tail."""
    u, w = theory.gauss_legendre(6)
    limit = 60.0 * scale
    widest = (math.pi / 2.0) / separation if separation > 0.0 else limit
    edges = [0.0]
    while edges[-1] < limit:
        edges.append(edges[-1] + min(widest, max(scale / 8.0, 0.3 * edges[-1])))
    edges = np.array(edges)
    mid, half = (edges[1:] + edges[:-1]) / 2.0, (edges[1:] - edges[:-1]) / 2.0
    nodes = (mid[:, None] + half[:, None] * u).ravel()
    weights = (half[:, None] * w).ravel()
    # k = limit exp(t), t in [0, 12]: the tail's share is ~ 60^(-5/3) of the whole.
    t, wt = theory.gauss_legendre(24)
    t = (t + 1.0) * 6.0
    tail = edges[-1] * np.exp(t)
    nodes = np.concatenate([nodes, tail])
    weights = np.concatenate([weights, wt * 6.0 * tail])
    return np.concatenate([-nodes[::-1], nodes]), np.concatenate([weights[::-1], weights])


def continuous_cross_spectra(
    k1: np.ndarray | Sequence[float] | float,
    axis: str,
    separations: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    eddy_lifetime: theory.Lifetime = "rational",
    nodes: int = 160,
) -> dict[str, np.ndarray]:
    """Re chi_aa(k1, r) of the continuous model, for separations r (metres)
    along `axis` ("y" or "z").

    The tensor is integrated across the separation with the rule of
    :func:`sarvelo.theory.one_point_spectra` (`nodes` nodes), then along it,
    times cos(k r), on Gauss-Legendre panels no wider than a quarter period.

    Returns:
        {"u", "v", "w"} -> array (len(k1), len(separations)); a separation
        of 0 gives F11, F22, F33.

    Examples
    --------
    >>> from sarvelo import coherence
    >>> chi = coherence.continuous_cross_spectra([0.05], "y", [0.0, 10.0], alpha_eps=0.1,
    ...                                          length_scale=30.0, gamma=3.9)
    >>> chi["u"].shape, bool(0 < chi["u"][0, 1] < chi["u"][0, 0])
    ((1, 2), True)
    """
    if axis not in AXES:
        raise ValueError(f"axis must be 'y' or 'z', got {axis!r}")
    k1_values = np.atleast_1d(np.asarray(k1, dtype=float))
    r = np.asarray(separations, dtype=float)
    lifetime = theory._lifetime(eddy_lifetime)
    result = {c: np.zeros((len(k1_values), len(r))) for c in COMPONENTS}
    for index, value in enumerate(k1_values):
        scale = math.sqrt(value * value + length_scale**-2)
        wanted = scale * r <= _DECORRELATED
        if not wanted.any():
            continue
        across, across_w = theory._sinh_rule(nodes, scale, 10.5)
        along, along_w = _oscillatory_rule(scale, float(r[wanted].max()))
        if axis == "y":
            k2, k3 = along[:, None], across[None, :]
        else:
            k2, k3 = across[:, None], along[None, :]
        p11, p22, p33, *_ = theory._tensor_components(
            value, k2, k3, alpha_eps, length_scale, gamma, lifetime)
        sum_axis = 1 if axis == "y" else 0
        phase = np.cos(along[:, None] * r[None, :]) * along_w[:, None]
        for c, p in zip(COMPONENTS, (p11, p22, p33)):
            line = np.sum(p * (across_w[None, :] if axis == "y" else across_w[:, None]),
                          axis=sum_axis)
            result[c][index] = np.where(wanted, line @ phase, 0.0)
    return result


def iec_exponential_coherence(
    k1: np.ndarray | float, separation: float, lambda1: float
) -> np.ndarray:
    """Coherence of u after the exponential model of IEC 61400-1 (ed. 3):
    exp(-12 sqrt((f r / V)^2 + (0.12 r / Lc)^2)), Lc = 8.1 Lambda1.

    Frozen turbulence makes f / V = k1 / (2 pi), so no wind speed is needed.

    Args:
        k1: wavenumber along x, rad/m.
        separation: r, metres.
        lambda1: the longitudinal turbulence scale parameter Lambda1, metres
            (the uniform-shear model of the standard has L = 0.8 Lambda1).

    Examples
    --------
    >>> from sarvelo import coherence
    >>> [round(float(c), 3) for c in coherence.iec_exponential_coherence([0.0, 0.1], 10.0, 42.0)]
    [0.959, 0.148]
    """
    # The library's Kaimal model: L_c from Lambda1 (sigma1 plays no part) and
    # the decay rate at f / V = k1 / (2 pi) with V = 1.
    coherence_scale = _core.kaimal_scales(0.0, float(lambda1))["coherence_length"]
    k1 = np.asarray(k1, dtype=float)
    decay = _core.kaimal_coherence_decay(k1 / (2.0 * math.pi), 1.0, coherence_scale)
    return np.exp(-decay * float(separation))


# --- The library's discrete box ------------------------------------------------

@dataclass(frozen=True)
class CoherenceExpectation:
    """Expected cross-spectra of one box of the library, bin by bin along x.

    Per bin m of k1 (as in :class:`sarvelo.theory.BoxExpectation`) and per
    component, `auto` is the expected mean square carried by the bin, and
    `cross[(component, axis, steps)]` the expected mean product of points
    `steps` grid steps apart along y or z; the `*_variance` and `covariance`
    arrays are the variances from box to box of those means over a whole
    internal box and the covariance of cross and auto.
    """

    k1: np.ndarray
    steps: tuple[float, float]  # grid spacing along y and z, metres
    separations: tuple[int, ...]
    auto: dict[str, np.ndarray]
    auto_variance: dict[str, np.ndarray]
    cross: dict[Key, np.ndarray]
    cross_variance: dict[Key, np.ndarray]
    covariance: dict[Key, np.ndarray]

    def coherence(self, key: Key) -> np.ndarray:
        """Expected co-coherence per bin (bins 1 .. n1/2)."""
        return self.cross[key][1:] / self.auto[key[0]][1:]

    def band(self, key: Key, low: int, high: int, boxes: int = 1) -> tuple[float, float]:
        """Expected co-coherence of the bins [low, high) taken together (the
        ratio of their summed cross and auto spectra), and the spread of that
        ratio measured on `boxes` whole internal boxes (first order)."""
        cross = float(self.cross[key][low:high].sum())
        auto = float(self.auto[key[0]][low:high].sum())
        ratio = cross / auto
        variance = (float(self.cross_variance[key][low:high].sum())
                    - 2.0 * ratio * float(self.covariance[key][low:high].sum())
                    + ratio * ratio * float(self.auto_variance[key[0]][low:high].sum()))
        return ratio, math.sqrt(max(variance, 0.0) / boxes) / auto


def coherence_expectation(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
    separations: Sequence[int] = SEPARATIONS,
) -> CoherenceExpectation:
    """Cross-spectra the library's box must show on average, with their spread.

    Each visited mode adds its mean power times cos(k2 ry + k3 rz) to the mean
    product of points r apart (its conjugate mirror adds the same), and its
    power varies from box to box independently of the other modes, so that
    the cross-spectrum, the auto-spectrum, their variances and covariance
    are sums over the modes of :func:`sarvelo.theory.box_modes`.

    Examples
    --------
    >>> from sarvelo import coherence
    >>> e = coherence.coherence_expectation((16, 4, 4), (64.0, 16.0, 16.0), alpha_eps=0.1,
    ...                                     length_scale=10.0, gamma=3.9, separations=(1, 2))
    >>> e.separations, e.steps
    ((1, 2), (4.0, 4.0))
    """
    parameters = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                               gamma=gamma, alias_correction=alias_correction)
    sums = _CoherenceSums(parameters, separations)
    for plane, _ in theory.box_modes(**parameters.arguments()):
        sums.add(plane)
    return sums.result()


class _CoherenceSums:
    """The sums of :func:`coherence_expectation`, plane by plane of the walk.

    A separation along y weights a mode by cos(k2 r) alone, along z by
    cos(k3 r) alone, so the planes' powers are kept summed over k3 (for y)
    and over k2 (for z) per bin, and weighted once at the end."""

    def __init__(self, parameters: BoxParameters, separations: Sequence[int]):
        (n1, n2, n3), box = theory._internal_box(parameters.points, parameters.lengths)
        self.steps = (float(box[1]) / n2, float(box[2]) / n3)
        self.dk1 = 2.0 * math.pi / float(box[0])
        self.separations = tuple(int(s) for s in separations)
        bins = n1 // 2 + 1
        # component -> (bins, n2) sums over k3, and (bins, n3/2 + 1) over k2,
        # of the modes' mean power and of its variance.
        self._power = {(c, axis): np.zeros((bins, n)) for c in COMPONENTS
                       for axis, n in (("y", n2), ("z", n3 // 2 + 1))}
        self._spread = {key: np.zeros_like(value) for key, value in self._power.items()}
        self._k = {}

    def add(self, plane: theory.ModePlane) -> None:
        self._k = {"y": plane.k2[:, 0], "z": plane.k3[0, :]}
        m = plane.bin
        for index, c in enumerate(COMPONENTS):
            power = plane.mean_weight * plane.tensor[index]
            # Var of a mode's power: 2 t^4 T^2 times the variance weight.
            spread = 2.0 * plane.variance_weight * plane.tensor[index] ** 2
            self._power[c, "y"][m] += power.sum(axis=1)
            self._power[c, "z"][m] += power.sum(axis=0)
            self._spread[c, "y"][m] += spread.sum(axis=1)
            self._spread[c, "z"][m] += spread.sum(axis=0)

    def merge(self, other: _CoherenceSums) -> None:
        """Adds the sums of a walk over other bins."""
        self._k = self._k or other._k
        for key in self._power:
            self._power[key] += other._power[key]
            self._spread[key] += other._spread[key]

    def result(self) -> CoherenceExpectation:
        bins = self._power["u", "y"].shape[0]
        auto = {c: self._power[c, "y"].sum(axis=1) for c in COMPONENTS}
        auto_variance = {c: self._spread[c, "y"].sum(axis=1) for c in COMPONENTS}
        cross, cross_variance, covariance = {}, {}, {}
        for c, axis, s in _keys(self.separations):
            step = self.steps[0 if axis == "y" else 1]
            phase = np.cos(self._k[axis] * (s * step)) if self._k else 0.0
            cross[c, axis, s] = self._power[c, axis] @ phase
            cross_variance[c, axis, s] = self._spread[c, axis] @ (phase * phase)
            covariance[c, axis, s] = self._spread[c, axis] @ phase
        return CoherenceExpectation(np.arange(bins) * self.dk1, self.steps, self.separations,
                                    auto, auto_variance, cross, cross_variance, covariance)


def compare(
    measured: MeasuredCoherence,
    expectation: CoherenceExpectation,
    *,
    spreads: Mapping[Key, Sequence[float]] | None = None,
) -> list[Comparison]:
    """Band by band (half octaves of k1), measured co-coherence against the
    discrete-box expectation, for every component, axis and separation
    measured.

    The spread is that of `measured.boxes` whole internal boxes, or, for a
    measurement of part of a box, `spreads[key][band]` (the spread of one
    such measurement, found by simulation: :func:`simulated_spreads`),
    plus the model's relative tolerance.

    Examples
    --------
    >>> from sarvelo import coherence
    >>> from sarvelo._examples import SMALL, small_box
    >>> e = coherence.coherence_expectation(**SMALL, separations=(1,))
    >>> box = small_box(extent="internal")
    >>> rows = coherence.compare(coherence.measure(box, periodic=True, separations=(1,)), e)
    >>> len(rows) > 0, type(rows[0]).__name__
    (True, 'Comparison')
    """
    comparisons = []
    for key in _keys(expectation.separations):
        if key not in measured.cross:
            continue
        c, axis, s = key
        for band, (low, high) in enumerate(_bands(len(expectation.k1))):
            expected, spread = expectation.band(key, low, high, measured.boxes)
            if spreads is not None:
                spread = spreads[key][band] / math.sqrt(measured.boxes)
            comparisons.append(Comparison(
                f"coh {c} r{axis} {s} steps, k1 {expectation.k1[low]:.3g}-"
                f"{expectation.k1[high - 1]:.3g}",
                expected, measured.band(key, low, high),
                math.hypot(spread, MODEL_TOLERANCE * expected)))
    return comparisons
