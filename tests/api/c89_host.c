/* A host program in C89 against sarvelo/api.h: a rejected argument comes
 * back as a status and a message naming it, and the program carries on to
 * make the box, with the bits of DoTheSimulationP. Built with -std=c89
 * -pedantic, so the header stays usable from the oldest C compilers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sarvelo.h"
#include "sarvelo/api.h"

static int failures;

static void check(int condition, const char* what) {
  if (!condition) {
    ++failures;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

int main(void) {
  sarvelo_box box;
  sarvelo_error error;
  size_t floats = 0, i;
  float *field, *exported;
  int status;

  sarvelo_box_init(&box);
  box.length_x = 300.0f;
  box.length_y = 40.0f;
  box.length_z = 30.0f;
  box.points_x = 8;
  box.points_y = 3; /* not a power of two */
  box.points_z = 4;
  box.alpha_eps = 0.8f;
  box.length_scale = 12.0f;
  box.shear_gamma = 3.9f;
  box.seed = 17;

  status = sarvelo_field_size(&box, NULL, &floats, &error);
  check(status == SARVELO_INVALID_ARGUMENT, "points_y = 3 is rejected");
  check(error.status == status && strcmp(error.argument, "points_y") == 0, "the error names points_y");
  check(strstr(error.message, "points_y") != NULL, "the message names points_y");
  printf("rejected: %s (%s): %s\n", sarvelo_status_name(status), error.argument, error.message);

  box.points_y = 4;
  status = sarvelo_field_size(&box, NULL, &floats, &error);
  check(status == SARVELO_OK && floats == 3u * 8u * 8u * 8u, "field size of the corrected box");
  field = malloc(floats * sizeof *field);
  exported = malloc(floats * sizeof *exported);
  if (!field || !exported) return 2;
  for (i = 0; i < floats; ++i) field[i] = -1.0f;

  status = sarvelo_generate(&box, NULL, field, floats - 1, &error);
  check(status == SARVELO_INVALID_ARGUMENT && strcmp(error.argument, "field_len") == 0,
        "a short buffer is rejected as field_len");
  for (i = 0; i < floats; ++i)
    if (field[i] != -1.0f) break;
  check(i == floats, "a rejected call writes nothing");

  status = sarvelo_generate(&box, NULL, field, floats, &error);
  check(status == SARVELO_OK && error.status == SARVELO_OK && error.message[0] == '\0',
        "the corrected box is made");
  DoTheSimulationP(box.length_x, box.length_y, box.length_z, box.points_x, box.points_y,
                   box.points_z, 0, box.alpha_eps, box.length_scale, box.shear_gamma, box.seed,
                   exported);
  check(memcmp(field, exported, floats * sizeof *field) == 0, "the bits of DoTheSimulationP");
  check(sarvelo_version() == SARVELO_VERSION_NUMBER, "library and header versions agree");

  printf("c89 host: %lu floats, version %s\n", (unsigned long)floats, sarvelo_version_string());
  free(field);
  free(exported);
  if (failures) printf("c89 host: %d failed\n", failures);
  return failures ? 1 : 0;
}
