"""One-point spectra of the continuous model to a stated accuracy, and the
interpolated form of them that the parameter fit evaluates many times.

The spectra scale exactly: F_ij(k1) = alpha_eps L^(5/3) f_ij(k1 L; Gamma), so
k1 F_ij = alpha_eps L^(2/3) kappa f_ij(kappa) with kappa = k1 L. Only Gamma
changes their shape. :class:`SpectraTable` computes f_ij on a lattice of kappa
(:data:`LATTICE_PER_DECADE` points a decade) and Gamma (nodes equally spaced
in sqrt(Gamma), dense near 0, where the spectra at small kappa change fastest)
as the fit needs them, and interpolates: cubic splines in log kappa,
six-point Lagrange in sqrt(Gamma) (even about 0), of log f for the variances and of the
correlation f13 / sqrt(f11 f33) for the u-w spectrum.

Spectra are two-sided, wavenumbers in rad/m, as in :mod:`sarvelo.theory`.
"""
from __future__ import annotations

import functools
import math
from collections.abc import Sequence

import numpy as np
from scipy.interpolate import CubicSpline

from .. import theory

#: Relative accuracy of :func:`one_point_spectra` for 0 <= Gamma <= GAMMA_MAX
#: at any k1 L (checked against a rule of four times the nodes per axis).
QUADRATURE_ACCURACY = 1e-5
#: Relative accuracy of :class:`SpectraTable` against :func:`one_point_spectra`.
INTERPOLATION_ACCURACY = 2e-5
#: The largest Gamma the quadrature is checked for.
GAMMA_MAX = 6.0
_GAMMA_NODES = 35  # node i at Gamma = GAMMA_MAX (i / 35)^2
LATTICE_PER_DECADE = 16
_LAGRANGE_POINTS = 6
_NODES = (128, 256)  # Gauss-Legendre nodes in u for k2 >= 0 and for k3
NAMES = ("F11", "F22", "F33", "F13")


def nondimensional_spectra(kappa: Sequence[float] | np.ndarray, gamma: float,
                           eddy_lifetime: theory.Lifetime = "exact",
                           nodes: tuple[int, int] = _NODES) -> np.ndarray:
    """f_ij(kappa; Gamma) for alpha_eps = 1 and L = 1: rows F11, F22, F33, F13,
    by the rule of :func:`sarvelo.theory.one_point_spectra` with `nodes`
    (k2's half line, k3's whole line)."""
    values = np.asarray(kappa, dtype=float).ravel()
    for k1 in values:
        if not (math.isfinite(k1) and k1 > 0.0):
            raise ValueError(f"kappa must be finite and positive, got {k1!r}")
    return theory._nondimensional_spectra(values, gamma, eddy_lifetime, nodes)


def one_point_spectra(k1: Sequence[float] | np.ndarray | float, *, alpha_eps: float,
                      length_scale: float, gamma: float,
                      eddy_lifetime: theory.Lifetime = "exact") -> dict[str, np.ndarray]:
    """One-point spectra of the continuous model, accurate to
    :data:`QUADRATURE_ACCURACY` relative for 0 <= gamma <= :data:`GAMMA_MAX`.

    Parameters
    ----------
    k1 : array_like
        Wavenumbers along the mean wind, rad/m, positive.
    alpha_eps, length_scale, gamma : float
        The model's parameters (m^(4/3)/s^2, m, -).
    eddy_lifetime : {"exact", "rational"}
        The eddy lifetime: the hypergeometric form or the library's fit to it.

    Returns
    -------
    dict
        "F11", "F22", "F33", "F13" -> two-sided spectra (m^3/s^2) of k1's shape.

    Examples
    --------
    >>> from sarvelo import fitting
    >>> f = fitting.one_point_spectra([0.01, 0.1], alpha_eps=0.1, length_scale=30.0, gamma=3.9)
    >>> bool(f["F13"][0] < 0.0 < f["F33"][0] < f["F11"][0])
    True
    """
    k = np.asarray(k1, dtype=float)
    f = nondimensional_spectra(k.ravel() * length_scale, gamma, eddy_lifetime)
    level = alpha_eps * length_scale ** (5.0 / 3.0)
    return {name: (level * row).reshape(k.shape) for name, row in zip(NAMES, f)}


