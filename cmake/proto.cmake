# Schema compilation. protoc always runs with the repository root as its only
# import root, so a schema has one name ("proto/event_codes.proto") wherever it
# is imported from. Each schema belongs to exactly one library target: two
# copies of one generated file in a process abort at load.
set(PROTO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${PROTO_GEN_DIR})

# add_proto_library(<target> PROTOS <files relative to the current dir> [DEPS <targets>])
function(add_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  set(srcs)
  set(hdrs)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" base ${rel})
    list(APPEND srcs ${PROTO_GEN_DIR}/${base}.pb.cc)
    list(APPEND hdrs ${PROTO_GEN_DIR}/${base}.pb.h)
    add_custom_command(
      OUTPUT ${PROTO_GEN_DIR}/${base}.pb.cc ${PROTO_GEN_DIR}/${base}.pb.h
      COMMAND protobuf::protoc --cpp_out=${PROTO_GEN_DIR} -I ${CMAKE_SOURCE_DIR} ${rel}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
  endforeach()
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC ${PROTO_GEN_DIR})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
endfunction()
