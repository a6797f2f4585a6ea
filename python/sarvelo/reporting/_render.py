"""Work a page defers and does at once in forked processes: its figures
(matplotlib is single-threaded and each takes about half a second) and the
pages of a batch's boxes. Where fork is not available, or in a daemonic
process, the same work is done here, one piece after the other."""
from __future__ import annotations

import multiprocessing
import os
import re
import traceback
from collections.abc import Callable, Sequence
from typing import Any

# Processes at once, at most (the machine's cores are shared).
_PROCESSES = 8


def _can_fork() -> bool:
    return ("fork" in multiprocessing.get_all_start_methods()
            and not multiprocessing.current_process().daemon)


def workers(jobs: int, limit: int = _PROCESSES, bytes_each: int = 0) -> int:
    """Processes for `jobs` pieces of work: at most `limit`, the cores this
    process may use and as many as the memory available holds at
    `bytes_each`; 1 means here, without forking."""
    if not _can_fork():
        return 1
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    count = min(jobs, limit, cores or 1)
    if bytes_each > 0:
        try:
            import psutil
        except ImportError:  # Dask's dependency; without it, the cores alone
            psutil = None
        if psutil is not None:
            count = min(count, psutil.virtual_memory().available // bytes_each)
    return max(1, int(count))


def _serve(work: Callable[[int], Any], indices: Sequence[int], connection) -> None:
    """A forked process's loop: its share of the work, sent back piece by piece."""
    try:
        for index in indices:
            connection.send((index, True, work(index)))
    except BaseException:  # noqa: BLE001 - the parent raises it
        connection.send((-1, False, traceback.format_exc()))
    finally:
        connection.close()


def run_all(work: Callable[[int], Any], count: int, processes: int,
            done: Callable[[int, Any], None] | None = None) -> list[Any]:
    """work(0) .. work(count - 1), in `processes` forked processes (each
    takes every processes-th index; they inherit the parent's memory, so
    nothing but the index goes to them and only the results come back, and
    those must pickle); done(index, result) as each result arrives.

    Returns:
        The results in index order.

    Raises:
        RuntimeError: a piece failed (with its traceback) or a process died.

    Examples
    --------
    >>> from sarvelo.reporting._render import run_all
    >>> run_all(lambda i: i * i, 5, 2)
    [0, 1, 4, 9, 16]
    """
    results: list[Any] = [None] * count
    if processes <= 1 or count <= 1 or not _can_fork():
        for index in range(count):
            results[index] = work(index)
            if done is not None:
                done(index, results[index])
        return results
    context = multiprocessing.get_context("fork")
    running = []
    try:
        for first in range(min(processes, count)):
            receiver, sender = context.Pipe(duplex=False)
            process = context.Process(target=_serve, args=(work, range(first, count, processes),
                                                           sender), daemon=True)
            process.start()
            sender.close()
            running.append((process, receiver))
        from multiprocessing.connection import wait

        open_ends = {receiver: process for process, receiver in running}
        while open_ends:
            for receiver in wait(list(open_ends)):
                try:
                    index, good, value = receiver.recv()
                except EOFError:
                    process = open_ends.pop(receiver)
                    process.join()
                    if process.exitcode:
                        raise RuntimeError(f"a report process ended with exit code "
                                           f"{process.exitcode}") from None
                    continue
                if not good:
                    raise RuntimeError(f"a report process failed:\n{value}")
                results[index] = value
                if done is not None:
                    done(index, value)
    finally:
        for process, receiver in running:
            if process.is_alive():
                process.terminate()
            process.join()
            receiver.close()
    return results


class Figures:
    """The figures of a page, drawn when the page is complete: `later`
    stands in a token for each, `fill` draws them all at once and puts the
    images in their places."""

    def __init__(self, processes: int | None = None):
        self._jobs: list[tuple[Callable[..., str], tuple, dict]] = []
        self._processes = processes

    def later(self, draw: Callable[..., str], *args, **kwargs) -> str:
        """A token for draw(*args, **kwargs), the base64 PNG of a figure;
        the arguments must not change before :meth:`fill`."""
        self._jobs.append((draw, args, kwargs))
        return f"\0figure {len(self._jobs) - 1}\0"

    def fill(self, page: str) -> str:
        jobs = self._jobs
        if not jobs:
            return page
        # Matplotlib imported before the fork, not once in every process.
        from .._plots import pyplot

        pyplot()
        processes = self._processes if self._processes is not None else workers(len(jobs))
        images = run_all(lambda i: jobs[i][0](*jobs[i][1], **jobs[i][2]), len(jobs), processes)
        self._jobs = []
        return re.sub("\0figure ([0-9]+)\0", lambda m: images[int(m.group(1))], page)
