"""Energy of a box against the continuous model, in frequency bands.

Frozen turbulence carried by a mean wind U turns the wavenumber k1 along x
into the frequency f = k1 U / (2 pi) a fixed rotor sees. A periodic box of
finite lateral size and resolution holds less energy than the continuous
model at high frequencies (the lateral grid cannot hold wavenumbers beyond
its Nyquist wavenumber; alias correction folds them back in) and misses
wavelengths longer than the box. The ratio box / model per band tells a
loads engineer whether the frequencies that matter for the rotor are there.

Without a wind speed the bands are the same wavelengths (lambda = U / f) as
at :data:`REFERENCE_WIND_SPEED`.
"""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy as np

from . import theory

#: Frequency bands (Hz); the last one runs up to the box's Nyquist frequency.
BANDS_HZ: tuple[tuple[float, float], ...] = (
    (0.01, 0.1), (0.1, 0.3), (0.3, 1.0), (1.0, 3.0), (3.0, math.inf))
#: The bands of the rotor's rotational frequency and its first harmonics.
ROTOR_BANDS_HZ = ((0.1, 0.3), (0.3, 1.0), (1.0, 3.0))
#: A rotor band that keeps less than this share of the model's energy is
#: worth a warning.
ROTOR_LOSS_LIMIT = 0.9
REFERENCE_WIND_SPEED = 10.0  # m/s, turns the bands into wavelengths when U is unknown

_QUANTITIES = ("uu", "vv", "ww")


@dataclass(frozen=True)
class BandRatio:
    """Energy of one band: the continuous model's, and the box's share of it."""

    low_hz: float
    high_hz: float  # the band's top, at most the Nyquist frequency
    wind_speed: float
    continuous: dict[str, float]  # variance of the band, m^2/s^2
    expected: dict[str, float]  # discrete-box expectation / continuous
    measured: dict[str, float]  # measured / continuous (empty without a box)
    rotor: bool  # a band that matters for rotors

    def label(self, known_speed: bool = True) -> str:
        top = f"{self.high_hz:.3g}"
        if known_speed:
            return f"{self.low_hz:g}-{top} Hz"
        u = self.wind_speed
        return f"wavelength {_metres(u / self.high_hz)}-{_metres(u / self.low_hz)} m"


def _metres(value: float) -> str:
    return f"{value:.0f}" if value >= 10.0 else f"{value:.2g}"


def continuous_band_energy(
    k_low: float, k_high: float, *, alpha_eps: float, length_scale: float, gamma: float,
    nodes: int = 12,
) -> dict[str, float]:
    """Variance (and u-w covariance) of the continuous model in k1_low <= |k1|
    < k1_high: twice the integral of F over [k_low, k_high], Gauss-Legendre
    in log k1.

    Examples
    --------
    >>> from sarvelo import bands, theory
    >>> model = dict(alpha_eps=0.1, length_scale=10.0, gamma=3.9)
    >>> energy = bands.continuous_band_energy(1e-4, 1e3, **model, nodes=64)
    >>> round(energy["uu"] / theory.variances(**model)["uu"], 2)  # nearly all of it
    0.99
    """
    if not 0.0 < k_low < k_high:
        raise ValueError(f"band: need 0 < k_low < k_high, got {k_low!r}, {k_high!r}")
    u, w = theory.gauss_legendre(nodes)
    a, b = math.log(k_low), math.log(k_high)
    k1 = np.exp((a + b) / 2.0 + (b - a) / 2.0 * u)
    weights = w * (b - a) / 2.0 * k1 * 2.0
    spectra = theory.one_point_spectra(k1, alpha_eps=alpha_eps, length_scale=length_scale,
                                       gamma=gamma, eddy_lifetime="rational", nodes=120)
    return {name: float(np.sum(values * weights)) for name, values in spectra.items()}


