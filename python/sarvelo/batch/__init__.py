"""Many boxes from one manifest, on a Dask cluster: a local one by default,
or an existing one given by its scheduler's address.

Each box is written by the same writer as ``sarvelo generate`` (the files of
its formats and sarvelo.json with the SHA-256 of each file, under temporary
names renamed at the end), so its files are those of the tool run with the same
arguments, whatever the cluster. A batch is resumable: a box whose directory
already holds a complete box with the manifest's parameters and valid
checksums is skipped, and any other is made again. A box that fails is
reported with its error and the others go on; so are manifest entries that
give no box (:mod:`sarvelo.manifest`).

Boxes that differ only in seed and output directory are made on one worker
from one series of the library: its set-up is done once and, when the
amplitude cache fits a modest memory budget, the amplitude matrices of the
first box serve the others (the summary's note says "amplitudes shared by N
boxes"). When there are more workers than such groups, each group is split
into consecutive parts, one task each with its own series, so that every
worker has work; the summary says how the boxes were split. The files do not
depend on it.

On an existing cluster every worker must import this package (the built
extension on its PYTHONPATH) and see the output directories at the same paths.
"""
from __future__ import annotations

import argparse
import sys

from ..manifest import ManifestError
from ._cluster import run
from ._existing import existing_box
from ._layout import (constraint_bytes, local_layout, series_groups, split_groups, split_text,
                     task_bytes)
from ._results import (FAILED, GENERATED, INTERRUPTED, INVALID, SKIPPED, SUMMARY_FIELDS,
                      BatchResult, BoxResult)
from ._worker import cache_bytes, make_box, make_boxes

__all__ = ["FAILED", "GENERATED", "INTERRUPTED", "INVALID", "SKIPPED", "SUMMARY_FIELDS", "BatchResult",
           "BoxResult", "add_arguments", "cache_bytes", "constraint_bytes", "existing_box",
           "local_layout", "main", "make_box", "make_boxes", "run", "series_groups",
           "split_groups", "split_text", "task_bytes"]


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of ``python3 -m sarvelo batch``.

    Examples
    --------
    >>> import argparse
    >>> from sarvelo import batch
    >>> parser = argparse.ArgumentParser()
    >>> batch.add_arguments(parser)
    >>> parser.parse_args(["boxes.toml", "--workers", "4"]).workers
    4
    """
    from .. import manifest

    parser.epilog = f"Manifests ({manifest.__name__}):\n{manifest.__doc__}"
    parser.add_argument("manifest", metavar="MANIFEST",
                        help="TOML or CSV file listing the boxes (see sarvelo.manifest)")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="run on this existing Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads per box (default: the cores shared among the workers)")
    parser.add_argument("--root", metavar="DIR",
                        help="base of relative output directories (default: the manifest's "
                             "directory)")
    parser.add_argument("--summary", metavar="FILE",
                        help="summary CSV (default: MANIFEST's name with .summary.csv)")
    parser.add_argument("--force", action="store_true",
                        help="replace complete boxes of other parameters in the output "
                             "directories")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")


def main(args: argparse.Namespace) -> int:
    """Runs the batch of parsed arguments and prints the summary; returns 0
    when every box is there, 1 when some failed or were invalid, 2 when the
    manifest or an option is unusable.

    Examples
    --------
    >>> import argparse
    >>> from sarvelo import batch
    >>> batch.main(argparse.Namespace(manifest="no-such.toml", scheduler=None, workers=None,
    ...                               threads=None, force=False, summary=None, quiet=True,
    ...                               root=None))  # the error goes to standard error
    2
    """
    try:
        batch = run(args.manifest, scheduler=args.scheduler, workers=args.workers,
                    threads=args.threads, force=args.force, summary=args.summary,
                    progress=False if args.quiet else None, root=args.root)
    except (ManifestError, ValueError, OSError) as error:
        print(f"python3 -m sarvelo batch: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:  # before any box was handed out, or while the cluster stopped
        print("python3 -m sarvelo batch: interrupted", file=sys.stderr)
        return 130
    print(batch.table())
    if batch.summary_path:
        print(f"summary written to {batch.summary_path}")
    if batch.summary_error:
        print(f"python3 -m sarvelo batch: {batch.summary_error}", file=sys.stderr)
    if batch.interrupted:
        print("python3 -m sarvelo batch: interrupted; run it again to make the rest",
              file=sys.stderr)
        return 130
    return 0 if batch.ok and not batch.summary_error else 1
