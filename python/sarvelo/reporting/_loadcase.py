"""The load-case part of a box's page, first on it when the box has a site:
the target against what the host reads at the hub and the rotor, in m/s, %,
seconds, hertz and metres; spectra at the hub against the IEC Kaimal
reference, rotor-scale coherence, profiles over height, the rotor plane in
host coordinates and, for a constrained box, the data against the box."""
from __future__ import annotations

import html
import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .. import _metadata
from ._host_read import HostField, HostReadError, read_host
from ._markup import _figure, _table
from ._site import Site, duration, ring, rotor, site


@dataclass
class LoadCase:
    """A box's load case and what its host reads."""

    site: Site
    host: HostField | None
    problem: str  # why the host file is not read, or ""
    diameter: float  # m
    diameter_how: str

    def probes(self) -> dict[str, list[tuple[float, int, int]]]:
        """The hub and the ring's points as the host interpolates them, and
        the mean over the nodes within the rotor disc ("rotor"), as weighted
        lines of the box (rows and columns of the host file: the lateral
        statistics do not change with the sign of y)."""
        if self.host is None:
            return {}
        points = {"hub": (0.0, self.site.hub_height)}
        points.update({f"ring {k}": p for k, p in enumerate(ring(self.diameter,
                                                                 self.site.hub_height))})
        probes = {name: self.host.weights(*p) for name, p in points.items()}
        disc = self.host.disc(self.diameter, self.site.hub_height)
        if disc:
            probes["rotor"] = disc
        return probes


def load_case(directory: Path, metadata, points) -> LoadCase | None:
    """The load case of a box directory, with its first host file read; None
    for a box without a site."""
    place = site(metadata)
    if place is None:
        return None
    spacing = [float(v) for v in metadata["grid_spacing"]]
    spans = ((points[1] - 1) * spacing[1], (points[2] - 1) * spacing[2])
    diameter, how = rotor(place, spans)
    host, problem = None, ""
    try:
        host = read_host(directory, _metadata.formats(metadata))
    except (HostReadError, OSError) as error:
        problem = str(error)
    if host is None and not problem:
        problem = ("no host file with a site was written (InflowWind, .bts or netCDF): the "
                   "box's own samples stand for what a host would read")
    if host is not None:
        try:
            host.weights(0.0, place.hub_height)
            for point in ring(diameter, place.hub_height):
                host.weights(*point)
        except HostReadError as error:
            problem, host = f"{host.file}: {error}", None
    return LoadCase(place, host, problem, diameter, how)


def _sigma(series: np.ndarray) -> float:
    return float(np.std(series.astype(np.float64)))


def _expected_sigma(mean: np.ndarray, variance: np.ndarray) -> tuple[float, float]:
    """Expected sigma about the time mean (the bins k1 != 0) and its spread."""
    value = math.sqrt(float(mean[1:].sum()))
    return value, math.sqrt(float(variance[1:].sum())) / (2.0 * value)


