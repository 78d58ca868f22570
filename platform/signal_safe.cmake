# Thread id, wall clock and standard-error writes usable where nothing may
# allocate or lock (raw log prefixes, crash paths).
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signal_safe.cc)

add_unit_test(platform_signal_safe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/signal_safe_test.cc
  DEPS platform)
