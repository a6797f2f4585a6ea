"""Reading a manifest: TOML ([defaults], [[box]], [[grid]] with its sets) or
CSV rows, the levels merged, and each entry into its boxes or its error."""
from __future__ import annotations

import csv
import os
from collections.abc import Iterator, Mapping
from decimal import Decimal
from pathlib import Path
from typing import Any, Optional

try:
    import tomllib
except ModuleNotFoundError:  # before Python 3.11: CSV manifests only
    tomllib = None

from ._entries import _boxes_of
from ._types import _DIRECT, _IEC_ROUTE, BoxSpec, EntryError, Manifest, ManifestError


def _table(where: str, value: Any) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise ManifestError(f"{where}: expected a table of fields")
    return value


def _tables(where: str, value: Any) -> list[dict[str, Any]]:
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise ManifestError(f"{where}: expected an array of tables ([[{where}]])")
    return value


# Entries as (label, merged fields, a problem of the entry's shape or None).
Entries = Iterator[tuple[str, dict[str, Any], Optional[str]]]


def _merged(*levels: Mapping[str, Any]) -> dict[str, Any]:
    """Fields of nested levels (farthest first); the nearest value wins. The
    way the turbulence is given is that of the nearest level that gives any
    of it, so a box or set with sigma1 is not mixed with an alpha_eps from
    the defaults."""
    def way(key: str) -> str | None:
        return "direct" if key in _DIRECT else "iec" if key in _IEC_ROUTE else None

    merged: dict[str, Any] = {}
    ways: set[str] = set()  # of the nearest level giving any turbulence field
    for level in reversed(levels):
        for key, value in level.items():
            if way(key) is None or not ways or way(key) in ways:
                merged.setdefault(key, value)
        ways = ways or {w for w in map(way, level) if w}
    return merged


def _toml_entries(path: Path) -> Entries:
    if tomllib is None:
        raise ManifestError(f"{path}: TOML manifests need Python 3.11 or later (tomllib); "
                            "use a CSV manifest")
    try:
        with open(path, "rb") as stream:
            document = tomllib.load(stream, parse_float=Decimal)
    except tomllib.TOMLDecodeError as error:
        raise ManifestError(f"{path}: {error}") from None
    except RecursionError:
        raise ManifestError(f"{path}: tables or arrays nested too deeply") from None
    for key in document:
        if key not in ("defaults", "box", "grid"):
            raise ManifestError(f"{path}: unknown table or key {key!r} "
                                "(expected [defaults], [[box]] and [[grid]])")
    defaults = _table(f"{path}: [defaults]", document.get("defaults", {}))
    boxes = _tables("box", document.get("box", []))
    grids = _tables("grid", document.get("grid", []))
    for key in document:  # [[box]] and [[grid]] in the file's order
        if key == "box":
            for i, box in enumerate(boxes, 1):
                yield f"box {i}", _merged(defaults, box), None
        elif key == "grid":
            yield from _grid_entries(defaults, grids)


def _grid_entries(defaults: dict[str, Any], grids: list[dict[str, Any]]) -> Entries:
    for i, grid in enumerate(grids, 1):
        common = {k: v for k, v in grid.items() if k != "set"}
        sets = _tables(f"grid.set of grid {i}", grid.get("set", [{}]))
        for j, parameter_set in enumerate(sets, 1):
            label = f"grid {i} set {j}" if "set" in grid else f"grid {i}"
            yield label, _merged(defaults, common, parameter_set), None


def _csv_entries(path: Path) -> Entries:
    try:
        # A byte-order mark, as spreadsheets write it, is not part of the header.
        with open(path, newline="", encoding="utf-8-sig") as stream:
            lines = [(n, line) for n, line in enumerate(stream, 1)
                     if line.strip() and not line.lstrip().startswith("#")]
    except UnicodeDecodeError as error:
        raise ManifestError(f"{path}: not UTF-8 text: {error}") from None
    if not lines:
        raise ManifestError(f"{path}: no header row")
    rows = list(csv.reader([line for _, line in lines], skipinitialspace=True))
    header = [h.strip() for h in rows[0]]
    repeated = sorted({h for h in header if h and header.count(h) > 1})
    if repeated:
        raise ManifestError(f"{path}: the header names {', '.join(repeated)} more than once")
    for (number, _), row in zip(lines[1:], rows[1:]):
        values = {h: cell.strip() for h, cell in zip(header, row) if h and cell.strip()}
        problem = (f"{len(row)} cells, the header names {len(header)}"
                   if len(row) > len(header) else None)
        yield f"line {number}", values, problem


def load(path: str | os.PathLike[str], root: str | os.PathLike[str] | None = None) -> Manifest:
    """Reads a manifest (``.toml`` or ``.csv``) into boxes and entry errors.

    Args:
        path: the manifest file.
        root: directory that relative output directories are taken from
            (default: the manifest's own directory).

    Raises:
        ManifestError: the file cannot be read or is no manifest at all.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> from sarvelo import manifest
    >>> with tempfile.TemporaryDirectory() as folder:
    ...     path = pathlib.Path(folder) / "batch.csv"
    ...     _ = path.write_text("out,seeds,alpha_eps,length_scale,gamma\\n"
    ...                         "calm/seed{seed},1-3,0.05,29.4,3.9\\n")
    ...     boxes = manifest.load(path).boxes
    >>> [b.seed for b in boxes], boxes[0].points, boxes[0].alpha_eps
    ([1, 2, 3], (1024, 32, 32), 0.05000000074505806)
    """
    path = Path(path)
    base = Path(root) if root is not None else path.parent
    base = base.resolve()
    if not path.is_file():
        raise ManifestError(f"{path}: no such file")
    entries = _csv_entries(path) if path.suffix.lower() == ".csv" else _toml_entries(path)
    manifest = Manifest(path)
    iec_cache: dict = {}
    seen: dict[str, str] = {}  # by the directory's resolved path: links lead to one place
    for label, values, problem in entries:
        if problem:
            manifest.items.append(EntryError(label, None, problem))
            continue
        for item in _boxes_of(label, values, base, iec_cache):
            place = os.path.realpath(item.out) if isinstance(item, BoxSpec) else ""
            if isinstance(item, BoxSpec) and place in seen:
                item = EntryError(item.label, "out", f"{item.out} is also the directory of "
                                  f"{seen[place]}", name=item.name, seed=item.seed)
            elif isinstance(item, BoxSpec):
                seen[place] = item.label
            manifest.items.append(item)
    if not manifest.items:
        raise ManifestError(f"{path}: no boxes (expected [[box]] or [[grid]] entries, or CSV "
                            "rows)")
    return manifest
