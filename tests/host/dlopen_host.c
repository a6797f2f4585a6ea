/* A host program that loads the library by path, finds DoTheSimulationP by
 * name and checks the contract a simulation host relies on:
 *   every float written, same arguments same bits, equivalent seeds, any
 *   nonzero alias byte, the smallest lateral sizes, concurrent calls, and the
 *   fatal report with exit status 1 for rejected arguments.
 * Usage: sarvelo_dlopen_host PATH_TO_LIBRARY */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Loads the library at run time and drives one entry point through the `simulate` pointer, which
   main must set before any check runs. The first three checks call it in this process through run
   and compare buffers bit by bit. The last one calls it in forked children, because a rejected
   call ends the process it runs in. Failed checks are counted in `failures` and the run goes on,
   so one pass reports them all before main turns the count into the exit status. */
typedef void (*simulate_fn)(float, float, float, int32_t, int32_t, int32_t, unsigned char, float,
                            float, float, int32_t, float*);

static simulate_fn simulate;
static int failures;

/* The do-while makes the macro a single statement, fit for an unbraced if. The counter is a plain
   int, so use this on the main thread only, never inside run_job. */
#define CHECK(condition, ...)                         \
  do {                                                \
    if (!(condition)) {                               \
      ++failures;                                     \
      fprintf(stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fputc('\n', stderr);                            \
    }                                                 \
  } while (0)

/* Fields follow the parameter order of simulate_fn, and the positional initializers below depend
   on it. */
typedef struct {
  float lx, ly, lz;
  int32_t nx, ny, nz;
  unsigned char alias;
  float alpha_eps, length_scale, gamma;
  int32_t seed;
} Box;

/* Three components on a grid doubled in y and z: `base` gives 3 * 8 * 8 * 8 = 1536 floats. The
   size_t cast comes early so that the whole product is taken in size_t. */
static size_t box_floats(const Box* b) { return 3u * (size_t)b->nx * (2 * b->ny) * (2 * b->nz); }

/* Runs the box into a buffer first filled with a NaN pattern. */
static float* run(const Box* b) {
  const size_t n = box_floats(b);
  float* field = malloc(n * sizeof *field);
  /* A float the call skips stays NaN, which the isfinite test can find. The caller frees the
     buffer. */
  for (size_t i = 0; i < n; ++i) field[i] = NAN;
  simulate(b->lx, b->ly, b->lz, b->nx, b->ny, b->nz, b->alias, b->alpha_eps, b->length_scale,
           b->gamma, b->seed, field);
  return field;
}

/* Stricter than ==: 0.0f and -0.0f count as different, while identical NaN patterns count as
   equal. */
static int same_bits(const float* a, const float* b, size_t n) { return memcmp(a, b, n * sizeof *a) == 0; }

static const Box base = {300.0f, 40.0f, 30.0f, 8, 4, 4, 0, 0.8f, 12.0f, 3.9f, 17};

static void check_written_and_repeatable(void) {
  const Box lateral = {64.0f, 16.0f, 16.0f, 4, 1, 1, 0, 0.5f, 20.0f, 3.9f, 3};
  const Box* cases[] = {&base, &lateral};
  for (int k = 0; k < 2; ++k) {
    const Box* b = cases[k];
    float* first = run(b);
    size_t unwritten = 0;
    for (size_t i = 0; i < box_floats(b); ++i) unwritten += !isfinite(first[i]);
    CHECK(unwritten == 0, "case %d: %zu floats not written", k, unwritten);
    /* A call with another seed and alias runs between the two equal ones, so state left behind in
       the library would show up as a difference. */
    Box other = base;
    other.seed = 99;
    other.alias = 1;
    free(run(&other));
    float* again = run(b);
    CHECK(same_bits(first, again, box_floats(b)), "case %d: a repeated call differs", k);
    free(first);
    free(again);
  }
}

static void check_equivalent_arguments(void) {
  const size_t n = box_floats(&base);
  Box b = base;
  b.seed = 1;
  float* reference = run(&b);
  const int32_t seeds[] = {-1, 0};
  for (int i = 0; i < 2; ++i) {
    b.seed = seeds[i];
    float* other = run(&b);
    CHECK(same_bits(reference, other, n), "seed %d differs from seed 1", seeds[i]);
    free(other);
  }
  free(reference);

  b = base;
  float* positive = run(&b);
  b.seed = -b.seed;
  float* negative = run(&b);
  CHECK(same_bits(positive, negative, n), "seed s and -s differ");
  free(positive);
  free(negative);

  b = base;
  b.alias = 1;
  float* one = run(&b);
  /* 2 has its lowest bit clear, 128 has only the top bit set and 255 has all of them, so testing a
     single bit or comparing with 1 would be caught. */
  const unsigned char bytes[] = {2, 128, 255};
  for (int i = 0; i < 3; ++i) {
    b.alias = bytes[i];
    float* other = run(&b);
    CHECK(same_bits(one, other, n), "alias byte %u differs from 1", bytes[i]);
    free(other);
  }
  free(one);
}

enum { kThreads = 8 };
typedef struct {
  Box box;
  float* field;
} Job;

static void* run_job(void* arg) {
  Job* job = arg;
  job->field = run(&job->box);
  return NULL;
}

static void check_concurrent_calls(void) {
  Job jobs[kThreads];
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    jobs[i].box = base;
    /* With the alias below, jobs 0 and 6 get identical arguments, as do 1 and 7; the other four
       differ from these and from each other. */
    jobs[i].box.seed = i % 3; /* equal and different arguments at once */
    jobs[i].box.alias = (unsigned char)(i % 2);
    pthread_create(&threads[i], NULL, run_job, &jobs[i]);
  }
  /* All threads end before the reruns start, so each comparison box is computed with no other call
     in flight. */
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < kThreads; ++i) {
    float* sequential = run(&jobs[i].box);
    CHECK(same_bits(sequential, jobs[i].field, box_floats(&base)), "thread %d differs", i);
    free(sequential);
    free(jobs[i].field);
  }
}

