# Queue, sessions, record-manager contract, transport interface and debug
# transport.

add_library(metricsrecorder_transport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/debug_transport.cc)
target_link_libraries(metricsrecorder_transport PUBLIC
  protobuf::libprotobuf absl::status absl::strings absl::flat_hash_set)
# The name the upload transport's build links against.
add_library(metrics_transport ALIAS metricsrecorder_transport)

add_library(metricsrecorder_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/session.cc)
target_link_libraries(metricsrecorder_session PUBLIC
  record_proto absl::random_random absl::random_bit_gen_ref absl::strings
  absl::time)

add_unit_test(metricsrecorder_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_transport_test.cc
  DEPS metricsrecorder_transport record_proto
  TSAN)

add_unit_test(metricsrecorder_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cc
  DEPS metricsrecorder_session
  TSAN)

add_library(metricsrecorder_queue STATIC
  ${CMAKE_CURRENT_LIST_DIR}/metrics_queue.cc)
target_link_libraries(metricsrecorder_queue PUBLIC
  metricsrecorder_session metricsrecorder_statistics record_proto
  harn_message_streams base_logging absl::flat_hash_map absl::status
  absl::statusor absl::time)

add_unit_test(metricsrecorder_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_queue_test.cc
  DEPS metricsrecorder_queue)
