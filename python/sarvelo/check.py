"""Physics check: do generated boxes follow the spectral tensor model?

Boxes are generated for several seeds (or given), and their variances, u-w
covariance and spectra along x are compared with what the library's discrete
periodic box must show on average (:func:`sarvelo.theory.box_expectation`).
Each comparison has a statistical spread, computed from the model for the
given number of boxes; a quantity passes when it lies within
:data:`Z_LIMIT` spreads of its expectation. The spectra are compared in
bands of wavenumbers along x (bands of about half an octave), each band on
its own.
"""
from __future__ import annotations

import io
import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import TextIO

import numpy as np

from . import theory
from ._box import BoxParameters
from ._files import replace_file
from ._plots import SPECTRA as _SPECTRA
from ._plots import continuous_spectra as _continuous_spectra
from ._plots import draw_spectra as _draw_spectra
from ._plots import pyplot as _pyplot
from ._progress import progress_bar as _progress_bar
from ._values import DEFAULT_ALIAS_CORRECTION, DEFAULT_LENGTHS, DEFAULT_POINTS, DEFAULT_TURBULENCE
from .generation import generate

#: A quantity fails when it lies further than this many spreads from its
#: expectation.
Z_LIMIT = 4.5
#: Relative accuracy of the expectation itself, added to the statistical
#: spread: the library integrates the near-origin cells to a tolerance of
#: 0.25 per cent and works in single precision.
MODEL_TOLERANCE = 0.003

DEFAULTS = {"points": DEFAULT_POINTS, "lengths": DEFAULT_LENGTHS, **DEFAULT_TURBULENCE,
            "alias_correction": DEFAULT_ALIAS_CORRECTION}

#: What the verdict says, printed under it.
PASS_MEANING = (
    "PASS means the boxes are what this library's discrete periodic box must give for these "
    "parameters: each variance, the u-w covariance and each half-octave band of the spectra lie "
    "within the statistical spread of its expectation. It does not mean they hold all of the "
    "continuous model's energy: the box misses wavelengths longer than itself and lateral "
    "wavenumbers beyond its grid (see the continuous column and the band ratios).")

_LABELS = {"uu": "var u", "vv": "var v", "ww": "var w", "uw": "cov uw"}


@dataclass(frozen=True)
class Comparison:
    """One line of the check's table."""

    quantity: str
    expected: float
    measured: float
    spread: float  # one standard deviation of the measured value
    continuous: float = math.nan  # the continuous model's value, for comparison

    @property
    def ratio(self) -> float:
        return self.measured / self.expected if self.expected != 0.0 else math.nan

    @property
    def model_ratio(self) -> float:
        """The discrete-box expectation over the continuous model."""
        return self.expected / self.continuous if self.continuous else math.nan

    @property
    def z(self) -> float:
        return (self.measured - self.expected) / self.spread if self.spread > 0.0 else math.inf

    @property
    def passed(self) -> bool:
        return abs(self.z) <= Z_LIMIT


