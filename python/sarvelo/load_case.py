"""A box in load-case terms: the run's duration and time step and the host
grid around the rotor, turned into the generator's points and lengths by the
rules of ``sarvelo generate --duration ... --grid-points ...``."""
from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from . import _core


def load_case(
    wind_speed: float,
    *,
    duration: float | None = None,
    time_step: float | None = None,
    hub_height: float | None = None,
    grid_points: Sequence[int] | None = None,
    grid_width: float | None = None,
    grid_height: float | None = None,
    rotor_diameter: float | None = None,
    tower: bool = True,
    points: Sequence[int] = (1024, 32, 32),
    lengths: Sequence[float] = (4096.0, 128.0, 128.0),
) -> dict[str, Any]:
    """The points and lengths of a run, and its load case for :func:`sarvelo.write`.

    Args:
        wind_speed: mean wind speed at the hub, m/s.
        duration, time_step: the run's length and time step, s (the time step
            defaults to 0.05 s): points_x is the smallest power of two with
            points_x time_step >= duration, length_x = points_x wind_speed
            time_step.
        hub_height: hub height, m (with a grid).
        grid_points, grid_width, grid_height: the host grid, (ny, nz) points
            (from 2; odd counts put a node at the hub) over the spans between
            the outer points (m; the height defaults to the width), centred
            on the hub; the lateral sizes are the smallest powers of two under
            which the grid spans at most half of the internal period.
        rotor_diameter: refuse a grid that does not cover the rotor with one
            step to spare on every side, m.
        tower: tower points below the grid in .bts files (on here, where the
            formats are not chosen yet; the tool and manifests turn them on
            by default only when bts is among their formats).
        points, lengths: the sizes the load case leaves as they are (x
            without a duration, y and z without a grid).

    Returns:
        ``{"points": (nx, ny, nz), "lengths": (lx, ly, lz), "load_case":
        text}``; pass ``load_case`` to :func:`sarvelo.write`.

    Raises:
        ValueError: a bad or missing field, named as the tool names it.

    Examples
    --------
    >>> import sarvelo
    >>> run = sarvelo.load_case(11.4, duration=600.0, hub_height=90.0, grid_points=(31, 31),
    ...                         grid_width=145.0, rotor_diameter=126.0)
    >>> run["points"], [round(v, 2) for v in run["lengths"]]
    ((16384, 32, 64), [9338.88, 154.67, 309.33])
    """
    given: dict[str, Any] = {"wind_speed": float(wind_speed), "duration": duration,
                             "time_step": time_step, "hub_height": hub_height,
                             "grid_width": grid_width, "grid_height": grid_height,
                             "rotor_diameter": rotor_diameter}
    given = {k: (None if v is None else float(v)) for k, v in given.items()}
    if grid_points is not None:
        given["grid_points"] = [int(n) for n in grid_points]
        given["tower"] = bool(tower)
    result, problem = _core.load_case(given, [float(v) for v in lengths],
                                      [int(n) for n in points])
    if problem is not None:
        raise ValueError(problem[1])
    return {"points": tuple(result[0]), "lengths": tuple(result[1]), "load_case": result[2]}
