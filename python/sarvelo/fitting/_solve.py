"""Fitting alpha_eps, L and Gamma to one-point spectra.

The fit is weighted least squares of k1 F_ij(k1) in log-spaced bands of k1:
each band's value is the mean of k1 F over the data points in it (weighted by
their counts), set against the model's mean over the same points, and weighted
by the inverse of its statistical variance. That variance is the one of
averaged periodograms: (k1 F_ii)^2 / n for a spectrum, k1^2 (F11 F33 + F13^2)
/ (2 n) for the u-w co-spectrum, n the count of a row (1 where the data give
none). A first pass takes it from the data, a second from the first pass's
model, so that noisy low values do not pull the fit down.

The model is the continuous model's one-point spectra
(:class:`sarvelo.fitting.SpectraTable`), or for spectra of generated boxes the
expectation for the library's discrete box (:class:`DiscreteBox`), whose
per-bin variance from box to box then gives the weights.

Parameter uncertainties come from the residuals: s^2 (J^T J)^-1 with J the
Jacobian of the weighted residuals and s^2 the reduced chi-square.
"""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy import optimize

from .. import theory
from . import _model as fitmodel
from ._data import (BANDS_PER_DECADE, BOUND_TOLERANCE, BOUNDS, COMPONENTS, PARAMETERS, Band,
                       DiscreteBox, FitError, FitResult, Spectra, checked_k1_range,
                       checked_settings, checked_spectra)

__all__ = ["BANDS_PER_DECADE", "BOUNDS", "COMPONENTS", "PARAMETERS", "Band", "DiscreteBox",
           "FitError", "FitResult", "Spectra", "fit_spectra"]


def _band_edges(k1_range: tuple[float, float], per_decade: float) -> np.ndarray:
    low, high = (math.log10(v) for v in k1_range)
    count = max(1, int(math.ceil((high - low) * per_decade - 1e-9)))
    return np.logspace(low, high, count + 1)


class _Problem:
    """The banded data and the model's band values at given parameters."""

    def __init__(self, spectra: Spectra, k1_range: tuple[float, float], per_decade: float,
                 components: Sequence[str]) -> None:
        inside = (spectra.k1 >= k1_range[0] * (1 - 1e-12)) & (spectra.k1 <= k1_range[1] * (1 + 1e-12))
        self.k1 = spectra.k1[inside]
        edges = _band_edges(k1_range, per_decade)
        index = np.clip(np.searchsorted(edges, self.k1, side="right") - 1, 0, len(edges) - 2)
        occupied = np.unique(index)
        self.bands = [(edges[b], edges[b + 1], index == b) for b in occupied]
        count = np.ones(self.k1.size) if spectra.count is None else spectra.count[inside]
        self.weight = count
        self.components = list(components)
        self.data = np.array([[self._mean(self.k1 * spectra.values[c][inside], m)
                               for _, _, m in self.bands] for c in self.components])
        self.spectra, self.inside = spectra, inside
        self.sigma = self.variance_sigma(self._point_values_from_data())

    def _mean(self, values: np.ndarray, members: np.ndarray) -> float:
        w = self.weight[members]
        return float(np.sum(w * values[members]) / np.sum(w))

    def _point_values_from_data(self) -> dict[str, np.ndarray]:
        return {c: self.spectra.values[c][self.inside] for c in self.spectra.values}

    def variance_sigma(self, f: Mapping[str, np.ndarray]) -> np.ndarray:
        """Band sigmas from point spectra f (data or model), or from the given
        per-row variances."""
        sigmas = []
        for c in self.components:
            if self.spectra.variance is not None:
                point = self.spectra.variance[c][self.inside] * self.k1**2
            elif c == "F13":
                point = self.k1**2 * (f["F11"] * f["F33"] + f["F13"] ** 2) / (2.0 * self.weight)
            else:
                point = (self.k1 * f[c]) ** 2 / self.weight
            row = []
            for _, _, m in self.bands:
                w = self.weight[m]
                row.append(math.sqrt(float(np.sum(w * w * point[m]) / np.sum(w) ** 2)))
            sigmas.append(row)
        return np.array(sigmas)

    def band_model(self, model: "_Model", parameters: Mapping[str, float]) -> np.ndarray:
        k1_f = model.k1_spectra(self.k1, parameters)
        rows = [COMPONENTS.index(c) for c in self.components]
        return np.array([[self._mean(k1_f[r], m) for _, _, m in self.bands] for r in rows])

    def point_spectra(self, model: "_Model", parameters: Mapping[str, float]) -> dict[str, np.ndarray]:
        k1_f = model.k1_spectra(self.k1, parameters)
        return {c: k1_f[i] / self.k1 for i, c in enumerate(COMPONENTS)}