@dataclass
class CheckResult:
    """Outcome of :func:`check`.

    Attributes:
        rows: the variances and the u-w covariance.
        bands: spectrum name ("F11", ...) -> one comparison per band of k1.
        expectation: the discrete-box expectation used.
        measured: quantity -> mean contribution per bin of k1 over the boxes.
        boxes: number of boxes measured.
        plot: path of the written figure, or None.
    """

    rows: list[Comparison]
    bands: dict[str, list[Comparison]]
    expectation: theory.BoxExpectation
    measured: dict[str, np.ndarray]
    boxes: int
    plot: Path | None = None
    description: str = ""
    continuous: dict[str, np.ndarray] = field(default_factory=dict)
    band_ratios: list = field(default_factory=list)  # sarvelo.bands.BandRatio, u v w
    wind_speed: float | None = None
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION

    @property
    def passed(self) -> bool:
        return all(r.passed for r in self.rows) and all(
            b.passed for bands in self.bands.values() for b in bands
        )

    def failures(self) -> list[Comparison]:
        every = self.rows + [b for bands in self.bands.values() for b in bands]
        return [c for c in every if not c.passed]

    def table(self) -> str:
        """The table of comparisons and the verdict, as text."""
        from . import bands as banding

        lines = [self.description] if self.description else []
        header = (f"{'quantity':<34} {'expected':>11} {'measured':>11} {'ratio':>7} "
                  f"{'spread':>10} {'z':>7} {'continuous':>11} {'exp/cont':>8}")
        lines += [header, "-" * len(header)]

        def line(c: Comparison) -> str:
            return (f"{c.quantity:<34} {c.expected:>11.5g} {c.measured:>11.5g} "
                    f"{c.ratio:>7.4f} {c.spread:>10.3g} {c.z:>+7.2f} {c.continuous:>11.5g} "
                    f"{c.model_ratio:>8.4f}")

        lines += [line(r) for r in self.rows]
        for bands in self.bands.values():
            worst = max(bands, key=lambda b: abs(b.z))
            mean_z2 = sum(b.z**2 for b in bands) / len(bands)
            lines.append(f"{line(worst)}   worst of {len(bands)} bands, mean z^2 {mean_z2:.2f}")
        lines.append("(spectrum rows: the band of k1, in rad/m, furthest from its expectation; "
                     "values are the band's share of the variance; continuous: the continuous "
                     "model over the same wavenumbers)")
        if self.band_ratios:
            known = self.wind_speed is not None
            where = (f"at U = {self.wind_speed:g} m/s" if known else
                     f"bands of wavelength, the Hz bands at {banding.REFERENCE_WIND_SPEED:g} m/s;"
                     f" give a wind speed for Hz")
            lines.append(f"energy of the box / continuous model ({where}): expected (measured)")
            for r in self.band_ratios:
                cells = "  ".join(f"{q[0]} {r.expected[q]:.3f} ({r.measured[q]:.3f})"
                                  if r.measured else f"{q[0]} {r.expected[q]:.3f}"
                                  for q in ("uu", "vv", "ww"))
                lines.append(f"  {r.label(known):<26} {cells}")
            warning = banding.rotor_warning(self.band_ratios, self.alias_correction, known)
            if warning:
                lines.append(warning)
        failed = self.failures()
        if failed:
            lines.append(f"FAIL: {len(failed)} of the comparisons lie beyond {Z_LIMIT:g} "
                         f"spreads: " + ", ".join(f"{c.quantity} (z {c.z:+.1f})" for c in failed[:6]))
        else:
            lines.append(f"PASS: every quantity within {Z_LIMIT:g} spreads of the discrete-box "
                         f"expectation ({self.boxes} boxes)")
        lines.append(PASS_MEANING)
        if self.plot is not None:
            lines.append(f"plot: {self.plot}")
        return "\n".join(lines)


