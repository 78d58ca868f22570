# Stack walking and symbol names for stack dumps.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stack.cc)
target_link_libraries(platform PUBLIC absl::symbolize)

add_unit_test(platform_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_test.cc
  DEPS platform)
