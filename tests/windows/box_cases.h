/* The boxes that the Windows host runs under wine and the Linux comparison
 * runs again, and the calls that must end in the fatal report. One table, so
 * both sides see the same twelve arguments. */
#ifndef SARVELO_TESTS_BOX_CASES_H
#define SARVELO_TESTS_BOX_CASES_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const char* name; /* also the output file's stem */
  float length_x, length_y, length_z;
  int32_t points_x, points_y, points_z;
  unsigned char alias_correction;
  float alpha_eps, length_scale, shear_gamma;
  int32_t seed;
} BoxCase;

/* Each case reaches a different part of the computation: cell averages near
 * the origin (every non-cubic box), none at all (cubic internal box), the
 * alias sum, the isotropic limit, the smallest lateral sizes, and a larger
 * sheared box for a meaningful count of matching floats. */
static const BoxCase box_cases[] = {
    {"sheared", 300.0f, 40.0f, 30.0f, 8, 4, 4, 0, 0.8f, 12.0f, 3.9f, 17},
    {"alias", 300.0f, 40.0f, 30.0f, 8, 4, 4, 1, 0.8f, 12.0f, 3.9f, 17},
    {"cubic", 128.0f, 64.0f, 64.0f, 16, 8, 8, 0, 0.5f, 20.0f, 3.9f, -5},
    {"isotropic", 200.0f, 50.0f, 50.0f, 16, 4, 4, 0, 1.0f, 30.0f, 0.0f, 2},
    {"thin", 64.0f, 16.0f, 16.0f, 32, 1, 1, 0, 0.5f, 20.0f, 3.9f, 3},
    {"alias_thin", 64.0f, 16.0f, 16.0f, 16, 2, 1, 7, 0.5f, 20.0f, 2.5f, 11},
    {"large", 2048.0f, 64.0f, 64.0f, 256, 16, 16, 0, 0.1f, 29.4f, 3.9f, 1},
};
enum { box_case_count = sizeof box_cases / sizeof box_cases[0] };

static inline size_t box_case_floats(const BoxCase* c) {
  return 3u * (size_t)c->points_x * (size_t)(2 * c->points_y) * (size_t)(2 * c->points_z);
}

typedef struct {
  BoxCase box;
  const char* reason; /* the middle line of the three-line report */
} FatalCase;

/* A fault inside the kernels, and arguments the entry point rejects. */
static const FatalCase fatal_cases[] = {
    {{"tabulated_level", 300.0f, 40.0f, 30.0f, 8, 4, 4, 0, 0.0f, 12.0f, 3.9f, 1},
     "Bad xa input to routine splint"},
    {{"points_y", 300.0f, 40.0f, 30.0f, 8, 3, 4, 0, 0.8f, 12.0f, 3.9f, 1},
     "DoTheSimulationP: points_y must be a power of two, got 3"},
    {{"length_scale", 300.0f, 40.0f, 30.0f, 8, 4, 4, 0, 0.8f, NAN, 3.9f, 1},
     "DoTheSimulationP: length_scale must be finite and positive, got nan"},
};
enum { fatal_case_count = sizeof fatal_cases / sizeof fatal_cases[0] };

#endif /* SARVELO_TESTS_BOX_CASES_H */
