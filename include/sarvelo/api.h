/* sarvelo/api.h: the embeddable interface of Sarvelo, synthetic turbulence in
 * uniform mean shear.
 *
 * The same boxes as DoTheSimulationP (sarvelo.h), bit for bit, for programs
 * that keep running whatever happens: every call returns a status code and
 * describes a failure in a caller-provided sarvelo_error. Nothing here prints,
 * ends the process, or lets an exception out; a rejected argument leaves the
 * output buffer untouched.
 *
 * Plain C89, for C and C++ compilers and for the foreign-function interfaces
 * of other languages (Fortran's iso_c_binding, Julia's ccall, C#'s P/Invoke,
 * Python's ctypes). Link with libsarvelo-api (sarvelo-api.dll on Windows):
 * CMake target sarvelo::api, pkg-config module sarvelo-api.
 *
 * Types: `int` is 32 bits and `float` IEEE single precision on every platform
 * the library is built for.
 *
 * Records: sarvelo_box and sarvelo_options begin with their own size in
 * bytes. Fill them with sarvelo_box_init() and sarvelo_options_init() (or set
 * `size` to sizeof the record and every other member by hand), then change
 * the members you need. A program built against a later header may pass a
 * longer record: the library accepts it when every byte past the members it
 * knows is zero, which is what the init functions leave there. A size above
 * 4096 bytes is refused as an uninitialised record.
 */
#ifndef SARVELO_API_H
#define SARVELO_API_H

#include <stddef.h>

#include "sarvelo/version.h"

#if defined(_WIN32)
#  if defined(SARVELO_API_BUILDING)
#    define SARVELO_API_ENTRY __declspec(dllexport)
#  else
#    define SARVELO_API_ENTRY __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SARVELO_API_ENTRY __attribute__((visibility("default")))
#else
#  define SARVELO_API_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status codes: the result of every call that can fail.
 * ------------------------------------------------------------------------ */
enum sarvelo_status {
  SARVELO_OK = 0,
  /* An argument is out of range or inconsistent; error.argument names it.
   * Nothing was computed and nothing written to `field`. */
  SARVELO_INVALID_ARGUMENT = 1,
  /* The model failed for these parameters: a box that would hold non-finite
   * values, or an eigen-decomposition that does not converge. The contents
   * of `field` are unspecified. */
  SARVELO_NUMERICAL_FAILURE = 2,
  /* Memory for the work arrays could not be had. `field` unspecified. */
  SARVELO_OUT_OF_MEMORY = 3,
  /* The progress callback returned 0. `field` unspecified. */
  SARVELO_CANCELLED = 4,
  /* A valid request this build cannot serve (see sarvelo_options.maths, and
   * records longer than this library knows with nonzero members past its
   * own). error.argument names the member. Nothing written. */
  SARVELO_UNSUPPORTED = 5,
  /* The system refused a resource other than memory. (A worker thread it
   * refuses is done without: the box comes out on the threads there are.) */
  SARVELO_SYSTEM_ERROR = 6,
  /* Anything else; a fault of the library. error.message says what. */
  SARVELO_INTERNAL_ERROR = 7
};

/*! sarvelo_status_name() :
 * @return : the constant's name without the prefix ("OK", "INVALID_ARGUMENT",
 *           ...), or "UNKNOWN" for any other value. A static string. */
SARVELO_API_ENTRY const char* sarvelo_status_name(int status);

/* ------------------------------------------------------------------------
 * Error report: filled by every call that takes one.
 * ------------------------------------------------------------------------ */
#define SARVELO_ERROR_ARGUMENT_CAPACITY 64
#define SARVELO_ERROR_MESSAGE_CAPACITY 512

typedef struct sarvelo_error {
  /* The call's result again, so the record reads on its own. */
  int status;
  /* The member or parameter at fault ("points_y", "field_len", "maths", ...),
   * NUL-terminated; empty when no single argument is at fault. */
  char argument[SARVELO_ERROR_ARGUMENT_CAPACITY];
  /* One line naming the argument and its value, or the condition, in
   * English, NUL-terminated; cut to fit (a longer one ends in "..."). Empty
   * on success. */
  char message[SARVELO_ERROR_MESSAGE_CAPACITY];
} sarvelo_error;

/* ------------------------------------------------------------------------
 * The box: what DoTheSimulationP takes as arguments.
 * ------------------------------------------------------------------------ */
