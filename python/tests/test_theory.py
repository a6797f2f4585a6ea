"""sarvelo.theory: the continuous model's limits and structure, and the
discrete-box expectation's ingredients against the library's own tensors."""
from __future__ import annotations

import numpy as np
import pytest

from sarvelo import _core, theory


def test_isotropic_limit_variances_and_one_point_spectra():
    alpha_eps, length = 0.2, 30.0
    expected = 0.688 * alpha_eps * length ** (2.0 / 3.0)
    assert theory.isotropic_variance(alpha_eps, length) == pytest.approx(expected, rel=1e-3)
    for lifetime in ("exact", "rational"):
        v = theory.variances(alpha_eps=alpha_eps, length_scale=length, gamma=0.0,
                             eddy_lifetime=lifetime)
        for name in ("uu", "vv", "ww"):
            assert v[name] == pytest.approx(expected, rel=2e-3), name
        assert abs(v["uw"]) < 1e-9 * expected
    # Closed forms of the isotropic von Karman spectra (two-sided).
    k1 = np.geomspace(1e-4, 10.0, 11) / length
    x = (k1 * length) ** 2
    f11 = 9.0 / 55.0 * alpha_eps * length ** (5.0 / 3.0) / (1.0 + x) ** (5.0 / 6.0)
    f22 = 3.0 / 110.0 * alpha_eps * length ** (5.0 / 3.0) * (3.0 + 8.0 * x) / (1.0 + x) ** (11.0 / 6.0)
    f = theory.one_point_spectra(k1, alpha_eps=alpha_eps, length_scale=length, gamma=0.0)
    np.testing.assert_allclose(f["uu"], f11, rtol=1e-2)
    np.testing.assert_allclose(f["vv"], f22, rtol=1e-2)
    np.testing.assert_allclose(f["ww"], f22, rtol=1e-2)


def test_sheared_tensor_is_symmetric_divergence_free_and_positive():
    rng = np.random.default_rng(5)
    k = rng.standard_normal((3, 2000)) * np.exp(rng.uniform(-4, 2, 2000)) / 20.0
    k[0, :50] = 0.0  # the k1 = 0 limit
    for lifetime in ("exact", "rational"):
        phi = theory.spectral_tensor(*k, alpha_eps=0.1, length_scale=20.0, gamma=3.9,
                                     eddy_lifetime=lifetime)
        scale = np.trace(phi, axis1=-2, axis2=-1)[:, None]
        np.testing.assert_array_equal(phi, np.swapaxes(phi, -1, -2))
        divergence = np.einsum("in,nij->nj", k, phi)
        assert np.all(np.abs(divergence) <= 1e-10 * scale * np.linalg.norm(k, axis=0)[:, None])
        assert np.all(np.linalg.eigvalsh(phi) >= -1e-10 * scale)
    assert np.all(theory.spectral_tensor(0.0, 0.0, 0.0, alpha_eps=1, length_scale=1, gamma=3.9) == 0)


def test_shear_moves_energy_into_u_and_makes_uw_negative():
    v = theory.variances(alpha_eps=1.0, length_scale=1.0, gamma=3.9)
    assert v["uu"] > v["vv"] > v["ww"] and v["uw"] < 0.0
    f = theory.one_point_spectra([0.1, 1.0], alpha_eps=1.0, length_scale=1.0, gamma=3.9)
    assert np.all(f["uw"] < 0.0)


def test_sheared_one_point_spectra_at_small_k1_meet_a_converged_rule():
    # f_ij(k1 L) at Gamma 3.9 by a rule of 512 x 1024 nodes, which agrees with
    # one of twice as many to 3e-11: at k1 L << 1 the sheared tensor varies on
    # the scale of k1 itself, which a rule on the scale 1/L misses by tens of
    # per cent.
    kappa = np.array([1e-3, 1e-2, 0.1])
    converged = {"uu": [7.84166908, 6.01761868, 2.22296712],
                 "vv": [1.04714698, 0.88156027, 0.47694353],
                 "ww": [0.16677178, 0.16825241, 0.15716302],
                 "uw": [-0.73559198, -0.71038735, -0.47585727]}
    alpha_eps, length = 0.1, 30.0
    f = theory.one_point_spectra(kappa / length, alpha_eps=alpha_eps, length_scale=length,
                                 gamma=3.9)
    for name, values in converged.items():
        np.testing.assert_allclose(f[name], alpha_eps * length ** (5.0 / 3.0) * np.array(values),
                                   rtol=1e-3, err_msg=name)