def header_section(view, case: LoadCase) -> str:
    """The load case against what the hub and the rotor see."""
    place, host, model = case.site, case.host, view.model
    t = place.turbulence
    speed = place.wind_speed
    rows = []
    chosen = ", ".join(f"{k} {t[k]}" for k in ("turbulence_model", "turbine_class",
                                               "turbulence_class", "reference_intensity",
                                               "edition") if k in t) or "not recorded"
    rows.append(("turbulence", f"given as {t.get('given_as', 'not recorded')}; {chosen}"))
    rows.append(("V_hub, hub height",
                 f"{speed:g} m/s at {place.hub_height:g} m"
                 + (f", shear exponent {place.shear_exponent:g}"
                    if place.shear_exponent is not None else "")))
    if place.sigma1 is not None:
        rows.append(("target sigma1, TI", f"{place.sigma1:.4g} m/s, {place.sigma1 / speed:.2%}"))
    else:
        rows.append(("target sigma1, TI", "not recorded (the box was given its parameters)"))
    e = model.expectation
    node, node_spread = _expected_sigma(e.mean["uu"], model.part.line["uu"])
    target = place.sigma1
    ratio = (lambda v: f" = {v / target:.3f} sigma1") if target else (lambda v: "")
    rows.append(("expected sigma_u at a node",
                 f"{node:.4g} ± {node_spread:.2g} m/s{ratio(node)} (one box's spread)"))
    if host is not None:
        hub = host.at(0.0, place.hub_height)
        measured = _sigma(hub[0])
        expected, spread = _expected_sigma(model.part.probe_mean["hub"]["uu"],
                                           model.part.probe_variance["hub"]["uu"])
        node_of_hub = len(host.weights(0.0, place.hub_height)) == 1
        rows.append(("sigma_u at the hub as the host reads it",
                     f"{measured:.4g} m/s, TI {measured / speed:.2%}{ratio(measured)}; expected "
                     f"{expected:.4g} ± {spread:.2g} m/s{ratio(expected)}"
                     + ("" if node_of_hub else
                        " (interpolated between the nodes around the hub)")))
        iy = int(np.argmin(np.abs(host.y)))
        iz = int(np.argmin(np.abs(host.z - place.hub_height)))
        nearest = _sigma(host.fluctuation[0, :, iy, iz])
        rows.append(("the hub a node", "yes" if node_of_hub else
                     f"no: the nearest node (Y {host.y[iy]:g} m, Z {host.z[iz]:g} m) has "
                     f"sigma_u {nearest:.4g} m/s{ratio(nearest)}"))
        ring_sigma = [_sigma(host.at(*p)[0]) for p in ring(case.diameter, place.hub_height)]
        ring_expected = np.mean([_expected_sigma(model.part.probe_mean[f"ring {k}"]["uu"],
                                                 model.part.probe_variance[f"ring {k}"]["uu"])[0]
                                 for k in range(len(ring_sigma))])
        rows.append((f"sigma_u on the rotor (mean of {len(ring_sigma)} points at 0.7 R)",
                     f"{np.mean(ring_sigma):.4g} m/s, TI {np.mean(ring_sigma) / speed:.2%}; "
                     f"expected {ring_expected:.4g} m/s"))
        disc = host.disc(case.diameter, place.hub_height)
        if disc:
            averaged = _sigma(host.series(disc)[0])
            expected, spread = _expected_sigma(model.part.probe_mean["rotor"]["uu"],
                                               model.part.probe_variance["rotor"]["uu"])
            rows.append((f"u averaged over the {len(disc)} nodes within the rotor",
                         f"sigma {averaged:.4g} m/s; expected {expected:.4g} ± {spread:.2g} m/s"))
        steps, step = host.steps, host.time_step
        grid = (f"{len(host.y)} x {len(host.z)} nodes, Y {host.y.min():g} to {host.y.max():g} m, "
                f"Z {host.z.min():g} to {host.z.max():g} m ({host.description})")
    else:
        steps, step = view.box.shape[1], place.time_step
        grid = (f"{view.box.shape[2]} x {view.box.shape[3]} points of the box "
                f"({html.escape(case.problem)})")
    asked = duration(view.metadata)
    rows.append(("duration, time step",
                 f"{steps * step:.6g} s in {steps} steps of {step:.6g} s (the box repeats after "
                 "it)" + (f"; {asked:g} s asked" if asked is not None else
                          "; no duration was asked (the box's length)")))
    summary = _metadata.section(_metadata.section(view.metadata, "summary"), "hub")
    if isinstance(summary.get("sigma"), list) and summary["sigma"]:
        rows.append(("the writer's summary", f"sigma_u {summary['sigma'][0]:.4g} m/s at "
                     f"{summary.get('at', 'the hub')}"
                     + (f", TI {summary['ti']:.2%} of its mean speed "
                        f"{summary.get('mean_speed', 0.0):.4g} m/s"
                        if isinstance(summary.get("ti"), (int, float)) else "")))
    rows.append(("grid", grid))
    rows.append(("rotor diameter", f"{case.diameter:g} m ({case.diameter_how})"))
    rows.append(("spectral level", place.level_rule()))
    return ("<h2>Load case</h2>" + _table(None, [(html.escape(a), html.escape(b))
                                                 for a, b in rows], (0, 1)))


def welch(series: np.ndarray, step: float) -> tuple[np.ndarray, np.ndarray, str]:
    """One-sided Welch density of each row of `series` (Hann segments of an
    eighth of the run, half overlapping), and the words for it."""
    from scipy import signal

    steps = series.shape[-1]
    length = max(16, 2 ** int(math.floor(math.log2(max(steps // 8, 1)))))
    length = min(length, steps)
    f, density = signal.welch(series, fs=1.0 / step, window="hann", nperseg=length,
                              noverlap=length // 2, detrend="constant", axis=-1)
    count = 1 + (steps - length) // (length // 2)
    return f, density, (f"Welch: {count} Hann segments of {length} steps ({length * step:.4g} s), "
                        "half overlapping")


def band_energy(series: np.ndarray, step: float, low: float, high: float) -> np.ndarray:
    """The variance of each row of `series` between two frequencies (its
    periodogram's bins low <= f < high, the Nyquist bin at high included)."""
    steps = series.shape[-1]
    transform = np.fft.rfft(series - series.mean(axis=-1, keepdims=True), axis=-1)
    power = 2.0 * np.abs(transform) ** 2 / steps**2
    if steps % 2 == 0:
        power[..., -1] /= 2.0
    f = np.fft.rfftfreq(steps, step)
    inside = (f >= low) & ((f < high) | (np.isclose(f, high) & (f == f[-1])))
    return power[..., inside].sum(axis=-1)


def coherence_words(expected, measured, continuous, iec, separation: float, axis: str,
                    f: float) -> str:
    """One sentence comparing the co-coherence of u at one separation and frequency."""
    words = (f"At {separation:g} m along {axis} and {f:.3g} Hz, u's co-coherence is "
             f"{measured:.2f} in this box, {expected:.2f} expected of the discrete box, "
             f"{continuous:.2f} in the continuous model")
    if iec is not None:
        difference = "weaker" if expected < iec else "stronger"
        words += (f" and {iec:.2f} in the IEC exponential model: the box's is {difference} "
                  f"by {abs(iec - expected):.2f}")
    return words + "."


def coherence_section(view, case: LoadCase, figure: str, sentences: list[str]) -> str:
    return ("<h2>Coherence at rotor scale</h2>"
            + "".join(f"<p>{html.escape(s)}</p>" for s in sentences)
            + _figure(figure, "Co-coherence of u, v and w against frequency at the rotor's "
                      "separations (a quarter, half, three quarters and all of the rotor "
                      "diameter, within the grid) along y and z: this box in half-octave "
                      "bands (points), the discrete-box expectation (lines), the continuous "
                      "model (dashed) and for u the IEC 61400-1 exponential model (dotted).",
                      "rotor coherence"))
