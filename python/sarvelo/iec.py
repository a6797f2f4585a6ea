"""Turbulence parameters after IEC 61400-1 (ed. 3, annex C), for one box.

The standard's uniform-shear model takes Gamma = 3.9 and L = 0.8 Lambda1,
with the longitudinal turbulence scale parameter Lambda1 = 0.7 z below 60 m
hub height and 42 m above, and a spectral level alpha_eps that gives the
hub-height standard deviation sigma1 of the longitudinal component. Because a
finite periodic box holds less variance than the continuous model, the level
is chosen here so that the library's discrete box has sigma_u = sigma1 on
average (:func:`sarvelo.theory.box_expectation`).
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

from . import theory

GAMMA = 3.9
#: Reference turbulence intensities I_ref of the turbulence categories.
REFERENCE_INTENSITY = {"A+": 0.18, "A": 0.16, "B": 0.14, "C": 0.12}


@dataclass(frozen=True)
class IecParameters:
    """Parameters of one box: pass alpha_eps, length_scale and gamma to
    :func:`sarvelo.generate` with the same points and lengths."""

    sigma1: float  # m/s, the requested standard deviation of u
    hub_height: float  # m
    lambda1: float  # m, longitudinal turbulence scale parameter
    length_scale: float  # m, L = 0.8 lambda1
    gamma: float
    alpha_eps: float  # m^(4/3)/s^2


def turbulence_scale(hub_height: float) -> float:
    """Lambda1 = 0.7 z for hub heights below 60 m, else 42 m."""
    if not (math.isfinite(hub_height) and hub_height > 0.0):
        raise ValueError(f"hub_height must be finite and positive, got {hub_height!r}")
    return 0.7 * hub_height if hub_height < 60.0 else 42.0


def normal_turbulence_sigma1(hub_wind_speed: float, category: str = "A") -> float:
    """sigma1 of the normal turbulence model: I_ref (0.75 V_hub + 5.6 m/s).

    Args:
        hub_wind_speed: mean wind speed at hub height, m/s.
        category: turbulence category "A+", "A", "B" or "C".
    """
    if category not in REFERENCE_INTENSITY:
        raise ValueError(f"category must be one of {', '.join(REFERENCE_INTENSITY)}, got {category!r}")
    if not (math.isfinite(hub_wind_speed) and hub_wind_speed >= 0.0):
        raise ValueError(f"hub_wind_speed must be finite and not negative, got {hub_wind_speed!r}")
    return REFERENCE_INTENSITY[category] * (0.75 * hub_wind_speed + 5.6)


def iec_parameters(
    sigma1: float,
    hub_height: float,
    points: Sequence[int],
    lengths: Sequence[float],
    *,
    alias_correction: bool = False,
) -> IecParameters:
    """Gamma, L and the alpha_eps that give sigma_u = sigma1 on this box.

    Args:
        sigma1: standard deviation of u at hub height, m/s.
        hub_height: hub height z, m.
        points, lengths, alias_correction: the box, as for
            :func:`sarvelo.generate`.

    Returns:
        :class:`IecParameters`.
    """
    if not (math.isfinite(sigma1) and sigma1 > 0.0):
        raise ValueError(f"sigma1 must be finite and positive, got {sigma1!r}")
    lambda1 = turbulence_scale(hub_height)
    length_scale = 0.8 * lambda1
    # The box's variance is proportional to alpha_eps.
    unit = theory.box_expectation(points, lengths, alpha_eps=1.0, length_scale=length_scale,
                                  gamma=GAMMA, alias_correction=alias_correction)
    alpha_eps = sigma1 * sigma1 / unit.variance("uu")
    return IecParameters(sigma1, hub_height, lambda1, length_scale, GAMMA, alpha_eps)
