# KLL quantile sketch: add, merge, state size, serialize and decode, and the
# rank error measured on exported states.
if(TARGET sumora_aggregation)
  add_executable(kll_bench ${CMAKE_CURRENT_SOURCE_DIR}/kll_bench.cc)
  target_link_libraries(kll_bench PRIVATE sumora_aggregation benchmark::benchmark)
endif()
