"""The uniform-shear spectral tensor model, in double precision.

The model is that of Mann (1994, J. Fluid Mech. 273, 141-168; 1998, Prob. Eng.
Mech. 13, 269-282). An isotropic von Karman spectrum

    E(k) = alpha_eps L^(5/3) (kL)^4 / (1 + (kL)^2)^(17/6),

alpha_eps = alpha epsilon^(2/3), is distorted by uniform shear dU/dz over the
lifetime of an eddy of size 1/k, by rapid-distortion theory. With the
non-dimensional distortion beta = Gamma tau(kL), an eddy seen at
k = (k1, k2, k3) started at k0 = (k1, k2, k3 + beta k1), and its spectral
tensor Phi_ij(k) follows in closed form.

This package gives:

- the eddy lifetime, exact (a hypergeometric function) and the rational fit
  to it that the library uses;
- :func:`spectral_tensor`, Phi_ij at any wavenumbers;
- :func:`one_point_spectra`, F_ij(k1) = integral of Phi_ij over k2 and k3;
- :func:`variances`, the one-point variances and the u-w covariance of the
  continuous model;
- :func:`box_expectation`, what a box of the library must show on average:
  the variance and u-w covariance of its discrete periodic box, wavenumber by
  wavenumber along x, with the statistical spread of one box;
- :func:`box_modes`, the walk over that box's Fourier modes behind it, from
  which :mod:`sarvelo.coherence` also computes the expected coherence between
  points (discrete box and continuous model).

Wavenumbers are in radians per metre, lengths in metres; spectra are
two-sided, so that the integral of F_ii over all k1 is the variance.
"""
from __future__ import annotations

from ._cells import cell_averaged_tensor
from ._discrete import TENSOR_COMPONENTS, BoxExpectation, ModePlane, box_expectation, box_modes
from ._spectra import gauss_legendre, one_point_spectra, variances
from ._tensor import (QUANTITIES, Lifetime, eddy_lifetime_exact, eddy_lifetime_rational,
                     isotropic_variance, spectral_tensor)
# The steps the tests and sarvelo.coherence compare with the library's own.
from ._cells import _isotropic_alias_sum  # noqa: F401
from ._discrete import _internal_box, _lateral_wavenumbers, _vertical_wavenumbers  # noqa: F401
from ._spectra import _nondimensional_spectra, _sinh_rule  # noqa: F401
from ._tensor import _lifetime, _tensor_components  # noqa: F401

__all__ = ["QUANTITIES", "TENSOR_COMPONENTS", "BoxExpectation", "Lifetime", "ModePlane",
           "box_expectation", "box_modes", "cell_averaged_tensor", "eddy_lifetime_exact",
           "eddy_lifetime_rational", "gauss_legendre", "isotropic_variance",
           "one_point_spectra", "spectral_tensor", "variances"]
