"""The report's load-case part against computations of its own: the hub's
sigma and TI from the InflowWind file read by hand, a Welch spectrum, the
co-coherence at a rotor-scale separation and the IEC Kaimal spectrum; and
the exact spreads of part of the box against boxes simulated."""
from __future__ import annotations

import html
import json
import math
import re

import numpy as np
import pytest
from scipy import integrate

import sarvelo
from sarvelo import theory
from sarvelo._box import BoxParameters
from sarvelo.check import _bands, measure
from sarvelo.reporting import _conditional, _loadcase, _model, _render, _site
from sarvelo.theory import _discrete

from conftest import run_cli

# An even 12 x 12 grid puts the hub between four nodes.
SITE = ["--turbulence-class", "A", "--wind-speed", "10", "--hub-height", "90",
        "--duration", "100", "--time-step", "0.2", "--grid-points", "12,12",
        "--grid-width", "110", "--format", "inflowwind", "--quiet"]


def _text(page: str) -> str:
    text = html.unescape(re.sub(r"<[^>]+>", " ", re.sub(r'src="data:[^"]*"', "", page)))
    return re.sub(r"\s+", " ", text)


@pytest.fixture(scope="module")
def site_box(cli, tmp_path_factory):
    directory = tmp_path_factory.mktemp("site") / "box"
    result = run_cli(cli, "generate", *SITE, "--out", str(directory))
    assert result.returncode == 0, result.stderr
    return directory


