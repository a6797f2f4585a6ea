"""One-point spectra and variances of the continuous model: the tensor
integrated over the lateral wavenumbers by Gauss-Legendre rules."""
from __future__ import annotations

import functools
import math
from collections.abc import Sequence

import numpy as np

from ._tensor import QUANTITIES, Lifetime, _lifetime, _tensor_components

@functools.lru_cache(maxsize=32)
def gauss_legendre(count: int) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [-1, 1], computed once per count
    (read-only arrays).

    Examples
    --------
    >>> from sarvelo import theory
    >>> nodes, weights = theory.gauss_legendre(4)
    >>> round(float(weights.sum()), 12), round(float((weights * nodes**2).sum()), 12)
    (2.0, 0.666666666667)
    """
    u, w = np.polynomial.legendre.leggauss(count)
    u.flags.writeable = False
    w.flags.writeable = False
    return u, w


def _sinh_rule(count: int, scale: float, span: float) -> tuple[np.ndarray, np.ndarray]:
    """Nodes and weights for the whole real line: k = scale sinh(u), Gauss-
    Legendre in u on [-span, span]."""
    u, w = gauss_legendre(count)
    u = u * span
    return scale * np.sinh(u), w * span * scale * np.cosh(u)


def one_point_spectra(
    k1: np.ndarray | Sequence[float] | float,
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    eddy_lifetime: Lifetime = "exact",
    nodes: int = 160,
) -> dict[str, np.ndarray]:
    """One-point spectra F_ij(k1) = double integral of Phi_ij over k2 and k3.

    The lateral integrals use k = a sinh(u) with a = sqrt(k1^2 + L^-2) and
    Gauss-Legendre in u; the default node count is accurate to well below
    1 per cent.

    Returns:
        A dict with "uu", "vv", "ww", "uw" (F11, F22, F33, F13), each of the
        shape of k1, two-sided: the integral over all k1 is the (co)variance.

    Examples
    --------
    >>> from sarvelo import theory
    >>> f = theory.one_point_spectra([0.01, 0.1], alpha_eps=0.1, length_scale=30.0, gamma=3.9)
    >>> sorted(f), bool(f["uu"][0] > f["uu"][1] > 0 > f["uw"][1])
    (['uu', 'uw', 'vv', 'ww'], True)
    """
    k1_values = np.atleast_1d(np.asarray(k1, dtype=float))
    lifetime = _lifetime(eddy_lifetime)
    spectra = {name: np.empty(k1_values.shape) for name in QUANTITIES}
    for index, value in np.ndenumerate(k1_values):
        scale = math.sqrt(value * value + length_scale**-2)
        # Beyond sinh(10.5) ~ 18000 scales the integrand has fallen by ~1e-11.
        k, w = _sinh_rule(nodes, scale, 10.5)
        p11, p22, p33, _, p13, _ = _tensor_components(
            value, k[:, None], k[None, :], alpha_eps, length_scale, gamma, lifetime
        )
        weight = w[:, None] * w[None, :]
        for name, p in zip(QUANTITIES, (p11, p22, p33, p13)):
            spectra[name][index] = np.sum(p * weight)
    shape = np.shape(k1)
    return {name: values.reshape(shape) for name, values in spectra.items()}


def variances(
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    eddy_lifetime: Lifetime = "exact",
    nodes: int = 96,
) -> dict[str, float]:
    """Variances of u, v, w and the u-w covariance of the continuous model.

    The integral of the one-point spectra over k1 = sinh(u)/L.

    Returns:
        {"uu": sigma_u^2, "vv": sigma_v^2, "ww": sigma_w^2, "uw": <u w>}.

    Examples
    --------
    >>> from sarvelo import theory
    >>> v = theory.variances(alpha_eps=0.1, length_scale=30.0, gamma=0.0)
    >>> round(v["uu"] / theory.isotropic_variance(0.1, 30.0), 2)
    1.0
    """
    u, w = gauss_legendre(nodes)
    # k1 >= 0 only: the spectra are even in k1.
    span = 11.0
    u = (u + 1.0) * (span / 2.0)
    k1 = np.sinh(u) / length_scale
    weights = w * (span / 2.0) * np.cosh(u) / length_scale * 2.0
    spectra = one_point_spectra(
        k1, alpha_eps=alpha_eps, length_scale=length_scale, gamma=gamma,
        eddy_lifetime=eddy_lifetime,
    )
    return {name: float(np.sum(values * weights)) for name, values in spectra.items()}
