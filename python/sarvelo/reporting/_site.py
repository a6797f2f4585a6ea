"""A box's load case as its sarvelo.json records it: the site (wind speed,
hub height, shear), how its turbulence was chosen (class, sigma1, Lambda1,
the spectral-level rule), its duration and time step, the host grid around
the hub and the rotor; and the host and IEC 61400-1 references a load-case
page compares the box with (Kaimal spectra, turbine bands)."""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .. import _core, _metadata

#: The turbine's frequency bands (Hz): rotor, tower and blade modes, 1P-3P.
TURBINE_BANDS = ((0.01, 0.1), (0.1, 0.3), (0.3, 1.0), (1.0, 3.0))
_COMPONENTS = ("u", "v", "w")
# The library's IEC 61400-1 Kaimal model: sigma_k / sigma1 and L_k / Lambda1.
_KAIMAL_RATIOS = _core.kaimal_scales(1.0, 1.0)
#: The Kaimal model's ratios in words, for the figures' captions.
KAIMAL_WORDS = ("sigma_v = {1:g}, sigma_w = {2:g} sigma1; L = {3:g}, {4:g}, {5:g} Lambda1".format(
    *_KAIMAL_RATIOS["sigma"], *_KAIMAL_RATIOS["length"]))
# Points on the ring that stands for the rotor: azimuths, and its radius over R.
RING_POINTS, RING_RADIUS = 8, 0.7


@dataclass(frozen=True)
class Site:
    """What the metadata records of a box's load case."""

    wind_speed: float  # m/s at the hub
    hub_height: float  # m
    shear_exponent: float | None
    time_step: float  # s, dx / U
    sigma1: float | None  # m/s, the target
    lambda1: float | None  # m
    rotor_diameter: float | None  # m, when recorded
    turbulence: Mapping[str, Any]  # the metadata's turbulence section

    def kaimal(self, component: str, f: np.ndarray) -> np.ndarray | None:
        """The IEC Kaimal one-sided spectrum S_k(f) (m^2/s^2/Hz) at the hub:
        sigma_k^2 4 L_k / V / (1 + 6 f L_k / V)^(5/3); None without sigma1
        and Lambda1."""
        if self.sigma1 is None or self.lambda1 is None:
            return None
        sigma, length = self._kaimal_scales(component)
        return _core.kaimal_spectrum(sigma, length, self.wind_speed, np.asarray(f, dtype=float))

    def _kaimal_scales(self, component: str) -> tuple[float, float]:
        """sigma_k (m/s) and L_k (m) of the Kaimal model of this load case."""
        scales = _core.kaimal_scales(self.sigma1, self.lambda1)
        k = _COMPONENTS.index(component)
        return scales["sigma"][k], scales["length"][k]

    def kaimal_band(self, component: str, low: float, high: float) -> float | None:
        """The Kaimal variance between two frequencies, in closed form."""
        if self.sigma1 is None or self.lambda1 is None:
            return None
        sigma, length = self._kaimal_scales(component)
        a = 6.0 * length / self.wind_speed
        # The integral of 4 L / V (1 + 6 f L / V)^(-5/3) is -(1 + a f)^(-2/3) (4/6) (3/2).
        return sigma * sigma * ((1.0 + a * low) ** (-2.0 / 3.0) - (1.0 + a * high) ** (-2.0 / 3.0))

    def level_rule(self) -> str:
        """The spectral-level rule the turbulence was chosen by, in words."""
        level = _metadata.section(self.turbulence, "spectral_level")
        if level.get("chosen"):
            words = level.get(str(level["chosen"]))
            return f"{level['chosen']}" + (f": {words}" if isinstance(words, str) else "")
        given = self.turbulence.get("given_as")
        if given in ("turbulence_class", "sigma1"):
            return ("box: alpha_eps such that this box's expected sigma_u is sigma1 (the rule "
                    "is not recorded by name in sarvelo.json)")
        return "not recorded: the box was given its spectral parameters"


