"""Boxes on disk, as the command-line tool ``sarvelo generate`` writes them.

A box directory holds sarvelo.json, which records the parameters, the sizes,
the extent and the SHA-256 of each file, and the files of its formats: for
raw, u.bin, v.bin and w.bin, little-endian float32 samples, row-major with x
slowest and z fastest.
"""
from __future__ import annotations

import hashlib
import json
import os
import stat
from pathlib import Path
from typing import Any, overload, Literal

import numpy as np

from . import _core, _metadata, _provenance

METADATA_FILE = "sarvelo.json"
FORMAT_NAME = _core.format_name
MAX_METADATA_BYTES = _core.max_metadata_bytes
_CHUNK = 1 << 24  # bytes per read


class BoxFileError(ValueError):
    """A box directory whose metadata or data files are wrong."""


def _open_regular(path: Path, size: int | None, limit: int | None = None) -> int:
    """Opens a regular file for reading without waiting on a pipe or a device,
    after checking its size: `size` bytes exactly, or at most `limit`."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise BoxFileError(f"{path}: not a regular file")
        if size is not None and info.st_size != size:
            raise BoxFileError(f"{path}: {info.st_size} bytes, {size} expected")
        if limit is not None and info.st_size > limit:
            raise BoxFileError(f"{path}: {info.st_size} bytes, too large for a box description")
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _metadata_text(directory: str | os.PathLike[str]) -> tuple[Path, bytes]:
    path = Path(directory) / METADATA_FILE
    with os.fdopen(_open_regular(path, None, MAX_METADATA_BYTES), "rb") as stream:
        return path, stream.read()


def check_host_files(directory: str | os.PathLike[str]) -> None:
    """Checks the host files (InflowWind, .bts, netCDF) that a box's
    sarvelo.json lists against their recorded sizes and SHA-256, with the
    metadata check and messages of ``sarvelo info``.

    Raises:
        BoxFileError: bad metadata, or a host file missing, of the wrong size
            or checksum.
        OSError: sarvelo.json cannot be read.

    Examples
    --------
    >>> from sarvelo import boxfile
    >>> from sarvelo._examples import written_box
    >>> with written_box(format="bts", wind_speed=10.0, hub_height=90.0) as folder:
    ...     boxfile.check_host_files(folder)  # raises BoxFileError for a damaged file
    ...     (folder / "box.bts").write_bytes(b"damaged") and None
    ...     boxfile.check_host_files(folder)  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    sarvelo.boxfile.BoxFileError: ...
    """
    path, text = _metadata_text(directory)
    problem = _core.host_files_error(text, str(path), str(directory))
    if problem is not None:
        raise BoxFileError(problem)


def read_metadata(directory: str | os.PathLike[str]) -> dict[str, Any]:
    """Reads and checks sarvelo.json of a box directory.

    The check is the one ``sarvelo info`` makes: the format name and version,
    the sizes against the parameters and the extent, the layout, the
    component list (names, plain file names, byte counts, checksums) and the
    file list when there is one (plain file names, formats, x orders, byte
    counts, checksums); not the data files.

    Returns:
        The metadata as a dict.

    Raises:
        BoxFileError: malformed or inconsistent metadata, or not a regular file.
        OSError: the file cannot be read.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> from sarvelo import boxfile
    >>> with tempfile.TemporaryDirectory() as folder:
    ...     _ = (pathlib.Path(folder) / "sarvelo.json").write_text('{"format": "other"}')
    ...     boxfile.read_metadata(folder)  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    sarvelo.boxfile.BoxFileError: ...not a sarvelo box description
    """
    path, text = _metadata_text(directory)
    problem = _core.metadata_error(text, str(path))
    if problem is not None:
        raise BoxFileError(problem)
    try:
        return json.loads(text.decode("utf-8"))
    except (ValueError, RecursionError) as error:  # UnicodeDecodeError is a ValueError
        raise BoxFileError(f"{path}: not valid JSON: {error}") from None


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
    size and SHA-256 against them. A box written without ``raw`` is read
    from the host file that holds it (InflowWind's files, box.nc,
    box_amrwind.nc, or box.bts, whose int16 samples give the box within half
    a quantisation step), with the file's x and y orders undone.

    Args:
        directory: the box directory (holding sarvelo.json).
        with_metadata: also return the metadata.

    Returns:
        A C-contiguous float32 array (3, nx, ny, nz) of u, v, w at the extent
        the files hold (the metadata's "points"; without raw files, the host
        grid of a load case), as :func:`sarvelo.generate` returns it; with
        `with_metadata`, the pair (array, metadata).

    Raises:
        BoxFileError: bad metadata, a file of the wrong size or checksum.
        OSError: a file cannot be read.

    Examples
    --------
    >>> import sarvelo
    >>> from sarvelo._examples import small_box, written_box
    >>> with written_box() as folder:
    ...     box, metadata = sarvelo.read(folder, with_metadata=True)
    >>> bool((box == small_box()).all()), metadata["extent"]
    (True, 'requested')
    """
    metadata = read_metadata(directory)
    if "file" not in metadata["components"][0]:
        # No raw files: the box from the host file that holds it.
        path, text = _metadata_text(directory)
        box, problem = _core.read_box(text, str(path), str(directory))
        if problem is not None:
            raise BoxFileError(problem)
        return (box, metadata) if with_metadata else box
    points = tuple(metadata["points"])
    box = np.empty((3, *points), dtype=np.float32)
    digests = []
    for c, entry in enumerate(metadata["components"]):
        path = Path(directory) / entry["file"]
        target = memoryview(box[c].reshape(-1)).cast("B")
        digest = hashlib.sha256()
        with os.fdopen(_open_regular(path, int(entry["bytes"])), "rb") as stream:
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
        digests.append(digest.hexdigest())
    if not np.little_endian:
        box = box.view(np.dtype("<f4")).astype(np.float32)
    if _metadata.generated_box(metadata):
        # Verified files of the library's box: it stays that box for sarvelo.write.
        box = _provenance.mark(box, metadata["parameters"], metadata["extent"],
                               _metadata.maths(metadata), tuple(digests))
    return (box, metadata) if with_metadata else box
