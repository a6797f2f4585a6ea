"""sarvelo.iec: the standard's parameters, and a box that hits sigma1."""
from __future__ import annotations

import numpy as np
import pytest

import sarvelo
from sarvelo import _core, iec, theory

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
    p = iec.iec_parameters(sigma1, 90.0, POINTS, LENGTHS, alias_correction=False)
    library = _core.expected_variances(list(LENGTHS), list(POINTS), False, p.alpha_eps,
                                       p.length_scale, p.gamma, 1)
    assert library[0] == pytest.approx(sigma1**2, rel=1e-6)
    # The library sums its float amplitude matrices, theory integrates the
    # model in double (and the cells near the origin by other rules).
    expectation = theory.box_expectation(POINTS, LENGTHS, alpha_eps=p.alpha_eps,
                                         length_scale=p.length_scale, gamma=p.gamma,
                                         alias_correction=False)
    assert expectation.variance("uu") == pytest.approx(sigma1**2, rel=2e-3)
    seeds = range(1, 5)
    variance = sum(
        float((sarvelo.generate(POINTS, LENGTHS, alpha_eps=p.alpha_eps,
                                length_scale=p.length_scale, gamma=p.gamma, seed=s,
                                extent="internal")[0].astype(float) ** 2).mean())
        for s in seeds) / len(seeds)
    assert abs(variance - sigma1**2) < 4.5 * expectation.spread("uu", len(seeds))


@pytest.mark.parametrize("points, lengths, alias", [
    ((64, 8, 8), (256.0, 32.0, 32.0), False),
    ((64, 8, 8), (256.0, 32.0, 32.0), True),
    ((256, 16, 16), (2048.0, 64.0, 64.0), True),
    ((32, 8, 8), (64.0, 64.0, 64.0), False),  # a cube: no cell averages
])
def test_library_expectation_agrees_with_theory(points, lengths, alias):
    library = _core.expected_variances(list(lengths), list(points), alias, 1.0, 33.6, 3.9, 0)
    expectation = theory.box_expectation(points, lengths, alpha_eps=1.0, length_scale=33.6,
                                         gamma=3.9, alias_correction=alias)
    for value, name in zip(library, ("uu", "vv", "ww")):
        assert value == pytest.approx(expectation.variance(name), rel=2e-3), name


def test_expectation_does_not_depend_on_threads():
    one, many = (_core.expected_variances([512.0, 64.0, 64.0], [128, 8, 8], True, 0.3, 20.0,
                                          3.9, threads) for threads in (1, 3))
    assert one == many


@pytest.mark.parametrize("call, message", [
    (lambda: iec.iec_parameters(0.0, 90.0, POINTS, LENGTHS), "sigma1"),
    (lambda: iec.iec_parameters(1.0, -5.0, POINTS, LENGTHS), "hub_height"),
    (lambda: iec.iec_parameters(1e19, 90.0, POINTS, LENGTHS), "sigma1 must stay below"),
    (lambda: iec.normal_turbulence_sigma1(10.0, "D"), "category"),
    (lambda: iec.normal_turbulence_sigma1(0.0, "B"), "wind_speed"),
    (lambda: iec.normal_turbulence_sigma1(float("nan"), "B"), "wind_speed"),
])
def test_bad_input(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_manifest_sums_over_each_box_once_however_many_sigma1(tmp_path, monkeypatch):
    """Entries on one box and hub height share its expectation, and their
    parameters are those of the helper called for each alone."""
    from sarvelo import manifest

    speeds = (6.0, 8.0, 10.0)
    (tmp_path / "m.toml").write_text(
        '[defaults]\npoints = [16, 4, 4]\nlengths = [300.0, 40.0, 30.0]\nhub_height = 90.0\n'
        '[[grid]]\nout = "b/{name}/{seed}"\nseeds = [1, 2]\n'
        + "".join(f'  [[grid.set]]\n  name = "v{int(v)}"\n  turbulence_class = "B"\n'
                  f'  wind_speed = {v}\n' for v in speeds))
    summed, given_units = [], []
    iec_parameters, choose_box = _core.iec_parameters, _core.choose_box

    def counted(*args):
        summed.append(args[-1] is None)
        return iec_parameters(*args)

    def seen(given, *args):
        given_units.append(given.get("unit_variance"))
        return choose_box(given, *args)

    monkeypatch.setattr(_core, "iec_parameters", counted)
    monkeypatch.setattr(_core, "choose_box", seen)
    boxes = manifest.load(tmp_path / "m.toml").boxes
    monkeypatch.undo()
    assert summed == [True, False, False]  # one sum over the box, for the first sigma1
    alone = {v: iec.iec_parameters(iec.normal_turbulence_sigma1(v, "B"), 90.0, (16, 4, 4),
                                   (300.0, 40.0, 30.0)) for v in speeds}
    assert len(given_units) == len(speeds) and len(set(given_units)) == 1 and given_units[0] > 0
    assert len(boxes) == 2 * len(speeds)
    for box in boxes:
        assert box.alpha_eps == float(np.float32(alone[float(box.name[1:])].alpha_eps)), box.name
