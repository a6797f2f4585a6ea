"""The page of a batch: the table of its boxes, the spread of sigma over
seeds against the expected spread, and a page per box linked from it."""
from __future__ import annotations

import csv
import html
import math
import os
from pathlib import Path

from .. import boxfile
from .._files import replace_file
from ..check import Z_LIMIT
from . import _render
from ._box import box_page
from ._figures import _sigma_figure
from ._markup import _figure, _page, _table


def _summary_rows(manifest_path: Path) -> dict[str, dict[str, str]]:
    path = manifest_path.with_name(manifest_path.stem + ".summary.csv")
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            return {row.get("out", ""): row for row in csv.DictReader(stream)}
    except OSError:
        return {}


def _box_bytes(directory: Path) -> int:
    """The bytes of a box's three components, as its metadata records them."""
    try:
        return 12 * math.prod(int(v) for v in boxfile.read_metadata(directory)["points"])
    except (OSError, ValueError, KeyError, TypeError):
        return 0


def _box_pages(manifest, rows_recorded: dict, out: Path, pages: Path,
               wind_speed: float | None, progress) -> dict:
    """Writes the page of each box present; box index -> its summary, or the
    error that stopped it."""
    cache: dict = {}
    present = [index for index, wanted in enumerate(manifest.boxes)
               if (wanted.out / boxfile.METADATA_FILE).exists()]

    def one_page(index: int, walk_progress=None):
        wanted = manifest.boxes[index]
        seconds = rows_recorded.get(str(wanted.out), {}).get("seconds", "")
        try:
            page, summary = box_page(wanted.out, wind_speed=wind_speed, cache=cache,
                                     back_link=os.path.relpath(out, pages),
                                     seconds=float(seconds) if seconds else None,
                                     progress=walk_progress)
        except (ValueError, OSError) as error:
            return f"unreadable: {error}"
        replace_file(pages / f"{index + 1:04d}.html", page)
        return summary

    made = 0

    def arrived(_, __):
        nonlocal made
        made += 1
        if progress is not None:
            progress(f"box {made} of {len(present)}")

    # The first box of each parameter set here, which walks its model's modes
    # once; the others at once in forked processes that share those models.
    seen, first, rest = set(), [], []
    for index in present:
        group = manifest.boxes[index].parameter_key + (manifest.boxes[index].extent,)
        (rest if group in seen else first).append(index)
        seen.add(group)
    results = {}
    for index in first:
        results[index] = one_page(index, progress)
        arrived(index, results[index])
    # A page's peak memory is about ten times its box's.
    processes = _render.workers(len(rest), bytes_each=12 * max(
        (_box_bytes(manifest.boxes[i].out) for i in rest), default=0) + (200 << 20))
    for index, result in zip(rest, _render.run_all(lambda i: one_page(rest[i]), len(rest),
                                                   processes, arrived)):
        results[index] = result
    return results


def batch_page(manifest_path: Path, out: Path, *, wind_speed: float | None = None,
               progress=None) -> str:
    """Writes the page of each box of a manifest beside `out`, returns the
    batch page.

    Examples
    --------
    >>> from sarvelo.reporting import batch_page
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as manifest:
    ...     page = batch_page(manifest, manifest.with_name("batch.html"))
    >>> page.count("missing")  # the two boxes are not made yet
    2
    """
    from ..manifest import load

    manifest = load(manifest_path)
    rows_recorded = _summary_rows(manifest_path)
    pages = out.with_name(out.stem + "-boxes")
    results = _box_pages(manifest, rows_recorded, out, pages, wind_speed, progress)
    rows, groups, labels = [], {}, []
    for index, wanted_box in enumerate(manifest.boxes):
        recorded = rows_recorded.get(str(wanted_box.out), {})
        name = f"{wanted_box.name} seed {wanted_box.seed}"
        link, sigma, status = html.escape(name), ("", "", ""), recorded.get("status", "")
        seconds = recorded.get("seconds", "")
        summary = results.get(index)
        if isinstance(summary, str):
            status = summary
        elif summary is not None:
            target = pages / f"{index + 1:04d}.html"
            link = f'<a href="{html.escape(os.path.relpath(target, out.parent))}">{link}</a>'
            sigma = tuple(f"{v:.4f}" for v in summary.sigma)
            status = status or "present"
            if summary.coherence_failures:
                status += f"; coherence beyond {Z_LIMIT:g} spreads in " \
                          f"{summary.coherence_failures} bands"
            if wanted_box.parameter_key + (wanted_box.extent,) not in groups:
                labels.append(wanted_box.name)
            groups.setdefault(wanted_box.parameter_key + (wanted_box.extent,), []).append(summary)
        else:
            status = status or "missing"
        rows.append((link, wanted_box.seed, *sigma, html.escape(seconds), html.escape(status)))
    title = f"Sarvelo batch {manifest_path.name}"
    parts = [f"<h1>{html.escape(title)}</h1>",
             f"<p class=\"note\">{html.escape(str(manifest_path))}; "
             f"{len(manifest.boxes)} boxes</p>",
             "<h2>Boxes</h2>",
             _table(("box", "seed", "sigma u [m/s]", "sigma v [m/s]", "sigma w [m/s]",
                     "time [s]", "status"), rows, (0, 6))]
    if manifest.errors:
        parts.append("<h3>Entries that give no box</h3><ul>" + "".join(
            f"<li>{html.escape(str(e))}</li>" for e in manifest.errors) + "</ul>")
    if groups:
        parts.append("<h2>Sigma over seeds</h2>" + _figure(
            _sigma_figure(groups, labels),
            "Root mean square of each component, box by box (points), against the discrete "
            "box's expectation and two spreads, for each parameter set.", "sigma over seeds"))
    return _page(title, "".join(parts))
