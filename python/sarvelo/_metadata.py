"""What a box's sarvelo.json records, read where the box writer writes it:
the site (``site``: wind speed, hub height, time step), the way the
turbulence was chosen (``turbulence``: IEC class, wind speed, Lambda1), the
maths behind the bits (``maths``), the formats written (``formats``) and
where the samples came from (``samples``)."""
from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Any


def section(metadata: Mapping[str, Any], name: str) -> Mapping[str, Any]:
    """A section of the metadata, empty where the box has none."""
    value = metadata.get(name)
    return value if isinstance(value, Mapping) else {}


def site_value(metadata: Mapping[str, Any], key: str) -> Any:
    """The site's wind speed or hub height: as the site records it, else as
    the turbulence was chosen for (an IEC class at a wind speed and height);
    None when neither records it."""
    site = section(metadata, "site")
    return site[key] if key in site else section(metadata, "turbulence").get(key)


def positive(value: Any) -> float | None:
    """A recorded number that is finite and positive, as a float; else None."""
    if isinstance(value, (int, float)) and not isinstance(value, bool) \
            and math.isfinite(value) and value > 0.0:
        return float(value)
    return None


def wind_speed(metadata: Mapping[str, Any]) -> float | None:
    """The mean wind speed (m/s) the box was made for, if it records one."""
    return positive(site_value(metadata, "wind_speed"))


def lambda1(metadata: Mapping[str, Any]) -> float | None:
    """The turbulence scale parameter Lambda1 (m) of a box chosen by IEC 61400-1."""
    return positive(section(metadata, "turbulence").get("lambda1"))


def maths(metadata: Mapping[str, Any]) -> str:
    """The maths behind the bits, "portable" or "system"; a box from before
    the maths was recorded had the platform's."""
    return section(metadata, "maths").get("name", "system")


def formats(metadata: Mapping[str, Any]) -> list[str]:
    """The formats written, raw first when it is (raw only when named); a
    box from before they were recorded has the raw files only."""
    return metadata.get("formats", ["raw"])


GENERATED = "generated"  # the samples' origin the box writer records for the library's box


def samples(metadata: Mapping[str, Any]) -> str:
    """"generated" when the library made the samples with the recorded
    parameters, "user" for samples given to the writer; a box from before
    this was recorded was generated (only the tool wrote boxes then)."""
    value = metadata.get("samples", GENERATED)
    return value if isinstance(value, str) else repr(value)


def adjusted(metadata: Mapping[str, Any]) -> bool:
    """True when the samples were adjusted as they were written (mean
    removed or scaled to a target)."""
    recorded = section(metadata, "adjustments")
    return recorded.get("removed_mean") is not None or recorded.get("scale_factors") is not None


def generated_box(metadata: Mapping[str, Any]) -> bool:
    """True when the files hold the library's own box of the recorded
    parameters: generated, not adjusted, not constrained."""
    return samples(metadata) == GENERATED and not adjusted(metadata) \
        and "constraints" not in metadata
