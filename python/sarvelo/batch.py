"""Many boxes from one manifest, on a Dask cluster: a local one by default,
or an existing one given by its scheduler's address.

Each box is written by the same writer as ``sarvelo generate`` (u.bin, v.bin,
w.bin and sarvelo.json with the SHA-256 of each file, under temporary names
renamed at the end), so its files are those of the tool run with the same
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
import csv
import io
import hashlib
import json
import logging
import os
import sys
import time
import uuid
from collections.abc import Sequence
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path

from . import boxfile
from ._files import replace_file
from ._checks import threads as _threads
from .manifest import BoxSpec, Manifest, ManifestError, float32_value, load

GENERATED = "generated"
SKIPPED = "skipped"  # a valid box with these parameters was already there
FAILED = "failed"
INVALID = "invalid"  # the manifest entry gives no box

_BOX_FILES = ("u.bin", "v.bin", "w.bin", boxfile.METADATA_FILE)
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
    interrupted: bool = False  # Ctrl-C ended the batch; the boxes not made are failed
    split: str = ""  # how the boxes were spread over tasks and workers

    @property
    def ok(self) -> bool:
        """True when every box was generated or already there."""
        return all(r.status in (GENERATED, SKIPPED) for r in self.results)

    def counts(self) -> dict[str, int]:
        counts = {GENERATED: 0, SKIPPED: 0, FAILED: 0, INVALID: 0}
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


# --- one box, on a worker ------------------------------------------------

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


def _recorded_parameters(directory: Path) -> dict:
    # Numbers as their decimal text, to round them as the manifest's are.
    text = (directory / boxfile.METADATA_FILE).read_text(encoding="utf-8")
    return json.loads(text, parse_float=Decimal)


def _difference(wanted_box: BoxSpec, directory: Path) -> str | None:
    """How the box recorded in `directory` differs from `wanted_box`, or None."""
    metadata = _recorded_parameters(directory)
    p = metadata["parameters"]
    recorded = {
        "points": tuple(p["points"]),
        "lengths": tuple(float32_value(Decimal(v)) for v in p["lengths"]),
        "alpha_eps": float32_value(Decimal(p["alpha_eps"])),
        "length_scale": float32_value(Decimal(p["length_scale"])),
        "gamma": float32_value(Decimal(p["gamma"])),
        "seed": p["seed"],
        "alias_correction": p["alias_correction"],
        "extent": metadata["extent"],
        # boxes written before the maths was recorded used the platform's
        "maths": metadata.get("maths", {}).get("name", "system"),
    }
    for key, value in recorded.items():
        wanted = getattr(wanted_box, key)
        if value != wanted:
            return f"{key} {value}, not {wanted}"
    wanted_formats = ["raw"] + [f for f in (json.loads(wanted_box.choice)["formats"]
                                            if wanted_box.choice else []) if f != "raw"]
    formats = metadata.get("formats", ["raw"])
    if formats != wanted_formats:
        return f"formats {formats}, not {wanted_formats}"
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
    file names that hold no sarvelo box (a user's own files)."""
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


def _add_note(result: BoxResult, note: str) -> None:
    result.note = f"{result.note}; {note}" if result.note else note


def cache_bytes(wanted_box: BoxSpec) -> int:
    """Bytes of the amplitude cache of a series of such boxes: one 36-byte
    matrix per point of the half spectrum, as the library counts them."""
    from . import _core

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
    if len(pending) > 1 and series_error is None:
        first, start, cache = pending[0][0], time.perf_counter(), False
        try:
            cache = cache_bytes(first) <= _cache_budget()
            from . import _core

            series = _core.Series(list(first.lengths), list(first.points),
                                  first.alias_correction, first.alpha_eps, first.length_scale,
                                  first.gamma, first.extent == "internal", threads, cache,
                                  first.choice, first.constraint_arguments(), first.maths)
        except Exception as error:  # every box of the series fails with it
            series_error = str(error) or type(error).__name__
        shared = f"amplitudes shared by {len(pending)} boxes" if cache else ""
        pending[0][1].seconds += time.perf_counter() - start  # the set-up, with the first box

    for wanted_box, result in pending:
        start = time.perf_counter()
        try:
            if series_error is not None:
                raise RuntimeError(series_error)
            if series is not None:
                written = series.write(str(wanted_box.out), wanted_box.seed, True)
                if shared:
                    _add_note(result, shared)
            else:
                from . import _core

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
    """
    return make_boxes([wanted_box], threads, force)[0]


def series_groups(boxes: Sequence[BoxSpec]) -> list[list[int]]:
    """Indices of the boxes, grouped by everything but seed and output
    directory, in order of first appearance."""
    groups: dict[tuple, list[int]] = {}
    for i, wanted_box in enumerate(boxes):
        groups.setdefault(wanted_box.series_key, []).append(i)
    return list(groups.values())


def split_groups(groups: Sequence[Sequence[int]], workers: int) -> list[list[list[int]]]:
    """Each group cut into consecutive parts of nearly equal size, so that
    there are about as many parts as workers (never fewer than the groups, nor
    more than the boxes). The workers go to the groups in proportion to their
    boxes, the largest remainders first; every group keeps at least one."""
    total = sum(len(g) for g in groups)
    if workers <= len(groups) or total == 0:
        return [[list(g)] for g in groups]
    share = [max(1, len(g) * workers // total) for g in groups]
    # Hand the rest out by the largest remainder of the exact share.
    order = sorted(range(len(groups)),
                   key=lambda g: (-(len(groups[g]) * workers % total), g))
    for g in order:
        if sum(share) >= workers:
            break
        share[g] += 1
    parts = []
    for group, n in zip(groups, share):
        n = min(n, len(group))
        size, extra = divmod(len(group), n)
        cut, start = [], 0
        for p in range(n):
            end = start + size + (p < extra)
            cut.append(list(group[start:end]))
            start = end
        parts.append(cut)
    return parts


def split_text(parts: Sequence[Sequence[Sequence[int]]], workers: int, threads: int | None) -> str:
    """The summary's line on how the boxes were spread out, e.g. "split: 24
    boxes of 2 parameter sets in 15 tasks on 15 workers x 1 thread (12 as
    2+2+2+2+1+1+1+1; 12 as 2+2+2+2+2+1+1)": per set, its boxes per task."""
    tasks = sum(len(p) for p in parts)
    boxes = sum(len(t) for p in parts for t in p)
    per_box = "" if threads is None else f" x {threads} thread{'s' if threads != 1 else ''}"
    sets = "; ".join(f"{sum(len(t) for t in p)} as {'+'.join(str(len(t)) for t in p)}"
                     for p in parts)
    return (f"split: {boxes} box{'es' if boxes != 1 else ''} of {len(parts)} parameter "
            f"set{'s' if len(parts) != 1 else ''} in {tasks} task{'s' if tasks != 1 else ''} "
            f"on {workers} worker{'s' if workers != 1 else ''}{per_box} ({sets})")


