/* Running out of memory or threads is neither the end of the process nor a
 * hang: with the address space capped a little above what the program holds,
 * the work arrays of the requested extent (the internal box, four times the
 * caller's buffer) cannot be had, which is a status; nor can the stacks of
 * SARVELO_MAX_THREADS workers, which makes the box on the threads there are,
 * with the same bits. Not under the address sanitizer, which reserves far
 * more address space than any cap. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "sarvelo/api.h"

static void set_box(sarvelo_box* box, int points_x) {
  sarvelo_box_init(box);
  box->length_x = 4096.0f;
  box->length_y = box->length_z = 128.0f;
  box->points_x = points_x;
  box->points_y = box->points_z = 32;
  box->alpha_eps = 0.8f;
  box->length_scale = 12.0f;
  box->shear_gamma = 3.9f;
  box->seed = 3;
}

int main(void) {
  sarvelo_box box;
  sarvelo_options options;
  sarvelo_error error;
  size_t floats = 0, small = 0;
  unsigned long pages = 0;
  float *field, *one_thread;
  FILE* self;
  struct rlimit cap;
  int status;

  set_box(&box, 1024);
  sarvelo_options_init(&options);
  options.extent = SARVELO_EXTENT_REQUESTED;
  if (sarvelo_field_size(&box, &options, &floats, &error) != SARVELO_OK) return 2;
  field = malloc(floats * sizeof *field); /* 12.6 MB; the internal box is 50 MB */
  if (!field) return 2;
  memset(field, 0, floats * sizeof *field);

  self = fopen("/proc/self/statm", "r");
  if (!self || fscanf(self, "%lu", &pages) != 1) return 2;
  fclose(self);
  cap.rlim_cur = cap.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (24ul << 20);
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;

  status = sarvelo_generate(&box, &options, field, floats, &error);
  printf("capped: %s: %s\n", sarvelo_status_name(status), error.message);
  if (status != SARVELO_OUT_OF_MEMORY || strcmp(error.message, "out of memory") != 0) return 1;

  /* As many workers as the system gives: the bits of the box on one thread. */
  set_box(&box, 8);
  options.threads = 1;
  if (sarvelo_field_size(&box, &options, &small, &error) != SARVELO_OK) return 2;
  one_thread = malloc(small * sizeof *one_thread);
  if (!one_thread) return 2;
  if (sarvelo_generate(&box, &options, one_thread, small, &error) != SARVELO_OK) return 1;
  options.threads = SARVELO_MAX_THREADS;
  status = sarvelo_generate(&box, &options, field, small, &error);
  printf("%d threads asked for: %s %s\n", options.threads, sarvelo_status_name(status), error.message);
  if (status != SARVELO_OK || memcmp(one_thread, field, small * sizeof *field) != 0) return 1;
  free(one_thread);
  free(field);
  return 0;
}