typedef struct sarvelo_box {
  size_t size; /* sizeof(sarvelo_box), set by sarvelo_box_init() */

  /* Box lengths in metres (any one unit), finite and positive; length_y and
   * length_z at most FLT_MAX / 2, since the box is twice as wide. */
  float length_x, length_y, length_z;
  /* Grid points along x, y, z: each a power of two (1 allowed), with
   * 3 * points_x * 2 points_y * 2 points_z below 2^31. The grid spacing is
   * the length over the points. */
  int points_x, points_y, points_z;
  /* 0: point amplitude matrices. Nonzero: adds the 24 nearest lateral
   * aliases to each spectral tensor (about eight times slower). */
  int alias_correction;
  /* Spectral level alpha epsilon^(2/3) in m^(4/3) s^-2, finite and positive.
   * (DoTheSimulationP reads 0 as a tabulated level this build does not ship;
   * here 0 is a rejected argument.) */
  float alpha_eps;
  /* Turbulence length scale L in metres, finite and positive. */
  float length_scale;
  /* Shear distortion parameter Gamma, non-dimensional and finite (3.9 is
   * usual, 0 gives isotropic turbulence). */
  float shear_gamma;
  /* Any value; s and -s give the same box, and so do 1, -1 and 0. Ignored
   * by a series, whose boxes take their seed per call. */
  int seed;
} sarvelo_box;

/*! sarvelo_box_init() :
 *  Sets box->size to sizeof(sarvelo_box) and every other member to zero
 *  (which is not a valid box: set lengths, points and parameters next).
 *  Does nothing when box is NULL. */
SARVELO_API_ENTRY void sarvelo_box_init(sarvelo_box* box);

/* ------------------------------------------------------------------------
 * Options: how to compute and return a box. They never change its bits.
 * ------------------------------------------------------------------------ */
enum sarvelo_maths {
  /* The platform's mathematics library: the bits of DoTheSimulationP. */
  SARVELO_MATHS_SYSTEM = 0,
  /* Correctly rounded functions of the library's own: the same bits on
   * every platform and compiler (those of `sarvelo generate`'s default). */
  SARVELO_MATHS_PORTABLE = 1
};

enum sarvelo_extent {
  /* The whole internal box, points_x x 2 points_y x 2 points_z samples per
   * component, as DoTheSimulationP returns it. */
  SARVELO_EXTENT_INTERNAL = 0,
  /* The box as stated, points_x x points_y x points_z samples per component:
   * the first points_y x points_z lateral samples of the internal box at
   * every x. */
  SARVELO_EXTENT_REQUESTED = 1
};

/* At most this many threads per call. */
#define SARVELO_MAX_THREADS 1024

/*! sarvelo_progress_fn :
 *  Called on the thread that made the call, with the fraction of the box
 *  done, non-decreasing from 0 to at most 1 (about one call per x plane,
 *  then a few during the transforms). Return nonzero to go on, 0 to cancel:
 *  the call then stops within one step and returns SARVELO_CANCELLED, even
 *  when 0 comes with fraction 1. The callback must return normally (no
 *  longjmp, no exception) and must not call the library with the same
 *  series. */
typedef int (*sarvelo_progress_fn)(double fraction, void* user_data);

typedef struct sarvelo_options {
  size_t size; /* sizeof(sarvelo_options), set by sarvelo_options_init() */

  /* Threads working on one box, the caller's included: 1 (the default) runs
   * on the caller's thread alone; 0 uses every core this process may run
   * on; at most SARVELO_MAX_THREADS. Threads the system refuses are done
   * without. The bits do not depend on it. */
  int threads;
  /* A sarvelo_maths value; default SARVELO_MATHS_SYSTEM. */
  int maths;
  /* A sarvelo_extent value; default SARVELO_EXTENT_INTERNAL. It decides the
   * layout and the size of `field` (sarvelo_field_size). */
  int extent;
  /* Series only: nonzero keeps the amplitude matrices of the first box for
   * all later ones, so the spectral model is evaluated once. Costs
   * points_x * 2 points_y * (points_z + 1) * 36 bytes, about 1.5 times the
   * internal field. Default 0. */
  int cache_amplitudes;
  /* Optional (NULL: none), with `user_data` passed back to it untouched. */
  sarvelo_progress_fn progress;
  void* user_data;
} sarvelo_options;

/*! sarvelo_options_init() :
 *  Sets options->size and the defaults: 1 thread, system maths, internal
 *  extent, no amplitude cache, no progress callback. Does nothing when
 *  options is NULL. */
SARVELO_API_ENTRY void sarvelo_options_init(sarvelo_options* options);

/* ------------------------------------------------------------------------
 * One box
 *
 * Common to every call below:
 * `box`     : required; read during the call only.
 * `options` : NULL for the defaults of sarvelo_options_init(); read during
 *             the call only (a series keeps a copy).
 * `error`   : NULL, or a caller-owned record that the call fills: status
 *             SARVELO_OK and empty strings on success, else the status, the
 *             argument and the message.
 * @return   : a sarvelo_status value.
 * Thread safety: calls on distinct buffers may run at the same time on any
 * threads; each gives the bits of a call on its own.
 * ------------------------------------------------------------------------ */

