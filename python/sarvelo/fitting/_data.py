"""The fit's data and results: measured spectra, the discrete box as a model,
the checks the data pass before a fit, and the fitted result."""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import theory
from . import _model as fitmodel

PARAMETERS = ("alpha_eps", "length_scale", "gamma")
COMPONENTS = fitmodel.NAMES
#: The search ranges: a free parameter that ends on one is reported.
BOUNDS = {"alpha_eps": (1e-8, 1e3), "length_scale": (0.1, 5000.0),
          "gamma": (0.0, fitmodel.GAMMA_MAX)}
BANDS_PER_DECADE = 6
#: Within this fraction of its search range from a bound, a parameter is "at the bound".
BOUND_TOLERANCE = 1e-4


class FitError(ValueError):
    """Data that cannot be fitted, or a fit that failed; the message says why."""


@dataclass(frozen=True)
class Spectra:
    """Measured one-point spectra, two-sided in k1 (rad/m).

    Attributes:
        k1: wavenumbers, increasing, positive.
        values: "F11", "F22", "F33", "F13" (any subset) -> spectra, m^3/s^2.
        count: independent estimates averaged into each row (relative
            weights), or None for one each.
        source: what the spectra are, for the result (kind, file, ...).
        variance: optional per-row variances of each spectrum, replacing the
            count-based ones.
    """

    k1: np.ndarray
    values: dict[str, np.ndarray]
    count: np.ndarray | None = None
    source: dict[str, Any] = field(default_factory=dict)
    variance: dict[str, np.ndarray] | None = None


@dataclass(frozen=True)
class DiscreteBox:
    """The library's discrete box as the model: spectra of boxes of these
    points and lengths are fitted against its expectation."""

    points: tuple[int, int, int]
    lengths: tuple[float, float, float]
    alias_correction: bool
    boxes: int = 1  # boxes averaged into the spectra

    def describe(self) -> dict[str, Any]:
        return {"kind": "discrete box", "points": list(self.points),
                "lengths": list(self.lengths), "alias_correction": self.alias_correction,
                "boxes": self.boxes}


@dataclass(frozen=True)
class Band:
    """One band of one component: the data's and the model's mean k1 F."""

    component: str
    k1_low: float
    k1_high: float
    k1_centre: float  # geometric mean of the data's k1 in the band
    data: float
    model: float
    sigma: float

    @property
    def normalised(self) -> float:
        """(data - model) / sigma."""
        return (self.data - self.model) / self.sigma

    @property
    def relative(self) -> float:
        """(data - model) / |model|."""
        return (self.data - self.model) / abs(self.model) if self.model else math.nan


@dataclass
class FitResult:
    """The fitted parameters, their uncertainties and the residuals."""

    parameters: dict[str, float]
    uncertainty: dict[str, float]  # one standard deviation, residual-based
    held_fixed: tuple[str, ...]
    at_bound: tuple[str, ...]
    bands: list[Band]
    chi2: float
    degrees_of_freedom: int
    k1_range: tuple[float, float]
    bands_per_decade: float
    model: dict[str, Any]
    data: dict[str, Any]
    statistical: bool = False  # the sigmas are the data's (counts, variances, boxes), not weights alone
    segment_parameters: list[dict[str, float]] = field(default_factory=list)
    segment_uncertainty: dict[str, float] = field(default_factory=dict)
    notes: list[str] = field(default_factory=list)

    @property
    def reduced_chi2(self) -> float:
        return self.chi2 / self.degrees_of_freedom

    def combined_uncertainty(self) -> dict[str, float]:
        """The larger of the residual-based and the segment-wise uncertainty."""
        return {name: max(self.uncertainty[name], self.segment_uncertainty.get(name, 0.0))
                for name in PARAMETERS}

    def residuals(self) -> dict[str, float]:
        """RMS relative residual (data - model) / model per component."""
        out = {}
        for name in COMPONENTS:
            rel = [b.relative for b in self.bands if b.component == name]
            if rel:
                out[name] = float(np.sqrt(np.mean(np.square(rel))))
        return out

    def isotropic_sigma(self) -> float:
        """sigma_iso of the fitted alpha_eps and L, m/s."""
        return math.sqrt(theory.isotropic_variance(self.parameters["alpha_eps"],
                                                   self.parameters["length_scale"]))


