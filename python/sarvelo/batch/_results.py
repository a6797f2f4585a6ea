"""What became of the boxes of a batch: one result per box (or per manifest
entry that gives none), the table and the summary CSV."""
from __future__ import annotations

import csv
import io
import os
from dataclasses import dataclass, field
from pathlib import Path

from .._files import replace_file

GENERATED = "generated"
SKIPPED = "skipped"  # a valid box with these parameters was already there
FAILED = "failed"
INVALID = "invalid"  # the manifest entry gives no box
INTERRUPTED = "interrupted"  # Ctrl-C ended the batch before the box was made

SUMMARY_FIELDS = ("box", "seed", "sigma_u", "sigma_v", "sigma_w", "seconds", "status", "out",
                  "sigma1", "worker", "error", "note")


@dataclass
class BoxResult:
    """What became of one box (or of one manifest entry that gives none)."""

    name: str
    seed: int | None
    out: str
    status: str
    sigma: tuple[float, float, float] | None = None  # measured sigma_u, sigma_v, sigma_w, m/s
    seconds: float | None = None
    error: str = ""
    label: str = ""
    sigma1: float | None = None  # sigma_u asked for through the IEC helper, m/s
    note: str = ""  # why a box was made again; whether it shared amplitudes
    worker: str = ""  # address of the Dask worker that made or checked it


@dataclass
class BatchResult:
    results: list[BoxResult] = field(default_factory=list)
    summary_path: Path | None = None  # the summary CSV, once written
    summary_error: str = ""  # why it could not be written
    interrupted: bool = False  # Ctrl-C ended the batch; the boxes not made are interrupted
    split: str = ""  # how the boxes were spread over tasks and workers

    @property
    def ok(self) -> bool:
        """True when every box was generated or already there."""
        return all(r.status in (GENERATED, SKIPPED) for r in self.results)

    def counts(self) -> dict[str, int]:
        counts = {GENERATED: 0, SKIPPED: 0, FAILED: 0, INVALID: 0, INTERRUPTED: 0}
        for r in self.results:
            counts[r.status] += 1
        return counts

    def table(self) -> str:
        """The summary as text: one row per box, then the errors."""
        width = max([len("box"), *(len(r.name) for r in self.results)])
        lines = [f"{'box':<{width}}  {'seed':>11}  {'sigma_u':>8}  {'sigma_v':>8}  "
                 f"{'sigma_w':>8}  {'time s':>8}  status"]
        for r in self.results:
            sigma = [f"{s:8.4f}" for s in r.sigma] if r.sigma else ["       -"] * 3
            seconds = f"{r.seconds:8.2f}" if r.seconds is not None else "       -"
            seed = "-" if r.seed is None else str(r.seed)
            lines.append(f"{r.name:<{width}}  {seed:>11}  {'  '.join(sigma)}  {seconds}  "
                         f"{r.status}")
        counts = self.counts()
        lines.append(", ".join(f"{n} {status}" for status, n in counts.items() if n) or
                     "no boxes")
        if self.split:
            lines.append(self.split)
        errors = [r for r in self.results if r.error]
        if errors:
            lines.append("errors:")
            lines.extend(f"  {r.label or r.name}: {r.error}" for r in errors)
        return "\n".join(lines)

    def write_csv(self, path: str | os.PathLike[str]) -> None:
        stream = io.StringIO(newline="")
        writer = csv.writer(stream)
        writer.writerow(SUMMARY_FIELDS)
        for r in self.results:
            sigma = [repr(s) for s in r.sigma] if r.sigma else ["", "", ""]
            writer.writerow([r.name, "" if r.seed is None else r.seed, *sigma,
                             "" if r.seconds is None else f"{r.seconds:.3f}", r.status,
                             r.out, "" if r.sigma1 is None else repr(r.sigma1), r.worker,
                             r.error, r.note])
        replace_file(path, stream.getvalue())
