"""The tensors the library uses beside Phi(k) itself: the sinc^2-weighted
cell average near the origin and the isotropic tensors of the lateral
aliases."""
from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np

from ._spectra import gauss_legendre
from ._tensor import Lifetime, _lifetime, _tensor_components

# The library's normalisation of the sinc^2-weighted cell average: (pi / S)^2
# to five digits, S the integral of sinc^2 over [-pi, pi].
_CELL_NORMALISATION = 1.2268600463867188


def _axis_rule(centre: float, half_width: float, finest: float) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [centre - w, centre + w], split at 0
    and graded towards it down to `finest`, where the sheared tensor changes
    on the scale of |k1|."""
    low, high = centre - half_width, centre + half_width
    breaks = {low, high}
    # A rectangle whose edge lies on 0 (up to the rounding of the grid's
    # wavenumbers) is graded towards it as well.
    tolerance = 1e-6 * half_width
    if low - tolerance <= 0.0 <= high + tolerance:
        if low < 0.0 < high:
            breaks.add(0.0)
        h = half_width
        while h > finest:
            h /= 2.0
            for b in (-h, h):
                if low < b < high:
                    breaks.add(b)
    edges = np.array(sorted(breaks))
    u, w = gauss_legendre(8)
    mid = (edges[1:] + edges[:-1]) / 2.0
    half = (edges[1:] - edges[:-1]) / 2.0
    return (mid[:, None] + half[:, None] * u).ravel(), (half[:, None] * w).ravel()


def _sinc_squared(x: np.ndarray) -> np.ndarray:
    return np.sinc(x / math.pi) ** 2


def cell_averaged_tensor(
    k: Sequence[float],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    eddy_lifetime: Lifetime = "rational",
) -> np.ndarray:
    """The tensor the library uses at a wavenumber near the origin.

    The average of Phi(k1, k2', k3') over one wavenumber cell on either side
    of (k2, k3), weighted by sinc^2((k2 - k2') L2 / 2) sinc^2((k3 - k3') L3 / 2),
    the response of the finite internal box (lengths L1, L2, L3), with the
    library's normalisation.

    Returns:
        The 3x3 averaged tensor.

    Examples
    --------
    >>> from sarvelo import theory
    >>> tensor = theory.cell_averaged_tensor((0.01, 0.0, 0.0), (256.0, 64.0, 64.0),
    ...                                      alpha_eps=0.1, length_scale=30.0, gamma=3.9)
    >>> tensor.shape, bool(tensor[0, 0] > 0 > tensor[0, 2])
    ((3, 3), True)
    """
    k1, k2, k3 = (float(v) for v in k)
    l2, l3 = float(lengths[1]), float(lengths[2])
    d2, d3 = 2.0 * math.pi / l2, 2.0 * math.pi / l3
    # Down to a quarter of |k1|, or 1/256 of a cell on the plane k1 = 0.
    finest2 = max(abs(k1) / 4.0, d2 / 256.0)
    finest3 = max(abs(k1) / 4.0, d3 / 256.0)
    x, wx = _axis_rule(k2, d2, finest2)
    y, wy = _axis_rule(k3, d3, finest3)
    weight = (wx * _sinc_squared((k2 - x) * l2 / 2.0))[:, None] * (
        wy * _sinc_squared((k3 - y) * l3 / 2.0)
    )[None, :]
    components = _tensor_components(
        k1, x[:, None], y[None, :], alpha_eps, length_scale, gamma, _lifetime(eddy_lifetime)
    )
    p11, p22, p33, p12, p13, p23 = (
        float(np.sum(c * weight)) * _CELL_NORMALISATION * l2 * l3 / (2.0 * math.pi) ** 2
        for c in components
    )
    return np.array([[p11, p12, p13], [p12, p22, p23], [p13, p23, p33]])


def _isotropic_alias_sum(
    k1: np.ndarray, k2: np.ndarray, k3: np.ndarray, steps: tuple[float, float],
    alpha_eps: float, length_scale: float,
) -> tuple[np.ndarray, ...]:
    """Isotropic tensors at the 24 lateral aliases k + (0, j s2, m s3),
    j, m in -2..2 without (0, 0).

    The von Karman tensor E(k) / (4 pi k^4) (k^2 delta_ij - k_i k_j) is what
    :func:`_tensor_components` gives with Gamma = 0, operation for operation
    (the distortion terms are exact zeros there), evaluated in place: no alias
    is at the origin (|k2 + j s2| >= s2 / 2 for j != 0, likewise along z).
    """
    k1, k2, k3 = (np.asarray(k, dtype=float) for k in (k1, k2, k3))
    shape = np.broadcast(k1, k2, k3).shape
    length = float(length_scale)
    prefactor = alpha_eps * length ** (17.0 / 3.0) / (4.0 * math.pi)
    total = [np.zeros(shape) for _ in range(6)]
    k_sq, level, term = np.empty(shape), np.empty(shape), np.empty(shape)
    k1_sq = k1 * k1
    for j in range(-2, 3):
        for m in range(-2, 3):
            if j == 0 and m == 0:
                continue
            a2, a3 = k2 + j * steps[0], k3 + m * steps[1]
            k_xy = k1_sq + a2 * a2
            np.add(k_xy, a3 * a3, out=k_sq)
            np.multiply(k_sq, length, out=level)
            level *= length
            level += 1.0
            np.power(level, -17.0 / 6.0, out=level)
            level *= prefactor
            for t, (left, right) in zip(total[:2], ((k_sq, k1_sq), (k_sq, a2 * a2))):
                np.subtract(left, right, out=term)
                term *= level
                t += term
            for t, factor in zip(total[2:], (k_xy, -k1 * a2, -k1 * a3, -a2 * a3)):
                np.multiply(level, factor, out=term)
                t += term
    return tuple(total)