def band_ratios(
    expectation: theory.BoxExpectation,
    *,
    alpha_eps: float,
    length_scale: float,
    gamma: float,
    wind_speed: float | None = None,
    measured: Mapping[str, np.ndarray] | None = None,
) -> list[BandRatio]:
    """The box's energy per band against the continuous model.

    Bin m of the box holds |k1| in [(m - 1/2) dk1, (m + 1/2) dk1); a band
    takes the bins whose centres it holds, and the model's energy over the
    same wavenumbers, cut at the Nyquist wavenumber.

    Args:
        expectation: the discrete box's expectation.
        wind_speed: mean wind U (m/s); None takes the wavelengths of
            :data:`REFERENCE_WIND_SPEED`.
        measured: per-bin mean squares of a box (:func:`sarvelo.check.measure`).

    Examples
    --------
    >>> from sarvelo import bands, theory
    >>> from sarvelo._examples import SMALL
    >>> ratios = bands.band_ratios(theory.box_expectation(**SMALL), alpha_eps=0.1,
    ...                            length_scale=10.0, gamma=3.9, wind_speed=10.0)
    >>> all(0.0 <= r.expected["uu"] for r in ratios)
    True
    """
    speed = REFERENCE_WIND_SPEED if wind_speed is None else float(wind_speed)
    if not (math.isfinite(speed) and speed > 0.0):
        raise ValueError(f"wind_speed must be finite and positive, got {wind_speed!r}")
    dk1 = expectation.dk1
    bins = len(expectation.k1)
    nyquist_k = (bins - 1) * dk1
    to_k = 2.0 * math.pi / speed
    result = []
    for low_hz, high_hz in BANDS_HZ:
        k_low, k_high = low_hz * to_k, min(high_hz * to_k, nyquist_k)
        first = max(1, math.ceil(k_low / dk1 - 1e-9))
        last = min(bins - 1, math.ceil(k_high / dk1 - 1e-9) - 1)
        if k_high == nyquist_k:
            last = bins - 1
        if last < first:
            continue
        edge_low = (first - 0.5) * dk1
        edge_high = min((last + 0.5) * dk1, nyquist_k)
        continuous = continuous_band_energy(edge_low, edge_high, alpha_eps=alpha_eps,
                                            length_scale=length_scale, gamma=gamma)
        expected = {q: float(expectation.mean[q][first:last + 1].sum()) / continuous[q]
                    for q in _QUANTITIES}
        box = ({q: float(measured[q][first:last + 1].sum()) / continuous[q] for q in _QUANTITIES}
               if measured is not None else {})
        result.append(BandRatio(low_hz, min(high_hz, nyquist_k / to_k), speed, continuous,
                                expected, box, (low_hz, high_hz) in ROTOR_BANDS_HZ))
    return result


def rotor_warning(
    ratios: Sequence[BandRatio], alias_correction: bool, known_speed: bool = True
) -> str:
    """A warning when alias correction is off and a rotor band of u, v or w
    keeps less than :data:`ROTOR_LOSS_LIMIT` of the model's energy; else "".

    Examples
    --------
    >>> from sarvelo import bands
    >>> bands.rotor_warning([], alias_correction=True)  # alias correction keeps the bands
    \'\'
    """
    if alias_correction:
        return ""
    lost = [(r, q) for r in ratios if r.rotor for q in _QUANTITIES
            if r.expected[q] < ROTOR_LOSS_LIMIT]
    if not lost:
        return ""
    worst, quantity = min(lost, key=lambda item: item[0].expected[item[1]])
    bands = list(dict.fromkeys(r.label(known_speed) for r, _ in lost))
    where = "" if known_speed else f" (0.1-3 Hz at {worst.wind_speed:g} m/s)"
    return (f"Warning: alias correction is off, and in bands that matter for rotors{where} "
            f"the box keeps less than {ROTOR_LOSS_LIMIT:.0%} of the model's energy "
            f"({', '.join(bands)}); worst {quantity[0]} in {worst.label(known_speed)}, "
            f"{worst.expected[quantity]:.0%}. Generate with alias correction to keep it.")