# --- the batch -----------------------------------------------------------

def _box_bytes(wanted_box: BoxSpec) -> int:
    nx, ny, nz = wanted_box.points
    return 3 * nx * (2 * ny) * (2 * nz) * 4


def constraint_bytes(wanted_box: BoxSpec) -> int:
    """Bytes the constraint solve of the box takes beyond the box: the box's
    covariance (kept by a series for all its boxes) and the solver; 0 for an
    unconstrained box, or when its constraint file cannot be read (the box
    then fails with the reason)."""
    if wanted_box.constraints is None:
        return 0
    from . import _core

    try:
        return _core.constraint_memory(list(wanted_box.lengths), list(wanted_box.points),
                                       wanted_box.alias_correction, wanted_box.alpha_eps,
                                       wanted_box.length_scale, wanted_box.gamma,
                                       wanted_box.extent == "internal", 1,
                                       wanted_box.constraint_arguments(), wanted_box.maths)
    except (ValueError, OSError):
        return 0


def task_bytes(task: Sequence[BoxSpec]) -> int:
    """Memory a worker needs for one task: about twice its largest box (the
    field and the file being written), for a task of more than one box the
    amplitude cache its series may keep, and for constrained boxes their
    constraint solve (a task's boxes are of one parameter set)."""
    largest = max(task, key=_box_bytes)
    cache = cache_bytes(largest) if len(task) > 1 else 0
    return 2 * _box_bytes(largest) + cache + constraint_bytes(largest)


def local_layout(boxes: Sequence[BoxSpec], workers: int | None,
                 threads: int | None, tasks: int | None = None) -> tuple[int, int]:
    """Worker processes and threads per box for a local cluster: one task per
    worker at a time, the cores shared among the workers, no more workers
    than the memory holds tasks (twice the box each, the amplitude cache
    of a task of several boxes and the constraint solve of constrained ones)
    and none more than the boxes (or `tasks`)."""
    cores = _available_cores()
    if workers is None:
        workers = cores // threads if threads else cores
        workers = max(1, min(workers, len(boxes) if tasks is None else tasks))
        try:
            import psutil

            available = psutil.virtual_memory().available
            groups = series_groups(boxes)
            for _ in range(2):  # the split decides the caches, which may cut the workers
                parts = split_groups(groups, workers)
                need = max((task_bytes([boxes[i] for i in task]) for part in parts
                            for task in part), default=1)
                workers = max(1, min(workers, available // need))
        except ImportError:
            pass
    return workers, threads or max(1, cores // workers)


def _progress_bar(total: int, enabled: bool | None):
    if enabled is None:
        enabled = sys.stderr.isatty()
    if not enabled:
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="box", desc="sarvelo batch", file=sys.stderr, leave=False)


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
            if result is not None:
                continue
            result = BoxResult(boxes[i].name, boxes[i].seed, str(boxes[i].out), FAILED,
                               error="interrupted before it was made", label=boxes[i].label,
                               sigma1=boxes[i].sigma1)
            try:  # boxes of an unfinished task may be there already
                state, sigma = existing_box(boxes[i])
            except Exception:
                state = None
            if state == "valid":
                result.status, result.sigma, result.error = GENERATED, sigma, ""
                result.note = "complete when the batch was interrupted"
            results[i] = result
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

    bar = _progress_bar(len(boxes), progress)
    split = ""
    try:
        if not boxes:
            results, interrupted = [], False
        elif scheduler is not None:
            from distributed import Client

            with Client(scheduler) as client:
                results, interrupted, split = _run_on(client, boxes, threads, force, bar,
                                                      _cluster_workers(client))
        else:
            from distributed import Client, LocalCluster

            workers, threads = local_layout(boxes, workers, threads)
            interrupted = False
            try:
                with _QuietShutdown() as quiet, \
                        LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None, memory_limit=0,
                                     silence_logs=logging.ERROR) as cluster, \
                        Client(cluster) as client:
                    results, interrupted, split = _run_on(client, boxes, threads, force, bar,
                                                          workers)
                    if interrupted:
                        quiet.silence(client)
            except Exception:
                # A cluster stopped with tasks still running may fail to close
                # in time; the boxes' results are known already.
                if not interrupted:
                    raise
    finally:
        if bar is not None:
            bar.close()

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


# --- command line --------------------------------------------------------

def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of ``python3 -m sarvelo batch``."""
    from . import manifest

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
    manifest or an option is unusable."""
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