def gamma_node(index: int) -> float:
    """Gamma at node `index` of the table's lattice (0 .. 35)."""
    return GAMMA_MAX * (index / _GAMMA_NODES) ** 2


@functools.lru_cache(maxsize=None)
def shared_table(eddy_lifetime: theory.Lifetime = "exact") -> "SpectraTable":
    """The process's table for one eddy lifetime, filled as fits need it."""
    return SpectraTable(eddy_lifetime)


class SpectraTable:
    """k1 F_ij of the continuous model by interpolation in a lazily filled
    lattice of f_ij(kappa; Gamma), for many evaluations at one eddy lifetime."""

    def __init__(self, eddy_lifetime: theory.Lifetime = "exact") -> None:
        theory._lifetime(eddy_lifetime)
        self.eddy_lifetime = eddy_lifetime
        self._nodes: dict[int, dict[int, np.ndarray]] = {}  # Gamma node -> lattice index -> f

    def _node_values(self, node: int, low: int, high: int) -> np.ndarray:
        """Interpolation variables (log f11, log f22, log f33, rho) at lattice
        indices low..high of Gamma node `node`, computing what is missing."""
        known = self._nodes.setdefault(node, {})
        missing = [j for j in range(low, high + 1) if j not in known]
        if missing:
            kappa = 10.0 ** (np.array(missing) / LATTICE_PER_DECADE)
            f = nondimensional_spectra(kappa, gamma_node(node), self.eddy_lifetime)
            rho = f[3] / np.sqrt(f[0] * f[2])
            for column, j in enumerate(missing):
                known[j] = np.array([*np.log(f[:3, column]), rho[column]])
        return np.array([known[j] for j in range(low, high + 1)])

    def kappa_f(self, kappa: np.ndarray, gamma: float) -> np.ndarray:
        """kappa f_ij(kappa; Gamma), rows F11, F22, F33, F13."""
        kappa = np.asarray(kappa, dtype=float)
        if not (0.0 <= gamma <= GAMMA_MAX):
            raise ValueError(f"gamma must lie in [0, {GAMMA_MAX:g}], got {gamma!r}")
        x = np.log10(kappa) * LATTICE_PER_DECADE
        low, high = int(math.floor(x.min())) - 3, int(math.ceil(x.max())) + 3
        # The spectra are analytic in Gamma = s^2, so even in s: node -m holds
        # the values of node m, and the interpolant is even about Gamma = 0.
        position = math.sqrt(gamma / GAMMA_MAX) * _GAMMA_NODES
        first = min(int(math.floor(position)) - _LAGRANGE_POINTS // 2 + 1,
                    _GAMMA_NODES - _LAGRANGE_POINTS + 1)
        nodes = range(first, first + _LAGRANGE_POINTS)
        if abs(position - round(position)) < 1e-9:  # on a node: its values alone
            nodes = range(int(round(position)), int(round(position)) + 1)
        lattice = np.arange(low, high + 1, dtype=float)
        total = np.zeros((4, kappa.size))
        for node in nodes:
            weight = math.prod((position - m) / (node - m) for m in nodes if m != node)
            spline = CubicSpline(lattice, self._node_values(abs(node), low, high), axis=0)
            total += weight * spline(x.ravel()).T
        f = np.exp(total[:3])
        uw = total[3] * np.sqrt(f[0] * f[2])
        return np.vstack([f, uw[None, :]]) * kappa.ravel()

    def k1_spectra(self, k1: np.ndarray, alpha_eps: float, length_scale: float,
                   gamma: float) -> np.ndarray:
        """k1 F_ij(k1) in m^2/s^2, rows F11, F22, F33, F13."""
        return alpha_eps * length_scale ** (2.0 / 3.0) * self.kappa_f(
            np.asarray(k1, dtype=float) * length_scale, gamma)
