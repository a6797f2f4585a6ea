"""Turbulence parameters after IEC 61400-1 (ed. 3, annex C), for one box.

The standard's uniform-shear model takes Gamma = 3.9 and L = 0.8 Lambda1,
with the longitudinal turbulence scale parameter Lambda1 = 0.7 z below 60 m
hub height and 42 m above, and a spectral level alpha_eps that gives the
hub-height standard deviation sigma1 of the longitudinal component. Because a
finite periodic box holds less variance than the continuous model, the level
is chosen so that the library's discrete box has sigma_u = sigma1 on average:
the expectation is summed from the generator's own amplitude matrices in the
library, the same computation ``sarvelo generate --turbulence-class`` makes
(:func:`sarvelo.theory.box_expectation` agrees with it to the cubature's
tolerance).
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

from . import _core
from . import _checks
from ._values import DEFAULT_ALIAS_CORRECTION

GAMMA = _core.IEC_GAMMA
#: Reference turbulence intensities I_ref of the turbulence categories.
REFERENCE_INTENSITY = {name: _core.reference_intensity(name) for name in ("A+", "A", "B", "C")}


@dataclass(frozen=True)
class IecParameters:
    """Parameters of one box: pass alpha_eps, length_scale and gamma to
    :func:`sarvelo.generate` with the same points, lengths and alias
    correction."""

    sigma1: float  # m/s, the requested standard deviation of u
    hub_height: float  # m
    lambda1: float  # m, longitudinal turbulence scale parameter
    length_scale: float  # m, L = 0.8 lambda1
    gamma: float
    alpha_eps: float  # m^(4/3)/s^2


def turbulence_scale(hub_height: float) -> float:
    """Lambda1 = 0.7 z for hub heights below 60 m, else 42 m.

    Examples
    --------
    >>> from sarvelo import iec
    >>> iec.turbulence_scale(30.0), iec.turbulence_scale(90.0)
    (21.0, 42.0)
    """
    return _core.turbulence_scale(float(hub_height))


def model_sigma1(hub_wind_speed: float, category: str = "A", turbulence_model: str = "NTM",
                 turbine_class: str | None = None) -> float:
    """sigma1 of a turbulence model of the design load cases, as ``sarvelo
    generate --turbulence-model`` takes it: NTM I_ref (0.75 V_hub + 5.6 m/s);
    ETM c I_ref (0.072 (V_ave / c + 3)(V_hub / c - 4) + 10), c = 2 m/s, V_ave
    0.2 V_ref of the turbine class (needed); EWM 0.11 V_hub.

    Args:
        hub_wind_speed: mean wind speed at hub height, m/s, positive.
        category: turbulence category "A+", "A", "B" or "C".
        turbulence_model: "NTM", "ETM" or "EWM".
        turbine_class: "I", "II" or "III" (ETM only).

    Examples
    --------
    >>> from sarvelo import iec
    >>> round(iec.model_sigma1(10.0, "B", "ETM", "II"), 4)  # V_ave 8.5 m/s
    2.9462
    """
    return _core.model_sigma1(turbulence_model, category, turbine_class, float(hub_wind_speed))


def normal_turbulence_sigma1(hub_wind_speed: float, category: str = "A") -> float:
    """sigma1 of the normal turbulence model: I_ref (0.75 V_hub + 5.6 m/s).

    Args:
        hub_wind_speed: mean wind speed at hub height, m/s, positive.
        category: turbulence category "A+", "A", "B" or "C".

    Examples
    --------
    >>> from sarvelo import iec
    >>> round(iec.normal_turbulence_sigma1(10.0, "B"), 4)  # 0.14 (0.75 10 + 5.6)
    1.834
    """
    if category not in REFERENCE_INTENSITY:
        raise ValueError(f"category must be one of {', '.join(REFERENCE_INTENSITY)}, got {category!r}")
    return _core.normal_turbulence_sigma1(category, float(hub_wind_speed))


def iec_parameters(
    sigma1: float,
    hub_height: float,
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alias_correction: bool = DEFAULT_ALIAS_CORRECTION,
    threads: int = 0,
    spectral_level: str = "box",
) -> IecParameters:
    """Gamma, L and the alpha_eps that give sigma_u = sigma1 on this box.

    Args:
        sigma1: standard deviation of u at hub height, m/s.
        hub_height: hub height z, m.
        points, lengths, alias_correction: the box, as for
            :func:`sarvelo.generate` (alias correction on by default, as
            there).
        threads: threads for the expectation (0: all cores); the result does
            not depend on it.
        spectral_level: "box" (this box's expected sigma_u is sigma1) or
            "annex-c" (the continuous model with sigma_iso = 0.55 sigma1, the
            same for every box).

    Returns:
        :class:`IecParameters`.

    Examples
    --------
    >>> from sarvelo import iec
    >>> p = iec.iec_parameters(1.8, 90.0, (16, 4, 4), (64.0, 16.0, 16.0))
    >>> p.gamma, round(p.length_scale, 1), p.alpha_eps > 0
    (3.9, 33.6, True)
    """
    if not (isinstance(sigma1, (int, float)) and math.isfinite(sigma1) and sigma1 > 0.0):
        raise ValueError(f"sigma1 must be finite and positive, got {sigma1!r}")
    sizes, box = _checks.grid(points, lengths)
    alias = _checks.flag("alias_correction", alias_correction)
    p = _core.iec_parameters(float(sigma1), float(hub_height), box, sizes, alias,
                             _checks.threads(threads), str(spectral_level))
    return IecParameters(p["sigma1"], p["hub_height"], p["lambda1"], p["length_scale"], p["gamma"],
                         p["alpha_eps"])