class _Model:
    """The continuous model, or the discrete box's expectation.

    The expectation is a walk over all the box's modes, too slow to evaluate
    at every step of the fit; the fit takes the continuous model times the
    ratio of the two at reference parameters, and moves the reference to its
    result until the result stays (see :func:`fit_spectra`)."""

    def __init__(self, eddy_lifetime: theory.Lifetime, box: DiscreteBox | None) -> None:
        self.table = fitmodel.shared_table(eddy_lifetime)
        self.box, self._cache = box, {}
        self.eddy_lifetime = eddy_lifetime
        self.reference: dict[str, float] | None = None

    def describe(self) -> dict[str, Any]:
        if self.box is not None:
            return {**self.box.describe(), "eddy_lifetime": "rational"}
        return {"kind": "continuous", "eddy_lifetime": self.eddy_lifetime,
                "quadrature_accuracy": fitmodel.QUADRATURE_ACCURACY,
                "interpolation_accuracy": fitmodel.INTERPOLATION_ACCURACY}

    def expectation(self, length_scale: float, gamma: float) -> theory.BoxExpectation:
        key = (length_scale, gamma)
        if key not in self._cache:
            b = self.box
            self._cache[key] = theory.box_expectation(
                b.points, b.lengths, alpha_eps=1.0, length_scale=length_scale, gamma=gamma,
                alias_correction=b.alias_correction)
        return self._cache[key]

    def discrete(self, k1: np.ndarray, p: Mapping[str, float]) -> np.ndarray:
        """k1 F of the discrete box's expectation at the box's wavenumbers k1."""
        e = self.expectation(p["length_scale"], p["gamma"])
        bins = np.rint(k1 / e.dk1).astype(int)
        return np.array([p["alpha_eps"] * k1 * e.mean[q][bins] / (2.0 * e.dk1)
                         for q in theory.QUANTITIES])

    def continuous(self, k1: np.ndarray, p: Mapping[str, float]) -> np.ndarray:
        return self.table.k1_spectra(k1, p["alpha_eps"], p["length_scale"], p["gamma"])

    def k1_spectra(self, k1: np.ndarray, p: Mapping[str, float]) -> np.ndarray:
        if self.box is None:
            return self.continuous(k1, p)
        reference = self.continuous(k1, self.reference)
        ratio = np.divide(self.discrete(k1, self.reference), reference,
                          out=np.ones_like(reference), where=reference != 0.0)
        return self.continuous(k1, p) * ratio

    def box_variance(self, k1: np.ndarray, p: Mapping[str, float], boxes: int) -> dict[str, np.ndarray]:
        """Per-bin variance of the box spectra (two-sided F) at parameters p."""
        e = self.expectation(p["length_scale"], p["gamma"])
        bins = np.rint(k1 / e.dk1).astype(int)
        scale = p["alpha_eps"] ** 2 / (2.0 * e.dk1) ** 2 / boxes
        return {c: e.box_variance[q][bins] * scale for c, q in zip(COMPONENTS, theory.QUANTITIES)}


_DISCRETE_PASSES = 8


