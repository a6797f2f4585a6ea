/* A Windows program that loads sarvelo-api.dll and sarvelo.dll by path and
 * checks the embeddable library on Windows: a rejected argument comes back
 * as a status naming it (the process goes on), and every box of box_cases.h
 * has the bits of DoTheSimulationP in the same process, on one thread and on
 * several.
 * Usage: sarvelo_windows_api_host API_DLL HOST_DLL */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "box_cases.h"
#include "sarvelo/api.h"

/* These types must match the exported signatures by hand: the functions are looked up at run time,
   so neither compiler nor linker can notice a difference. */
typedef void (*simulate_fn)(float, float, float, int32_t, int32_t, int32_t, unsigned char, float,
                            float, float, int32_t, float*);
typedef void (*init_fn)(void*);
typedef int (*generate_fn)(const sarvelo_box*, const sarvelo_options*, float*, size_t,
                           sarvelo_error*);

static int failures;

/* Ends the process with status 2 when the name is not exported, so callers use the result without
   a null check. */
static FARPROC find(HMODULE library, const char* name) {
  FARPROC entry = GetProcAddress(library, name);
  if (!entry) {
    fprintf(stderr, "GetProcAddress(%s) failed: error %lu\n", name, (unsigned long)GetLastError());
    exit(2);
  }
  return entry;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s API_DLL HOST_DLL\n", argv[0]);
    return 2;
  }
  HMODULE api = LoadLibraryA(argv[1]), host = LoadLibraryA(argv[2]);
  if (!api || !host) {
    fprintf(stderr, "LoadLibraryA failed: error %lu\n", (unsigned long)GetLastError());
    return 2;
  }
  /* The step through void (*)(void) is the customary way to cast between unrelated function types
     without a compiler warning. */
  const init_fn box_init = (init_fn)(void (*)(void))find(api, "sarvelo_box_init");
  const init_fn options_init = (init_fn)(void (*)(void))find(api, "sarvelo_options_init");
  const generate_fn generate = (generate_fn)(void (*)(void))find(api, "sarvelo_generate");
  const simulate_fn simulate = (simulate_fn)(void (*)(void))find(host, "DoTheSimulationP");

  for (int k = 0; k < box_case_count; ++k) {
    const BoxCase* c = &box_cases[k];
    sarvelo_box box;
    sarvelo_options options;
    sarvelo_error error;
    /* Both structs are initialised before the case's values go in, so that these assignments have
       the last word. */
    box_init(&box);
    options_init(&options);
    /* The thread count cycles through 1, 2 and 3 with the case index, so sheared runs on one
       thread, alias on two, cubic on three and isotropic on one again. */
    options.threads = 1 + k % 3;
    box.length_x = c->length_x;
    box.length_y = c->length_y;
    box.length_z = c->length_z;
    box.points_x = c->points_x;
    box.points_y = 3; /* rejected first */
    box.points_z = c->points_z;
    box.alias_correction = c->alias_correction;
    box.alpha_eps = c->alpha_eps;
    box.length_scale = c->length_scale;
    box.shear_gamma = c->shear_gamma;
    box.seed = c->seed;
    /* The size comes from the case and not from box, whose points_y is still 3. For sheared that
       gives 3 * 8 * 8 * 8 = 1536 floats, enough for the accepted call, where a points_y of 3 would
       give only 1152. */
    const size_t n = box_case_floats(c);
    float* field = malloc(n * sizeof *field);
    float* exported = malloc(n * sizeof *exported);
    if (!field || !exported) return 2;
    int status = generate(&box, &options, field, n, &error);
    if (status != SARVELO_INVALID_ARGUMENT || strcmp(error.argument, "points_y") != 0) {
      fprintf(stderr, "FAILED %s: points_y = 3 gave status %d (%s)\n", c->name, status, error.argument);
      ++failures;
    }
    /* Only points_y changes, and the same structs and buffer serve again, so this call also shows
       that a rejection does not spoil the next run. */
    box.points_y = c->points_y;
    status = generate(&box, &options, field, n, &error);
    simulate(c->length_x, c->length_y, c->length_z, c->points_x, c->points_y, c->points_z,
             c->alias_correction, c->alpha_eps, c->length_scale, c->shear_gamma, c->seed, exported);
    /* The status is tested first because field is read only after a successful call; malloc left
       it uninitialised. memcmp then asks for equal bytes, with no tolerance. */
    if (status != SARVELO_OK || memcmp(field, exported, n * sizeof *field) != 0) {
      fprintf(stderr, "FAILED %s: status %d (%s), or other bits than DoTheSimulationP\n", c->name,
              status, error.message);
      ++failures;
    } else {
      printf("api %-12s %d thread(s): the bits of DoTheSimulationP\n", c->name, options.threads);
    }
    free(field);
    free(exported);
  }
  /* The function pointers above point into these libraries, so they are released only after the
     last call. */
  FreeLibrary(api);
  FreeLibrary(host);
  printf("windows api host: %s\n", failures ? "FAILED" : "all passed");
  return failures ? 1 : 0;
}
