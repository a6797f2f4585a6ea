"""The uniform-shear spectral tensor model, in double precision.

The model is that of Mann (1994, J. Fluid Mech. 273, 141-168; 1998, Prob. Eng.
Mech. 13, 269-282). An isotropic von Karman spectrum

    E(k) = alpha_eps L^(5/3) (kL)^4 / (1 + (kL)^2)^(17/6),

alpha_eps = alpha epsilon^(2/3), is distorted by uniform shear dU/dz over the
lifetime of an eddy of size 1/k, by rapid-distortion theory. With the
non-dimensional distortion beta = Gamma tau(kL), an eddy seen at
k = (k1, k2, k3) started at k0 = (k1, k2, k3 + beta k1), and its spectral
tensor Phi_ij(k) follows in closed form.

This module gives:

- the eddy lifetime, exact (a hypergeometric function) and the rational fit
  to it that the library uses;
- :func:`spectral_tensor`, Phi_ij at any wavenumbers;
- :func:`one_point_spectra`, F_ij(k1) = integral of Phi_ij over k2 and k3;
- :func:`variances`, the one-point variances and the u-w covariance of the
  continuous model;
- :func:`box_expectation`, what a box of the library must show on average:
  the variance and u-w covariance of its discrete periodic box, wavenumber by
  wavenumber along x, with the statistical spread of one box;
- :func:`box_modes`, the walk over that box's Fourier modes behind it, from
  which :mod:`sarvelo.coherence` also computes the expected coherence between
  points (discrete box and continuous model).

Wavenumbers are in radians per metre, lengths in metres; spectra are
two-sided, so that the integral of F_ii over all k1 is the variance.
"""
from __future__ import annotations

import functools
import math
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import Literal

import numpy as np
from scipy import special

from ._box import BoxParameters
from ._values import DEFAULT_ALIAS_CORRECTION

Lifetime = Literal["exact", "rational"]

#: The quantities whose expectation is computed: three variances and the
#: u-w covariance, as (row, column) of the tensor.
QUANTITIES: dict[str, tuple[int, int]] = {"uu": (0, 0), "vv": (1, 1), "ww": (2, 2), "uw": (0, 2)}


def isotropic_variance(alpha_eps: float, length_scale: float) -> float:
    """Variance of each component of the isotropic von Karman model.

    sigma^2 = (2/3) integral of E(k) = (1/3) B(5/2, 1/3) alpha_eps L^(2/3),
    about 0.688 alpha_eps L^(2/3).
    """
    return special.beta(2.5, 1.0 / 3.0) / 3.0 * alpha_eps * length_scale ** (2.0 / 3.0)


def eddy_lifetime_exact(kl: np.ndarray | float) -> np.ndarray:
    """Non-dimensional eddy lifetime tau(kL) of Mann (1994).

    tau = (kL)^(-2/3) / sqrt(2F1(1/3, 17/6; 4/3; -(kL)^(-2))); it tends to
    (kL)^(-2/3) for small eddies and grows like 1.205/(kL) for large ones.
    """
    x = np.asarray(kl, dtype=float)
    with np.errstate(divide="ignore"):
        z = -1.0 / (x * x)
        return x ** (-2.0 / 3.0) / np.sqrt(special.hyp2f1(1.0 / 3.0, 17.0 / 6.0, 4.0 / 3.0, z))


def eddy_lifetime_rational(kl: np.ndarray | float) -> np.ndarray:
    """The library's rational fit to :func:`eddy_lifetime_exact`.

    (1 + x^2)^(1/6) / x * (1.2051 - 0.0408 x + 1.1051 x^2) / (1 - 0.0410 x +
    1.1051 x^2), with x = kL floored at 0.005 as the library floors it.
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
    """
    p11, p22, p33, p12, p13, p23 = _tensor_components(
        k1, k2, k3, alpha_eps, length_scale, gamma, _lifetime(eddy_lifetime)
    )
    rows = [[p11, p12, p13], [p12, p22, p23], [p13, p23, p33]]
    return np.stack([np.stack(row, axis=-1) for row in rows], axis=-2)