def test_load_case_numbers_match_the_host_file_read_by_hand(site_box):
    page = _text(sarvelo.report(site_box).read_text(encoding="utf-8"))
    metadata = json.loads((site_box / "sarvelo.json").read_text())
    nx = metadata["load_case"]["run"]["points_x"]
    u = np.fromfile(site_box / "inflowwind_u.bin", dtype="<f4").reshape(nx, 12, 12)
    # Y = 55 - 10 iy and Z = 35 + 10 iz: the hub (0, 90) is midway between
    # rows 5, 6 and columns 5, 6, where InflowWind's bilinear weights are 1/4.
    hub = u[:, 5:7, 5:7].astype(np.float64).mean(axis=(1, 2))
    sigma = float(np.std(hub))
    assert f"{sigma:.4g} m/s, TI {sigma / 10.0:.2%}" in page
    assert "interpolated between the nodes around the hub" in page
    assert "102.4 s in 512 steps of 0.2 s" in page and "100 s asked" in page

    # Kaimal (IEC 61400-1): sigma1 = 0.16 (0.75 V + 5.6), L_u = 8.1 x 42 m.
    place = _site.site(metadata)
    sigma1, length = 0.16 * (0.75 * 10.0 + 5.6), 8.1 * 42.0

    def kaimal(f):
        return 4.0 * sigma1**2 * length / 10.0 / (1.0 + 6.0 * f * length / 10.0) ** (5.0 / 3.0)

    assert place.kaimal("u", 0.1) == pytest.approx(kaimal(0.1), rel=1e-12)
    band = integrate.quad(kaimal, 0.1, 0.3)[0]
    assert place.kaimal_band("u", 0.1, 0.3) == pytest.approx(band, rel=1e-9)
    assert f"0.1-0.3 Hz {band:.3g}" in page

    # Welch: Hann segments of an eighth of the run, half overlapping, one-sided.
    f, density, _ = _loadcase.welch(hub[None, :], 0.2)
    length_segment, window = 64, np.hanning(65)[:-1]
    segments = [hub[s:s + length_segment] - hub[s:s + length_segment].mean()
                for s in range(0, len(hub) - length_segment + 1, length_segment // 2)]
    power = np.mean([np.abs(np.fft.rfft(window * s)) ** 2 for s in segments], axis=0)
    power *= 2.0 * 0.2 / np.sum(window**2)
    power[0] /= 2.0
    power[-1] /= 2.0
    np.testing.assert_allclose(density[0], power, rtol=1e-9, atol=1e-12 * power.max())
    np.testing.assert_allclose(f, np.arange(33) / (64 * 0.2))

    # Co-coherence of u along y at the largest rotor separation, in the band
    # the page names, from the file's lines by hand.
    found = re.search(r"At (\S+) m along y and (\S+) Hz, u's co-coherence is (\S+) in this box",
                      page)
    assert found is not None, page
    steps = round(float(found[1]) / (110.0 / 11.0))
    frequency = float(found[2])
    transform = np.fft.rfft(u.astype(np.float64), axis=0)
    f_bins = np.arange(transform.shape[0]) / (nx * 0.2)
    band = min(_bands(transform.shape[0]), key=lambda b: abs(math.log(
        math.sqrt(f_bins[b[0]] * f_bins[b[1] - 1]) / frequency)))
    a, b = transform[band[0]:band[1], :-steps], transform[band[0]:band[1], steps:]
    value = np.sum((a * np.conj(b)).real) / np.sum(0.5 * (np.abs(a) ** 2 + np.abs(b) ** 2))
    assert float(found[3]) == pytest.approx(value, abs=0.0051)


def test_exact_spreads_of_part_of_the_box():
    box = BoxParameters((64, 8, 8), (256.0, 32.0, 32.0), alpha_eps=0.1, length_scale=10.0,
                        gamma=3.9)
    e = theory.box_expectation(**box.arguments())
    whole = _model._model(box, {}, block=(16, 16), probes={"node": [(1.0, 0, 0)]})
    part = _model._model(box, {}, block=(8, 8)).part
    for q in theory.QUANTITIES:  # the whole periodic box: the expectation's own spread
        np.testing.assert_allclose(whole.part.block[q], e.box_variance[q], rtol=1e-10,
                                   atol=1e-14 * e.box_variance[q].max())
    for q in ("uu", "vv", "ww"):  # one node: the line's statistics
        np.testing.assert_allclose(whole.part.probe_mean["node"][q], e.mean[q], rtol=1e-10)
        np.testing.assert_allclose(whole.part.probe_variance["node"][q], whole.part.line[q],
                                   rtol=1e-10)
    # The requested extent's mean squares over other seeds.
    squares = {q: [] for q in theory.QUANTITIES}
    for seed in range(1, 161):
        written = sarvelo.generate(**box.arguments(), seed=seed, extent="requested", threads=1)
        for q, values in measure(written).items():
            squares[q].append(float(values.sum()))
    for q in theory.QUANTITIES:
        exact = math.sqrt(part.block[q].sum())
        # 160 boxes estimate a spread to about 6 %; 3.5 of those.
        assert np.std(squares[q], ddof=1) == pytest.approx(exact, rel=0.2), q
        assert exact < 2.0 * math.sqrt(e.box_variance[q].sum())


def test_planes_together_give_the_bits_of_planes_one_by_one(monkeypatch):
    box = BoxParameters((32, 4, 8), (128.0, 20.0, 40.0), alpha_eps=0.1, length_scale=10.0,
                        gamma=3.9)
    together = theory.box_expectation(**box.arguments())
    monkeypatch.setattr(_discrete, "_PLANES_AT_ONCE", 1)
    monkeypatch.setattr(_discrete, "_THREADS", 1)
    alone = theory.box_expectation(**box.arguments())
    for q in theory.QUANTITIES:
        assert np.array_equal(together.mean[q], alone.mean[q])
        assert np.array_equal(together.box_variance[q], alone.box_variance[q])
    # The in-place lateral aliases against the plain tensor at Gamma = 0.
    k1, k2, k3 = 0.3, np.linspace(-0.5, 0.4, 7)[:, None], np.linspace(0.0, 0.6, 5)[None, :]
    steps = (1.7, 2.9)
    sums = theory._isotropic_alias_sum(k1, k2, k3, steps, 0.1, 10.0)
    plain = [np.zeros((7, 5)) for _ in range(6)]
    for j in range(-2, 3):
        for m in range(-2, 3):
            if j or m:
                for total, p in zip(plain, theory._tensor_components(
                        k1, k2 + j * steps[0], k3 + m * steps[1], 0.1, 10.0, 0.0,
                        theory.eddy_lifetime_rational)):
                    total += p
    for got, want in zip(sums, plain):
        assert np.array_equal(got, want)


def test_walk_split_over_processes_gives_the_bits_of_one_walk(monkeypatch):
    box = BoxParameters((256, 16, 32), (1024.0, 60.0, 120.0), alpha_eps=0.1, length_scale=10.0,
                        gamma=3.9)
    arguments = dict(block=(8, 12), separations=[1, 3, 5],
                     probes={"hub": [(0.25, 3, 4), (0.75, 4, 4)], "node": [(1.0, 0, 0)]})
    split = _model._model(box, {}, **arguments)
    monkeypatch.setattr(_render, "_PROCESSES", 1)
    whole = _model._model(box, {}, **arguments)
    assert split.expectation.near_origin_cells == whole.expectation.near_origin_cells
    pairs = [(split.expectation.mean, whole.expectation.mean),
             (split.expectation.box_variance, whole.expectation.box_variance),
             (split.coherence.cross, whole.coherence.cross),
             (split.coherence.cross_variance, whole.coherence.cross_variance),
             (split.part.block, whole.part.block), (split.part.line, whole.part.line),
             *((split.part.probe_mean[n], whole.part.probe_mean[n]) for n in ("hub", "node")),
             *((split.part.probe_variance[n], whole.part.probe_variance[n])
               for n in ("hub", "node"))]
    for got, want in pairs:
        assert got.keys() == want.keys()
        for key in got:
            assert np.array_equal(got[key], want[key]), key


def test_kaimal_field_is_shown_against_its_own_model(cli, tmp_path):
    directory = tmp_path / "kaimal"
    result = run_cli(cli, "generate", "--model", "kaimal", *SITE[:-7], "--grid-points", "11,11",
                     "--grid-width", "110", "--format", "inflowwind", "--quiet", "--out",
                     str(directory))
    assert result.returncode == 0, result.stderr
    page = _text(sarvelo.report(directory).read_text(encoding="utf-8"))
    assert "discrete box" not in page and "continuous model" not in page
    # The field's frequencies m / (512 x 0.2 s), m = 1 .. 255, each holding
    # S_k(f) df of the IEC Kaimal spectrum (sigma_k, L_k from sigma1, Lambda1).
    sigma1, speed, df = 0.16 * (0.75 * 10.0 + 5.6), 10.0, 1.0 / (512 * 0.2)
    f = np.arange(1, 256) * df
    u = np.fromfile(directory / "inflowwind_u.bin", dtype="<f4").reshape(512, 11, 11)
    hub = float(np.std(u[:, 5, 5].astype(np.float64)))  # Y = 55 - 11 iy, Z = 35 + 11 iz
    for name, ratio, scale in (("u", 1.0, 8.1), ("v", 0.8, 2.7), ("w", 0.5, 0.66)):
        sigma, length = ratio * sigma1, scale * 42.0
        spectrum = 4.0 * sigma**2 * length / speed / (1.0 + 6.0 * f * length / speed) ** (5 / 3)
        terms = spectrum * df
        expected = math.sqrt(terms.sum())
        spread = math.sqrt(np.sum(terms**2)) / (2.0 * expected)
        assert (f"sigma_{name} model {sigma:.4g} m/s; expected of the field (its frequencies) "
                f"{expected:.4g} ± {spread:.2g} m/s") in page
    assert f"at the hub as the host reads it {hub:.4g} m/s (TI {hub / speed:.2%})" in page
    # u averaged over the nodes within the rotor disc: its sigma from the
    # file, and its expectation from the IEC coherence over the node pairs.
    diameter = float(re.search(r"rotor diameter (\S+) m", page)[1])
    nodes = [(iy, iz) for iy in range(11) for iz in range(11)
             if (55.0 - 11.0 * iy) ** 2 + (11.0 * iz - 55.0) ** 2 <= diameter**2 / 4.0]
    averaged = np.mean([u[:, iy, iz].astype(np.float64) for iy, iz in nodes], axis=0)
    y = np.array([55.0 - 11.0 * iy for iy, _ in nodes])
    z = np.array([11.0 * iz for _, iz in nodes])
    r = np.hypot(y[:, None] - y[None, :], z[:, None] - z[None, :])[None, :, :]
    coherence = np.exp(-12.0 * np.sqrt((f[:, None, None] * r / speed) ** 2
                                       + (0.12 * r / (8.1 * 42.0)) ** 2)).mean(axis=(1, 2))
    length = 8.1 * 42.0
    terms = (4.0 * sigma1**2 * length / speed / (1.0 + 6.0 * f * length / speed) ** (5 / 3)
             * coherence * df)
    expected = math.sqrt(terms.sum())
    assert (f"u averaged over the {len(nodes)} nodes within the rotor sigma "
            f"{np.std(averaged):.4g} m/s; expected {expected:.4g} ± "
            f"{math.sqrt(np.sum(terms**2)) / (2.0 * expected):.2g} m/s") in page


def test_conditional_spread_of_a_constrained_box_against_constrained_boxes():
    box = BoxParameters((64, 8, 8), (256.0, 32.0, 32.0), alpha_eps=0.1, length_scale=10.0,
                        gamma=3.9)
    # A sensor at sample (., 2, 2): ten samples 0.4 s apart at 10 m/s, planes 0, 63, .. 55.
    mast = {"time": 0.4 * np.arange(10), "y": np.full(10, 8.0), "z": np.full(10, 8.0),
            "u": np.sin(np.arange(10.0))}
    covariance = _conditional.covariances(box, [0])
    targets = [(0, x, 2, 2) for x in (59, 53, 51, 32)]  # inside, past the last sample, far
    points = [(0, int(x), 2, 2) for x in (-np.arange(10)) % 64]
    mean, sd = _conditional.conditional(covariance, (64, 16, 16), points, mast["u"], 0.01,
                                        targets)
    values = np.array([sarvelo.constrain(
        sarvelo.generate(**box.arguments(), seed=seed, threads=1), mast, **box.arguments(),
        wind_speed=10.0, noise=0.01)[0, [t[1] for t in targets], 2, 2] for seed in range(1, 81)])
    # 80 boxes estimate a spread to about 8 %, a mean to an eighth of the spread.
    np.testing.assert_allclose(values.std(axis=0, ddof=1), sd, rtol=0.3, atol=0.01)
    assert np.all(np.abs(values.mean(axis=0) - mean) < 0.4 * sd + 0.01)
    assert sd[0] < 0.2 * sd[-1] and sd[1] < sd[2] < sd[3]
    assert sd[3] == pytest.approx(math.sqrt(covariance[0, 0][0, 0, 0]), rel=0.05)