/* Runs the box in a child process; returns its exit status and stderr text. */
static int run_in_child(const Box* b, char* report, size_t capacity) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    static float field[3 * 8 * 8 * 8]; /* not heap: the child ends inside the call */
    simulate(b->lx, b->ly, b->lz, b->nx, b->ny, b->nz, b->alias, b->alpha_eps, b->length_scale,
             b->gamma, b->seed, field);
    /* Reached only if the call returns; status 0 then fails the caller's test for 1. _exit skips
       the exit handlers and stdio buffers inherited from the parent. */
    _exit(0);
  }
  /* While the parent held this write end open, read would never see end of file and the loop below
     would hang. */
  close(pipe_fds[1]);
  size_t used = 0;
  ssize_t got;
  /* A pipe may deliver the text in pieces, hence the loop; one byte stays free for the terminator.
     Reading comes before waitpid so that a child filling the pipe is not left blocked. */
  while (used + 1 < capacity && (got = read(pipe_fds[0], report + used, capacity - 1 - used)) > 0)
    used += (size_t)got;
  report[used] = '\0';
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  /* A child killed by a signal gives -1, which cannot pass for the expected status 1. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Each case has one offending argument. An alpha_eps of 0 and one of -1 expect different reports:
   the first comes from the spline routine, the second names the argument. The comparison is exact,
   so extra output on stderr also fails a case. */
static void check_fatal_reports(void) {
  struct {
    Box box;
    const char* reason;
  } cases[] = {
      {{300, 40, 30, 8, 4, 4, 0, 0.0f, 12, 3.9f, 1}, "Bad xa input to routine splint"},
      {{300, 40, 30, 8, 3, 4, 0, 0.8f, 12, 3.9f, 1},
       "DoTheSimulationP: points_y must be a power of two, got 3"},
      {{300, 40, 30, 0, 4, 4, 0, 0.8f, 12, 3.9f, 1}, "DoTheSimulationP: points_x must be at least 1, got 0"},
      {{-300, 40, 30, 8, 4, 4, 0, 0.8f, 12, 3.9f, 1},
       "DoTheSimulationP: length_x must be finite and positive, got -300"},
      {{300, 40, 30, 8, 4, 4, 0, 0.8f, NAN, 3.9f, 1},
       "DoTheSimulationP: length_scale must be finite and positive, got nan"},
      {{300, 40, 30, 8, 4, 4, 0, -1.0f, 12, 3.9f, 1},
       "DoTheSimulationP: alpha_eps must be finite and not negative, got -1"},
      {{300, 40, 30, 8, 4, 4, 0, 0.8f, 12, INFINITY, 1},
       "DoTheSimulationP: shear_gamma must be finite, got inf"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char report[1024], expected[1024];
    const int status = run_in_child(&cases[i].box, report, sizeof report);
    snprintf(expected, sizeof expected,
             "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n", cases[i].reason);
    CHECK(status == 1, "case %zu: exit status %d, not 1", i, status);
    CHECK(strcmp(report, expected) == 0, "case %zu: report\n%s", i, report);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW makes an unresolved function fail here, with a dlerror text, instead of in the middle
     of a check. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* dlsym returns an untyped pointer, so the compiler cannot check simulate_fn against the
     library; a changed signature must be changed here by hand. */
  simulate = (simulate_fn)dlsym(library, "DoTheSimulationP");
  if (!simulate) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return 1;
  }
  check_written_and_repeatable();
  check_equivalent_arguments();
  check_concurrent_calls();
  check_fatal_reports();
  dlclose(library);
  if (failures)
    printf("host checks: %d failed\n", failures);
  else
    printf("host checks: all passed\n");
  return failures ? 1 : 0;
}
