"""The page of a batch: the table of its boxes, the spread of sigma over
seeds against the expected spread, and a page per box linked from it."""
from __future__ import annotations

import csv
import html
import os
from pathlib import Path

from .. import boxfile
from .._files import replace_file
from ..check import Z_LIMIT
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
    cache: dict = {}
    rows, groups, labels = [], {}, []
    for index, wanted_box in enumerate(manifest.boxes):
        recorded = rows_recorded.get(str(wanted_box.out), {})
        name = f"{wanted_box.name} seed {wanted_box.seed}"
        link, sigma, status = html.escape(name), ("", "", ""), recorded.get("status", "")
        seconds = recorded.get("seconds", "")
        if (wanted_box.out / boxfile.METADATA_FILE).exists():
            if progress is not None:
                progress(f"box {index + 1} of {len(manifest.boxes)}")
            try:
                page, summary = box_page(wanted_box.out, wind_speed=wind_speed, cache=cache,
                                         back_link=os.path.relpath(out, pages),
                                         seconds=float(seconds) if seconds else None,
                                         progress=progress)
            except (ValueError, OSError) as error:
                status = f"unreadable: {error}"
            else:
                target = pages / f"{index + 1:04d}.html"
                replace_file(target, page)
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
