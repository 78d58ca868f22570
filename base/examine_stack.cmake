# Stack dumps of the calling thread and the stack-dump flags.
add_library(base_examine_stack STATIC examine_stack.cc)
target_link_libraries(base_examine_stack PUBLIC platform absl::flags)

add_unit_test(base_examine_stack_test
  SOURCES examine_stack_test.cc
  DEPS base_examine_stack)