def _to_x(p: Mapping[str, float], names: Sequence[str]) -> np.ndarray:
    return np.array([p[n] if n == "gamma" else math.log(p[n]) for n in names])


def _from_x(x: np.ndarray, names: Sequence[str], fixed: Mapping[str, float]) -> dict[str, float]:
    p = dict(fixed)
    for n, v in zip(names, x):
        p[n] = float(v) if n == "gamma" else math.exp(v)
    return p


def _start(problem: _Problem, model: _Model, sigma: np.ndarray, fixed: Mapping[str, float],
           bounds: Mapping[str, tuple[float, float]]) -> dict[str, float]:
    """A coarse search: Gamma near 1 and 3 (nodes of the table), L = 1.2 / k1
    across the data's range (where k1 F11 peaks), alpha_eps by linear least
    squares; the best start wins."""
    lows, highs = bounds["length_scale"]
    k1_low, k1_high = problem.bands[0][0], problem.bands[-1][1]
    lengths = [fixed["length_scale"]] if "length_scale" in fixed else sorted(
        {min(max(v, lows), highs) for v in np.geomspace(1.2 / k1_high, 1.2 / k1_low, 7)})
    gammas = [fixed["gamma"]] if "gamma" in fixed else [
        min(max(g, bounds["gamma"][0]), bounds["gamma"][1])
        for g in (fitmodel.gamma_node(14), fitmodel.gamma_node(25))]
    best, best_cost = None, math.inf
    for gamma in gammas:
        for length in lengths:
            p = {"alpha_eps": 1.0, "length_scale": length, "gamma": gamma}
            unit = problem.band_model(model, p) / sigma
            target = problem.data / sigma
            if "alpha_eps" in fixed:
                alpha = fixed["alpha_eps"]
            else:
                denominator = float(np.sum(unit * unit))
                alpha = float(np.sum(unit * target)) / denominator if denominator > 0 else 1.0
                alpha = min(max(alpha, bounds["alpha_eps"][0]), bounds["alpha_eps"][1])
            cost = float(np.sum((target - alpha * unit) ** 2))
            if cost < best_cost:
                best, best_cost = {**p, "alpha_eps": alpha}, cost
    return best


@dataclass
class _Solution:
    parameters: dict[str, float]
    covariance: np.ndarray  # of the free parameters in x (log alpha_eps, log L, Gamma)
    chi2: float
    at_bound: tuple[str, ...]


def _solve(problem: _Problem, model: _Model, sigma: np.ndarray, start: Mapping[str, float],
           free: Sequence[str], fixed: Mapping[str, float],
           bounds: Mapping[str, tuple[float, float]]) -> _Solution:
    def residuals(x: np.ndarray) -> np.ndarray:
        return ((problem.data - problem.band_model(model, _from_x(x, free, fixed))) / sigma).ravel()

    low = _to_x({n: bounds[n][0] for n in free}, free)
    high = _to_x({n: bounds[n][1] for n in free}, free)
    x0 = np.clip(_to_x(start, free), low, high)
    result = optimize.least_squares(residuals, x0, bounds=(low, high), method="trf",
                                    x_scale=1.0, diff_step=1e-5, max_nfev=400)
    if result.status <= 0 or not np.isfinite(result.cost):
        raise FitError(f"the fit did not converge ({result.message})")
    jtj = result.jac.T @ result.jac
    try:
        covariance = np.linalg.inv(jtj)
    except np.linalg.LinAlgError:
        covariance = np.full(jtj.shape, math.inf)
    span = high - low
    near = (np.abs(result.x - low) <= BOUND_TOLERANCE * span) | (
        np.abs(high - result.x) <= BOUND_TOLERANCE * span)
    at_bound = tuple(n for n, a, b in zip(free, result.active_mask, near) if a != 0 or b)
    return _Solution(_from_x(result.x, free, fixed), covariance, 2.0 * float(result.cost), at_bound)


