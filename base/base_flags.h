// Flags of the base library's start-up, memory locking, resource limits,
// process-file-system access, context guard and abseil/protobuf tuning.
//
// Nothing in this system parses a command line, so each keeps its default for
// the life of the process. Load-time effects (on-update callbacks, which run
// once when the flag registers):
//   synch_check_invariants      abseil's mutex invariant debugging
//   cordz_mean_interval         abseil's cord sampling interval
//   hashtablez_sample_enabled   abseil's hash-table sampler on or off
//   hashtablez_sample_parameter abseil samples 1 in that many hash tables
//   hashtablez_max_samples      abseil's soft limit of kept samples
// synch_deadlock_detection (default from VANTOR_SYNCH_DEADLOCK_DETECTION, 2
// when unset or not a number) is registered but inert: loading the library
// turns abseil's deadlock detection off, whatever the flag says.
#ifndef BASE_BASE_FLAGS_H_
#define BASE_BASE_FLAGS_H_

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"

// base/absl_flags.cc
ABSL_DECLARE_FLAG(bool, synch_check_invariants);
ABSL_DECLARE_FLAG(int32_t, synch_deadlock_detection);
ABSL_DECLARE_FLAG(int32_t, cordz_mean_interval);
ABSL_DECLARE_FLAG(int, copy_sharing_threshold);
ABSL_DECLARE_FLAG(bool, cord_steals_from_rvalue_strings);
ABSL_DECLARE_FLAG(bool, cord_shallow_subcords);
// base/hashtablez_flags.cc
ABSL_DECLARE_FLAG(bool, hashtablez_sample_enabled);
ABSL_DECLARE_FLAG(int32_t, hashtablez_sample_parameter);
ABSL_DECLARE_FLAG(int32_t, hashtablez_max_samples);
// base/protobuf_flags.cc
ABSL_DECLARE_FLAG(bool, pbarenaz_sample_enabled);
ABSL_DECLARE_FLAG(int32_t, pbarenaz_sample_parameter);
ABSL_DECLARE_FLAG(int32_t, pbarenaz_max_samples);
// base/init_vantor_flags.cc
ABSL_DECLARE_FLAG(std::string, uid);
ABSL_DECLARE_FLAG(std::string, gid);
ABSL_DECLARE_FLAG(int32_t, nice_priority_level);
ABSL_DECLARE_FLAG(std::string, chroot);
// base/init_vantor.cc
ABSL_DECLARE_FLAG(bool, syslog_on_start);
ABSL_DECLARE_FLAG(std::string, data_version);
ABSL_DECLARE_FLAG(bool, silent_init);
// base/mlock_flags.cc
ABSL_DECLARE_FLAG(std::string, mlock_style);
// base/resource.cc
ABSL_DECLARE_FLAG(int32_t, virtual_memory_limit_mb);
// base/proc_maps.cc
ABSL_DECLARE_FLAG(std::string, procfs_prefix);
// base/context.cc
ABSL_DECLARE_FLAG(bool, harden_with_context);
// base/rpc_trace_context_flags.cc
ABSL_DECLARE_FLAG(bool, rpc_trace_context_verbose);
ABSL_DECLARE_FLAG(bool, rpc_trace_context_propagate);
ABSL_DECLARE_FLAG(bool, rpc_trace_context_force_sampling);

namespace base {

// Default of synch_deadlock_detection: VANTOR_SYNCH_DEADLOCK_DETECTION as an
// integer, 2 when unset or not a number. Read on every call.
int32_t SynchDeadlockDetectionDefault();

}  // namespace base

#endif  // BASE_BASE_FLAGS_H_
