// The process-wide recorder behind libyarrowel.so's exported functions.
//
// Exactly one recorder serves the whole process. initialize_recorder() builds
// it; any other export that finds none builds the fallback recorder (from
// the registry's log source, else one with the debug transport). Recorders
// that this layer builds are never destroyed: their worker threads run until
// the process exits, and a pointer obtained here stays valid even after
// overwrite_recorder() has replaced it.
#ifndef LOGGING_DELEGATE_CORVANE_RECORDER_DELEGATE_H_
#define LOGGING_DELEGATE_CORVANE_RECORDER_DELEGATE_H_

#include <cstdint>

#include "logging/corvane_recorder.h"

namespace corvane {
namespace logging {
namespace delegate {

// These three alone read or change the process-wide recorder, each under its
// lock.

// Builds the process-wide recorder for `log_source` and a serialized
// CorvaneClientInfo. False, after an ERROR line, when a recorder exists
// already (counted as event 7 on it), when the client information does not
// parse or when the recorder cannot be built.
bool InitializeRecorder(int32_t log_source, const void* client_info,
                        int32_t client_info_length);

// Makes `recorder` the process-wide recorder (null makes the next call build
// the fallback). The previous one keeps running and is not freed.
void ReplaceRecorder(CorvaneRecorder* recorder);

// The process-wide recorder, built on first use. Null only when even the
// default recorder could not be started (its worker thread could not be
// created); the next call tries again.
CorvaneRecorder* GetRecorder();

}  // namespace delegate
}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_DELEGATE_CORVANE_RECORDER_DELEGATE_H_
