# Registry reads over a directory tree (see registry.h).
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/registry.cc)

add_unit_test(platform_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/registry_test.cc
  DEPS platform absl::strings)
