# The record manager and batch building: what a taken-out metrics queue
# becomes.

add_library(record_manager STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/corvane_record_manager.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/batch_builder.cc)
target_link_libraries(record_manager PUBLIC
  metricsrecorder_queue cadrel_clock base_logging record_proto
  absl::flat_hash_map absl::time)

add_unit_test(record_manager_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/corvane_record_manager_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/batch_builder_test.cc
  DEPS record_manager cadrel_fake_clock metricsrecorder_transport)