/*! sarvelo_field_size() :
 *  Writes to *floats the number of floats `field` must hold for this box
 *  and extent: 3 * points_x * (2 points_y) * (2 points_z) for the internal
 *  extent, 3 * points_x * points_y * points_z for the requested one.
 *  Validates like sarvelo_validate(); *floats is set to 0 on failure.
 *  `floats` : required. */
SARVELO_API_ENTRY int sarvelo_field_size(const sarvelo_box* box, const sarvelo_options* options,
                                         size_t* floats, sarvelo_error* error);

/*! sarvelo_validate() :
 *  Checks the box and the options as sarvelo_generate() does, without
 *  computing anything: SARVELO_OK, SARVELO_INVALID_ARGUMENT or
 *  SARVELO_UNSUPPORTED. */
SARVELO_API_ENTRY int sarvelo_validate(const sarvelo_box* box, const sarvelo_options* options,
                                       sarvelo_error* error);

/*! sarvelo_generate() :
 *  Writes one box into `field`.
 * `field`     : caller-owned, at least sarvelo_field_size() floats; nothing
 *               is kept after return. On success it holds u, then v, then w,
 *               each a block of n1 * n2 * n3 floats, row-major with x slowest
 *               and z fastest: sample (i, j, k), 0-based, of component c is
 *               field[c*n1*n2*n3 + (i*n2 + j)*n3 + k], where n1 = points_x and
 *               (n2, n3) = (2 points_y, 2 points_z) for the internal extent,
 *               (points_y, points_z) for the requested one. Every one of
 *               those floats is written; floats past them are not touched.
 *               Each component of the internal box has zero mean.
 * `field_len` : the floats `field` holds.
 * @return : SARVELO_OK, or the failure; on SARVELO_INVALID_ARGUMENT and
 *           SARVELO_UNSUPPORTED nothing was written to `field`.
 *  Equal boxes give bit-identical fields, whatever the options and the
 *  calls before; with SARVELO_MATHS_SYSTEM and the internal extent they are
 *  the bits of DoTheSimulationP for the same arguments. */
SARVELO_API_ENTRY int sarvelo_generate(const sarvelo_box* box, const sarvelo_options* options,
                                       float* field, size_t field_len, sarvelo_error* error);

/* ------------------------------------------------------------------------
 * A series: many boxes with one set of parameters and different seeds.
 *
 * The parameters are checked and the model prepared once; every box is
 * exactly the box sarvelo_generate() makes with that seed, in any order of
 * seeds. A series is used by one thread at a time; distinct series may run
 * at the same time.
 * ------------------------------------------------------------------------ */
typedef struct sarvelo_series sarvelo_series;

/*! sarvelo_series_create() :
 *  Validates box and options like sarvelo_validate() and prepares a series.
 *  The series keeps a copy of both (box->seed is ignored); the progress
 *  callback's user_data must stay valid until sarvelo_series_destroy().
 * `series` : required; receives the new series, or NULL on failure.
 *  Release it with sarvelo_series_destroy(). */
SARVELO_API_ENTRY int sarvelo_series_create(const sarvelo_box* box,
                                            const sarvelo_options* options,
                                            sarvelo_series** series, sarvelo_error* error);

/*! sarvelo_series_field_size() :
 * @return : the floats each box of the series needs, as sarvelo_field_size()
 *           gives for its box and options; 0 for a NULL series. */
SARVELO_API_ENTRY size_t sarvelo_series_field_size(const sarvelo_series* series);

/*! sarvelo_series_generate() :
 *  Writes the box for `seed` into `field`, as sarvelo_generate() does with
 *  the series' box and options and this seed. After any failure the series
 *  stays usable. `series` is required. */
SARVELO_API_ENTRY int sarvelo_series_generate(sarvelo_series* series, int seed, float* field,
                                              size_t field_len, sarvelo_error* error);

/*! sarvelo_series_expect_next() :
 *  Names the seed of a box to come: the first call the one after the coming
 *  sarvelo_series_generate(), a second the one after that; each generate
 *  takes one name off. The coming call then draws the random numbers of up
 *  to two named boxes, each on a thread of its own, while it finishes its box
 *  (with more than one thread), and the calls for them start from those:
 *  boxes follow each other faster. The series keeps about one more field's
 *  worth of memory for each box drawn ahead from then on. Only a hint: any
 *  seed may still come, and no box depends on it. NULL is ignored. */
SARVELO_API_ENTRY void sarvelo_series_expect_next(sarvelo_series* series, int next_seed);

/*! sarvelo_series_destroy() :
 *  Releases the series and everything it holds; NULL is ignored. */