def test_rational_eddy_lifetime_fits_the_hypergeometric_form():
    x = np.geomspace(0.01, 1000.0, 200)
    np.testing.assert_allclose(theory.eddy_lifetime_rational(x), theory.eddy_lifetime_exact(x),
                               rtol=5e-4)
    assert theory.eddy_lifetime_exact(1e4) == pytest.approx(1e4 ** (-2.0 / 3.0), rel=1e-6)


# The expectation uses, at each wavenumber of the internal box, the tensor of
# the random vector the library draws there. Compare with the library's own.
POINTS, LENGTHS = (256, 16, 16), (1024.0, 64.0, 64.0)
PARAMETERS = dict(alpha_eps=0.1, length_scale=29.4, gamma=3.9)


def library_tensor(k, near_origin, alias_correction=False):
    (n1, n2, n3), box = theory._internal_box(POINTS, LENGTHS)
    return _core.mode_tensor(PARAMETERS["alpha_eps"], PARAMETERS["length_scale"],
                             PARAMETERS["gamma"], [float(v) for v in k], [float(v) for v in box],
                             [n1, n2, n3], near_origin, alias_correction)


def grid_wavenumber(m1, m2, m3):
    (n1, n2, n3), box = theory._internal_box(POINTS, LENGTHS)
    return (theory._lateral_wavenumbers(n1, box[0])[m1 % n1],
            theory._lateral_wavenumbers(n2, box[1])[m2 % n2],
            theory._vertical_wavenumbers(n3, box[2])[m3])


def relative_error(library, model):
    scale = np.sqrt(np.outer(np.diag(model), np.diag(model)))
    return np.max(np.abs(library - model) / scale)


@pytest.mark.parametrize("alias_correction", [False, True])
def test_point_and_alias_tensors_match_the_library(alias_correction):
    (n1, n2, n3), box = theory._internal_box(POINTS, LENGTHS)
    rng = np.random.default_rng(2)
    for _ in range(40):
        k = grid_wavenumber(rng.integers(n1), rng.integers(n2), rng.integers(n3 // 2 + 1))
        k = tuple(float(v) for v in k)
        if k == (0.0, 0.0, 0.0):
            continue
        model = theory.spectral_tensor(*k, **PARAMETERS, eddy_lifetime="rational")
        if alias_correction:
            steps = (2 * np.pi * n2 / float(box[1]), 2 * np.pi * n3 / float(box[2]))
            p = theory._isotropic_alias_sum(*k, steps, PARAMETERS["alpha_eps"],
                                            PARAMETERS["length_scale"])
            model = model + np.array([[p[0], p[3], p[4]], [p[3], p[1], p[5]], [p[4], p[5], p[2]]])
        assert relative_error(library_tensor(k, False, alias_correction), model) < 1e-5, k


@pytest.mark.parametrize("m", [(0, 0, 1), (0, 1, 0), (1, 0, 0), (-1, 1, 1), (3, -1, 0), (12, 0, 1)])
def test_cell_averaged_tensor_matches_the_library(m):
    k = tuple(float(v) for v in grid_wavenumber(*m))
    _, box = theory._internal_box(POINTS, LENGTHS)
    model = theory.cell_averaged_tensor(k, box, **PARAMETERS)
    # The library integrates to a tolerance of 0.25 per cent of its own scale.
    assert relative_error(library_tensor(k, True), model) < 2e-2


def test_box_expectation_counts_and_adds_up():
    e = theory.box_expectation(POINTS, LENGTHS, **PARAMETERS)
    assert e.sizes == (256, 32, 32) and len(e.k1) == 129
    # |k1 L| < 3 for |m1| <= 16, |m2| <= 1 (m2 = +-2 falls just outside in
    # float), m3 = 0 or 1: all 33 x 3 on m3 = 1, the drawn half of the plane
    # m3 = 0 (m1 = 1..16, and m2 = 1 on m1 = 0).
    assert e.near_origin_cells == 33 * 3 + 16 * 3 + 1
    # Doubling alpha_eps doubles the expectation; the spread scales with it.
    twice = theory.box_expectation(POINTS, LENGTHS, **{**PARAMETERS, "alpha_eps": 0.2})
    assert twice.variance("uu") == pytest.approx(2 * e.variance("uu"), rel=1e-12)
    assert twice.spread("uu") == pytest.approx(2 * e.spread("uu"), rel=1e-12)
    # The discrete box holds less variance than the continuous model.
    continuous = theory.variances(**PARAMETERS, eddy_lifetime="rational")
    for name in ("uu", "vv", "ww"):
        assert 0.5 * continuous[name] < e.variance(name) < continuous[name]
