/* Yarrowel: the event recorder's exported C interface.
 *
 * Hosts load libyarrowel.so and call these functions from any thread. */
#ifndef YARROWEL_H_
#define YARROWEL_H_

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define YARROWEL_EXPORT __declspec(dllexport)
#else
#define YARROWEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* YARROWEL_H_ */
