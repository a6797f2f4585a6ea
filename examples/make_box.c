/* Makes one turbulence box through the C API and prints the spread of each
 * velocity component; first it shows what a bad argument gives back.
 *   cc make_box.c $(pkg-config --cflags --libs sarvelo-api) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sarvelo/api.h>

static int report_progress(double fraction, void* user_data) {
  int* last_tenth = user_data;
  if ((int)(fraction * 10.0) > *last_tenth) *last_tenth = (int)(fraction * 10.0);
  return 1; /* 0 would cancel the box */
}

int main(void) {
  sarvelo_box box;
  sarvelo_options options;
  sarvelo_error error;
  size_t floats = 0, component, i;
  float* field;
  int c, status, last_tenth = -1;
  static const char* names[3] = {"u", "v", "w"};

  sarvelo_box_init(&box);
  box.length_x = 2048.0f; /* metres */
  box.length_y = 128.0f;
  box.length_z = 128.0f;
  box.points_x = 256;
  box.points_y = 16;
  box.points_z = 16;
  box.alpha_eps = 0.1f;
  box.length_scale = 29.4f;
  box.shear_gamma = 3.9f;
  box.seed = 1;

  sarvelo_options_init(&options);
  options.threads = 0; /* every core; the bits stay the same */
  options.extent = SARVELO_EXTENT_REQUESTED;
  options.progress = report_progress;
  options.user_data = &last_tenth;

  /* A bad argument is a status and a message, never the end of the program. */
  box.points_y = 24;
  status = sarvelo_validate(&box, &options, &error);
  if (status != SARVELO_INVALID_ARGUMENT || strcmp(error.argument, "points_y") != 0) {
    fprintf(stderr, "expected points_y to be rejected, got %s\n", sarvelo_status_name(status));
    return 1;
  }
  printf("rejected %s: %s\n", error.argument, error.message);
  box.points_y = 16;

  if (sarvelo_field_size(&box, &options, &floats, &error) != SARVELO_OK) {
    fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  field = malloc(floats * sizeof *field);
  if (!field) return 1;
  status = sarvelo_generate(&box, &options, field, floats, &error);
  if (status != SARVELO_OK) {
    fprintf(stderr, "sarvelo_generate: %s: %s\n", sarvelo_status_name(status), error.message);
    free(field);
    return 1;
  }
  component = floats / 3;
  printf("box %d x %d x %d, progress reached %d/10, sarvelo %s\n", box.points_x, box.points_y,
         box.points_z, last_tenth, sarvelo_version_string());
  for (c = 0; c < 3; ++c) {
    double sum = 0.0, square = 0.0;
    for (i = 0; i < component; ++i) {
      const double x = field[c * component + i];
      sum += x;
      square += x * x;
    }
    printf("%s: std %.4f m/s\n", names[c], sqrt(square / component - (sum / component) * (sum / component)));
    if (!(square > 0.0)) {
      free(field);
      return 1;
    }
  }
  free(field);
  return last_tenth == 10 ? 0 : 1;
}
