/* Demo host: loads libyarrowel.so, initialises the recorder for the log
 * source 1518 with a small client description, records events of every kind
 * and shuts the recorder down, so the exported batches travel to the logging
 * backend the library was built for (scripts/demo.sh runs the loopback one,
 * which prints what arrives).
 *
 *   demo_host <path to libyarrowel.so>
 *
 * The registry is an empty tree made here (unless ORRERY_REGISTRY_ROOT is
 * set); an initialised recorder never reads it.
 *
 * Written in C against yarrowel.h, as a host would be; the few protobuf
 * messages it sends are written with the small wire encoder below. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "yarrowel.h"

/* ---- A minimal protobuf wire writer ---- */

typedef struct {
  unsigned char bytes[512];
  int32_t size;
} Message;

static void put_byte(Message* m, unsigned char b) {
  if (m->size < (int32_t)sizeof(m->bytes)) m->bytes[m->size++] = b;
}
static void put_varint(Message* m, uint64_t v) {
  while (v >= 0x80) {
    put_byte(m, (unsigned char)((v & 0x7f) | 0x80));
    v >>= 7;
  }
  put_byte(m, (unsigned char)v);
}
static void put_int(Message* m, int field, int64_t v) {
  put_varint(m, ((uint64_t)field << 3) | 0);
  put_varint(m, (uint64_t)v);
}
static void put_bytes(Message* m, int field, const void* data, int32_t size) {
  put_varint(m, ((uint64_t)field << 3) | 2);
  put_varint(m, (uint64_t)size);
  for (int32_t i = 0; i < size; ++i)
    put_byte(m, ((const unsigned char*)data)[i]);
}
static void put_string(Message* m, int field, const char* s) {
  put_bytes(m, field, s, (int32_t)strlen(s));
}
static void put_message(Message* m, int field, const Message* sub) {
  put_bytes(m, field, sub->bytes, sub->size);
}

/* ---- The library's functions ---- */

static void* library;

static void* resolve(const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "demo_host: %s is not exported by the library\n", name);
    exit(1);
  }
  return symbol;
}

#define CALL(name) ((__typeof__(&name))resolve(#name))

