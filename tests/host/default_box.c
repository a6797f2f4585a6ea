/* Generates the default box through the C entry point and prints the mean and
 * standard deviation of each velocity component. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "sarvelo.h"

int main(void) {
  const int32_t nx = 1024, ny = 32, nz = 32;
  const size_t component = (size_t)nx * (2 * ny) * (2 * nz);
  float* field = malloc(3 * component * sizeof *field);
  if (!field) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  DoTheSimulationP(4096.0f, 128.0f, 128.0f, nx, ny, nz, 0, 0.1f, 29.4f, 3.9f, 1, field);
  printf("box %d x %d x %d (internal), lengths 4096 x 256 x 256 m, L = 29.4 m, Gamma = 3.9, "
         "alpha_eps = 0.1, seed 1\n", nx, 2 * ny, 2 * nz);
  const char* names[3] = {"u", "v", "w"};
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0, square = 0.0;
    for (size_t i = 0; i < component; ++i) {
      const double x = field[c * component + i];
      sum += x;
      square += x * x;
    }
    const double mean = sum / component;
    printf("%s: mean %+.3e m/s, std %.4f m/s\n", names[c], mean, sqrt(square / component - mean * mean));
  }
  free(field);
  return 0;
}