@functools.lru_cache(maxsize=32)
def gauss_legendre(count: int) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [-1, 1], computed once per count
    (read-only arrays)."""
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


# --- The library's discrete box ----------------------------------------------

_TWO_PI_FLOAT = np.float32(6.2831855)
_TWO_PI_WIDE = 6.2831854820251465  # the float 2 pi, widened
# The library's normalisation of the sinc^2-weighted cell average: (pi / S)^2
# to five digits, S the integral of sinc^2 over [-pi, pi].
_CELL_NORMALISATION = 1.2268600463867188


@dataclass(frozen=True)
class BoxExpectation:
    """Expected one-point statistics of one box of the library.

    The internal (periodic, laterally doubled) box is a Gaussian field whose
    Fourier modes are independent. Its spatial variance of u, v, w and u-w
    covariance split exactly into contributions of the wave numbers along x:
    bin m holds the modes with k1 = +-m dk1. For each quantity and bin this
    record holds the mean of that contribution over boxes and its variance
    from box to box, so that spectra and variances of many boxes can be
    compared with their statistical spread.

    Attributes:
        sizes: internal grid (n1, n2, n3).
        lengths: internal lengths (L1, L2, L3), metres.
        k1: wavenumber of bin m, m dk1 for m = 0 .. n1/2 (rad/m).
        mean: quantity name -> array over bins, expected contribution.
        box_variance: quantity name -> array over bins, variance of one box's
            contribution.
        near_origin_cells: number of visited wavenumbers that take the
            cell-averaged tensor.
    """

    sizes: tuple[int, int, int]
    lengths: tuple[float, float, float]
    k1: np.ndarray
    mean: dict[str, np.ndarray]
    box_variance: dict[str, np.ndarray]
    near_origin_cells: int

    @property
    def dk1(self) -> float:
        return 2.0 * math.pi / self.lengths[0]

    def variance(self, quantity: str) -> float:
        """Expected spatial variance (or u-w covariance) of one box."""
        return float(self.mean[quantity].sum())

    def spread(self, quantity: str, boxes: int = 1) -> float:
        """Standard deviation of the mean of `boxes` boxes' variance."""
        return math.sqrt(float(self.box_variance[quantity].sum()) / boxes)

    def spectrum(self, quantity: str) -> np.ndarray:
        """Expected two-sided spectrum F(k1) at k1[1:-1] (bins 0 < m < n1/2)."""
        return self.mean[quantity][1:-1] / (2.0 * self.dk1)


def _internal_box(
    points: Sequence[int], lengths: Sequence[float]
) -> tuple[tuple[int, int, int], np.ndarray]:
    n1, ny, nz = (int(p) for p in points)
    lx, ly, lz = (np.float32(v) for v in lengths)
    internal = np.array([lx, ly * np.float32(2.0), lz * np.float32(2.0)], dtype=np.float32)
    return (n1, ny + ny, nz + nz), internal


