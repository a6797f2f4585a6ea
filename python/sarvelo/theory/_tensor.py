"""The continuous model: the eddy lifetime and the uniform-shear spectral
tensor Phi_ij(k), in double precision."""
from __future__ import annotations

import math
from collections.abc import Callable
from typing import Literal

import numpy as np
from scipy import special

Lifetime = Literal["exact", "rational"]

#: The quantities whose expectation is computed: three variances and the
#: u-w covariance, as (row, column) of the tensor.
QUANTITIES: dict[str, tuple[int, int]] = {"uu": (0, 0), "vv": (1, 1), "ww": (2, 2), "uw": (0, 2)}


def isotropic_variance(alpha_eps: float, length_scale: float) -> float:
    """Variance of each component of the isotropic von Karman model.

    sigma^2 = (2/3) integral of E(k) = (1/3) B(5/2, 1/3) alpha_eps L^(2/3),
    about 0.688 alpha_eps L^(2/3).

    Examples
    --------
    >>> from sarvelo import theory
    >>> round(theory.isotropic_variance(0.1, 30.0), 4)
    0.6646
    """
    return special.beta(2.5, 1.0 / 3.0) / 3.0 * alpha_eps * length_scale ** (2.0 / 3.0)


def eddy_lifetime_exact(kl: np.ndarray | float) -> np.ndarray:
    """Non-dimensional eddy lifetime tau(kL) of Mann (1994).

    tau = (kL)^(-2/3) / sqrt(2F1(1/3, 17/6; 4/3; -(kL)^(-2))); it tends to
    (kL)^(-2/3) for small eddies and grows like 1.205/(kL) for large ones.

    Examples
    --------
    >>> from sarvelo import theory
    >>> [round(float(t), 3) for t in theory.eddy_lifetime_exact([0.1, 1.0, 10.0])]
    [12.053, 1.234, 0.216]
    """
    x = np.asarray(kl, dtype=float)
    with np.errstate(divide="ignore"):
        z = -1.0 / (x * x)
        return x ** (-2.0 / 3.0) / np.sqrt(special.hyp2f1(1.0 / 3.0, 17.0 / 6.0, 4.0 / 3.0, z))


def eddy_lifetime_rational(kl: np.ndarray | float) -> np.ndarray:
    """The library's rational fit to :func:`eddy_lifetime_exact`.

    (1 + x^2)^(1/6) / x * (1.2051 - 0.0408 x + 1.1051 x^2) / (1 - 0.0410 x +
    1.1051 x^2), with x = kL floored at 0.005 as the library floors it.

    Examples
    --------
    >>> from sarvelo import theory
    >>> [round(float(t), 3) for t in theory.eddy_lifetime_rational([0.1, 1.0, 10.0])]
    [12.057, 1.234, 0.216]
    """
    f = np.maximum(np.asarray(kl, dtype=float), 0.005)
    h = f * f
    numerator = 1.2050983316598936 - 0.04079766636961979 * f + 1.1050803451576134 * h
    denominator = 1.0 - 0.04103886513006046 * f + 1.1050902034670118 * h
    return (1.0 + h) ** (1.0 / 6.0) / f * numerator / denominator


_LIFETIMES: dict[str, Callable[[np.ndarray], np.ndarray]] = {
    "exact": eddy_lifetime_exact,
    "rational": eddy_lifetime_rational,
}


def _lifetime(name: str) -> Callable[[np.ndarray], np.ndarray]:
    try:
        return _LIFETIMES[name]
    except KeyError:
        raise ValueError(f"eddy_lifetime must be 'exact' or 'rational', got {name!r}") from None


