"""Site-specific turbulence: alpha_eps, L and Gamma fitted to one-point spectra.

The data are measured spectra, velocity time series, generated boxes or the
IEC Kaimal spectra of a load case (:func:`fit`, ``python3 -m sarvelo fit``).
The fit is weighted least squares of k1 F_ij(k1) in log-spaced bands of k1
against the continuous model's one-point spectra (:func:`one_point_spectra`,
to :data:`QUADRATURE_ACCURACY` relative), or for boxes against the
expectation for the library's discrete box.

Conventions, in every input and output:

- wavenumber spectra are two-sided: ``k1`` (rad/m) and ``F11``, ``F22``,
  ``F33``, ``F13`` (m^3/s^2); the integral of F11 over all k1, negative and
  positive, is the variance of u;
- frequency spectra are one-sided: ``f`` (Hz) and ``Su``, ``Sv``, ``Sw``,
  ``Suw`` (m^2/s^2/Hz, Suw the co-spectrum); the integral of Su over f > 0 is
  the variance of u;
- Taylor's hypothesis with the mean wind U: k1 = 2 pi f / U, F = U S / (4 pi).
"""
from __future__ import annotations

from ._command import fit, write
from ._data import (BANDS_PER_DECADE, BOUNDS, COMPONENTS, PARAMETERS, Band, DiscreteBox,
                    FitError, FitResult, Spectra)
from ._inputs import IecTarget, read_spectra
from ._model import (GAMMA_MAX, INTERPOLATION_ACCURACY, QUADRATURE_ACCURACY, SpectraTable,
                     one_point_spectra)
from ._series import WelchSettings, read_series
from ._solve import fit_spectra

__all__ = ["BANDS_PER_DECADE", "BOUNDS", "COMPONENTS", "GAMMA_MAX", "INTERPOLATION_ACCURACY",
           "PARAMETERS", "QUADRATURE_ACCURACY", "Band", "DiscreteBox", "FitError", "FitResult",
           "IecTarget", "Spectra", "SpectraTable", "WelchSettings", "fit", "fit_spectra",
           "one_point_spectra", "read_series", "read_spectra", "write"]
