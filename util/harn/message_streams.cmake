# Hashing and comparing protobuf messages by their deterministic
# serialization, through zero-copy output streams.
add_library(harn_message_streams STATIC
  ${CMAKE_CURRENT_LIST_DIR}/comparing_output_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/serialize_to_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/serialized_message.cc)
target_link_libraries(harn_message_streams PUBLIC protobuf::libprotobuf absl::hash)

add_proto_library(harn_message_streams_test_proto
  PROTOS message_streams_test.proto)

add_unit_test(harn_message_streams_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_streams_test.cc
  DEPS harn_message_streams harn_message_streams_test_proto)
