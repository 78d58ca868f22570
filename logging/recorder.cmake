# The recorder: recording operations, the export worker and shutdown,
# construction, accounts. Appears once the record manager's targets exist.
if(TARGET record_manager)
  add_library(corvane_recorder STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/corvane_recorder.cc)
  target_link_libraries(corvane_recorder PUBLIC
    record_manager metricsrecorder_queue metricsrecorder_session
    metrics_transport loftmark_transport cadrel_clock util_status
    ravelin_proto record_proto base_logging
    absl::flat_hash_map absl::flat_hash_set absl::status absl::statusor
    absl::str_format absl::strings absl::synchronization absl::time
    Threads::Threads)

  add_library(corvane_recorder_testing STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/recorder_testing.cc)
  target_link_libraries(corvane_recorder_testing PUBLIC
    corvane_recorder cadrel_fake_clock GTest::gmock)

  set(recorder_test_deps corvane_recorder corvane_recorder_testing
      cadrel_fake_clock)
  # Tests marked TSAN run the threaded paths under ThreadSanitizer too.
  foreach(test operations:0 export:1 accounts:0 construction:0 concurrency:1)
    string(REPLACE ":" ";" parts ${test})
    list(GET parts 0 name)
    list(GET parts 1 tsan)
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/tests/recorder_${name}_test.cc)
    if(NOT EXISTS ${src})
      continue()
    endif()
    if(tsan)
      add_unit_test(corvane_recorder_${name}_test SOURCES ${src}
                    DEPS ${recorder_test_deps} TSAN)
    else()
      add_unit_test(corvane_recorder_${name}_test SOURCES ${src}
                    DEPS ${recorder_test_deps})
    endif()
  endforeach()
endif()
