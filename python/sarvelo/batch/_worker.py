"""Making the boxes of one task on a Dask worker (or in this process): the
cores shared by the worker's tasks, one series of the library for boxes of
one parameter set, and boxes already there kept."""
from __future__ import annotations

import os
import time
from collections.abc import Sequence

from .. import _core
from .._checks import threads as _threads
from ..manifest import BoxSpec
from ._existing import _check
from ._results import FAILED, GENERATED, BoxResult


def _available_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _this_worker():
    try:
        from distributed import get_worker

        return get_worker()
    except (ImportError, ValueError):  # not on a Dask worker
        return None


def _concurrent_tasks(worker) -> int:
    """Tasks `worker` (None: not on a worker) may run side by side."""
    if worker is None:
        return 1
    state = getattr(worker, "state", None)  # where newer Dask keeps it
    return max(1, getattr(state, "nthreads", None) or worker.nthreads)


def _worker_threads() -> int:
    """Threads for a box on this worker: its cores shared by the boxes the
    worker may run side by side."""
    worker = _this_worker()
    concurrent = _concurrent_tasks(worker)
    return max(1, _available_cores() // concurrent)


def _add_note(result: BoxResult, note: str) -> None:
    result.note = f"{result.note}; {note}" if result.note else note


def cache_bytes(wanted_box: BoxSpec) -> int:
    """Bytes of the amplitude cache of a series of such boxes: one 36-byte
    matrix per point of the half spectrum, as the library counts them.

    Examples
    --------
    >>> from types import SimpleNamespace
    >>> from sarvelo import batch
    >>> batch.cache_bytes(SimpleNamespace(points=(16, 4, 4)))  # 36 bytes a point of the half spectrum
    23040
    """
    return _core.amplitude_cache_bytes(list(wanted_box.points))


def _cache_budget() -> int:
    """Bytes an amplitude cache may take on this worker: a quarter of the
    available memory shared by the tasks the worker runs side by side
    (256 MiB when the available memory is unknown)."""
    concurrent = _concurrent_tasks(_this_worker())
    try:
        import psutil

        available = psutil.virtual_memory().available
    except ImportError:
        return 256 << 20
    return available // (4 * concurrent)


def make_boxes(wanted_boxes: Sequence[BoxSpec], threads: int | None = None,
               force: bool = False) -> list[BoxResult]:
    """Makes the boxes of one set of parameters (they differ only in seed and
    output directory) unless valid ones are already there; never raises.

    When more than one is to be made they come from one series: the set-up is
    done once, and when the amplitude cache fits the memory budget the
    amplitude matrices of the first box serve the others (their note says so).
    The files are those of boxes made one by one.

    Args:
        wanted_boxes: the boxes, equal in everything but seed and out.
        threads: threads for a box (None: this worker's share of the cores).
        force: replace a complete box of other parameters (kept otherwise).

    Returns:
        One :class:`BoxResult` per box, in the order given.

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as path:
    ...     print([r.status for r in batch.make_boxes(manifest.load(path).boxes, threads=1)])
    ['generated', 'generated']
    """
    worker = _this_worker()
    address = worker.address if worker is not None else ""
    threads_error = None
    try:
        threads = (_threads(threads) if threads is not None else 0) or _worker_threads()
    except ValueError as error:  # every box to be made fails with it
        threads_error = str(error)
    results, pending = [], []
    for wanted_box in wanted_boxes:
        start = time.perf_counter()
        result = BoxResult(wanted_box.name, wanted_box.seed, str(wanted_box.out), FAILED,
                           label=wanted_box.label, sigma1=wanted_box.sigma1, worker=address)
        try:
            if _check(wanted_box, result, force):
                pending.append((wanted_box, result))
        except Exception as error:  # reported in the summary; the batch goes on
            result.error = str(error) or type(error).__name__
        result.seconds = time.perf_counter() - start
        results.append(result)

    series, series_error, shared = None, threads_error, ""
    # Kaimal fields share no amplitudes: each is made on its own.
    if len(pending) > 1 and series_error is None and pending[0][0].model == "tensor":
        first, start, cache = pending[0][0], time.perf_counter(), False
        try:
            cache = cache_bytes(first) <= _cache_budget()
            series = _core.Series(list(first.lengths), list(first.points),
                                  first.alias_correction, first.alpha_eps, first.length_scale,
                                  first.gamma, first.extent == "internal", threads, cache,
                                  first.choice, first.constraint_arguments(), first.maths)
        except Exception as error:  # every box of the series fails with it
            series_error = str(error) or type(error).__name__
        shared = f"amplitudes shared by {len(pending)} boxes" if cache else ""
        pending[0][1].seconds += time.perf_counter() - start  # the set-up, with the first box

    for index, (wanted_box, result) in enumerate(pending):
        start = time.perf_counter()
        try:
            if series_error is not None:
                raise RuntimeError(series_error)
            if series is not None:
                # The next box's normals are drawn while this one is written.
                next_seed = pending[index + 1][0].seed if index + 1 < len(pending) else None
                written = series.write(str(wanted_box.out), wanted_box.seed, True, next_seed)
                if shared:
                    _add_note(result, shared)
            else:
                written = _core.generate_box(
                    str(wanted_box.out), list(wanted_box.lengths), list(wanted_box.points),
                    wanted_box.alias_correction, wanted_box.alpha_eps, wanted_box.length_scale,
                    wanted_box.gamma, wanted_box.seed, wanted_box.extent == "internal",
                    threads, True, wanted_box.choice, wanted_box.constraint_arguments(),
                    wanted_box.maths)
            result.status = GENERATED
            result.sigma = tuple(c["std"] for c in written["components"])
        except Exception as error:  # reported in the summary; the batch goes on
            result.error = str(error) or type(error).__name__
        result.seconds += time.perf_counter() - start
    return results


def make_box(wanted_box: BoxSpec, threads: int | None = None, force: bool = False) -> BoxResult:
    """Makes one box unless a valid one is already there; never raises.

    Args:
        wanted_box: the box.
        threads: threads for the box (None: this worker's share of the cores).
        force: replace a complete box of other parameters (kept otherwise).

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as path:
    ...     wanted = manifest.load(path).boxes[0]
    ...     first, second = (batch.make_box(wanted, threads=1) for _ in range(2))
    ...     print(first.status, second.status)  # the second finds the box there
    generated skipped
    """
    return make_boxes([wanted_box], threads, force)[0]
