# Nothing here is defined unless the tests are built (ORRERY_BUILD_TESTS).
if(NOT ORRERY_BUILD_TESTS)
  function(add_unit_test name)
  endfunction()
  return()
endif()

include(GoogleTest)

# In the ThreadSanitizer build every test program carries the lock
# annotations that make abseil's uninstrumented mutexes visible to it.
if(SANITIZE MATCHES "thread")
  add_library(tsan_absl_mutex_annotations OBJECT
    ${PROJECT_SOURCE_DIR}/tests/tsan/absl_mutex_annotations.cc)
  set(TSAN_TEST_DEPS tsan_absl_mutex_annotations ${CMAKE_DL_LIBS})
endif()

# add_unit_test(<name> SOURCES <files> DEPS <targets> [TSAN]
#               [RESOURCE_LOCK <name>] [TIMEOUT <seconds>] [COST <weight>])
# Tests that share a RESOURCE_LOCK (a fixed loopback port) never run at once.
# TIMEOUT (default 300 s) bounds each test; a high COST starts it early.
# Unit tests link the static libraries, never also the shared deliverables.
# Tests marked TSAN (the threaded parts) are the only ones built and run in the
# ThreadSanitizer build (-DSANITIZE=thread).
function(add_unit_test name)
  cmake_parse_arguments(ARG "TSAN" "RESOURCE_LOCK;TIMEOUT;COST" "SOURCES;DEPS"
                        ${ARGN})
  if(SANITIZE MATCHES "thread" AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${TSAN_TEST_DEPS}
                        GTest::gmock GTest::gtest_main)
  set(props)
  if(ARG_RESOURCE_LOCK)
    set(props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_COST)
    list(APPEND props COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${props})
endfunction()