def _lateral_wavenumbers(n: int, length: np.float32) -> np.ndarray:
    """Wavenumbers of indices 1..n along x or y, as the library rounds them:
    signed wave number in double, scaled in double, rounded to float once."""
    i = np.arange(1, n + 1, dtype=float)
    m = np.fmod(i - 1.0 + float(n // 2), float(n)) - float(n // 2)
    return ((m * _TWO_PI_WIDE) / float(length)).astype(np.float32)


def _vertical_wavenumbers(n3: int, length: np.float32) -> np.ndarray:
    m3 = np.arange(0, n3 // 2 + 1, dtype=np.float32)
    return (m3 * _TWO_PI_FLOAT) / length


def _near_origin_limits(lengths: np.ndarray, length_scale: np.float32) -> np.ndarray:
    if lengths[0] == lengths[1] and lengths[1] == lengths[2]:
        return np.zeros(3, dtype=np.float32)
    s = length_scale * np.float32(12.566371)
    return np.array([3.0, s / lengths[1], s / lengths[2]], dtype=np.float32)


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
    j, m in -2..2 without (0, 0)."""
    total = [np.zeros(np.broadcast(k1, k2, k3).shape) for _ in range(6)]
    for j in range(-2, 3):
        for m in range(-2, 3):
            if j == 0 and m == 0:
                continue
            terms = _tensor_components(
                k1, k2 + j * steps[0], k3 + m * steps[1], alpha_eps, length_scale, 0.0,
                eddy_lifetime_rational,
            )
            for t, p in zip(total, terms):
                t += p
    return tuple(total)


@dataclass(frozen=True)
class ModePlane:
    """The visited wavenumbers of the internal box at one k1, from :func:`box_modes`.

    Attributes:
        k1: the wavenumber along x (rad/m).
        bin: |signed wave number| along x, the bin of :class:`BoxExpectation`.
        k2, k3: wavenumbers of the plane, shapes (n2, 1) and (1, n3/2 + 1).
        tensor: the six tensor components the library uses there (Phi_11,
            Phi_22, Phi_33, Phi_12, Phi_13, Phi_23), each (n2, n3/2 + 1).
        mean_weight: what one unit of tensor adds to the box's mean square
            (0 where the library does not draw).
        variance_weight: what the square of one unit adds to the box-to-box
            variance of a mean square.
    """

    k1: float
    bin: int
    k2: np.ndarray
    k3: np.ndarray
    tensor: tuple[np.ndarray, ...]
    mean_weight: np.ndarray
    variance_weight: np.ndarray


#: (row, column) of the six tensor components of :class:`ModePlane`.
TENSOR_COMPONENTS = ((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))


def box_modes(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
) -> Iterator[tuple[ModePlane, int]]:
    """The visited wavenumbers of the library's internal box, plane by plane
    along x, with the tensor the library uses at each of them.

    This is the walk behind :func:`box_expectation` (see there for the
    tensors and weights); any quadratic statistic of the box that splits over
    its Fourier modes (variances, spectra, cross-spectra between points) has
    its expectation and spread as sums over these planes.

    Yields:
        (plane, near-origin cells in it) for every k1 that draws a mode.
    """
    return _modes(BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                                gamma=gamma, alias_correction=alias_correction))


def _modes(parameters: BoxParameters) -> Iterator[tuple[ModePlane, int]]:
    alpha_eps, length_scale, gamma = parameters.alpha_eps, parameters.length_scale, parameters.gamma
    (n1, n2, n3), box = _internal_box(parameters.points, parameters.lengths)
    length = np.float32(length_scale)
    limits = _near_origin_limits(box, length)
    l1, l2, l3 = (float(v) for v in box)
    t_sq = 2.0 * (2.0 * math.pi) ** 3 / (l1 * l2 * l3)
    alias_steps = (2.0 * math.pi * n2 / l2, 2.0 * math.pi * n3 / l3)

    k1_all = _lateral_wavenumbers(n1, box[0])
    k2_all = _lateral_wavenumbers(n2, box[1])
    k3_all = _vertical_wavenumbers(n3, box[2])
    h1, h2, h3 = n1 // 2, n2 // 2, n3 // 2
    i2 = np.arange(1, n2 + 1)[:, None]
    i3 = np.arange(1, h3 + 2)[None, :]
    on_plane = (i3 == 1) | (i3 == h3 + 1)
    near2 = limits[1] > np.abs(k2_all * length)
    near3 = limits[2] > np.abs(k3_all * length)
    k2 = k2_all.astype(float)[:, None]
    k3 = k3_all.astype(float)[None, :]
    lifetime = eddy_lifetime_rational
    for i1 in range(1, n1 + 1):
        k1 = float(k1_all[i1 - 1])
        edge1 = i1 == 1 or i1 == h1 + 1
        # The plane rule of the walk: which points of the planes i3 = 1 and
        # n3/2 + 1 are drawn; the others are conjugate mirrors.
        if 2 <= i1 <= h1:
            plane_visited = np.ones((n2, 1), dtype=bool)
        elif edge1:
            plane_visited = i2 <= h2 + 1
        else:
            plane_visited = np.zeros((n2, 1), dtype=bool)
        visited = np.where(on_plane, plane_visited, True)
        if i1 == 1:
            visited = visited & ~((i2 == 1) & (i3 == 1))
        self_conjugate = on_plane & edge1 & ((i2 == 1) | (i2 == h2 + 1))
        if not visited.any():
            continue

        p = list(_tensor_components(k1, k2, k3, alpha_eps, length_scale, gamma, lifetime))
        near = (
            (limits[0] > abs(np.float32(k1) * length)) & near2[:, None] & near3[None, :] & visited
        )
        if parameters.alias_correction:
            aliases = _isotropic_alias_sum(k1, k2, k3, alias_steps, alpha_eps, length_scale)
            p = [a + b for a, b in zip(p, aliases)]
        near_cells = 0
        for j, m in zip(*np.nonzero(near)):
            cell = cell_averaged_tensor(
                (k1, k2_all[j], k3_all[m]), box, alpha_eps=alpha_eps,
                length_scale=length_scale, gamma=gamma, eddy_lifetime="rational",
            )
            for c, (r, s) in enumerate(TENSOR_COMPONENTS):
                p[c][j, m] = cell[r, s]
            near_cells += 1

        mean_weight = np.where(visited, np.where(self_conjugate, 0.25, 1.0), 0.0) * t_sq
        variance_weight = np.where(visited, np.where(self_conjugate, 1.0 / 16.0, 0.5), 0.0) * (
            t_sq * t_sq
        )
        m1 = min(i1 - 1, n1 - (i1 - 1))  # |signed wave number|, the bin
        yield ModePlane(k1, m1, k2, k3, tuple(p), mean_weight, variance_weight), near_cells


def box_expectation(
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
) -> BoxExpectation:
    """The expectation for one box of the library, bin by bin along x.

    The box is the library's internal periodic box (points (nx, 2 ny, 2 nz),
    lengths (lx, 2 ly, 2 lz)). Each visited wavenumber of its half spectrum
    draws a complex Gaussian vector with covariance 2 t^2 T(k), t^2 =
    2 (2 pi)^3 / (L1 L2 L3), and its conjugate mirror fills the other half;
    the 7 self-conjugate points keep only the real part. T is the tensor the
    library uses there, evaluated here in double precision with the library's
    rational eddy lifetime:

    - away from the origin, Phi(k) (plus the isotropic tensors at the 24
      nearest lateral aliases with `alias_correction`);
    - at the wavenumbers the library marks as near the origin (|k1 L| < 3
      and within two lateral cells of k2 = k3 = 0, on a box that is not a
      cube), the sinc^2-weighted cell average of :func:`cell_averaged_tensor`,
      integrated here by graded Gauss-Legendre rules instead of the library's
      adaptive cubature (whose tolerance is 0.25 per cent).

    The spatial variance of component a is then the sum over the modes of
    t^2 T_aa (t^2 T_aa / 4 for a self-conjugate one), and its box-to-box
    variance the sum of t^4 (T_aa T_bb + T_ab^2) / 2 (/ 16).

    Args:
        points, lengths: as for :func:`sarvelo.generate`.
        alpha_eps, length_scale, gamma, alias_correction: as there.

    Returns:
        A :class:`BoxExpectation`.
    """
    parameters = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                               gamma=gamma, alias_correction=alias_correction)
    (n1, n2, n3), box = _internal_box(parameters.points, parameters.lengths)
    l1, l2, l3 = (float(v) for v in box)
    bins = n1 // 2 + 1
    mean = {name: np.zeros(bins) for name in QUANTITIES}
    box_variance = {name: np.zeros(bins) for name in QUANTITIES}
    near_cells = 0
    for plane, cells in _modes(parameters):
        near_cells += cells
        p = plane.tensor
        terms = {"uu": (p[0], p[0], p[0]), "vv": (p[1], p[1], p[1]), "ww": (p[2], p[2], p[2]),
                 "uw": (p[4], p[0], p[2])}
        for name, (pab, paa, pbb) in terms.items():
            mean[name][plane.bin] += float(np.sum(plane.mean_weight * pab))
            box_variance[name][plane.bin] += float(
                np.sum(plane.variance_weight * (paa * pbb + pab * pab)))

    dk1 = 2.0 * math.pi / l1
    return BoxExpectation(
        sizes=(n1, n2, n3),
        lengths=(l1, l2, l3),
        k1=np.arange(bins) * dk1,
        mean=mean,
        box_variance=box_variance,
        near_origin_cells=near_cells,
    )
