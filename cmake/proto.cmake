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
  # A schema is regenerated when it or any schema it may import changes: the
  # schemas of this target and of every proto target it depends on.
  set(all_protos)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    list(APPEND all_protos ${abs})
  endforeach()
  foreach(dep ${ARG_DEPS})
    get_target_property(dep_protos ${dep} PROTO_FILES)
    if(dep_protos)
      list(APPEND all_protos ${dep_protos})
    endif()
  endforeach()
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" base ${rel})
    list(APPEND srcs ${PROTO_GEN_DIR}/${base}.pb.cc)
    list(APPEND hdrs ${PROTO_GEN_DIR}/${base}.pb.h)
    add_custom_command(
      OUTPUT ${PROTO_GEN_DIR}/${base}.pb.cc ${PROTO_GEN_DIR}/${base}.pb.h
      COMMAND protobuf::protoc --cpp_out=${PROTO_GEN_DIR} -I ${PROJECT_SOURCE_DIR} ${rel}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${all_protos} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
  endforeach()
  add_library(${target} STATIC ${srcs} ${hdrs})
  set_target_properties(${target} PROPERTIES PROTO_FILES "${all_protos}")
  # Whatever links a schema target reaches its generated headers
  # ("proto/event_codes.pb.h") through it.
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROTO_GEN_DIR}>)
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
endfunction()
