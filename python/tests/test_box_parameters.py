"""sarvelo.BoxParameters: one box, one default, wherever its arguments go."""
from __future__ import annotations

import inspect

import numpy as np
import pytest

import sarvelo
from sarvelo import _core, check, coherence, iec, theory

BOX = dict(points=(64, 8, 8), lengths=(256.0, 32.0, 32.0), alpha_eps=0.1, length_scale=10.0,
           gamma=3.9)
TAKING_A_BOX = [sarvelo.generate, sarvelo.constrain, theory.box_expectation, theory.box_modes,
                coherence.coherence_expectation, iec.iec_parameters, check.check]


def test_the_same_arguments_describe_the_library_s_default_box():
    default = bool(_core.DEFAULTS["alias_correction"])
    for function in TAKING_A_BOX:
        assert inspect.signature(function).parameters["alias_correction"].default is default, \
            function.__qualname__
    assert sarvelo.BoxParameters(**BOX).alias_correction is default
    # The expectation without the argument is that of the box generate() makes without it.
    library = _core.expected_variances(list(BOX["lengths"]), list(BOX["points"]), default,
                                       BOX["alpha_eps"], BOX["length_scale"], BOX["gamma"], 1)
    expectation = theory.box_expectation(**BOX)
    for value, name in zip(library, ("uu", "vv", "ww")):
        assert value == pytest.approx(expectation.variance(name), rel=2e-3), name
    box = sarvelo.BoxParameters(**BOX)
    np.testing.assert_array_equal(sarvelo.generate(**box.arguments(), seed=3),
                                  sarvelo.generate(**BOX, seed=3))


@pytest.mark.parametrize("call", [
    lambda bad: sarvelo.BoxParameters(**BOX, alias_correction=bad),
    lambda bad: sarvelo.generate(**BOX, seed=1, alias_correction=bad),
    lambda bad: sarvelo.constrain(np.zeros((3, 64, 8, 8), np.float32),
                                  {"time": [0.0], "y": [1.0], "z": [1.0], "u": [0.5]},
                                  **BOX, wind_speed=10.0, alias_correction=bad),
    lambda bad: theory.box_expectation(**BOX, alias_correction=bad),
    lambda bad: coherence.coherence_expectation(**BOX, alias_correction=bad),
    lambda bad: iec.iec_parameters(1.0, 90.0, BOX["points"], BOX["lengths"],
                                   alias_correction=bad),
], ids=["BoxParameters", "generate", "constrain", "box_expectation", "coherence_expectation",
        "iec_parameters"])
def test_a_switch_that_is_no_bool_is_refused_by_name(call):
    # "no" would be true if taken as a bool.
    with pytest.raises(ValueError, match="alias_correction must be a bool, got 'no'"):
        call("no")


def test_bad_box_arguments_are_refused_before_any_work():
    for change, message in [(dict(points=(64, 8)), "points must hold three numbers"),
                            (dict(lengths=(256.0, "a", 32.0)), "length_y must be a real number"),
                            (dict(gamma=1e39), "gamma = 1e\\+39 is beyond single precision")]:
        with pytest.raises(ValueError, match=message):
            theory.box_modes(**{**BOX, **change})
