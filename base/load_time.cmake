# Everything of the base library that must be in place once the library has
# loaded: flag registrations (abseil and older-style), the raw-logging hooks,
# the zone-info source factory, the per-thread storage index, the module
# initializers, and abseil's deadlock detection switched off. Nothing refers
# to these objects, so a shared library links this archive whole
# (base_load_time_whole, or -Wl,--whole-archive); other folders add their
# load-time objects to it with target_sources.
add_library(base_load_time STATIC
  ${CMAKE_CURRENT_LIST_DIR}/absl_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/commandlineflags.cc
  ${CMAKE_CURRENT_LIST_DIR}/context.cc
  ${CMAKE_CURRENT_LIST_DIR}/hashtablez_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/init_vantor.cc
  ${CMAKE_CURRENT_LIST_DIR}/init_vantor_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/mlock_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/per_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/proc_maps.cc
  ${CMAKE_CURRENT_LIST_DIR}/protobuf_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/raw_logging_hooks.cc
  ${CMAKE_CURRENT_LIST_DIR}/resource.cc
  ${CMAKE_CURRENT_LIST_DIR}/rpc_trace_context_flags.cc
  ${CMAKE_CURRENT_LIST_DIR}/time/zone_info_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/tracer.cc
  ${CMAKE_CURRENT_LIST_DIR}/vantorinit.cc)
target_link_libraries(base_load_time PUBLIC
  base_logging base_examine_stack platform ostrel_tracing
  absl::flags absl::flags_marshalling absl::flags_reflection absl::flags_config
  absl::flags_internal absl::flags_private_handle_accessor
  absl::flags_commandlineflag absl::synchronization absl::cord
  absl::cordz_functions absl::hashtablez_sampler absl::strings
  absl::raw_logging_internal absl::base absl::time absl::time_zone)

# Links base_load_time whole into whatever links this, with its usage
# requirements. Link either this or base_load_time into one target, never
# both (CMake refuses an archive both whole and plain).
add_library(base_load_time_whole INTERFACE)
target_link_libraries(base_load_time_whole INTERFACE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,base_load_time>")

add_unit_test(base_flags_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_flags_test.cc
  DEPS base_load_time_whole)

add_unit_test(base_commandlineflags_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandlineflags_test.cc
  DEPS base_load_time_whole)

add_unit_test(base_vantorinit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantorinit_test.cc
  DEPS base_load_time_whole)

add_unit_test(base_raw_logging_hooks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_logging_hooks_test.cc
  DEPS base_load_time_whole)

add_unit_test(base_zone_info_source_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/time/zone_info_source_test.cc
  DEPS base_load_time_whole)

add_unit_test(base_per_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/per_thread_test.cc
  DEPS base_load_time_whole
  TSAN)

add_unit_test(base_tracer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracer_test.cc
  DEPS base_load_time_whole)