def fit_spectra(spectra: Spectra, *, k1_range: Sequence[float] | None = None,
                bands_per_decade: float = BANDS_PER_DECADE,
                components: Sequence[str] | None = None,
                fixed: Mapping[str, float] | None = None,
                bounds: Mapping[str, tuple[float, float]] | None = None,
                eddy_lifetime: theory.Lifetime = "exact", box: DiscreteBox | None = None,
                segments: Sequence[Spectra] = ()) -> FitResult:
    """Fits alpha_eps, L and Gamma to one-point spectra (see the module).

    Parameters
    ----------
    spectra : Spectra
        The data, two-sided in k1.
    k1_range, bands_per_decade, components, fixed, bounds, eddy_lifetime
        As for :func:`sarvelo.fit`.
    box : DiscreteBox
        Fit against this box's expectation instead of the continuous model.
    segments : sequence of Spectra
        Spectra of parts of the same record, refitted one by one for the
        segment-wise uncertainty.

    Returns
    -------
    FitResult

    Examples
    --------
    >>> import numpy as np
    >>> from sarvelo import fitting
    >>> k1 = np.geomspace(1e-3, 1.0, 40)
    >>> data = fitting.Spectra(k1, fitting.one_point_spectra(k1, alpha_eps=0.05,
    ...                                                    length_scale=30.0, gamma=3.0))
    >>> result = fitting.fit_spectra(data, fixed={"gamma": 3.0}, components=["F11", "F33"])
    >>> round(result.parameters["alpha_eps"], 4), result.degrees_of_freedom
    (0.05, 34)
    """
    spectra = checked_spectra(spectra)
    names = list(components) if components is not None else [c for c in COMPONENTS
                                                             if c in spectra.values]
    absent = [c for c in names if c not in spectra.values or c not in COMPONENTS]
    if absent or not names:
        raise FitError(f"components {absent or names} are not in the data, which hold "
                       f"{', '.join(spectra.values)}")
    if "F13" in names and not {"F11", "F33"} <= set(spectra.values):
        raise FitError("F13 needs F11 and F33 beside it (for its weights)")
    if not (math.isfinite(bands_per_decade) and bands_per_decade > 0):
        raise FitError(f"bands per decade must be positive, got {bands_per_decade!r}")
    held, ranges = checked_settings(fixed, bounds)
    free = [n for n in PARAMETERS if n not in held]
    if not free:
        raise FitError("every parameter is held fixed: nothing to fit")
    k_range = checked_k1_range(spectra, k1_range)
    problem = _Problem(spectra, k_range, bands_per_decade, names)
    if len(problem.bands) < 3 or problem.data.size < len(free) + 2:
        raise FitError(f"too few points: {len(problem.bands)} occupied bands of k1 "
                       f"({problem.data.size} band values) for {len(free)} free parameters; "
                       f"need at least 3 bands and {len(free) + 2} values")
    continuous = _Model(eddy_lifetime, None)
    start = _start(problem, continuous, problem.sigma, held, ranges)
    first = _solve(problem, continuous, problem.sigma, start, free, held, ranges)
    if box is None:
        model = continuous
        sigma = problem.sigma if spectra.variance is not None else problem.variance_sigma(
            problem.point_spectra(model, first.parameters))
        final = _solve(problem, model, sigma, first.parameters, free, held, ranges)
    else:
        model = _Model(eddy_lifetime, box)
        final, sigma = _discrete_fit(problem, model, spectra, first, free, held, ranges,
                                     k_range, bands_per_decade, names)
    return _result(problem, model, sigma, final, free, held, k_range, bands_per_decade,
                   spectra, segments, eddy_lifetime, ranges)


