"""Velocity time series to one-point spectra in k1, for the fit.

Each sensor's series (columns ``time`` in s and ``u``, ``v``, ``w`` in m/s,
the total velocity: u and v horizontal in any fixed orientation, w up) is
rotated into its mean wind: a yaw about the vertical brings the mean
horizontal velocity onto x, then (rotation "double") a tilt about the new y
brings the mean vertical velocity to zero. Its mean speed U carries Taylor's
hypothesis. The fluctuations are cut into segments (Welch's method: a stated
window, overlap and detrending per segment), one-sided spectra Su, Sv, Sw and
the co-spectrum Suw are averaged over the segments, and turned into two-sided
F(k1) = U S / (4 pi) at k1 = 2 pi f / U. Sensors are told apart by a
``sensor`` column, or by ``y`` and ``z``; their spectra are pooled.

For the segment-wise uncertainty the record is also cut into blocks of
consecutive segments, whose spectra the fit refits one by one.
"""
from __future__ import annotations

import math
import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy import signal

from ._inputs import DETRENDS, ROTATIONS, _read_columns
from ._data import FitError, Spectra

#: Blocks of consecutive segments refitted for the segment-wise uncertainty.
MAX_BLOCKS = 8


@dataclass(frozen=True)
class WelchSettings:
    """How the series become spectra.

    Attributes:
        segment_seconds: segment length in s; None for the longest power of
            two of samples that gives at least 8 segments (half overlapping).
        window: a window name of scipy.signal.get_window ("hann", "hamming",
            "boxcar", ...).
        overlap: fraction of a segment shared with the next, in [0, 1).
        detrend: "linear", "constant" (the segment's mean) or "none".
        rotation: "double" (yaw and tilt), "yaw" (keeps w vertical) or "none"
            (u already along the mean wind).
    """

    segment_seconds: float | None = None
    window: str = "hann"
    overlap: float = 0.5
    detrend: str = "linear"
    rotation: str = "double"

    def checked(self) -> "WelchSettings":
        if self.detrend not in DETRENDS:
            raise FitError(f"detrend must be one of {', '.join(DETRENDS)}, got {self.detrend!r}")
        if self.rotation not in ROTATIONS:
            raise FitError(f"rotation must be one of {', '.join(ROTATIONS)}, got {self.rotation!r}")
        if not (0.0 <= self.overlap < 1.0):
            raise FitError(f"overlap must lie in [0, 1), got {self.overlap!r}")
        if self.segment_seconds is not None and not (
                math.isfinite(self.segment_seconds) and self.segment_seconds > 0.0):
            raise FitError(f"segment length must be positive, got {self.segment_seconds!r} s")
        try:
            signal.get_window(self.window, 16)
        except (ValueError, TypeError):
            raise FitError(f"window {self.window!r} is not a window scipy.signal knows") from None
        return self


def _sensors(columns: Mapping[str, np.ndarray]) -> list[tuple[str, np.ndarray]]:
    """(label, row indices) of each sensor, in order of first appearance."""
    if "sensor" in columns:
        keys = [(float(s),) for s in columns["sensor"]]
    elif "y" in columns and "z" in columns:
        keys = list(zip(map(float, columns["y"]), map(float, columns["z"])))
    else:
        keys = [()] * len(columns["time"])
    order: dict[tuple, list[int]] = {}
    for index, key in enumerate(keys):
        order.setdefault(key, []).append(index)
    label = {1: lambda k: f"sensor {k[0]:g}", 2: lambda k: f"y {k[0]:g} m, z {k[1]:g} m",
             0: lambda k: "sensor"}
    return [(label[len(k)](k), np.array(rows)) for k, rows in order.items()]


def _rotated(u: np.ndarray, v: np.ndarray, w: np.ndarray, rotation: str
             ) -> tuple[np.ndarray, np.ndarray, np.ndarray, float, float]:
    """Components along the mean wind, and the yaw and tilt (degrees)."""
    if rotation == "none":
        return u, v, w, 0.0, 0.0
    yaw = math.atan2(float(np.mean(v)), float(np.mean(u)))
    along = u * math.cos(yaw) + v * math.sin(yaw)
    across = -u * math.sin(yaw) + v * math.cos(yaw)
    tilt = 0.0
    if rotation == "double":
        tilt = math.atan2(float(np.mean(w)), float(np.mean(along)))
        along, w = along * math.cos(tilt) + w * math.sin(tilt), -along * math.sin(tilt) + w * math.cos(tilt)
    return along, across, w, math.degrees(yaw), math.degrees(tilt)


def _segment_length(samples: int, step: float, settings: WelchSettings) -> int:
    if settings.segment_seconds is None:
        length = 1 << max(0, int(math.floor(math.log2(max(samples, 1) * 2 / 9))))
    else:
        length = int(round(settings.segment_seconds / step))
    if length < 16 or length > samples:
        raise FitError(f"the time series is too short for the segments: {samples} samples "
                       f"({samples * step:g} s) for segments of {length} samples "
                       f"({length * step:g} s); at least 16 samples a segment")
    return length