def _tensor_components(
    k1: np.ndarray,
    k2: np.ndarray,
    k3: np.ndarray,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    lifetime: Callable[[np.ndarray], np.ndarray],
) -> tuple[np.ndarray, ...]:
    """Phi_11, Phi_22, Phi_33, Phi_12, Phi_13, Phi_23 at broadcast wavenumbers."""
    k1, k2, k3 = np.broadcast_arrays(*(np.asarray(k, dtype=float) for k in (k1, k2, k3)))
    length = float(length_scale)
    k_sq = k1 * k1 + k2 * k2 + k3 * k3
    origin = k_sq == 0.0
    k_sq = np.where(origin, 1.0, k_sq)  # the tensor is 0 there; avoids 0/0 below
    if gamma == 0.0:
        beta = np.zeros_like(k_sq)
    else:
        beta = gamma * lifetime(np.sqrt(k_sq) * length)
    k30 = k3 + beta * k1
    k0_sq = k1 * k1 + k2 * k2 + k30 * k30
    k_xy = k1 * k1 + k2 * k2
    # E(k0) / (4 pi k0^4), the isotropic level at the undistorted wavenumber.
    level = (alpha_eps * length ** (17.0 / 3.0) / (4.0 * math.pi)) * (
        1.0 + k0_sq * length * length
    ) ** (-17.0 / 6.0)

    # Rapid-distortion coefficients (Mann 1994, eq. 3.12-3.16). The angle is
    # the rotation the shear gives the eddy over its lifetime; it grows past
    # pi/2 for long-lived eddies, so it is taken with the two-argument
    # arctangent, on the branch that stays continuous from zero.
    general = k1 != 0.0
    safe_k1 = np.where(general, k1, 1.0)
    safe_xy = np.where(general, k_xy, 1.0)
    c1 = beta * k1 * k1 * (k0_sq - 2.0 * k30 * k30 + beta * k1 * k30) / (k_sq * safe_xy)
    angle = np.arctan2(beta * k1 * np.sqrt(safe_xy), k0_sq - k30 * k1 * beta)
    c2 = k2 * k0_sq / safe_xy**1.5 * angle
    # On k1 = 0 the limits of the general expressions: zeta1 = -beta, zeta2 = 0.
    zeta1 = np.where(general, c1 - k2 / safe_k1 * c2, -beta)
    zeta2 = np.where(general, k2 / safe_k1 * c1 + c2, 0.0)

    stretch = k0_sq / k_sq
    p11 = level * (k0_sq - k1 * k1 - 2.0 * k1 * k30 * zeta1 + k_xy * zeta1 * zeta1)
    p22 = level * (k0_sq - k2 * k2 - 2.0 * k2 * k30 * zeta2 + k_xy * zeta2 * zeta2)
    p33 = level * stretch * stretch * k_xy
    p12 = level * (-k1 * k2 - k1 * k30 * zeta2 - k2 * k30 * zeta1 + k_xy * zeta1 * zeta2)
    p13 = level * stretch * (-k1 * k30 + k_xy * zeta1)
    p23 = level * stretch * (-k2 * k30 + k_xy * zeta2)
    return tuple(np.where(origin, 0.0, p) for p in (p11, p22, p33, p12, p13, p23))


def spectral_tensor(
    k1: np.ndarray | float,
    k2: np.ndarray | float,
    k3: np.ndarray | float,
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    eddy_lifetime: Lifetime = "exact",
) -> np.ndarray:
    """The uniform-shear spectral tensor Phi_ij(k) of Mann (1994).

    Args:
        k1, k2, k3: wavenumber components (rad/m), broadcast together.
        alpha_eps: spectral level alpha epsilon^(2/3).
        length_scale: length scale L (m).
        gamma: shear distortion parameter Gamma; 0 gives the isotropic
            von Karman tensor E(k) / (4 pi k^4) (k^2 delta_ij - k_i k_j).
        eddy_lifetime: "exact" (hypergeometric) or "rational" (the library's
            fit).

    Returns:
        An array of the broadcast shape of the wavenumbers plus (3, 3),
        symmetric, zero at k = 0.

    Examples
    --------
    >>> import numpy as np
    >>> from sarvelo import theory
    >>> phi = theory.spectral_tensor([0.1, 0.2], 0.05, 0.0, alpha_eps=0.1, length_scale=30.0,
    ...                              gamma=3.9)
    >>> phi.shape, bool(np.allclose(phi, np.swapaxes(phi, -1, -2)))
    ((2, 3, 3), True)
    """
    p11, p22, p33, p12, p13, p23 = _tensor_components(
        k1, k2, k3, alpha_eps, length_scale, gamma, _lifetime(eddy_lifetime)
    )
    rows = [[p11, p12, p13], [p12, p22, p23], [p13, p23, p33]]
    return np.stack([np.stack(row, axis=-1) for row in rows], axis=-2)