def bin_weights(n1: int) -> np.ndarray:
    """Factors that turn products of the real transforms (numpy's rfft) of
    lines of n1 samples into each bin's share of the lines' mean square: the
    bins 0 < m < n1/2 stand for +m and -m.

    Examples
    --------
    >>> from sarvelo.check import bin_weights
    >>> bin_weights(4).tolist()
    [0.0625, 0.125, 0.0625]
    """
    weight = np.full(n1 // 2 + 1, 2.0 / (n1 * n1))
    weight[0] /= 2.0
    if n1 % 2 == 0:
        weight[-1] /= 2.0
    return weight


def measure(box: np.ndarray) -> dict[str, np.ndarray]:
    """Contributions of the wave numbers along x to a box's one-point statistics.

    Every line along x is transformed; bin m (0 .. nx/2) holds the part of
    the spatial variance of u, v, w (and of the u-w covariance) carried by
    k1 = +-m dk1, averaged over all lines. The bins add up to the box's
    mean square (its mean is zero).

    Args:
        box: (3, nx, ny, nz) array, normally a whole internal box.

    Returns:
        A dict "uu", "vv", "ww", "uw" -> array of nx/2 + 1 bins.

    Examples
    --------
    >>> from sarvelo.check import measure
    >>> from sarvelo._examples import small_box
    >>> box = small_box()
    >>> bins = measure(box)
    >>> len(bins["uu"]), bool(abs(bins["uu"].sum() - (box[0].astype(float)**2).mean()) < 1e-9)
    (9, True)
    """
    n1 = box.shape[1]
    lines = box.shape[2] * box.shape[3]
    weight = bin_weights(n1)
    transforms = [np.fft.rfft(box[c].astype(np.float64), axis=0) for c in range(3)]

    def cross(a: np.ndarray, b: np.ndarray) -> np.ndarray:
        product = (a.real * b.real + a.imag * b.imag).reshape(a.shape[0], -1)
        return product.sum(axis=1) / lines * weight

    result = {
        "uu": cross(transforms[0], transforms[0]),
        "vv": cross(transforms[1], transforms[1]),
        "ww": cross(transforms[2], transforms[2]),
        "uw": cross(transforms[0], transforms[2]),
    }
    return result


def _bands(count: int) -> list[tuple[int, int]]:
    """Bins 1 .. count - 1 in bands of about half an octave: [lo, hi)."""
    bands, low = [], 1
    while low < count:
        high = min(count, max(low + 1, int(round(low * math.sqrt(2.0)))))
        bands.append((low, high))
        low = high
    return bands


def compare(
    measured: dict[str, np.ndarray], boxes: int, expectation: theory.BoxExpectation
) -> tuple[list[Comparison], dict[str, list[Comparison]]]:
    """Compares mean per-bin contributions of `boxes` boxes with the expectation.

    Examples
    --------
    >>> from sarvelo import check, theory
    >>> from sarvelo._examples import SMALL, small_box
    >>> e = theory.box_expectation(**SMALL)
    >>> rows, bands = check.compare(check.measure(small_box(extent="internal")), 1, e)
    >>> [r.quantity for r in rows][:2], sorted(bands)
    (['var u [m^2/s^2]', 'var v [m^2/s^2]'], ['F11', 'F13', 'F22', 'F33'])
    """
    def spread(expected: float, variance: float) -> float:
        return math.sqrt(variance / boxes + (MODEL_TOLERANCE * expected) ** 2)

    rows, bands = [], {}
    for name in theory.QUANTITIES:
        mean, var = expectation.mean[name], expectation.box_variance[name]
        total = float(mean.sum())
        rows.append(Comparison(f"{_LABELS[name]} [m^2/s^2]", total, float(measured[name].sum()),
                               spread(total, float(var.sum()))))
        k1 = expectation.k1
        band_rows = []
        for low, high in _bands(len(mean)):
            expected = float(mean[low:high].sum())
            band_rows.append(Comparison(
                f"{_SPECTRA[name]} band k1 {k1[low]:.3g}-{k1[high - 1]:.3g}", expected,
                float(measured[name][low:high].sum()),
                spread(abs(expected), float(var[low:high].sum()))))
        bands[_SPECTRA[name]] = band_rows
    return rows, bands


def add_continuous(
    rows: list[Comparison], bands: dict[str, list[Comparison]], expectation: theory.BoxExpectation,
    *, alpha_eps: float, length_scale: float, gamma: float,
) -> tuple[list[Comparison], dict[str, list[Comparison]]]:
    """The comparisons of :func:`compare` with the continuous model's values:
    the variances, and each band over the wavenumbers its bins stand for.

    Examples
    --------
    >>> from sarvelo import check, theory
    >>> from sarvelo._examples import SMALL, small_box
    >>> e = theory.box_expectation(**SMALL)
    >>> model = dict(alpha_eps=0.1, length_scale=10.0, gamma=3.9)
    >>> measured = check.compare(check.measure(small_box(extent="internal")), 1, e)
    >>> rows, bands = check.add_continuous(*measured, e, **model)
    >>> bool(0 < rows[0].model_ratio < 1)  # the discrete box holds less than the model
    True
    """
    from .bands import continuous_band_energy

    model = theory.variances(alpha_eps=alpha_eps, length_scale=length_scale, gamma=gamma,
                             eddy_lifetime="rational")
    rows = [replace(r, continuous=model[name]) for r, name in zip(rows, theory.QUANTITIES)]
    dk1 = expectation.dk1
    edges = _bands(len(expectation.k1))
    energies = [continuous_band_energy((low - 0.5) * dk1, (high - 0.5) * dk1,
                                       alpha_eps=alpha_eps, length_scale=length_scale, gamma=gamma)
                for low, high in edges]
    bands = {spectrum: [replace(b, continuous=e[name]) for b, e in zip(bands[spectrum], energies)]
             for name, spectrum in _SPECTRA.items()}
    return rows, bands


def check(
    points: Sequence[int] = DEFAULTS["points"],
    lengths: Sequence[float] = DEFAULTS["lengths"],
    *,
    alpha_eps: float = DEFAULTS["alpha_eps"],
    length_scale: float = DEFAULTS["length_scale"],
    gamma: float = DEFAULTS["gamma"],
    alias_correction: bool = DEFAULTS["alias_correction"],
    wind_speed: float | None = None,
    seeds: int | Sequence[int] = 8,
    boxes: Iterable[np.ndarray] | None = None,
    threads: int = 1,
    plot: str | Path | None = None,
    progress: bool | None = None,
    output: TextIO | None = None,
) -> CheckResult:
    """Generates boxes and compares them with the discrete-box expectation.

    Args:
        points, lengths, alpha_eps, length_scale, gamma, alias_correction:
            the box, as for :func:`sarvelo.generate`; defaults are those of
            the library's default box.
        wind_speed: mean wind (m/s) for the energy ratios in bands of
            frequency; without it the bands are wavelengths.
        seeds: number of boxes (seeds 1 .. n) or the seeds themselves.
        boxes: instead of generating, measure these internal boxes (arrays
            (3, nx, 2 ny, 2 nz)), which must have been made with the stated
            parameters.
        threads: threads per generated box.
        plot: write the figure of the spectra to this PNG file.
        progress: show a progress bar (default: when stderr is a terminal).
        output: print the table there (default: nowhere).

    Returns:
        A :class:`CheckResult`; its `passed` is the verdict.

    Examples
    --------
    >>> from sarvelo import check
    >>> result = check.check((16, 4, 4), (64.0, 16.0, 16.0), seeds=2, progress=False)
    >>> result.boxes, len(result.rows)
    (2, 4)
    """
    parameters = BoxParameters(points, lengths, alpha_eps=alpha_eps, length_scale=length_scale,
                               gamma=gamma, alias_correction=alias_correction)
    expectation = theory.box_expectation(**parameters.arguments())
    sums = {name: np.zeros(len(expectation.k1)) for name in theory.QUANTITIES}
    count = 0
    if boxes is None:
        seed_list = list(range(1, seeds + 1)) if isinstance(seeds, int) else list(seeds)
        if len(seed_list) < 1 or len({abs(s) or 1 for s in seed_list}) != len(seed_list):
            raise ValueError(f"seeds: need distinct boxes (s, -s, and 0, 1 coincide), got {seed_list}")
        bar = _progress_bar(len(seed_list), progress, "sarvelo check")
        try:
            for seed in seed_list:
                box = generate(**parameters.arguments(), seed=seed, extent="internal",
                               threads=threads)
                for name, values in measure(box).items():
                    sums[name] += values
                count += 1
                if bar is not None:
                    bar.update(1)
        finally:
            if bar is not None:
                bar.close()
    else:
        for box in boxes:
            if tuple(box.shape) != (3, *expectation.sizes):
                raise ValueError(f"boxes: each box must be a whole internal box of shape "
                                 f"{(3, *expectation.sizes)}, got {tuple(box.shape)}")
            for name, values in measure(box).items():
                sums[name] += values
            count += 1
        if count == 0:
            raise ValueError("boxes: no box given")
    measured = {name: values / count for name, values in sums.items()}
    rows, bands = compare(measured, count, expectation)
    model = dict(alpha_eps=alpha_eps, length_scale=length_scale, gamma=gamma)
    rows, bands = add_continuous(rows, bands, expectation, **model)
    from .bands import band_ratios

    ratios = band_ratios(expectation, **model, wind_speed=wind_speed, measured=measured)
    n1, n2, n3 = expectation.sizes
    l1, l2, l3 = expectation.lengths
    description = (
        f"sarvelo check: {count} boxes of {n1} x {n2} x {n3} points (internal), "
        f"{l1:g} x {l2:g} x {l3:g} m; L = {length_scale:g} m, Gamma = {gamma:g}, "
        f"alpha_eps = {alpha_eps:g}{', alias correction' if alias_correction else ''}; "
        f"{expectation.near_origin_cells} cell-averaged wavenumbers"
    )
    result = CheckResult(rows, bands, expectation, measured, count, description=description,
                         band_ratios=ratios, wind_speed=wind_speed,
                         alias_correction=alias_correction)
    if plot is not None:
        result.plot = plot_spectra(result, plot, length_scale=length_scale, gamma=gamma,
                                   alpha_eps=alpha_eps)
    if output is not None:
        print(result.table(), file=output)
    return result


def plot_spectra(
    result: CheckResult, path: str | Path, *, alpha_eps: float, length_scale: float, gamma: float
) -> Path:
    """Writes k1 F_ij(k1), measured and expected, one panel per spectrum.

    Measured bins are points; the discrete-box expectation is a line with its
    two-spread band; the continuous model (rational eddy lifetime) is dashed.
    The u-w panel shows -k1 F13.

    Examples
    --------
    >>> import os, tempfile
    >>> from sarvelo import check
    >>> result = check.check((16, 4, 4), (64.0, 16.0, 16.0), seeds=1, progress=False)
    >>> with tempfile.TemporaryDirectory() as folder:
    ...     check.plot_spectra(result, os.path.join(folder, "spectra.png"), alpha_eps=0.1,
    ...                        length_scale=29.4, gamma=3.9).name
    'spectra.png'
    """
    plt = _pyplot()
    expectation = result.expectation
    if len(expectation.k1) < 3:
        raise ValueError("plot: the box needs at least 4 points along x for a spectrum")
    curves = _continuous_spectra(expectation, alpha_eps=alpha_eps, length_scale=length_scale,
                                gamma=gamma)
    figure, axes = plt.subplots(2, 2, figsize=(10, 8), layout="constrained")
    figure.get_layout_engine().set(h_pad=0.15)
    _draw_spectra(axes, expectation, result.measured, curves,
                 spread=1.0 / math.sqrt(result.boxes), label=f"measured ({result.boxes} boxes)")
    figure.text(0.01, 0.005, "The discrete box falls below the continuous model at high k1: its "
                "lateral grid holds no wavenumbers beyond pi / dy and pi / dz"
                + (" (alias correction folds part of them back)." if result.alias_correction
                   else " (alias correction, off here, folds part of them back)."),
                fontsize=7, ha="left", va="bottom")
    verdict = "PASS" if result.passed else "FAIL"
    figure.suptitle(f"{result.description.removeprefix('sarvelo check: ')} -- {verdict}",
                    fontsize=8)
    image = io.BytesIO()  # in the format the name asks for, as savefig(path) would choose
    figure.savefig(image, format=Path(path).suffix.lstrip(".").lower() or "png", dpi=110)
    plt.close(figure)
    return replace_file(path, image.getvalue())
