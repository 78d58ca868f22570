// Flags of the remote-call tracing context. No remote call is traced in this
// library; they carry their defaults.

#include "absl/flags/flag.h"
#include "base/base_flags.h"

ABSL_FLAG(bool, rpc_trace_context_verbose, false,
          "Log every change of a remote call's tracing context.");
ABSL_FLAG(bool, rpc_trace_context_propagate, true,
          "Pass the tracing context on to the calls a call makes.");
ABSL_FLAG(bool, rpc_trace_context_force_sampling, false,
          "Trace every remote call, not a sample.");