def _discrete_fit(problem: _Problem, model: _Model, spectra: Spectra, first: _Solution,
                  free: Sequence[str], held: Mapping[str, float], ranges: Mapping,
                  k_range: tuple[float, float], per_decade: float, names: Sequence[str]
                  ) -> tuple[_Solution, np.ndarray]:
    """The fit against the discrete box, by fits against the continuous model
    times the discrete-to-continuous ratio at the last result, until the
    parameters move by less than 1e-5 relative (1e-5 in Gamma)."""
    solution = first
    for _ in range(_DISCRETE_PASSES):
        model.reference = dict(solution.parameters)
        if spectra.variance is None:
            # The box-to-box variance of each bin, at the last result.
            boxed = Spectra(spectra.k1, spectra.values, None, spectra.source,
                            model.box_variance(spectra.k1, model.reference, model.box.boxes))
            sigma = _Problem(boxed, k_range, per_decade, names).sigma
        else:
            sigma = problem.sigma
        solution = _solve(problem, model, sigma, model.reference, free, held, ranges)
        moved = [abs(solution.parameters[n] - model.reference[n])
                 / (1.0 if n == "gamma" else model.reference[n]) for n in free]
        if max(moved) < 1e-5:
            break
    else:
        raise FitError(f"the fit against the discrete box did not settle in "
                       f"{_DISCRETE_PASSES} passes (last move {max(moved):.2g})")
    return solution, sigma


def _result(problem: _Problem, model: _Model, sigma: np.ndarray, solution: _Solution,
            free: Sequence[str], held: Mapping[str, float], k_range: tuple[float, float],
            per_decade: float, spectra: Spectra, segments: Sequence[Spectra],
            eddy_lifetime: theory.Lifetime, ranges: Mapping) -> FitResult:
    p = solution.parameters
    dof = problem.data.size - len(free)
    scale = solution.chi2 / dof
    uncertainty = {n: 0.0 for n in PARAMETERS}
    for i, n in enumerate(free):
        spread = math.sqrt(max(scale * solution.covariance[i, i], 0.0))
        uncertainty[n] = spread if n == "gamma" else p[n] * spread
    values = problem.band_model(model, p)
    bands = []
    for ci, c in enumerate(problem.components):
        for bi, (low, high, members) in enumerate(problem.bands):
            centre = float(np.exp(np.mean(np.log(problem.k1[members]))))
            bands.append(Band(c, float(low), float(high), centre, float(problem.data[ci, bi]),
                              float(values[ci, bi]), float(sigma[ci, bi])))
    notes = []
    for n in solution.at_bound:
        notes.append(f"{n} ended at a bound of its range {ranges[n][0]:g}-{ranges[n][1]:g}: "
                     f"the data do not fix it inside the range")
    result = FitResult(p, uncertainty, tuple(n for n in PARAMETERS if n in held),
                       solution.at_bound, bands, solution.chi2, dof, k_range, per_decade,
                       model.describe(), dict(spectra.source),
                       statistical=spectra.count is not None or spectra.variance is not None
                       or model.box is not None, notes=notes)
    if segments:
        _segment_refits(result, segments, problem.components, held, ranges, eddy_lifetime,
                        model.box)
    return result


def _segment_refits(result: FitResult, segments: Sequence[Spectra], components: Sequence[str],
                    held: Mapping[str, float], ranges: Mapping, eddy_lifetime: theory.Lifetime,
                    box: DiscreteBox | None) -> None:
    fits = []
    for index, segment in enumerate(segments):
        try:
            fits.append(fit_spectra(segment, k1_range=result.k1_range,
                                    bands_per_decade=result.bands_per_decade,
                                    components=components, fixed=held, bounds=ranges,
                                    eddy_lifetime=eddy_lifetime, box=box).parameters)
        except FitError as error:
            result.notes.append(f"segment {index + 1} not refitted: {error}")
    result.segment_parameters = fits
    if len(fits) >= 2:
        for n in PARAMETERS:
            values = np.array([f[n] for f in fits])
            result.segment_uncertainty[n] = float(np.std(values, ddof=1) / math.sqrt(len(fits)))
    else:
        result.notes.append("fewer than two segments refitted: no segment-wise uncertainty")
