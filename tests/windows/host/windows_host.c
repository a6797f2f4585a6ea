/* A Windows host program that loads sarvelo.dll with LoadLibraryA and finds
 * DoTheSimulationP by its plain name with GetProcAddress, as simulation hosts
 * do. It
 *   - runs every box of box_cases.h into a NaN-filled buffer and writes it to
 *     OUTDIR/<name>.f32 (raw little-endian floats) for the comparison with the
 *     Linux library;
 *   - repeats one box on a thread of its own, which also sends the DLL its
 *     thread notifications, and requires the same bits;
 *   - runs each fatal case in a child process and requires exit status 1 and
 *     the three-line report on the child's standard error.
 * Usage: sarvelo_windows_host DLL OUTDIR
 *        sarvelo_windows_host DLL --fatal INDEX   (the child's part)
 *        sarvelo_windows_host --probe             (does the platform start us?) */
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "box_cases.h"

typedef void (*simulate_fn)(float, float, float, int32_t, int32_t, int32_t, unsigned char, float,
                            float, float, int32_t, float*);

static simulate_fn simulate;
static int failures;

static void fail(const char* format, ...) {
  ++failures;
  va_list args;
  va_start(args, format);
  fprintf(stderr, "FAILED: ");
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

static float* run(const BoxCase* c) {
  const size_t n = box_case_floats(c);
  float* field = malloc(n * sizeof *field);
  if (!field) {
    fprintf(stderr, "out of memory for %s\n", c->name);
    exit(2);
  }
  for (size_t i = 0; i < n; ++i) field[i] = NAN;
  simulate(c->length_x, c->length_y, c->length_z, c->points_x, c->points_y, c->points_z,
           c->alias_correction, c->alpha_eps, c->length_scale, c->shear_gamma, c->seed, field);
  return field;
}

static void write_boxes(const char* outdir) {
  for (int k = 0; k < box_case_count; ++k) {
    const BoxCase* c = &box_cases[k];
    float* field = run(c);
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s.f32", outdir, c->name);
    FILE* file = fopen(path, "wb");
    const size_t n = box_case_floats(c);
    if (!file || fwrite(field, sizeof *field, n, file) != n || fclose(file) != 0)
      fail("cannot write %s to %s", c->name, path);
    else
      printf("%-12s %zu floats -> %s\n", c->name, n, path);
    free(field);
  }
}

typedef struct {
  const BoxCase* box;
  float* field;
} Job;

static DWORD WINAPI run_job(LPVOID arg) {
  Job* job = arg;
  job->field = run(job->box);
  return 0;
}

static void check_other_thread(void) {
  const BoxCase* c = &box_cases[0];
  Job job = {c, NULL};
  HANDLE thread = CreateThread(NULL, 0, run_job, &job, 0, NULL);
  if (!thread) {
    fail("CreateThread failed for %s", c->name);
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  float* here = run(c);
  if (memcmp(here, job.field, box_case_floats(c) * sizeof *here) != 0)
    fail("%s differs between threads", c->name);
  free(here);
  free(job.field);
}

/* Runs fatal case `index` in a child process with its standard error on a
 * pipe; returns the child's exit status and what it wrote. */
static DWORD run_fatal_child(const char* dll, int index, char* report, DWORD capacity) {
  char self[MAX_PATH], command[3 * MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  snprintf(command, sizeof command, "\"%s\" \"%s\" --fatal %d", self, dll, index);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return (DWORD)-1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = write_end;
  PROCESS_INFORMATION child;
  const BOOL started =
      CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return (DWORD)-1;
  }
  DWORD used = 0, got = 0;
  while (used + 1 < capacity && ReadFile(read_end, report + used, capacity - 1 - used, &got, NULL) &&
         got > 0)
    used += got;
  report[used] = '\0';
  CloseHandle(read_end);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = (DWORD)-1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return status;
}

/* The C runtime writes standard error in text mode, so a Windows host reads
 * each "\n" of the report as "\r\n"; compare the lines, not the line ends. */
static void drop_carriage_returns(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in)
    if (!(in[0] == '\r' && in[1] == '\n')) *out++ = *in;
  *out = '\0';
}

static void check_fatal_reports(const char* dll) {
  for (int i = 0; i < fatal_case_count; ++i) {
    char report[2048], expected[1024];
    const DWORD status = run_fatal_child(dll, i, report, sizeof report);
    drop_carriage_returns(report);
    snprintf(expected, sizeof expected,
             "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n",
             fatal_cases[i].reason);
    if (status != 1) fail("%s: exit status %lu, not 1", fatal_cases[i].box.name, (unsigned long)status);
    if (strcmp(report, expected) != 0) fail("%s: report\n%s", fatal_cases[i].box.name, report);
    if (status == 1 && strcmp(report, expected) == 0)
      printf("fatal %-14s exit 1, three-line report\n", fatal_cases[i].box.name);
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--probe") == 0) return 0;
  if (argc != 3 && !(argc == 4 && strcmp(argv[2], "--fatal") == 0)) {
    fprintf(stderr, "usage: %s DLL OUTDIR | DLL --fatal INDEX | --probe\n", argv[0]);
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (!library) {
    fprintf(stderr, "LoadLibraryA(%s) failed: error %lu\n", argv[1], (unsigned long)GetLastError());
    return 2;
  }
  FARPROC entry = GetProcAddress(library, "DoTheSimulationP");
  if (!entry) {
    fprintf(stderr, "GetProcAddress(DoTheSimulationP) failed: error %lu\n",
            (unsigned long)GetLastError());
    return 2;
  }
  simulate = (simulate_fn)(void (*)(void))entry;

  if (argc == 4) {
    const int index = atoi(argv[3]);
    if (index < 0 || index >= fatal_case_count) return 2;
    const BoxCase* c = &fatal_cases[index].box;
    free(run(c));
    fprintf(stderr, "%s returned instead of ending the process\n", c->name);
    return 3;
  }

  write_boxes(argv[2]);
  check_other_thread();
  check_fatal_reports(argv[1]);
  if (!FreeLibrary(library)) fail("FreeLibrary failed");
  printf("windows host: %s\n", failures ? "FAILED" : "all passed");
  return failures ? 1 : 0;
}
