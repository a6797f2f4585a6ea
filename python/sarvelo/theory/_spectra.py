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


#: The lateral rules reach REACH max(1, k1 L) / L; the integrand's tail beyond
#: is below 1e-7 of the spectrum.
_REACH = 3e4


def _sinh_rule(count: int, scale: float, span: float,
               half: bool = False) -> tuple[np.ndarray, np.ndarray]:
    """Nodes and weights for the whole real line: k = scale sinh(u), Gauss-
    Legendre in u on [-span, span]; or, with `half`, on [0, span] with the
    weights doubled, for an integrand even in k."""
    u, w = gauss_legendre(count)
    if half:
        u, w = (u + 1.0) * (span / 2.0), w * span
    else:
        u, w = u * span, w * span
    return scale * np.sinh(u), w * scale * np.cosh(u)


def _nondimensional_spectra(kappa: np.ndarray, gamma: float, eddy_lifetime: Lifetime,
                            nodes: tuple[int, int]) -> np.ndarray:
    """f_ij(kappa; Gamma), the one-point spectra for alpha_eps = 1 and L = 1:
    rows F11, F22, F33, F13 at each kappa = k1 L of the flat array `kappa`.

    The lateral integrals take k = s sinh(u) with s = min(|kappa|, 1), which
    puts nodes on the scale of kappa itself near the origin, where the sheared
    tensor changes fastest for kappa < 1; the spectra are even in k2, so k2
    takes nodes[0] nodes on its half line and k3 nodes[1] on the whole line.
    """
    lifetime = _lifetime(eddy_lifetime)
    out = np.empty((4, kappa.size))
    for index, k1 in enumerate(kappa):
        if not math.isfinite(k1):
            raise ValueError(f"k1 must be finite, got {k1!r}")
        scale = min(abs(k1), 1.0) if k1 != 0.0 else 1.0
        span = math.asinh(_REACH * max(abs(k1), 1.0) / scale)
        k2, w2 = _sinh_rule(nodes[0], scale, span, half=True)
        k3, w3 = _sinh_rule(nodes[1], scale, span)
        p11, p22, p33, _, p13, _ = _tensor_components(
            k1, k2[:, None], k3[None, :], 1.0, 1.0, float(gamma), lifetime)
        weight = w2[:, None] * w3[None, :]
        out[:, index] = [np.sum(p * weight) for p in (p11, p22, p33, p13)]
    return out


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

    The spectra scale exactly, F_ij(k1) = alpha_eps L^(5/3) f_ij(k1 L; Gamma).
    The lateral integrals use k = s sinh(u) / L with s = min(k1 L, 1) and
    Gauss-Legendre in u, `nodes` nodes for k3 and half as many for k2 (the
    spectra are even in k2). The default is accurate to 4e-4 relative or
    better for 0 <= Gamma <= 6 at any k1 L;
    :func:`sarvelo.fitting.one_point_spectra` is this rule with 256 nodes.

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
    k1_values = np.asarray(k1, dtype=float)
    f = _nondimensional_spectra(k1_values.ravel() * length_scale, gamma, eddy_lifetime,
                                ((nodes + 1) // 2, nodes))
    level = alpha_eps * length_scale ** (5.0 / 3.0)
    shape = np.shape(k1)
    return {name: (level * row).reshape(shape) for name, row in zip(QUANTITIES, f)}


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
