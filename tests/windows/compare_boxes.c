/* Compares the boxes the Windows DLL wrote under wine with the Linux
 * library's boxes for the same arguments (box_cases.h). Each box must have
 * the expected size, every float must be finite (the Windows host fills its
 * buffer with NaN first, so an unwritten float shows), and each component's
 * mean and standard deviation must agree. The platforms' mathematics
 * libraries may round sin, pow, exp or log differently in the last bit, so
 * floats need not all match; the program counts and prints how many do.
 * Usage: sarvelo_compare_boxes WINDOWS_OUTDIR */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "box_cases.h"
#include "sarvelo.h"

/* Agreement required, relative to the Linux standard deviation of the
 * component: of the mean and the standard deviation, and of every single
 * float. Last-bit differences in the mathematics functions move the
 * statistics by below 1e-7 of it and single floats by about 1e-6; a wrong
 * coefficient or a missed mirror moves them by far more. */
static const double stat_tolerance = 1e-5;
static const double value_tolerance = 1e-4;

static int failures;

static float* read_box(const char* dir, const BoxCase* c, size_t* count) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.f32", dir, c->name);
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "FAILED %s: cannot open %s\n", c->name, path);
    return NULL;
  }
  fseek(file, 0, SEEK_END);
  const long bytes = ftell(file);
  fseek(file, 0, SEEK_SET);
  *count = bytes > 0 ? (size_t)bytes / sizeof(float) : 0;
  float* data = malloc((*count + 1) * sizeof *data);
  if (!data || fread(data, sizeof *data, *count, file) != *count || bytes % sizeof(float) != 0) {
    fprintf(stderr, "FAILED %s: cannot read %s\n", c->name, path);
    free(data);
    data = NULL;
  }
  fclose(file);
  return data;
}

static size_t count_not_finite(const float* x, size_t n) {
  size_t bad = 0;
  for (size_t i = 0; i < n; ++i) bad += !isfinite(x[i]);
  return bad;
}

static void statistics(const float* x, size_t n, double* mean, double* std) {
  double sum = 0.0, square = 0.0;
  for (size_t i = 0; i < n; ++i) sum += x[i];
  *mean = sum / (double)n;
  for (size_t i = 0; i < n; ++i) square += (x[i] - *mean) * (x[i] - *mean);
  *std = sqrt(square / (double)n);
}

/* Compares one case; adds its float and identical-float counts to the totals. */
static void compare_case(const char* dir, const BoxCase* c, size_t* total, size_t* identical) {
  const size_t n = box_case_floats(c);
  size_t got = 0;
  float* windows = read_box(dir, c, &got);
  if (!windows) {
    ++failures;
    return;
  }
  if (got != n) {
    fprintf(stderr, "FAILED %s: %zu floats, expected %zu\n", c->name, got, n);
    ++failures;
    free(windows);
    return;
  }
  float* linux_box = malloc(n * sizeof *linux_box);
  for (size_t i = 0; i < n; ++i) linux_box[i] = NAN;
  DoTheSimulationP(c->length_x, c->length_y, c->length_z, c->points_x, c->points_y, c->points_z,
                   c->alias_correction, c->alpha_eps, c->length_scale, c->shear_gamma, c->seed,
                   linux_box);

  const size_t bad_windows = count_not_finite(windows, n), bad_linux = count_not_finite(linux_box, n);
  if (bad_windows || bad_linux) {
    fprintf(stderr, "FAILED %s: %zu unwritten or non-finite floats from Windows, %zu from Linux\n",
            c->name, bad_windows, bad_linux);
    ++failures;
  }

  size_t same = 0;
  for (size_t i = 0; i < n; ++i) same += memcmp(&windows[i], &linux_box[i], sizeof(float)) == 0;

  const size_t component = n / 3;
  double worst_stat = 0.0, worst_value = 0.0;
  for (int k = 0; k < 3; ++k) {
    double value = 0.0;
    const float* w = windows + k * component;
    const float* l = linux_box + k * component;
    double mean_w, std_w, mean_l, std_l;
    statistics(w, component, &mean_w, &std_w);
    statistics(l, component, &mean_l, &std_l);
    const double scale = std_l > 0.0 ? std_l : 1.0;
    const double stat = fmax(fabs(mean_w - mean_l), fabs(std_w - std_l)) / scale;
    worst_stat = fmax(worst_stat, stat);
    for (size_t i = 0; i < component; ++i)
      value = fmax(value, fabs((double)w[i] - (double)l[i]) / scale);
    worst_value = fmax(worst_value, value);
    if (!(stat <= stat_tolerance)) {
      fprintf(stderr,
              "FAILED %s component %d: Windows mean %.9g std %.9g, Linux mean %.9g std %.9g\n",
              c->name, k + 1, mean_w, std_w, mean_l, std_l);
      ++failures;
    }
    if (!(value <= value_tolerance)) {
      fprintf(stderr, "FAILED %s component %d: floats differ by up to %.3g of the std\n", c->name,
              k + 1, value);
      ++failures;
    }
  }
  printf("%-12s %8zu floats, %8zu bit-identical (%6.2f%%), statistics within %.1e, "
         "largest difference %.1e of the std\n",
         c->name, n, same, 100.0 * (double)same / (double)n, worst_stat, worst_value);
  *total += n;
  *identical += same;
  free(windows);
  free(linux_box);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WINDOWS_OUTDIR\n", argv[0]);
    return 2;
  }
  size_t total = 0, identical = 0;
  for (int k = 0; k < box_case_count; ++k) compare_case(argv[1], &box_cases[k], &total, &identical);
  printf("bit-identical floats, wine against Linux: %zu of %zu (%.2f%%)\n", identical, total,
         total ? 100.0 * (double)identical / (double)total : 0.0);
  printf("windows comparison: %s\n", failures ? "FAILED" : "all passed");
  return failures ? 1 : 0;
}
