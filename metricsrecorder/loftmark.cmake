# The upload transport the recorder hands batches to (the upload client
# behind it comes with its own targets).
add_library(loftmark_transport STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/loftmark_transport.cc)
target_link_libraries(loftmark_transport PUBLIC
  metrics_transport ravelin_proto absl::status absl::statusor absl::strings
  absl::synchronization)
