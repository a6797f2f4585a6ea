"""How a batch is spread out: boxes grouped by parameter set, groups cut
into tasks for the workers, and the workers and threads a local cluster's
memory and cores allow."""
from __future__ import annotations

from collections.abc import Sequence

from .. import _core
from ..manifest import BoxSpec
from ._worker import _available_cores, cache_bytes


def series_groups(boxes: Sequence[BoxSpec]) -> list[list[int]]:
    """Indices of the boxes, grouped by everything but seed and output
    directory, in order of first appearance.

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest(seeds="1-3") as path:
    ...     print(batch.series_groups(manifest.load(path).boxes))  # one parameter set
    [[0, 1, 2]]
    """
    groups: dict[tuple, list[int]] = {}
    for i, wanted_box in enumerate(boxes):
        groups.setdefault(wanted_box.series_key, []).append(i)
    return list(groups.values())


def split_groups(groups: Sequence[Sequence[int]], workers: int) -> list[list[list[int]]]:
    """Each group cut into consecutive parts of nearly equal size, so that
    there are about as many parts as workers (never fewer than the groups, nor
    more than the boxes). The workers go to the groups in proportion to their
    boxes, the largest remainders first; every group keeps at least one.

    Examples
    --------
    >>> from sarvelo import batch
    >>> batch.split_groups([[0, 1, 2, 3, 4], [5, 6]], workers=4)
    [[[0, 1], [2, 3], [4]], [[5, 6]]]
    """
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
    2+2+2+2+1+1+1+1; 12 as 2+2+2+2+2+1+1)": per set, its boxes per task.

    Examples
    --------
    >>> from sarvelo import batch
    >>> batch.split_text([[[0, 1, 2], [3, 4]], [[5, 6]]], workers=3, threads=2)
    'split: 7 boxes of 2 parameter sets in 3 tasks on 3 workers x 2 threads (5 as 3+2; 2 as 2)'
    """
    tasks = sum(len(p) for p in parts)
    boxes = sum(len(t) for p in parts for t in p)
    per_box = "" if threads is None else f" x {threads} thread{'s' if threads != 1 else ''}"
    sets = "; ".join(f"{sum(len(t) for t in p)} as {'+'.join(str(len(t)) for t in p)}"
                     for p in parts)
    return (f"split: {boxes} box{'es' if boxes != 1 else ''} of {len(parts)} parameter "
            f"set{'s' if len(parts) != 1 else ''} in {tasks} task{'s' if tasks != 1 else ''} "
            f"on {workers} worker{'s' if workers != 1 else ''}{per_box} ({sets})")


def _box_bytes(wanted_box: BoxSpec) -> int:
    nx, ny, nz = wanted_box.points
    return 3 * nx * (2 * ny) * (2 * nz) * 4


def constraint_bytes(wanted_box: BoxSpec) -> int:
    """Bytes the constraint solve of the box takes beyond the box: the box's
    covariance (kept by a series for all its boxes) and the solver; 0 for an
    unconstrained box, or when its constraint file cannot be read (the box
    then fails with the reason).

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest(seeds="1") as path:
    ...     print(batch.constraint_bytes(manifest.load(path).boxes[0]))  # not constrained
    0
    """
    if wanted_box.constraints is None:
        return 0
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
    amplitude cache its series may keep and the next box's normals, drawn
    while a box is written (about the box again), and for constrained boxes
    their constraint solve (a task's boxes are of one parameter set).

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as path:
    ...     task = manifest.load(path).boxes
    >>> batch.task_bytes(task) == 3 * (3 * 16 * 8 * 8 * 4) + batch.cache_bytes(task[0])
    True
    """
    largest = max(task, key=_box_bytes)
    series = cache_bytes(largest) + _box_bytes(largest) if len(task) > 1 else 0
    return 2 * _box_bytes(largest) + series + constraint_bytes(largest)


def local_layout(boxes: Sequence[BoxSpec], workers: int | None,
                 threads: int | None, tasks: int | None = None) -> tuple[int, int]:
    """Worker processes and threads per box for a local cluster: one task per
    worker at a time, the cores shared among the workers, no more workers
    than the memory holds tasks (twice the box each, the amplitude cache and
    the normals drawn ahead of a task of several boxes, and the constraint
    solve of constrained ones)
    and none more than the boxes (or `tasks`).

    Examples
    --------
    >>> from sarvelo import batch, manifest
    >>> from sarvelo._examples import small_manifest
    >>> with small_manifest() as path:
    ...     workers, threads = batch.local_layout(manifest.load(path).boxes, None, 1)
    >>> 1 <= workers <= 2, threads
    (True, 1)
    """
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
