"""The batch on a Dask cluster, a local one or an existing one: one task per
part of a parameter set, results in manifest order, Ctrl-C answered with
what was made."""
from __future__ import annotations

import logging
import os
import uuid
from collections.abc import Sequence
from pathlib import Path

from .._checks import threads as _threads
from .._progress import progress_bar
from ..manifest import BoxSpec, Manifest, load
from ._existing import existing_box
from ._layout import local_layout, series_groups, split_groups, split_text
from .. import _core
from ._results import FAILED, GENERATED, INTERRUPTED, INVALID, BatchResult, BoxResult
from ._worker import make_boxes


def _cluster_workers(client) -> int:
    """Tasks the cluster runs side by side: its workers' threads."""
    try:
        info = client.scheduler_info()["workers"]
        return max(1, sum(int(w.get("nthreads", 1)) for w in info.values()))
    except Exception:  # an unusual scheduler: one task per group, as before
        return 1


def _run_on(client, boxes: Sequence[BoxSpec], threads: int | None, force: bool,
            bar, workers: int) -> tuple[list[BoxResult], bool, str]:
    """The boxes' results in order, whether Ctrl-C ended the batch, and how
    the boxes were split over tasks."""
    from distributed import as_completed

    batch = uuid.uuid4().hex[:8]  # keys of their own, whoever else uses the cluster
    # One task per part of a set of parameters, so that its boxes share one series.
    parts = split_groups(series_groups(boxes), workers)
    tasks = [task for part in parts for task in part]
    futures = {client.submit(make_boxes, [boxes[i] for i in task], threads, force, pure=False,
                             key=f"sarvelo-boxes-{batch}-{t}"): task
               for t, task in enumerate(tasks)}
    results: list[BoxResult | None] = [None] * len(boxes)
    failed, interrupted = 0, False
    try:
        for future in as_completed(futures):
            task = futures[future]
            try:
                made = future.result()
            except Exception as error:  # the worker died or the task could not run
                made = [BoxResult(boxes[i].name, boxes[i].seed, str(boxes[i].out), FAILED,
                                  error=f"{type(error).__name__}: {error}",
                                  label=boxes[i].label, sigma1=boxes[i].sigma1) for i in task]
            for i, result in zip(task, made):
                results[i] = result
                failed += result.status == FAILED
            if bar is not None:
                bar.update(len(task))
                if failed:
                    bar.set_postfix(failed=failed)
    except KeyboardInterrupt:
        # What is done stays done; the rest is reported, not lost in a traceback.
        interrupted = True
        try:
            client.cancel(list(futures), force=True)
        except Exception:  # the cluster may be going down with the same Ctrl-C
            pass
        for i, result in enumerate(results):
            if result is None:
                results[i] = BoxResult(boxes[i].name, boxes[i].seed, str(boxes[i].out),
                                       INTERRUPTED, error="interrupted before it was made",
                                       label=boxes[i].label, sigma1=boxes[i].sigma1)
    return results, interrupted, split_text(parts, workers, threads)


_CLUSTER_LOGGERS = ("distributed", "asyncio", "tornado")


def _silence_cluster_logs() -> None:
    for name in _CLUSTER_LOGGERS:
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)


class _QuietShutdown:
    """After Ctrl-C the local cluster goes down with a task still running; what
    its scheduler, nannies and workers log about that (closed connections,
    missed heartbeats, cancelled coroutines) is not news to the user, who gets
    the table of what was made. Entered before the cluster, so the loggers'
    levels come back once it is closed."""

    def __init__(self) -> None:
        self._levels: dict[str, int] | None = None

    def __enter__(self) -> "_QuietShutdown":
        return self

    def silence(self, client) -> None:
        self._levels = {name: logging.getLogger(name).level for name in _CLUSTER_LOGGERS}
        _silence_cluster_logs()
        try:
            client.run(_silence_cluster_logs)
        except Exception:  # a worker already gone has nothing more to say
            pass

    def __exit__(self, *exc) -> None:
        for name, level in (self._levels or {}).items():
            logging.getLogger(name).setLevel(level)


def _settle_interrupted(boxes: Sequence[BoxSpec], results: list[BoxResult]) -> None:
    """Once the workers are stopped: what a box's stopped writer left staged
    is finished or undone, and a box found complete is counted as made."""
    for wanted_box, result in zip(boxes, results):
        if result.status != INTERRUPTED:
            continue
        try:
            if wanted_box.out.is_dir():
                _core.recover_box_directory(str(wanted_box.out))
            state, sigma = existing_box(wanted_box)
        except Exception:  # left as interrupted; the next run looks again
            continue
        if state == "valid":
            result.status, result.sigma, result.error = GENERATED, sigma, ""
            result.note = "complete when the batch was interrupted"


