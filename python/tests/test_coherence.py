"""sarvelo.coherence: the model's coherence against closed forms and direct
integration, the discrete expectation against the variances, and boxes of the
library against the expectation (and a wrong box failing it)."""
from __future__ import annotations

import numpy as np
import pytest

import sarvelo
from sarvelo import coherence, theory
from sarvelo.check import DEFAULTS

ISOTROPIC = dict(alpha_eps=0.2, length_scale=30.0)
# The default box of the tool and the package: alias correction on.
DEFAULT = {**{k: v for k, v in DEFAULTS.items() if k != "lengths"}, "alias_correction": True}
DEFAULT_LENGTHS = DEFAULTS["lengths"]


def test_isotropic_coherence_has_the_closed_form_and_tends_to_the_spectra():
    k1 = np.geomspace(1e-4, 10.0, 9) / ISOTROPIC["length_scale"]
    f = theory.one_point_spectra(k1, **ISOTROPIC, gamma=0.0)
    separations = [0.0, 3.0, 30.0, 120.0]
    for axis, swap in (("y", {}), ("z", {"v": "w", "w": "v"})):
        numeric = coherence.continuous_cross_spectra(k1, axis, separations, **ISOTROPIC,
                                                     gamma=0.0)
        for c, q in zip("uvw", ("uu", "vv", "ww")):
            np.testing.assert_allclose(numeric[c][:, 0], f[q], rtol=1e-6)
            for j, r in enumerate(separations[1:], start=1):
                closed = coherence.isotropic_cross_spectra(k1, r, **ISOTROPIC)[swap.get(c, c)]
                assert np.all(np.abs(numeric[c][:, j] - closed) <= 1e-3 * f[q]), (axis, c, r)
    tiny = coherence.isotropic_cross_spectra(k1, 1e-5, **ISOTROPIC)
    np.testing.assert_allclose(tiny["u"], f["uu"], rtol=1e-2)
    np.testing.assert_allclose(tiny["v"], f["vv"], rtol=1e-2)
    with pytest.raises(ValueError, match="separation"):
        coherence.isotropic_cross_spectra(k1, 0.0, **ISOTROPIC)


def _direct(k1, axis, separation, parameters, nodes=2000):
    """Re chi of u, v, w by brute force: k2 = a tan(t2), k3 = a tan(t3), the
    midpoint rule on a uniform grid of t over (-pi/2, pi/2)^2."""
    a = np.hypot(k1, 1.0 / parameters["length_scale"])
    t = (np.arange(nodes) + 0.5) * (np.pi / nodes) - np.pi / 2.0
    k, dk = a * np.tan(t), a * (np.pi / nodes) / np.cos(t) ** 2
    total = np.zeros(3)
    for rows in np.array_split(np.arange(nodes), 20):
        k2, k3 = k[rows, None], k[None, :]
        weight = dk[rows, None] * dk[None, :] * np.cos((k2 if axis == "y" else k3) * separation)
        terms = theory._tensor_components(k1, k2, k3, lifetime=theory.eddy_lifetime_rational,
                                          **parameters)
        total += [np.sum(p * weight) for p in terms[:3]]
    return dict(zip("uvw", total))


@pytest.mark.parametrize("k1, axis, r, gamma", [
    (0.02, "y", 8.0, 0.0),  # the brute force itself, against the closed form
    (0.02, "y", 8.0, 3.9),
    (0.1, "z", 12.0, 3.9),
])
def test_coherence_agrees_with_direct_integration(k1, axis, r, gamma):
    parameters = dict(alpha_eps=0.1, length_scale=29.4, gamma=gamma)
    rule = coherence.continuous_cross_spectra(k1, axis, [0.0, r], **parameters)
    direct = _direct(k1, axis, r, parameters)
    for c in "uvw":
        one_point = rule[c][0, 0]
        assert rule[c][0, 1] == pytest.approx(direct[c], rel=0, abs=1e-3 * one_point), c
    assert 0.05 < rule["u"][0, 1] / rule["u"][0, 0] < 0.97  # partial coherence: a real test
    if gamma == 0.0:
        closed = coherence.isotropic_cross_spectra(k1, r, alpha_eps=0.1, length_scale=29.4)
        for c in "uvw":
            assert direct[c] == pytest.approx(closed[c], rel=1e-3), c