def _welch(series: tuple[np.ndarray, ...], step: float, length: int,
           settings: WelchSettings) -> tuple[np.ndarray, dict[str, np.ndarray], int]:
    u, v, w = series
    options = dict(fs=1.0 / step, window=settings.window, nperseg=length,
                   noverlap=int(round(settings.overlap * length)),
                   detrend=False if settings.detrend == "none" else settings.detrend)
    f, suu = signal.welch(u, **options)
    _, svv = signal.welch(v, **options)
    _, sww = signal.welch(w, **options)
    _, suw = signal.csd(u, w, **options)
    hop = length - options["noverlap"]
    segments = 1 + (u.size - length) // hop
    # Not the mean (f = 0) nor, for even lengths, the Nyquist row, which the
    # one-sided estimate does not double.
    keep = (f > 0.0) & (np.arange(f.size) < (length + 1) // 2)
    return f[keep], {"Su": suu[keep], "Sv": svv[keep], "Sw": sww[keep],
                     "Suw": suw.real[keep]}, segments


def series_spectra(columns: Mapping[str, Any], settings: WelchSettings = WelchSettings(),
                   source: Mapping[str, Any] | None = None) -> tuple[Spectra, list[Spectra]]:
    """The pooled spectra of the sensors' series, and those of blocks of
    consecutive segments for the segment-wise refits."""
    settings = settings.checked()
    missing = [n for n in ("time", "u", "v", "w") if n not in columns]
    if missing:
        raise FitError(f"time series lack the columns {', '.join(missing)} (time, u, v, w "
                       f"and optionally sensor, or y and z)")
    table = {n: np.asarray(columns[n], dtype=float).ravel() for n in columns}
    for name in ("time", "u", "v", "w"):
        bad = ~np.isfinite(table[name])
        if bad.any():
            raise FitError(f"time series: {name} is not finite in row {int(np.argmax(bad)) + 1}")
    pooled: list[tuple[np.ndarray, dict, float, float]] = []
    blocks: list[list[tuple[np.ndarray, dict, float, float]]] = []
    described = []
    for label, rows in _sensors(table):
        time = table["time"][rows]
        steps = np.diff(time)
        if time.size < 2 or not (steps > 0).all():
            raise FitError(f"time series, {label}: time must increase from row to row")
        step = float(np.mean(steps))
        if np.max(np.abs(steps - step)) > 1e-6 * max(step, abs(time[-1])) + 1e-9 * step:
            raise FitError(f"time series, {label}: samples must be equally spaced in time "
                           f"(steps from {steps.min():g} to {steps.max():g} s)")
        u, v, w, yaw, tilt = _rotated(table["u"][rows], table["v"][rows], table["w"][rows],
                                      settings.rotation)
        speed = float(np.mean(u))
        if not speed > 0.0:
            raise FitError(f"time series, {label}: the mean wind along u is {speed:g} m/s; "
                           f"Taylor's hypothesis needs a positive one")
        length = _segment_length(time.size, step, settings)
        f, s, segments = _welch((u, v, w), step, length, settings)
        if segments < 2:
            raise FitError(f"the time series is too short for the segments: {label} has "
                           f"{time.size} samples, one segment of {length}; at least two needed")
        pooled.append((f, s, speed, segments))
        described.append({"sensor": label, "samples": int(time.size), "time_step": step,
                          "wind_speed": speed, "yaw_degrees": yaw, "tilt_degrees": tilt,
                          "segments": int(segments)})
        count = min(MAX_BLOCKS, segments // 2)
        edges = np.linspace(0, time.size, count + 1).astype(int) if count >= 2 else []
        for b in range(len(edges) - 1 if len(edges) else 0):
            part = slice(edges[b], edges[b + 1])
            fb, sb, nb = _welch((u[part], v[part], w[part]), step, length, settings)
            while len(blocks) <= b:
                blocks.append([])
            blocks[b].append((fb, sb, speed, nb))
    info = {"kind": "time series", **dict(source or {}), "segment_samples": length,
            "window": settings.window, "overlap": settings.overlap, "detrend": settings.detrend,
            "rotation": settings.rotation, "sensors": described}
    return _to_k1(pooled, info), [_to_k1(b, {**info, "block": i + 1}) for i, b in enumerate(blocks)
                                  if len(b) == len(pooled)]


def _to_k1(parts: list[tuple[np.ndarray, dict, float, float]], source: dict) -> Spectra:
    """Spectra of several sensors, each at its own k1, as one table."""
    k1, values, count = [], {c: [] for c in ("F11", "F22", "F33", "F13")}, []
    for f, s, speed, segments in parts:
        k1.append(2.0 * math.pi * f / speed)
        for c, name in zip(values, ("Su", "Sv", "Sw", "Suw")):
            values[c].append(speed * s[name] / (4.0 * math.pi))
        count.append(np.full(f.size, float(segments)))
    return Spectra(np.concatenate(k1), {c: np.concatenate(v) for c, v in values.items()},
                   np.concatenate(count), source)


def read_series(path: str | os.PathLike[str], settings: WelchSettings = WelchSettings()
                ) -> tuple[Spectra, list[Spectra]]:
    """Reads a CSV or netCDF time series file (see the module) and computes
    its spectra: the pooled ones and those of the blocks.

    Examples
    --------
    >>> import numpy as np, pathlib, tempfile
    >>> from sarvelo import fitting
    >>> t = np.arange(4096) * 0.1
    >>> noise = np.random.default_rng(1).normal(size=(3, t.size))
    >>> rows = np.column_stack([t, 8 + noise[0], 1 + noise[1], noise[2]])
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "series.csv"
    >>> np.savetxt(path, rows, delimiter=",", header="time,u,v,w", comments="")
    >>> spectra, blocks = fitting.read_series(path)
    >>> round(spectra.source["sensors"][0]["yaw_degrees"], 1), len(blocks)
    (7.0, 7)
    """
    return series_spectra(_read_columns(path, "time series"), settings,
                          {"file": str(path)})