SARVELO_API_ENTRY void sarvelo_series_destroy(sarvelo_series* series);

/* ------------------------------------------------------------------------
 * A Kaimal wind field (IEC 61400-1 annex B): a time series of u, v and w at
 * every point of a lateral grid, with the Kaimal spectra
 * S_k(f) = 4 sigma_k^2 (L_k / V) / (1 + 6 f L_k / V)^(5/3) (sigma_v = 0.8,
 * sigma_w = 0.5 sigma1; L_u = 8.1, L_v = 2.7, L_w = 0.66 Lambda1) and the
 * exponential coherence exp(-12 sqrt((f r / V)^2 + (0.12 r / L_c)^2)),
 * L_c = 8.1 Lambda1, of u (and of v and w when asked), drawn exactly. Each
 * series has zero mean and is periodic over time_steps * dt. The same bits
 * for every thread count; with SARVELO_MATHS_PORTABLE on every platform.
 * ------------------------------------------------------------------------ */
enum sarvelo_vw_coherence {
  /* v and w independent from point to point (the standard is silent). */
  SARVELO_VW_COHERENCE_NONE = 0,
  /* v and w with the coherence of u. */
  SARVELO_VW_COHERENCE_IEC = 1
};

typedef struct sarvelo_kaimal {
  size_t size; /* sizeof(sarvelo_kaimal), set by sarvelo_kaimal_init() */

  /* Points of the grid along y and z, 1 to 4096 each, dy and dz metres
   * apart (finite and positive). */
  int points_y, points_z;
  double dy, dz;
  /* Steps of each series, a power of two from 4 to 2^30, dt seconds apart
   * (finite and positive). */
  int time_steps;
  double dt;
  /* Mean wind speed at the hub V (m/s), sigma1 (m/s) and Lambda1 (m), each
   * finite and positive; sigma1 and Lambda1 as IEC 61400-1 gives them for
   * the class, turbulence model, wind speed and hub height. */
  double wind_speed, sigma1, lambda1;
  /* A sarvelo_vw_coherence value; default SARVELO_VW_COHERENCE_NONE. */
  int vw_coherence;
  /* Any value: one field per seed. */
  int seed;
} sarvelo_kaimal;

/*! sarvelo_kaimal_init() :
 *  Sets field->size to sizeof(sarvelo_kaimal) and every other member to zero
 *  (not a valid field: set the grid, the steps and the turbulence next).
 *  Does nothing when field is NULL. */
SARVELO_API_ENTRY void sarvelo_kaimal_init(sarvelo_kaimal* field);

/*! sarvelo_kaimal_field_size() :
 *  Writes to *floats the floats a Kaimal field needs, 3 * time_steps *
 *  points_y * points_z, after checking `field` as sarvelo_kaimal_generate()
 *  does; *floats is set to 0 on failure. `field` and `floats`: required. */
SARVELO_API_ENTRY int sarvelo_kaimal_field_size(const sarvelo_kaimal* field, size_t* floats,
                                                sarvelo_error* error);

/*! sarvelo_kaimal_generate() :
 *  Writes the Kaimal field into `out`.
 * `field`   : required; read during the call only.
 * `options` : NULL for the defaults; threads and maths are used (extent,
 *             cache_amplitudes and progress play no part).
 * `out`     : caller-owned, at least sarvelo_kaimal_field_size() floats. On
 *             success it holds u, then v, then w, each time_steps *
 *             points_y * points_z floats with time slowest and z fastest:
 *             step t of point (iy, iz), 0-based, of component c is
 *             out[c*T*NY*NZ + (t*NY + iy)*NZ + iz]. Floats past them are not
 *             touched.
 * `out_len` : the floats `out` holds.
 * @return : SARVELO_OK, or the failure. A rejected argument is found before
 *           anything is written, a grid so fine against the coherence
 *           length that the embedding would exceed 2^22 points (argument
 *           "dy" or "dz") at the lowest frequency included; at a higher one
 *           (which seldom needs more) it is found there. */
SARVELO_API_ENTRY int sarvelo_kaimal_generate(const sarvelo_kaimal* field,
                                              const sarvelo_options* options, float* out,
                                              size_t out_len, sarvelo_error* error);

/* ------------------------------------------------------------------------
 * Version
 * ------------------------------------------------------------------------ */

/*! sarvelo_version() :
 * @return : the library's version as SARVELO_VERSION_NUMBER computes it
 *           (major * 10000 + minor * 100 + patch), for comparing the library
 *           a program runs with against the header it was built with. */
SARVELO_API_ENTRY unsigned sarvelo_version(void);

/*! sarvelo_version_string() :
 * @return : "major.minor.patch", a static string. */
SARVELO_API_ENTRY const char* sarvelo_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* SARVELO_API_H */