def test_discrete_expectation_reduces_to_the_variances_and_the_period():
    points, lengths = (64, 8, 8), (256.0, 32.0, 32.0)
    parameters = dict(alpha_eps=0.1, length_scale=10.0, gamma=3.9)
    # Points 0 steps apart are the same point; 16 steps are the internal period.
    e = coherence.coherence_expectation(points, lengths, **parameters, separations=(0, 16))
    box = theory.box_expectation(points, lengths, **parameters)
    for c, q in zip("uvw", ("uu", "vv", "ww")):
        np.testing.assert_allclose(e.auto[c], box.mean[q], rtol=1e-12)
        np.testing.assert_allclose(e.auto_variance[c], box.box_variance[q], rtol=1e-12)
        for axis in "yz":
            for s in (0, 16):
                np.testing.assert_allclose(e.cross[c, axis, s], e.auto[c], rtol=1e-6)
                ratio, spread = e.band((c, axis, s), 1, 20)
                assert ratio == pytest.approx(1.0) and spread == pytest.approx(0.0, abs=1e-6)


def _measured(lengths, seeds):
    result = None
    for seed in seeds:
        box = sarvelo.generate(lengths=lengths, **DEFAULT, seed=seed, extent="internal",
                               threads=0)
        result = coherence.measure(box, periodic=True, into=result)
    return result


@pytest.fixture(scope="module")
def default_expectation():
    return coherence.coherence_expectation(lengths=DEFAULT_LENGTHS, **DEFAULT)


def test_default_box_coherence_matches_the_discrete_expectation(default_expectation):
    expectation = default_expectation
    comparisons = coherence.compare(_measured(DEFAULT_LENGTHS, range(1, 5)), expectation)
    assert len(comparisons) == 3 * 2 * 4 * 17
    failed = [c for c in comparisons if not c.passed]
    assert not failed, "\n".join(f"{c.quantity}: z {c.z:+.1f}" for c in failed[:10])
    # A spread that means something: the z values scatter like unit normals.
    assert 0.6 < np.mean([c.z**2 for c in comparisons]) < 1.6


def test_box_with_a_wrong_lateral_spacing_fails(default_expectation):
    # dy = 8 m where the expectation is for 4 m: lateral coherence too low.
    wrong = _measured((4096.0, 256.0, 128.0), range(1, 5))
    failed = [c for c in coherence.compare(wrong, default_expectation) if not c.passed]
    lateral = {c.quantity.split(",")[0] for c in failed if " ry " in c.quantity}
    assert {f"coh {c} ry {s} steps" for c in "uvw" for s in (1, 2, 4)} <= lateral
    assert all(c.measured < c.expected for c in failed
               if " ry 1 " in c.quantity and c.expected > 0.1)


def test_measurement_of_a_part_of_the_box_uses_the_pairs_inside_it():
    rng = np.random.default_rng(3)
    box = rng.standard_normal((3, 32, 8, 8))
    box[:, :, 1:] += box[:, :, :-1]  # neighbours along y correlated, 1/2 on average
    part = coherence.measure(box, periodic=False, separations=(1, 7))
    assert abs(part.band(("u", "y", 1), 1, 17) - 0.5) < 0.1
    assert abs(part.band(("u", "z", 1), 1, 17)) < 0.15
    with pytest.raises(ValueError, match="separations"):
        coherence.measure(box, periodic=False, separations=(8,))


def test_iec_exponential_coherence():
    # At k1 = 0 only the length-scale term is left; it falls with f r / V.
    assert coherence.iec_exponential_coherence(0.0, 10.0, 42.0) == pytest.approx(
        np.exp(-12.0 * 0.12 * 10.0 / (8.1 * 42.0)))
    k1 = 2.0 * np.pi * 0.1 / 10.0  # 0.1 Hz at 10 m/s
    expected = np.exp(-12.0 * np.hypot(0.1 * 10.0 / 10.0, 0.12 * 10.0 / (8.1 * 42.0)))
    assert coherence.iec_exponential_coherence(k1, 10.0, 42.0) == pytest.approx(expected)
