# Thread-local storage slots with thread- and process-detach callbacks.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tls.cc)

add_unit_test(platform_tls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tls_test.cc
  DEPS platform
  TSAN)
