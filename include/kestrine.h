/* Kestrine: the crash reporter's exported C interface.
 *
 * Hosts load libkestrine.so and call these functions from any thread. */
#ifndef KESTRINE_H_
#define KESTRINE_H_

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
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
