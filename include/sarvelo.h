/* sarvelo.h: synthetic turbulence in uniform mean shear.
 *
 * One call generates a three-dimensional box of turbulent velocity
 * fluctuations (u, v, w) that follows the uniform-shear spectral tensor model
 * of Mann: an isotropic von Karman spectrum distorted by rapid distortion over
 * a wavenumber-dependent eddy lifetime. The box is periodic; to weaken that
 * periodicity across the flow, the generator works on a box twice as long,
 * with twice as many points, along y and z, and returns all of it.
 */
#ifndef SARVELO_H
#define SARVELO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SARVELO_BUILDING)
#    define SARVELO_API __declspec(dllexport)
#  else
#    define SARVELO_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SARVELO_API __attribute__((visibility("default")))
#else
#  define SARVELO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*! DoTheSimulationP() :
 *  Fills `field` with one turbulence box.
 *
 *  Internal box: n1 = points_x, n2 = 2 points_y, n3 = 2 points_z points, with
 *  lengths length_x, 2 length_y, 2 length_z; the grid spacing along each axis
 *  is the stated length over the stated points.
 *
 * `length_x`, `length_y`, `length_z` : box lengths in metres (any one unit),
 *               finite and positive.
 * `points_x`, `points_y`, `points_z` : grid points, each a power of two
 *               (1 allowed), with 3 n1 n2 n3 below 2^31.
 * `alias_correction` : 0 uses the point amplitude matrices; any other value
 *               adds the 24 nearest lateral aliases to each spectral tensor
 *               (about eight times slower).
 * `alpha_eps` : spectral level alpha epsilon^(2/3), in m^(4/3) s^-2; finite and
 *               not negative. 0 asks for the tabulated level, which this
 *               build does not ship: it ends in the fatal report below.
 * `length_scale` : turbulence length scale L in metres, finite and positive.
 * `shear_gamma` : non-dimensional shear distortion parameter Gamma, finite
 *               (3.9 is the usual value; 0 gives isotropic turbulence).
 * `seed`      : any value; s and -s give the same box, and so do 1, -1 and 0.
 * `field`     : caller-owned, at least 3 * n1 * n2 * n3 floats; nothing is
 *               kept after return. On return it holds u, then v, then w, each
 *               a block of n1 * n2 * n3 floats, row-major with the x index
 *               slowest and the z index fastest: sample (i, j, k), 0-based, of
 *               component c is field[c*n1*n2*n3 + (i*n2 + j)*n3 + k].
 *               Every float is written. Each component has zero mean.
 *
 * @return : nothing. Equal arguments give bit-identical boxes.
 *  On a rejected argument (naming it and its value), a result that would not
 *  be finite, or an unrecoverable numerical condition, it writes a three-line
 *  report to stderr ("Numerical Recipes run-time error...", the reason,
 *  "...now exiting to system...") and ends the process with status 1.
 *
 *  note : runs on the caller's thread; concurrent calls on distinct buffers
 *         are safe and each gives the bits of a call on its own.
 */
SARVELO_API void DoTheSimulationP(float length_x, float length_y, float length_z,
                                  int32_t points_x, int32_t points_y, int32_t points_z,
                                  unsigned char alias_correction, float alpha_eps,
                                  float length_scale, float shear_gamma, int32_t seed,
                                  float* field);

#ifdef __cplusplus
}
#endif

#endif /* SARVELO_H */
