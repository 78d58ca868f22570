# The recorder's hot paths: instant events, counters and summaries from 1 to
# 16 threads, memory per queued event, building one large batch.
if(TARGET corvane_recorder)
  add_executable(recorder_benchmark
    ${CMAKE_CURRENT_SOURCE_DIR}/recorder_benchmark.cc)
  target_link_libraries(recorder_benchmark PRIVATE
    corvane_recorder benchmark::benchmark)
endif()
