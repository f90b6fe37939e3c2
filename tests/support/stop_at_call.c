/* Stops a native program at a chosen file-system step, for tests of what a
 * crash leaves behind; loaded with LD_PRELOAD, so the program under test is
 * the shipped one, unchanged.
 *
 * Every unlink, remove and rename of a path that starts with $STOP_BELOW is
 * counted (and, with $STOP_LOG, appended to that file as "call path"). At
 * the $STOP_AT-th one the process is killed with SIGKILL before the call
 * happens, or, with STOP_HOW=fail, the call fails with EACCES instead.
 *
 *   cc -shared -fPIC -o stop_at_call.so stop_at_call.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* 0: go on; -1: fail the call. */
static int count(const char *call, const char *path) {
  static int calls = 0;
  const char *below = getenv("STOP_BELOW");
  if (below == NULL || strncmp(path, below, strlen(below)) != 0) return 0;
  ++calls;
  const char *log = getenv("STOP_LOG");
  if (log != NULL) {
    FILE *file = fopen(log, "a");
    if (file != NULL) {
      fprintf(file, "%s %s\n", call, path);
      fclose(file);
    }
  }
  const char *at = getenv("STOP_AT");
  if (at == NULL || atoi(at) != calls) return 0;
  const char *how = getenv("STOP_HOW");
  if (how != NULL && strcmp(how, "fail") == 0) {
    errno = EACCES;
    return -1;
  }
  raise(SIGKILL);
  return -1;
}

int unlink(const char *path) {
  static int (*real)(const char *);
  if (real == NULL) real = (int (*)(const char *))dlsym(RTLD_NEXT, "unlink");
  return count("unlink", path) != 0 ? -1 : real(path);
}

int remove(const char *path) {
  static int (*real)(const char *);
  if (real == NULL) real = (int (*)(const char *))dlsym(RTLD_NEXT, "remove");
  return count("remove", path) != 0 ? -1 : real(path);
}

int rename(const char *from, const char *to) {
  static int (*real)(const char *, const char *);
  if (real == NULL) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  return count("rename", to) != 0 ? -1 : real(from, to);
}