/* Event codes of the catalogue used here. */
enum {
  HXS_LAUNCH_GAME_SUCCEEDED = 30005,
  HXS_SESSION_TOKEN_RETRIEVAL_SUCCESS = 30450,
  HXS_ZMI_INSTALL_GAME_ATTEMPT = 30380,
  HXS_ZMI_LAUNCH_GAME_ATTEMPT = 30394,
  EMULATOR_MAIN_PROCESS_CPU_USAGE = 10001,
  EMULATOR_FRAME_TIME = 10008,
  EMULATOR_NETWORK_TX_RATE_SUMMARIZED = 10019,
  HXS_LUNDER_STARTED = 30339,
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <path to libyarrowel.so>\n", argv[0]);
    return 2;
  }
  char registry[] = "/tmp/demo_host_registry_XXXXXX";
  int made_registry = 0;
  if (getenv("ORRERY_REGISTRY_ROOT") == NULL) {
    if (mkdtemp(registry) == NULL) {
      perror("mkdtemp");
      return 1;
    }
    setenv("ORRERY_REGISTRY_ROOT", registry, 1);
    made_registry = 1;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "demo_host: %s\n", dlerror());
    return 1;
  }

  /* The recorder queues its own creation event; a change of an experiment
   * token always sends what is queued first, so that one goes out in a
   * batch of its own, without the token. */
  Message client_info = {{0}, 0};
  put_string(&client_info, 1, "demo-1.0"); /* build_version */
  put_int(&client_info, 2, 3);             /* corvane_client_type: SERVICE */
  if (!CALL(initialize_recorder)(1518, client_info.bytes, client_info.size)) {
    fprintf(stderr, "demo_host: initialize_recorder refused\n");
    return 1;
  }
  CALL(set_experiment_token)("demo-token", (int32_t)strlen("demo-token"));
  CALL(set_quibbet_cookie)("demo-cookie");

  /* Session invariants: operating system, locale and the machine's id. */
  Message os = {0}, locale = {0}, invariants = {0};
  put_string(&os, 1, "10.0.22631");
  put_string(&os, 2, "22631.3007");
  put_string(&locale, 1, "US");
  put_string(&locale, 2, "en");
  put_message(&invariants, 1, &os);
  put_message(&invariants, 7, &locale);
  put_string(&invariants, 16, "demo-machine-0001");
  CALL(merge_session_invariants)(invariants.bytes, invariants.size);

  /* Global state: one running game at 60 fps, a 120 Hz emulator display. */
  Message game = {0}, live = {0}, state = {0};
  put_string(&game, 1, "game-session-1");
  put_string(&game, 2, "com.example.racer");
  put_int(&game, 3, 60);
  put_message(&live, 1, &game);
  put_message(&state, 1, &live);
  put_int(&state, 3, 120);
  CALL(merge_global_state)(state.bytes, state.size);

  /* Instant events: plain, with a descriptor, with package details, and
   * with details the host serialized (package and session-token details). */
  CALL(add_instant_event)(HXS_LUNDER_STARTED);
  CALL(add_instant_event_with_descriptor)(HXS_ZMI_LAUNCH_GAME_ATTEMPT, 3);
  CALL(add_instant_event_with_package_details)
  (HXS_ZMI_INSTALL_GAME_ATTEMPT, "com.example.racer", "2.4.1", 241);
  Message package = {0}, token = {0}, details = {0};
  put_string(&package, 1, "com.example.racer");
  put_int(&token, 1, 1);   /* source: SOURCE_LAUNCH_DMI_GAME */
  put_int(&token, 2, 180); /* elapsed_time_ms */
  put_message(&details, 5, &package);
  put_message(&details, 82, &token);
  CALL(add_instant_event_with_metric_and_serialized_details)
  (HXS_SESSION_TOKEN_RETRIEVAL_SUCCESS, 180, details.bytes, details.size);

  /* Counters. */
  for (int i = 0; i < 5; ++i)
    CALL(increment_high_frequency_event)(HXS_LAUNCH_GAME_SUCCEEDED);
  CALL(increment_high_frequency_descriptor_event_step)
  (HXS_LAUNCH_GAME_SUCCEEDED, 7, 2);

  /* A histogram (frame times in ms) and a CPU-usage sample. */
  const int64_t frame_times[] = {16, 16, 17, 33, 35, 151};
  for (size_t i = 0; i < sizeof(frame_times) / sizeof(frame_times[0]); ++i) {
    CALL(increment_histogram_metric)(EMULATOR_FRAME_TIME, frame_times[i]);
  }
  CALL(increment_histogram_metric_with_package_name)
  (EMULATOR_MAIN_PROCESS_CPU_USAGE, 42, "com.example.racer");

  /* A summary of transmit rates. */
  const int64_t rates[] = {1200, 1800, 2500, 900, 3100};
  for (size_t i = 0; i < sizeof(rates) / sizeof(rates[0]); ++i) {
    CALL(increment_summarized_metric)
    (EMULATOR_NETWORK_TX_RATE_SUMMARIZED, rates[i]);
  }

  /* Durations: one measured by the recorder, one measured by the host. */
  int64_t launch = CALL(start_duration_event)(HXS_ZMI_LAUNCH_GAME_ATTEMPT);
  usleep(20 * 1000);
  CALL(end_duration_event)(launch);
  CALL(add_duration_event)(HXS_LAUNCH_GAME_SUCCEEDED, 1250);

  /* An account: its events go into its own queue, which removal sends. */
  uint32_t account = CALL(add_account)();
  CALL(add_instant_event_for_account)(account, HXS_LUNDER_STARTED, NULL, 0);
  CALL(increment_high_frequency_event_for_account)
  (account, HXS_LAUNCH_GAME_SUCCEEDED, 3);
  CALL(remove_account)(account);

  /* The final batch of the primary queue. */
  CALL(shutdown_recorder)();

  if (made_registry) rmdir(registry);
  fflush(stdout);
  return 0;
}
