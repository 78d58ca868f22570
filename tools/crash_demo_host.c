/* Crash demo host: loads libkestrine.so as the platform's processes do,
 * starts the crash handler, annotates, sends a simulated crash report, then
 * lets a child process crash for real and prints what the report database
 * counts.
 *
 *   crash_demo_host <path to libkestrine.so> <path to faultwell_handler.exe>
 *
 * The reports land under $XDG_DATA_HOME/Vantor/Demo/Kestrine/Faultwell (the
 * demo script points XDG_DATA_HOME at a fresh temporary folder). Written in C
 * against kestrine.h, as a host would be. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <uchar.h>
#include <unistd.h>

#include "kestrine.h"

static void* library;

static void* resolve(const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "crash_demo_host: %s is not exported\n", name);
    exit(2);
  }
  return symbol;
}

#define K(name) ((__typeof__(&name))resolve(#name))

/* UTF-16 copy of an ASCII path. */
static char16_t* widen(const char* text) {
  size_t n = strlen(text);
  char16_t* wide = calloc(n + 1, sizeof(char16_t));
  for (size_t i = 0; i < n; ++i) wide[i] = (unsigned char)text[i];
  return wide;
}

static int register_demo(const char* handler) {
  const char16_t* keys[] = {u"channel"};
  const char16_t* values[] = {u"demo"};
  char16_t* path = widen(handler);
  int ok = K(register_crash_handler)(u"Demo", u"1.0.0", u"DemoHost", path, keys,
                                     values, 1, NULL, 0);
  free(path);
  return ok;
}

static void print_counts(const char* when) {
  int32_t pending = -1, uploaded = -1, not_uploaded = -1;
  if (K(dump_status)(&pending, &uploaded, &not_uploaded)) {
    printf("%s: pending=%d uploaded=%d not_uploaded=%d\n", when, pending,
           uploaded, not_uploaded);
  } else {
    printf("%s: dump_status failed\n", when);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libkestrine.so> <faultwell_handler.exe>\n",
            argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "crash_demo_host: %s\n", dlerror());
    return 2;
  }

  if (argc == 4 && strcmp(argv[3], "--crash") == 0) {
    /* The child: register, annotate, crash. */
    if (!register_demo(argv[2])) return 3;
    K(update_annotation)("level", "volcano");
    K(update_annotation)
    ("panic_message", "the demo child stepped on an illegal instruction");
    K(trigger_ud2_crash)();
    return 4; /* not reached */
  }

  printf("register_crash_handler: %s\n",
         register_demo(argv[2]) ? "true" : "false");
  K(update_annotation)("level", "desert");
  K(update_stack_traces)("frame 0: main\nframe 1: start");
  K(set_gpu_description)("Demo GPU 3000");
  static char scores[16] = "scores:42,17,99";
  printf("add_memory_range: %s\n",
         K(add_memory_range)(scores, sizeof(scores)) ? "true" : "false");

  char pipe_name[261];
  K(get_ipc_pipename)(pipe_name);
  printf("pipe name: %s\n", pipe_name);
  char client_id[64];
  K(get_client_id)(client_id, sizeof(client_id));
  printf("client id: %s\n", client_id);

  char** keys = NULL;
  char** values = NULL;
  uint32_t n = K(get_annotations)(&keys, &values);
  printf("annotations (%u):\n", n);
  for (uint32_t i = 0; i < n; ++i) {
    printf("  %s = %s\n", keys[i], values[i]);
    free(keys[i]);
    free(values[i]);
  }
  free(keys);
  free(values);

  print_counts("before any report");
  K(send_simulated_crash_report)();
  print_counts("after the simulated report");

  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    char* args[] = {argv[0], argv[1], argv[2], "--crash", NULL};
    execv(argv[0], args);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    printf("crashing child ended with exit code %d\n", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    printf("crashing child ended by signal %d\n", WTERMSIG(status));
  }
  print_counts("after the real crash");
  return 0;
}
