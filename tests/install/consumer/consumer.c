/* A C program built against the installed header and library: one small box,
 * every float written and finite, and the same bits from a second call. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sarvelo.h>

int main(void) {
  enum { nx = 16, ny = 4, nz = 4, floats = 3 * nx * (2 * ny) * (2 * nz) };
  static float first[floats], second[floats];
  for (int i = 0; i < floats; ++i) first[i] = second[i] = NAN;
  DoTheSimulationP(400.0f, 50.0f, 50.0f, nx, ny, nz, 0, 0.5f, 20.0f, 3.9f, 7, first);
  DoTheSimulationP(400.0f, 50.0f, 50.0f, nx, ny, nz, 0, 0.5f, 20.0f, 3.9f, 7, second);
  double square = 0.0;
  for (int i = 0; i < floats; ++i) {
    if (!isfinite(first[i])) {
      fprintf(stderr, "float %d not written or not finite\n", i);
      return 1;
    }
    square += (double)first[i] * first[i];
  }
  if (memcmp(first, second, sizeof first) != 0) {
    fprintf(stderr, "a repeated call gave other bits\n");
    return 1;
  }
  if (!(square > 0.0)) {
    fprintf(stderr, "the box is all zeros\n");
    return 1;
  }
  printf("C consumer: %d floats, mean square %.4g\n", floats, square / floats);
  return 0;
}
