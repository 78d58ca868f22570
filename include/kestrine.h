/* Kestrine: the crash reporter's exported C interface.
 *
 * Hosts load libkestrine.so and call these functions from any thread. */
#ifndef KESTRINE_H_
#define KESTRINE_H_

#include <stdbool.h>
#include <stdint.h>

/* The library exports these functions; a host that includes this header
 * imports them and sees no attribute at all. Only the library's own build
 * defines KESTRINE_BUILDING_LIBRARY. */
#if !defined(KESTRINE_BUILDING_LIBRARY)
#define KESTRINE_EXPORT
#elif defined(_WIN32)
#define KESTRINE_EXPORT __declspec(dllexport)
#else
#define KESTRINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* KESTRINE_H_ */