def checked_spectra(spectra: Spectra) -> Spectra:
    """The spectra with the checks the issue's bad inputs need; sorted by k1."""
    k1 = np.asarray(spectra.k1, dtype=float).ravel()
    if k1.size == 0:
        raise FitError("spectra: no rows")
    if not spectra.values:
        raise FitError("spectra: no spectrum columns (F11, F22, F33, F13)")
    unknown = set(spectra.values) - set(COMPONENTS)
    if unknown:
        raise FitError(f"spectra: unknown components {sorted(unknown)}; expected F11, F22, F33, F13")
    bad = ~np.isfinite(k1) | (k1 <= 0.0)
    if bad.any():
        raise FitError(f"k1 must be finite and positive, got {k1[bad][0]!r} in row {int(np.argmax(bad))}")
    order = np.argsort(k1, kind="stable")
    values = {}
    for name in COMPONENTS:
        if name not in spectra.values:
            continue
        v = np.asarray(spectra.values[name], dtype=float).ravel()
        if v.shape != k1.shape:
            raise FitError(f"{name}: {v.size} values for {k1.size} wavenumbers")
        if not np.isfinite(v).all():
            row = int(np.argmax(~np.isfinite(v)))
            raise FitError(f"{name} is not finite at k1 = {k1[row]:g} rad/m: {v[row]!r}")
        if name != "F13" and (v <= 0.0).any():
            row = int(np.argmax(v <= 0.0))
            raise FitError(f"{name} must be positive, got {v[row]:g} at k1 = {k1[row]:g} rad/m")
        values[name] = v[order]
    count = None
    if spectra.count is not None:
        count = np.asarray(spectra.count, dtype=float).ravel()
        if count.shape != k1.shape or not (np.isfinite(count).all() and (count > 0).all()):
            raise FitError("count (or weight) must be finite and positive, one per row")
        count = count[order]
    variance = None
    if spectra.variance is not None:
        variance = {name: np.asarray(spectra.variance[name], dtype=float).ravel()[order]
                    for name in values}
    return Spectra(k1[order], values, count, spectra.source, variance)


def checked_settings(fixed: Mapping[str, float] | None, bounds: Mapping | None
                      ) -> tuple[dict[str, float], dict[str, tuple[float, float]]]:
    ranges = dict(BOUNDS)
    for name, (low, high) in (bounds or {}).items():
        if name not in PARAMETERS:
            raise FitError(f"bounds: unknown parameter {name!r}; expected one of {', '.join(PARAMETERS)}")
        low, high = float(low), float(high)
        wide = BOUNDS[name]
        if not (wide[0] <= low < high <= wide[1]):
            raise FitError(f"bounds of {name} must satisfy {wide[0]:g} <= low < high <= "
                           f"{wide[1]:g}, got ({low:g}, {high:g})")
        ranges[name] = (low, high)
    held = {}
    for name, value in (fixed or {}).items():
        if name not in PARAMETERS:
            raise FitError(f"fixed: unknown parameter {name!r}; expected one of {', '.join(PARAMETERS)}")
        value = float(value)
        low, high = BOUNDS[name]
        if not (math.isfinite(value) and low <= value <= high):
            raise FitError(f"fixed {name} must lie in [{low:g}, {high:g}], got {value!r}")
        held[name] = value
    return held, ranges


def checked_k1_range(spectra: Spectra, k1_range: Sequence[float] | None) -> tuple[float, float]:
    covered = (float(spectra.k1[0]), float(spectra.k1[-1]))
    if k1_range is None:
        return covered
    low, high = (float(v) for v in k1_range)
    if not (math.isfinite(low) and math.isfinite(high) and 0.0 < low < high):
        raise FitError(f"k1 range must be two increasing positive wavenumbers, got ({low:g}, {high:g})")
    if low < covered[0] * (1.0 - 1e-9) or high > covered[1] * (1.0 + 1e-9):
        raise FitError(f"k1 range {low:g}-{high:g} rad/m is not covered by the data, which span "
                       f"{covered[0]:g}-{covered[1]:g} rad/m")
    return low, high
