"""The box a directory already holds: valid with the manifest's parameters,
damaged, another box, or files that are no sarvelo box."""
from __future__ import annotations

import hashlib
import json
import os
from decimal import Decimal
from pathlib import Path

from .. import _metadata, boxfile
from ..manifest import BoxSpec, float32_value
from ._results import SKIPPED, BoxResult

_BOX_FILES = ("u.bin", "v.bin", "w.bin", boxfile.METADATA_FILE)


def _recorded_parameters(directory: Path) -> dict:
    # Numbers as their decimal text, to round them as the manifest's are.
    text = (directory / boxfile.METADATA_FILE).read_text(encoding="utf-8")
    return json.loads(text, parse_float=Decimal)


def _difference(wanted_box: BoxSpec, directory: Path) -> str | None:
    """How the box recorded in `directory` differs from `wanted_box`, or None."""
    metadata = _recorded_parameters(directory)
    if _metadata.samples(metadata) != _metadata.GENERATED:
        return f"{_metadata.samples(metadata)} samples, not the box these parameters generate"
    p = metadata["parameters"]
    recorded_model = p.get("model", "tensor")
    if recorded_model != wanted_box.model:
        return f"model {recorded_model}, not {wanted_box.model}"
    if wanted_box.model == "kaimal":
        return _kaimal_difference(wanted_box, metadata) or _format_difference(wanted_box, metadata)
    recorded = {
        "points": tuple(p["points"]),
        "lengths": tuple(float32_value(Decimal(v)) for v in p["lengths"]),
        "alpha_eps": float32_value(Decimal(p["alpha_eps"])),
        "length_scale": float32_value(Decimal(p["length_scale"])),
        "gamma": float32_value(Decimal(p["gamma"])),
        "seed": p["seed"],
        "alias_correction": p["alias_correction"],
        "extent": metadata["extent"],
        "maths": _metadata.maths(metadata),
    }
    for key, value in recorded.items():
        wanted = getattr(wanted_box, key)
        if value != wanted:
            return f"{key} {value}, not {wanted}"
    difference = _format_difference(wanted_box, metadata)
    if difference:
        return difference
    recorded_constraints = metadata.get("constraints")
    if wanted_box.constraints is None:
        return "constrained, not unconstrained" if recorded_constraints else None
    file, wind_speed, noise, subtract = wanted_box.constraints
    if not recorded_constraints:
        return f"unconstrained, not constrained to {file}"
    if (recorded_constraints.get("sha256") != hashlib.sha256(Path(file).read_bytes()).hexdigest()
            or recorded_constraints.get("wind_speed") != wind_speed
            or recorded_constraints.get("subtract_series_mean") != subtract
            or (noise is not None and recorded_constraints.get("noise") != noise)):
        return f"other constraints than {file}"
    return None


def _format_difference(wanted_box: BoxSpec, metadata: dict) -> str | None:
    chosen = json.loads(wanted_box.choice)["formats"] if wanted_box.choice else ["raw"]
    wanted_formats = ["raw"] * ("raw" in chosen) + [f for f in chosen if f != "raw"]
    formats = _metadata.formats(metadata)
    # Boxes from before raw became a format of its own have it always.
    if formats != wanted_formats and formats != ["raw"] + wanted_formats:
        return f"formats {formats}, not {wanted_formats}"
    return None


def _kaimal_difference(wanted_box: BoxSpec, metadata: dict) -> str | None:
    """How the Kaimal field recorded differs from the one `wanted_box` makes:
    its steps and grid, time step, tower line, turbulence, coherence, seed
    and maths."""
    choice = json.loads(wanted_box.choice)
    load_case = json.loads(choice["load_case"])
    grid, time = load_case["grid"], load_case["time"]
    provenance = choice["provenance"]
    p = metadata["parameters"]
    recorded_grid = (metadata.get("load_case") or {}).get("grid") or {}
    recorded = {
        "points": (tuple(p["points"]), (time["points_x"], grid["ny"], grid["nz"])),
        "time_step": (float(p["time_step"]), time["time_step"]),
        "grid_spacing": (tuple(float32_value(Decimal(v)) for v in p["grid_spacing"]),
                         (float32_value(repr(grid["dy"])), float32_value(repr(grid["dz"])))),
        "tower_points": (recorded_grid.get("tower_points"), grid["tower_points"]),
        "wind_speed": (float(p["wind_speed"]), choice["site"]["wind_speed"]),
        "sigma1": (float(p["sigma1"]), provenance["sigma1"]),
        "lambda1": (float(p["lambda1"]), provenance["lambda1"]),
        "vw_coherence": (p["vw_coherence"], choice.get("vw_coherence", "none")),
        "seed": (p["seed"], wanted_box.seed),
        "maths": (_metadata.maths(metadata), wanted_box.maths),
    }
    for key, (value, wanted) in recorded.items():
        if value != wanted:
            return f"{key} {value}, not {wanted}"
    return None


def _ours(directory: Path) -> bool:
    """True when sarvelo.json declares a sarvelo box, whatever else is wrong."""
    path = directory / boxfile.METADATA_FILE
    try:
        if not path.is_file() or path.stat().st_size > boxfile.MAX_METADATA_BYTES:
            return False
        metadata = json.loads(path.read_bytes())
    except (OSError, ValueError, RecursionError):
        return False
    return isinstance(metadata, dict) and metadata.get("format") == boxfile.FORMAT_NAME


def existing_box(wanted_box: BoxSpec) -> tuple[str, object]:
    """The state of the box's directory: ("absent", None), ("valid", sigmas),
    ("damaged", reason), ("different", how), or ("foreign", names) for box
    file names that hold no sarvelo box (a user's own files).

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest(seeds="7") as path:
    ...     wanted = manifest.load(path).boxes[0]
    ...     before = batch.existing_box(wanted)
    ...     _ = batch.make_box(wanted, threads=1)
    ...     state, sigmas = batch.existing_box(wanted)
    >>> before, state, len(sigmas)
    (('absent', None), 'valid', 3)
    """
    directory = wanted_box.out
    present = [name for name in _BOX_FILES if os.path.lexists(directory / name)]
    if not present:
        return "absent", None
    if not _ours(directory):
        return "foreign", ", ".join(present)
    try:
        boxfile.read_metadata(directory)
        difference = _difference(wanted_box, directory)
        if difference:
            return "different", difference
        box = boxfile.read(directory)
        boxfile.check_host_files(directory)
    except (boxfile.BoxFileError, OSError, KeyError, TypeError, ValueError) as error:
        return "damaged", str(error)
    return "valid", tuple(float(box[c].std(dtype="float64")) for c in range(3))


def _check(wanted_box: BoxSpec, result: BoxResult, force: bool) -> bool:
    """Fills `result` for a box that is already there or may not be replaced;
    True when the box is to be made (with a note when it replaces something)."""
    state, detail = existing_box(wanted_box)
    if state == "valid":
        result.status, result.sigma = SKIPPED, detail
        return False
    if state == "different" and not force:
        result.error = (f"{wanted_box.out} already holds another box ({detail}); pass --force "
                        "to replace it")
        return False
    if state == "foreign" and not force:
        result.error = (f"{wanted_box.out} holds files that are not a sarvelo box ({detail}); "
                        "pass --force to replace them")
        return False
    if state == "damaged":
        result.note = f"made again: {detail}"
    elif state == "different":
        result.note = f"replaced another box: {detail}"
    elif state == "foreign":
        result.note = f"replaced files that were not a sarvelo box: {detail}"
    return True
