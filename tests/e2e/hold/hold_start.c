/* Holds the start of the main application under Wine, for the end-to-end tests: a host
 * library preloaded (LD_PRELOAD) into Wine's 64-bit processes, which does nothing unless
 * REINICIAR_HOLD_DIR names a folder that exists and this process's command line names
 * Gestao_Quorvenda.exe. Then, before any of Wine runs, it creates <dir>/held-<pid> (holding the
 * moment, on the system's wall clock, in milliseconds since 1970), waits until
 * <dir>/open exists or the folder is gone (at most 60 s, so that nothing can hang for ever) and
 * writes how long it held, in milliseconds, to <dir>/released-<pid>; if <dir>/drop exists by
 * then, the start ends there instead (its starter is gone: see start_hold.h). The interface is described
 * in tests/e2e/support/start_hold.h.
 *
 * Under Wine the parent's process creation (and so a shell call that opens the program)
 * returns only once the child's start has made its process block; holding the child here,
 * before that, holds the parent's call open for as long as the test needs. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAIN_APPLICATION "gestao_quorvenda.exe"
#define HOLD_LIMIT_MS 60000.0
#define POLL_MS 2

static double wall_clock_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

/* Whether one of the command line's arguments names the main application. */
static int names_main_application(void) {
  char line[8192];
  const int file = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  const ssize_t got = read(file, line, sizeof line - 1);
  close(file);
  if (got <= 0) return 0;
  line[got] = '\0';
  for (const char* argument = line; argument < line + got; argument += strlen(argument) + 1)
    if (strcasestr(argument, MAIN_APPLICATION)) return 1;
  return 0;
}

static int exists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

/* Writes `text` to <dir>/<name>: under another name first, so that a reader never sees it
 * half-written. */
static void write_file(const char* dir, const char* name, const char* text) {
  char path[4096], partial[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  snprintf(partial, sizeof partial, "%s/.%s", dir, name);
  const int file = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return;
  const ssize_t ignored = write(file, text, strlen(text));
  (void)ignored;
  close(file);
  rename(partial, path);
}

__attribute__((constructor)) static void hold_start(void) {
  const int saved_errno = errno;
  const char* dir = getenv("REINICIAR_HOLD_DIR");
  struct stat status;
  if (dir && *dir && stat(dir, &status) == 0 && S_ISDIR(status.st_mode) && names_main_application()) {
    char name[64], gate[4096], text[64];
    const double held_from = now_ms();
    snprintf(name, sizeof name, "held-%ld", (long)getpid());
    snprintf(text, sizeof text, "%.3f\n", wall_clock_ms());
    write_file(dir, name, text);
    snprintf(gate, sizeof gate, "%s/open", dir);
    while (!exists(gate) && exists(dir) && now_ms() - held_from < HOLD_LIMIT_MS) usleep(POLL_MS * 1000);
    const double held = now_ms() - held_from;
    char drop[4096];
    snprintf(drop, sizeof drop, "%s/drop", dir);
    const int dropped = exists(drop);
    snprintf(name, sizeof name, "released-%ld", (long)getpid());
    snprintf(text, sizeof text, "%.1f%s%s\n", held, held < HOLD_LIMIT_MS ? "" : " timed out", dropped ? " dropped" : "");
    write_file(dir, name, text);
    /* The process that made this start is gone: under Wine the start would wait for it for
     * ever, and outlive the test. */
    if (dropped) _exit(1);
  }
  errno = saved_errno;
}
