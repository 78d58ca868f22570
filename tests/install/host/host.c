/* A host built against the installed libraries, as a consuming project
 * builds one: it includes the installed headers, links libyarrowel.so and
 * libkestrine.so, records one event and shuts the recorder down. The
 * registry named by ORRERY_REGISTRY_ROOT is empty, so the recorder falls back
 * to the transport that prints its batches on standard output, where the
 * test looks for the event. */
#include <stdio.h>

#include "kestrine.h"
#include "yarrowel.h"

int main(void) {
  add_instant_event(30380);
  shutdown_recorder();
  fflush(stdout);
  return 0;
}
