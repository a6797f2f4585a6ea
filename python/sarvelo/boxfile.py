"""Boxes on disk, as the command-line tool ``sarvelo generate`` writes them.

A box directory holds u.bin, v.bin and w.bin, raw little-endian float32
samples, row-major with x slowest and z fastest, and sarvelo.json, which
records the parameters, the sizes, the extent and the SHA-256 of each file.
"""
from __future__ import annotations

import hashlib
import json
import math
import os
from pathlib import Path
from typing import Any, overload, Literal

import numpy as np

METADATA_FILE = "sarvelo.json"
FORMAT_NAME = "sarvelo-box"
FORMAT_VERSION = 1
_COMPONENTS = (("u", "x"), ("v", "y"), ("w", "z"))
_CHUNK = 1 << 24  # bytes per read


class BoxFileError(ValueError):
    """A box directory whose metadata or data files are wrong."""


def _points(where: Path, value: Any, what: str) -> tuple[int, int, int]:
    if (
        not isinstance(value, list)
        or len(value) != 3
        or not all(isinstance(n, int) and not isinstance(n, bool) and n >= 1 for n in value)
    ):
        raise BoxFileError(f"{where}: {what} must be three positive integers, got {value!r}")
    return value[0], value[1], value[2]


def read_metadata(directory: str | os.PathLike[str]) -> dict[str, Any]:
    """Reads and checks sarvelo.json of a box directory.

    Checks the format name and version, the sizes against the parameters and
    the extent, the layout and the component list; not the data files.

    Returns:
        The metadata as a dict.

    Raises:
        BoxFileError: malformed or inconsistent metadata.
        OSError: the file cannot be read.
    """
    path = Path(directory) / METADATA_FILE
    try:
        metadata = json.loads(path.read_text(encoding="utf-8"))
    except json.JSONDecodeError as error:
        raise BoxFileError(f"{path}: not valid JSON: {error}") from None
    if not isinstance(metadata, dict) or metadata.get("format") != FORMAT_NAME:
        raise BoxFileError(f"{path}: not a sarvelo box description")
    if metadata.get("format_version") != FORMAT_VERSION:
        raise BoxFileError(
            f"{path}: format_version {metadata.get('format_version')!r} is not supported "
            f"(this reader knows {FORMAT_VERSION})"
        )
    try:
        parameters = metadata["parameters"]
        stated = _points(path, parameters["points"], "parameters.points")
        internal = _points(path, metadata["internal"]["points"], "internal.points")
        points = _points(path, metadata["points"], "points")
        extent = metadata["extent"]
        layout = metadata["layout"]
        components = metadata["components"]
    except (KeyError, TypeError) as error:
        raise BoxFileError(f"{path}: missing field {error}") from None

    if internal != (stated[0], 2 * stated[1], 2 * stated[2]):
        raise BoxFileError(f"{path}: internal.points {list(internal)} do not double "
                           f"parameters.points {list(stated)} along y and z")
    expected = {"internal": internal, "requested": stated}.get(extent)
    if expected is None:
        raise BoxFileError(f"{path}: extent must be 'internal' or 'requested', got {extent!r}")
    if points != expected:
        raise BoxFileError(f"{path}: points {list(points)} do not match the {extent} extent "
                           f"{list(expected)}")
    wanted_layout = {"sample": "float32", "byte_order": "little-endian", "order": "row-major",
                     "axes_slowest_first": ["x", "y", "z"]}
    for key, value in wanted_layout.items():
        if not isinstance(layout, dict) or layout.get(key) != value:
            raise BoxFileError(f"{path}: layout.{key} must be {value!r}, got "
                               f"{layout.get(key) if isinstance(layout, dict) else layout!r}")
    if not isinstance(components, list) or len(components) != 3:
        raise BoxFileError(f"{path}: expected three components")
    bytes_each = 4 * math.prod(points)
    for entry, (name, axis) in zip(components, _COMPONENTS):
        if not isinstance(entry, dict) or entry.get("name") != name or entry.get("axis") != axis:
            raise BoxFileError(f"{path}: components must be u, v, w along x, y, z in this "
                               f"order, got {entry!r}")
        file_name = entry.get("file")
        if not isinstance(file_name, str) or Path(file_name).name != file_name:
            raise BoxFileError(f"{path}: component {name}: bad file name {file_name!r}")
        if entry.get("bytes") != bytes_each:
            raise BoxFileError(f"{path}: component {name}: {entry.get('bytes')!r} bytes "
                               f"recorded, {bytes_each} expected for points {list(points)}")
        digest = entry.get("sha256")
        if not isinstance(digest, str) or len(digest) != 64:
            raise BoxFileError(f"{path}: component {name}: bad sha256 {digest!r}")
    return metadata


@overload
def read(directory: str | os.PathLike[str], *, with_metadata: Literal[False] = ...) -> np.ndarray:
    ...


@overload
def read(
    directory: str | os.PathLike[str], *, with_metadata: Literal[True]
) -> tuple[np.ndarray, dict[str, Any]]:
    ...


def read(
    directory: str | os.PathLike[str], *, with_metadata: bool = False
) -> np.ndarray | tuple[np.ndarray, dict[str, Any]]:
    """Loads a box written by ``sarvelo generate``.

    The metadata are checked (:func:`read_metadata`), then each data file's
    size and SHA-256 against them.

    Args:
        directory: the box directory (holding sarvelo.json).
        with_metadata: also return the metadata.

    Returns:
        A C-contiguous float32 array (3, nx, ny, nz) of u, v, w at the extent
        the files hold (the metadata's "points"), as :func:`sarvelo.generate`
        returns it; with `with_metadata`, the pair (array, metadata).

    Raises:
        BoxFileError: bad metadata, a file of the wrong size or checksum.
        OSError: a file cannot be read.
    """
    metadata = read_metadata(directory)
    points = tuple(metadata["points"])
    box = np.empty((3, *points), dtype=np.float32)
    for c, entry in enumerate(metadata["components"]):
        path = Path(directory) / entry["file"]
        target = memoryview(box[c].reshape(-1)).cast("B")
        digest = hashlib.sha256()
        with open(path, "rb") as stream:
            filled = 0
            while filled < len(target):
                count = stream.readinto(target[filled : filled + _CHUNK])
                if not count:
                    break
                digest.update(target[filled : filled + count])
                filled += count
            extra = len(stream.read(1))
        if filled != len(target) or extra:
            size = path.stat().st_size
            raise BoxFileError(f"{path}: {size} bytes, {len(target)} expected")
        if digest.hexdigest() != entry["sha256"].lower():
            raise BoxFileError(f"{path}: SHA-256 {digest.hexdigest()} does not match the "
                               f"recorded {entry['sha256']}")
    if not np.little_endian:
        box = box.view(np.dtype("<f4")).astype(np.float32)
    return (box, metadata) if with_metadata else box