def _on_scheduler(scheduler: str, boxes: Sequence[BoxSpec], threads: int | None, force: bool,
                  bar) -> tuple[list[BoxResult], bool, str]:
    from distributed import Client

    with Client(scheduler) as client:
        results, interrupted, split = _run_on(client, boxes, threads, force, bar,
                                              _cluster_workers(client))
    if interrupted:
        _settle_interrupted(boxes, results)
    return results, interrupted, split


def _on_local_cluster(boxes: Sequence[BoxSpec], workers: int | None, threads: int | None,
                      force: bool, bar) -> tuple[list[BoxResult], bool, str]:
    from distributed import Client, LocalCluster

    workers, threads = local_layout(boxes, workers, threads)
    interrupted = False
    try:
        with _QuietShutdown() as quiet, \
                LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                             dashboard_address=None, memory_limit=0,
                             silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            results, interrupted, split = _run_on(client, boxes, threads, force, bar, workers)
            if interrupted:
                quiet.silence(client)
    except Exception:
        # A cluster stopped with tasks still running may fail to close
        # in time; the boxes' results are known already.
        if not interrupted:
            raise
    if interrupted:
        _settle_interrupted(boxes, results)
    return results, interrupted, split


def _batch_result(manifest: Manifest, results: Sequence[BoxResult], interrupted: bool,
                  split: str, summary) -> BatchResult:
    """The results with the manifest's invalid entries in its order, and the
    summary written."""
    made = iter(results)
    batch = BatchResult([
        next(made) if isinstance(item, BoxSpec) else
        BoxResult(item.name or item.label, item.seed, "", INVALID, label=item.label,
                  error=f"{item.field}: {item.message}" if item.field else item.message)
        for item in manifest.items], split=split)
    batch.interrupted = interrupted
    if summary is None or summary is True:
        summary = manifest.path.with_name(manifest.path.stem + ".summary.csv")
    if summary is not False:
        try:
            batch.write_csv(summary)
            batch.summary_path = Path(summary)
        except OSError as error:  # the boxes are made; say so rather than lose the table
            batch.summary_error = f"cannot write the summary {summary}: {error.strerror or error}"
    return batch


def run(
    manifest: str | os.PathLike[str] | Manifest,
    *,
    scheduler: str | None = None,
    workers: int | None = None,
    threads: int | None = None,
    force: bool = False,
    summary: str | os.PathLike[str] | bool | None = None,
    progress: bool | None = None,
    root: str | os.PathLike[str] | None = None,
) -> BatchResult:
    """Generates every box of a manifest.

    Args:
        manifest: a TOML or CSV manifest file (:mod:`sarvelo.manifest`), or a
            loaded :class:`~sarvelo.manifest.Manifest`.
        scheduler: address of an existing Dask scheduler
            (``tcp://HOST:PORT``); None starts a local cluster of worker
            processes for the batch.
        workers: worker processes of the local cluster (default: the cores,
            as far as memory holds the boxes, at most one per box).
        threads: threads per box (default: the cores shared among the boxes
            that run at the same time). The bits do not depend on it.
        force: replace complete boxes of other parameters found in the
            output directories (they are kept and reported otherwise).
        summary: CSV file for the summary; None puts it beside the manifest
            (``NAME.summary.csv``), False writes none.
        progress: progress bar on standard error (default: when it is a
            terminal).
        root: directory relative output directories are taken from (default:
            the manifest's directory).

    Returns:
        :class:`BatchResult`, in manifest order.

    Raises:
        ManifestError: the manifest cannot be read at all.
        ValueError: bad workers or threads.

    Examples
    --------
    >>> from sarvelo import batch
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as path:
    ...     result = batch.run(path, workers=1, threads=1, progress=False)
    >>> result.ok, result.counts()["generated"], result.summary_path.name
    (True, 2, 'batch.summary.csv')
    """
    if workers is not None and scheduler is not None:
        raise ValueError("workers: only for the local cluster, not with a scheduler")
    if workers is not None and workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    # The library's rule for a thread count; a batch shares the cores among its
    # boxes itself, so 0 (all cores for each box) is not one of its counts.
    if threads is not None and _threads(threads) == 0:
        raise ValueError("threads must be at least 1, got 0")
    if not isinstance(manifest, Manifest):
        manifest = load(manifest, root)
    boxes = manifest.boxes

    bar = progress_bar(len(boxes), progress, "sarvelo batch", leave=False)
    try:
        if not boxes:
            results, interrupted, split = [], False, ""
        elif scheduler is not None:
            results, interrupted, split = _on_scheduler(scheduler, boxes, threads, force, bar)
        else:
            results, interrupted, split = _on_local_cluster(boxes, workers, threads, force, bar)
    finally:
        if bar is not None:
            bar.close()
    return _batch_result(manifest, results, interrupted, split, summary)
