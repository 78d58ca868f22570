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

#include "logging/corvane_recorder.h"

namespace corvane {
namespace logging {
namespace delegate {

// The process-wide recorder, built on first use. Null only when even the
// default recorder could not be started (its worker thread could not be
// created); the next call tries again.
CorvaneRecorder* GetRecorder();

}  // namespace delegate
}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_DELEGATE_CORVANE_RECORDER_DELEGATE_H_
