"""sarvelo.bands: the box's energy against the continuous model in frequency
bands, with and without alias correction."""
from __future__ import annotations

import pytest

from sarvelo import bands, theory


def test_alias_correction_keeps_the_rotor_bands():
    # The default grid (4 m steps) at 11.4 m/s, the energy per band.
    points, lengths = (1024, 32, 32), (4096.0, 128.0, 128.0)
    model = dict(alpha_eps=0.1, length_scale=29.4, gamma=3.9)
    ratios = {}
    for alias in (False, True):
        e = theory.box_expectation(points, lengths, **model, alias_correction=alias)
        ratios[alias] = bands.band_ratios(e, **model, wind_speed=11.4)
    labels = [r.label() for r in ratios[False]]
    assert labels == ["0.01-0.1 Hz", "0.1-0.3 Hz", "0.3-1 Hz", "1-1.43 Hz"]
    off = {r.label(): r.expected["uu"] for r in ratios[False]}
    on = {r.label(): r.expected["uu"] for r in ratios[True]}
    assert off["0.3-1 Hz"] < 0.8 < 0.95 < on["0.3-1 Hz"] <= 1.0
    assert "0.3-1 Hz" in bands.rotor_warning(ratios[False], alias_correction=False)
    assert bands.rotor_warning(ratios[True], alias_correction=True) == ""
    # The bands' model energies add up to the model's variance held between
    # the lowest and the Nyquist wavenumber.
    total = bands.continuous_band_energy(0.01 * 2 * 3.14159265 / 11.4, 3.14159265 / 4.0, **model)
    assert sum(r.continuous["uu"] for r in ratios[False]) == pytest.approx(total["uu"], rel=0.02)
