"""sarvelo.iec: the standard's parameters, and a box that hits sigma1."""
from __future__ import annotations

import pytest

import sarvelo
from sarvelo import iec, theory

POINTS, LENGTHS = (256, 16, 16), (1024.0, 96.0, 96.0)


@pytest.mark.parametrize("height, lambda1", [(30.0, 21.0), (59.0, 41.3), (60.0, 42.0), (120.0, 42.0)])
def test_scale_parameters(height, lambda1):
    p = iec.iec_parameters(1.8, height, POINTS, LENGTHS)
    assert p.lambda1 == pytest.approx(lambda1)
    assert p.length_scale == pytest.approx(0.8 * lambda1)
    assert p.gamma == 3.9


def test_generated_boxes_hit_sigma1_within_their_spread():
    sigma1 = iec.normal_turbulence_sigma1(10.0, "B")
    assert sigma1 == pytest.approx(0.14 * (0.75 * 10.0 + 5.6))
    p = iec.iec_parameters(sigma1, 90.0, POINTS, LENGTHS)
    expectation = theory.box_expectation(POINTS, LENGTHS, alpha_eps=p.alpha_eps,
                                         length_scale=p.length_scale, gamma=p.gamma)
    assert expectation.variance("uu") == pytest.approx(sigma1**2, rel=1e-9)
    seeds = range(1, 5)
    variance = sum(
        float((sarvelo.generate(POINTS, LENGTHS, alpha_eps=p.alpha_eps,
                                length_scale=p.length_scale, gamma=p.gamma, seed=s,
                                extent="internal")[0].astype(float) ** 2).mean())
        for s in seeds) / len(seeds)
    assert abs(variance - sigma1**2) < 4.5 * expectation.spread("uu", len(seeds))


@pytest.mark.parametrize("call, message", [
    (lambda: iec.iec_parameters(0.0, 90.0, POINTS, LENGTHS), "sigma1"),
    (lambda: iec.iec_parameters(1.0, -5.0, POINTS, LENGTHS), "hub_height"),
    (lambda: iec.normal_turbulence_sigma1(10.0, "D"), "category"),
])
def test_bad_input(call, message):
    with pytest.raises(ValueError, match=message):
        call()