def site(metadata: Mapping[str, Any]) -> Site | None:
    """The load case of a box with a site (wind speed and hub height recorded
    by its writer); None for a box without one."""
    recorded = _metadata.section(metadata, "site")
    speed = _metadata.positive(recorded.get("wind_speed"))
    hub = _metadata.positive(recorded.get("hub_height"))
    if speed is None or hub is None:
        return None
    spacing = metadata.get("grid_spacing") or [0.0]
    step = _metadata.positive(recorded.get("time_step")) or float(spacing[0]) / speed
    turbulence = _metadata.section(metadata, "turbulence")
    rotor_summary = _metadata.section(_metadata.section(metadata, "summary"), "rotor")
    diameter = _metadata.positive(rotor_summary.get("diameter"))
    exponent = recorded.get("shear_exponent")
    return Site(speed, hub, float(exponent) if isinstance(exponent, (int, float)) else None,
                step, _metadata.positive(turbulence.get("sigma1")), _metadata.lambda1(metadata),
                diameter, turbulence)


def rotor(place: Site, spans: Sequence[float]) -> tuple[float, str]:
    """The rotor diameter (m) and where it comes from: as recorded, or the
    largest disc the grid holds about the hub."""
    if place.rotor_diameter is not None:
        return place.rotor_diameter, "as recorded"
    return min(spans), "not recorded: the largest disc the grid holds about the hub"


def rotor_separations(points: Sequence[int], metadata: Mapping[str, Any]) -> list[int]:
    """Grid steps of the rotor-scale separations a load-case page shows: a
    quarter, half, three quarters and all of the rotor diameter, within the
    grid (none for a box without a site)."""
    place = site(metadata)
    if place is None:
        return []
    spacing = [float(v) for v in metadata.get("grid_spacing", [1.0, 1.0, 1.0])]
    grid = host_grid(metadata)
    if grid is not None:  # the host files hold a grid of their own
        points = (points[0], *grid)
    fits = min(points[1], points[2]) - 1
    if fits < 1:
        return []
    spans = ((points[1] - 1) * spacing[1], (points[2] - 1) * spacing[2])
    diameter, _ = rotor(place, spans)
    step = max(spacing[1], spacing[2])
    wanted = {min(fits, max(1, round(fraction * diameter / step)))
              for fraction in (0.25, 0.5, 0.75, 1.0)}
    return sorted(wanted)


def host_grid(metadata: Mapping[str, Any]) -> tuple[int, int] | None:
    """The host grid's NY x NZ when the load case gave one (else the host
    files hold the written box)."""
    grid = _metadata.section(_metadata.section(metadata, "load_case"), "grid")
    points = grid.get("points")
    if isinstance(points, list) and len(points) == 2 and all(isinstance(v, int) for v in points):
        return int(points[0]), int(points[1])
    return None


def duration(metadata: Mapping[str, Any]) -> float | None:
    """The duration asked of the run (s), when recorded."""
    run = _metadata.section(_metadata.section(metadata, "load_case"), "run")
    return _metadata.positive(run.get("duration"))


def bands(nyquist: float) -> list[tuple[float, float]]:
    """The turbine bands below the Nyquist frequency, then from 3 Hz up to it."""
    chosen = [(lo, min(hi, nyquist)) for lo, hi in TURBINE_BANDS if lo < nyquist]
    if nyquist > TURBINE_BANDS[-1][1]:
        chosen.append((TURBINE_BANDS[-1][1], nyquist))
    return chosen


def ring(diameter: float, hub_height: float) -> list[tuple[float, float]]:
    """(Y, Z) of the rotor's points: a ring of RING_RADIUS R about the hub."""
    radius = RING_RADIUS * diameter / 2.0
    return [(radius * math.sin(2.0 * math.pi * k / RING_POINTS),
             hub_height + radius * math.cos(2.0 * math.pi * k / RING_POINTS))
            for k in range(RING_POINTS)]
